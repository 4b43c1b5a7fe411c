#include "history/history_store.h"

#include "history/history_database.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QThread>
#include <QTimer>

#include <atomic>

QString OutcomeCode(THistoryOutcome outcome) {
    switch (outcome) {
    case THistoryOutcome::Ringing:
        return QStringLiteral("ringing");
    case THistoryOutcome::AnsweredHere:
        return QStringLiteral("answered");
    case THistoryOutcome::AnsweredElsewhere:
        return QStringLiteral("answered elsewhere");
    case THistoryOutcome::Missed:
        return QStringLiteral("missed");
    case THistoryOutcome::Declined:
        return QStringLiteral("declined");
    case THistoryOutcome::Busy:
        return QStringLiteral("busy");
    case THistoryOutcome::None:
        return QStringLiteral("door opened");
    }
    return {};
}

QString DoorResultCode(THistoryDoorResult result) {
    switch (result) {
    case THistoryDoorResult::Sent:
        return QStringLiteral("sent");
    case THistoryDoorResult::Pending:
        return QStringLiteral("pending");
    case THistoryDoorResult::Busy:
        return QStringLiteral("busy");
    case THistoryDoorResult::NoAnswer:
        return QStringLiteral("no answer");
    case THistoryDoorResult::CallEnded:
        return QStringLiteral("call ended");
    case THistoryDoorResult::NotConfirmed:
        return QStringLiteral("not confirmed");
    }
    return {};
}

QByteArray MakeThumbnail(const QByteArray& jpeg, int width, int height) {
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    // The JPEG reader decodes straight at the scaled size (DCT scaling), far cheaper than a full decode.
    reader.setScaledSize(size.scaled(width, height, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    QByteArray out;
    QBuffer target(&out);
    target.open(QIODevice::WriteOnly);
    image.save(&target, "JPEG", 80);
    return out;
}

// Lives in the writer thread with its own connection.
class THistoryWriter : public QObject {
    Q_OBJECT
public:
    THistoryWriter(const QString& path, const THistoryRetention& retention) : FPath(path), FRetention(retention) {}

    void Open() {
        FDb = std::make_unique<THistoryDatabase>(QStringLiteral("history-writer"));
        QString movedAside, error;
        if (!FDb->Open(FPath, &movedAside, &error)) {
            emit LogLine(FDb->Busy() ? QStringLiteral("ERROR: History: the database is in use by another program "
                                                      "(locked); it is left as it is and the history is not "
                                                      "recorded in this run: ") +
                                           error
                                     : QStringLiteral("ERROR: History: the database cannot be opened: ") + error);
            Stop();
            return;
        }
        if (!movedAside.isEmpty())
            emit LogLine(QStringLiteral("ERROR: History: the database was damaged and has been moved aside to ") +
                         movedAside + QStringLiteral("; a new one was started"));
        Retain();
        FLastSeen = FDb->LastSeen();
        ReportMissed();
        FRetentionTimer = new QTimer(this);
        FRetentionTimer->setInterval(3600 * 1000);
        connect(FRetentionTimer, &QTimer::timeout, this, &THistoryWriter::Retain);
        FRetentionTimer->start();
    }

    void Close() {
        delete FRetentionTimer;
        FRetentionTimer = nullptr;
        FDb.reset();
    }

    void Save(const THistoryEntry& entry) {
        if (!Writable())
            return;
        const qint64 row = FRows.value(entry.Key);
        if (row == 0) {
            const qint64 id = FDb->InsertEntry(entry);
            if (id == 0)
                return Failed();
            FRows.insert(entry.Key, id);
        } else if (!FDb->UpdateEntry(row, entry)) {
            return Failed();
        }
        if (entry.Outcome == THistoryOutcome::Missed)
            ReportMissed();
        emit Changed();
    }

    void AddPicture(qint64 key, const THistoryPicture& picture) {
        const qint64 row = FRows.value(key);
        if (!Writable() || row == 0)
            return;
        const QByteArray thumbnail =
            MakeThumbnail(picture.Jpeg, THistoryStore::ThumbnailWidth, THistoryStore::ThumbnailHeight);
        if (!FDb->AddPicture(row, picture, thumbnail))
            return Failed();
        if (FRetention.MaxBytes > 0 && FDb->UsedBytes() > FRetention.MaxBytes)
            Retain();
        emit Changed();
    }

    void DeleteAll() {
        if (!FDb || !FDb->IsOpen())
            return;
        if (!FDb->DeleteAll()) {
            emit LogLine(QStringLiteral("ERROR: History: the history cannot be deleted: ") + FDb->LastErrorText());
            return;
        }
        FRows.clear();
        emit LogLine(QStringLiteral("INFO: History deleted"));
        if (FStopped) {
            FStopped = false;
            emit WritesStopped(false);
        }
        ReportMissed();
        emit Changed();
    }

    void MarkSeen(qint64 now) {
        FLastSeen = now;
        if (Writable() && !FDb->SetLastSeen(now))
            Failed();
        emit MissedCount(0);
    }

signals:
    void LogLine(const QString& text);
    void MissedCount(int count);
    void Changed();
    void WritesStopped(bool stopped);

private:
    bool Writable() const { return FDb && FDb->IsOpen() && !FStopped; }

    void Retain() {
        if (!Writable())
            return;
        const int removed =
            FDb->ApplyRetention(QDateTime::currentMSecsSinceEpoch(), FRetention.Days, FRetention.MaxBytes);
        if (removed < 0)
            return Failed();
        if (removed > 0) {
            emit LogLine(QStringLiteral("INFO: History: %1 old entries removed").arg(removed));
            emit Changed();
        }
    }

    void ReportMissed() { emit MissedCount(FDb && FDb->IsOpen() ? FDb->MissedSince(FLastSeen) : 0); }

    // One log line for the first failure; everything after it is dropped until writes may start again.
    void Failed() {
        const QString why = FDb ? FDb->LastErrorText() : QString();
        const bool full = FDb && FDb->StorageFull();
        Stop();
        emit LogLine(full ? QStringLiteral("ERROR: History: the disk is full; the history is not recorded until "
                                           "there is room and the program starts again: ") +
                                why
                          : QStringLiteral("ERROR: History: writing failed; the history is not recorded: ") + why);
    }

    void Stop() {
        if (FStopped)
            return;
        FStopped = true;
        emit WritesStopped(true);
    }

    QString FPath;
    THistoryRetention FRetention;
    std::unique_ptr<THistoryDatabase> FDb;
    QHash<qint64, qint64> FRows; // entry key -> row id
    qint64 FLastSeen = 0;
    bool FStopped = false;
    QTimer* FRetentionTimer = nullptr;
};

THistoryStore::THistoryStore(const QString& path, const THistoryRetention& retention, QObject* parent)
    : QObject(parent), FPath(path), FThread(new QThread), FWriter(new THistoryWriter(path, retention)) {
    FThread->setObjectName(QStringLiteral("history writer"));
    FWriter->moveToThread(FThread);
    connect(FWriter, &THistoryWriter::LogLine, this, &THistoryStore::LogLine);
    connect(FWriter, &THistoryWriter::Changed, this, &THistoryStore::Changed);
    connect(FWriter, &THistoryWriter::MissedCount, this, [this](int count) {
        if (count == FMissed)
            return;
        FMissed = count;
        emit MissedCountChanged(count);
    });
    connect(FWriter, &THistoryWriter::WritesStopped, this, [this](bool stopped) {
        FStopped = stopped;
        emit WritesStoppedChanged(stopped);
    });
    FThread->start();
}

THistoryStore::~THistoryStore() {
    // Blocking: the writes already asked for are done first, then the connection and timer go in their thread.
    THistoryWriter* writer = FWriter;
    QMetaObject::invokeMethod(
        FWriter, [writer] { writer->Close(); }, Qt::BlockingQueuedConnection);
    FThread->quit();
    FThread->wait();
    delete FWriter;
    delete FThread;
}

QString THistoryStore::DefaultPath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("history.sqlite");
}

void THistoryStore::Post(std::function<void(THistoryWriter&)> job) {
    THistoryWriter* writer = FWriter;
    QMetaObject::invokeMethod(
        FWriter, [writer, job = std::move(job)] { job(*writer); }, Qt::QueuedConnection);
}

void THistoryStore::Start() {
    Post([](THistoryWriter& writer) { writer.Open(); });
}

void THistoryStore::Save(const THistoryEntry& entry) {
    Post([entry](THistoryWriter& writer) { writer.Save(entry); });
}

void THistoryStore::AddPicture(qint64 key, const THistoryPicture& picture) {
    Post([key, picture](THistoryWriter& writer) { writer.AddPicture(key, picture); });
}

void THistoryStore::DeleteAll() {
    Post([](THistoryWriter& writer) { writer.DeleteAll(); });
}

void THistoryStore::MarkSeen() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (FMissed != 0) {
        FMissed = 0;
        emit MissedCountChanged(0);
    }
    Post([now](THistoryWriter& writer) { writer.MarkSeen(now); });
}

void THistoryStore::WaitForWrites() {
    QMetaObject::invokeMethod(
        FWriter, [] {}, Qt::BlockingQueuedConnection);
    // Hands the writer's reports (queued to this thread) to their receivers.
    QCoreApplication::sendPostedEvents(this);
    QCoreApplication::sendPostedEvents();
}

#include "history_store.moc"

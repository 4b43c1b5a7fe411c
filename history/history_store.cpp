/*
 * Runs every history write on a writer object that lives in a thread of its own, and adds the log
 * codes of outcomes and door results and the thumbnail maker. Each public THistoryStore call wraps
 * its work in a lambda and queues it to the writer, so the call returns at once and the jobs run
 * in the order they were asked for. The writer reports back through signals, which the store's
 * connections turn into cached state (missed count, stopped, shared state, pending) and into its
 * own signals. When sharing is set, each local write is paired with an outbox row in one
 * transaction, and Upload sends the outbox to the server in batches, retrying at growing
 * intervals. Open decides once, from Sharing, whether to share, so ShareWith's queued assignment
 * has to come before Start's.
 */
#include "history/history_store.h"

#include "history/history_database.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QSqlDriver>
#include <QThread>
#include <QTimer>

#include <atomic>

// The English code of an outcome, for the log and the export; None is a door opening, and a value
// outside the enum gives an empty string.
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

// The English code of a door result; a value outside the enum gives an empty string.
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
    case THistoryDoorResult::LoginRefused:
        return QStringLiteral("login refused");
    case THistoryDoorResult::NotFound:
        return QStringLiteral("not found");
    case THistoryDoorResult::HttpError:
        return QStringLiteral("http error");
    case THistoryDoorResult::TimedOut:
        return QStringLiteral("timed out");
    case THistoryDoorResult::Unreachable:
        return QStringLiteral("unreachable");
    case THistoryDoorResult::Certificate:
        return QStringLiteral("certificate not trusted");
    }
    return {};
}

// The header alone gives the size, so bytes that are not a JPEG are turned away before any decode.
// Example: 1280x720 into 160x120 keeps its aspect ratio and becomes 160x90; 640x480 becomes
// 160x120.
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
    // Truncated or damaged image data passes the size check but fails here, which also gives an
    // empty result.
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    QByteArray out;
    QBuffer target(&out);
    target.open(QIODevice::WriteOnly);
    // Re-encoded at quality 80; the result is what the database stores as the thumbnail.
    image.save(&target, "JPEG", 80);
    return out;
}

// Lives in the writer thread with its own connection.
class THistoryWriter : public QObject {
    Q_OBJECT
public:
    // Only keeps the settings: the database is opened in Open, which runs in the writer thread,
    // because a Qt SQL connection may only be used in the thread that made it.
    THistoryWriter(const QString& path, const THistoryRetention& retention) : FPath(path), FRetention(retention) {}

    // Assigned by the store's queued ShareWith job; read by Open, when it decides whether to
    // share, and by every upload.
    THistorySharing Sharing;

    void Open() {
        // Named apart, so that several stores (desks in one test) keep their own connections.
        FDb = std::make_unique<THistoryDatabase>(QStringLiteral("history-writer-%1").arg(quintptr(this)));
        QString movedAside, error;
        // When opening fails, Stop makes every later write return at Writable; no timers are made
        // and Retain never runs.
        if (!FDb->Open(FPath, &movedAside, &error)) {
            emit LogLine(FDb->Busy() ? QStringLiteral("ERROR: History: the database is in use by another program "
                                                      "(locked); it is left as it is and the history is not "
                                                      "recorded in this run: ") +
                                           error
                                     : QStringLiteral("ERROR: History: the database cannot be opened: ") + error);
            Stop();
            return;
        }
        // A non-empty path means the damaged file was replaced by a new, empty one.
        if (!movedAside.isEmpty())
            emit LogLine(QStringLiteral("ERROR: History: the database was damaged and has been moved aside to ") +
                         movedAside + QStringLiteral("; a new one was started"));
        // The outbox is enabled before any write so that every entry can be queued. The server
        // object does not connect here: Upload does, and its single-shot timer drives both the
        // batches and the retries.
        if (Shared()) {
            if (!FDb->EnableOutbox())
                return Failed();
            FServer = std::make_unique<THistoryServerDb>(QStringLiteral("history-server-writer-%1").arg(quintptr(this)),
                                                         Sharing.Desk);
            FUploadTimer = new QTimer(this);
            FUploadTimer->setSingleShot(true);
            connect(FUploadTimer, &QTimer::timeout, this, &THistoryWriter::Upload);
            Upload();
        }
        // Retention runs once at start and then hourly on the timer.
        Retain();
        // The last-seen time comes from the file, so the missed count carries over from one run to
        // the next.
        FLastSeen = FDb->LastSeen();
        ReportMissed();
        FRetentionTimer = new QTimer(this);
        FRetentionTimer->setInterval(3600 * 1000);
        connect(FRetentionTimer, &QTimer::timeout, this, &THistoryWriter::Retain);
        FRetentionTimer->start();
    }

    // Called in the writer thread from the store's destructor: the timers and connections are
    // deleted in the thread that made them, the server before the local file.
    void Close() {
        delete FRetentionTimer;
        FRetentionTimer = nullptr;
        delete FUploadTimer;
        FUploadTimer = nullptr;
        FServer.reset();
        FDb.reset();
    }

    void Save(const THistoryEntry& entry) {
        if (!Writable())
            return;
        // 0 means the key has not been inserted in this run, so the first Save for a key inserts
        // and later ones update that row.
        qint64 row = FRows.value(entry.Key);
        // Shared: the entry and its place in the outbox together, or neither.
        if (Shared() && !FDb->Db().transaction())
            return Failed();
        if (row == 0) {
            // InsertEntry gives 0 on failure; the key is remembered only after a successful
            // insert.
            row = FDb->InsertEntry(entry);
            if (row == 0)
                return Failed();
            FRows.insert(entry.Key, row);
        } else if (!FDb->UpdateEntry(row, entry)) {
            return Failed();
        }
        // The outbox row and the commit come last; if either fails, Failed rolls back the entry as
        // well, leaving the file as it was.
        if (Shared() && (!FDb->QueueEntry(row) || !FDb->Db().commit()))
            return Failed();
        if (entry.Outcome == THistoryOutcome::Missed)
            ReportMissed();
        emit Changed();
        UploadSoon();
    }

    // A key not saved in this run (or a failed Save) has no row, and its picture is dropped
    // without a log line.
    void AddPicture(qint64 key, const THistoryPicture& picture) {
        const qint64 row = FRows.value(key);
        if (!Writable() || row == 0)
            return;
        const QByteArray thumbnail =
            MakeThumbnail(picture.Jpeg, THistoryStore::ThumbnailWidth, THistoryStore::ThumbnailHeight);
        if (Shared() && !FDb->Db().transaction())
            return Failed();
        const qint64 id = FDb->AddPicture(row, picture, thumbnail);
        // A picture id of 0 means the insert failed; when shared, the outbox row and the commit
        // must succeed too.
        if (id == 0 || (Shared() && (!FDb->QueuePicture(id) || !FDb->Db().commit())))
            return Failed();
        UploadSoon();
        // Size is checked after each picture; with MaxBytes 0 this never triggers Retain.
        if (FRetention.MaxBytes > 0 && FDb->UsedBytes() > FRetention.MaxBytes)
            Retain();
        emit Changed();
    }

    // Deliberately checks only that the file is open, not FStopped: a successful DeleteAll is how
    // writes start again after a failure.
    void DeleteAll() {
        if (!FDb || !FDb->IsOpen())
            return;
        if (!FDb->DeleteAll()) {
            emit LogLine(QStringLiteral("ERROR: History: the history cannot be deleted: ") + FDb->LastErrorText());
            return;
        }
        // Forgotten row ids would point at deleted rows; the next Save for any key inserts afresh.
        FRows.clear();
        emit LogLine(QStringLiteral("INFO: History deleted"));
        if (FStopped) {
            FStopped = false;
            emit WritesStopped(false);
        }
        ReportMissed();
        emit Changed();
    }

    // The time is kept in memory even when writes have stopped, so the count stays right for this
    // run.
    void MarkSeen(qint64 now) {
        FLastSeen = now;
        if (Writable() && !FDb->SetLastSeen(now))
            Failed();
        emit MissedCount(0);
    }

    // QueueAll gives the number queued, or a negative number on failure.
    void MoveIn() {
        if (!Writable() || !Shared())
            return;
        const int queued = FDb->QueueAll();
        if (queued < 0)
            return Failed();
        emit LogLine(QStringLiteral("INFO: History: %1 entries of this desk's own history queued for the shared "
                                    "history")
                         .arg(queued));
        UploadSoon();
        ReportPending();
    }

    // Sends what waits in the outbox, a batch at a time so that new writes come in between. Without a
    // connection, tries to connect, at growing intervals up to MaxRetryMs.
    void Upload() {
        // Also returns when writes have stopped, so nothing is sent while the outbox cannot be
        // marked.
        if (!Writable())
            return;
        if (!FServer->IsOpen()) {
            // A failed connection goes to Unreachable, which schedules the next attempt.
            if (!FServer->Open(Sharing.Server, ConnectTimeoutSeconds))
                return Unreachable();
            FServer->Listen();
            // UniqueConnection keeps a repeated connect to the same driver object from calling
            // Notified twice.
            connect(FServer->Db().driver(), &QSqlDriver::notification, this, &THistoryWriter::Notified,
                    Qt::UniqueConnection);
            // The next loss of the server starts the backoff from 1 second again.
            FRetryMs = 0;
            emit LogLine(QStringLiteral("INFO: History: the shared history at %1 is used as desk \"%2\"")
                             .arg(Sharing.Server.Text(), Sharing.Desk));
            emit SharedState(int(THistorySharedState::Connected), int(THistoryServerError::None));
            RetainShared();
            ReportMissed();
            emit Changed();
        }
        bool more = false;
        // A server failure stops the batch part-way: entries already marked stay sent and the rest
        // go on the next try. An entry that reached the server but was not marked is sent again
        // and, keyed by its uid, replaces itself there.
        const QList<THistoryDatabase::TOutboxEntry> entries = FDb->PendingEntries(UploadBatch);
        for (const THistoryDatabase::TOutboxEntry& out : entries) {
            if (!FServer->SaveEntry(out.Uid, Sharing.Desk, out.Entry))
                return Unreachable();
            // Failing to mark the local row is a local write failure, and stops writes.
            if (!FDb->MarkEntrySent(out.EntryId, out.Version))
                return Failed();
        }
        // A full batch means more may wait. Example: 120 queued entries go as 50, 50 and 20 over
        // three runs of Upload.
        more = entries.size() == UploadBatch;
        const QList<THistoryDatabase::TOutboxPicture> pictures = FDb->PendingPictures(UploadBatch);
        for (const THistoryDatabase::TOutboxPicture& out : pictures) {
            if (!FServer->AddPicture(out.Uid, out.EntryUid, out.Picture, out.Thumbnail))
                return Unreachable();
            if (!FDb->MarkPictureSent(out.PictureId))
                return Failed();
        }
        more = more || pictures.size() == UploadBatch;
        if (!entries.isEmpty() || !pictures.isEmpty())
            ReportMissed();
        ReportPending();
        // Starting at 0 rather than looping lets the Save and AddPicture jobs already queued run
        // between batches.
        if (more)
            FUploadTimer->start(0);
    }

signals:
    void LogLine(const QString& text);
    void MissedCount(int count);
    void Changed();
    void WritesStopped(bool stopped);
    void SharedState(int state, int error);
    void Pending(int count);

private:
    static constexpr int ConnectTimeoutSeconds = 3;
    static constexpr int UploadBatch = 50;
    // The longest wait between connection attempts, and the fixed wait for a newer schema.
    static constexpr int MaxRetryMs = 30000;

    // False after any failure until DeleteAll clears FStopped; every write path checks this first.
    bool Writable() const { return FDb && FDb->IsOpen() && !FStopped; }
    bool Shared() const { return Sharing.Server.IsSet(); }

    // While the server is away the timer waits for the next attempt; otherwise it sends now (a connection
    // the driver closed on its own is made again).
    void UploadSoon() {
        // An active timer is left alone, so a pending retry delay is not cut short by new writes.
        // The timer exists only when shared and after Open.
        if (Shared() && FUploadTimer && !FUploadTimer->isActive())
            FUploadTimer->start(0);
    }

    // The server went away or cannot be used: one log line per change of reason, then tries again later.
    void Unreachable() {
        // The error is read before Close, and the server is closed so the next Upload connects
        // again.
        const THistoryServerError error = FServer->Error();
        FServer->Close();
        // A repeated error with the same reason logs nothing more.
        if (error != FLastServerError)
            emit LogLine(QStringLiteral("ERROR: History: the shared history at %1 cannot be used (%2); this desk "
                                        "records locally and sends later: %3")
                             .arg(Sharing.Server.Text(), ServerErrorCode(error), FServer->ErrorText()));
        FLastServerError = error;
        emit SharedState(int(THistorySharedState::Unreachable), int(error));
        ReportMissed();
        ReportPending();
        // A newer schema does not change by waiting a little: look again every MaxRetryMs.
        FRetryMs = error == THistoryServerError::NewerSchema ? MaxRetryMs : qBound(1000, FRetryMs * 2, MaxRetryMs);
        FUploadTimer->start(FRetryMs);
    }

    // Another desk wrote to the shared history: the missed count and the window may change.
    void Notified() {
        ReportMissed();
        emit Changed();
    }

    void ReportPending() { emit Pending(FDb && FDb->IsOpen() ? FDb->PendingCount() : 0); }

    // The server returns -1 on failure or when another desk is already applying the rule; only a
    // positive count is logged.
    void RetainShared() {
        if (!FServer || !FServer->IsOpen())
            return;
        const int removed =
            FServer->ApplyRetention(QDateTime::currentMSecsSinceEpoch(), FRetention.Days, FRetention.MaxBytes);
        if (removed > 0)
            emit LogLine(QStringLiteral("INFO: History: %1 old rings removed from the shared history").arg(removed));
    }

    // The shared history first, then the local file; only a local failure stops writes.
    void Retain() {
        if (!Writable())
            return;
        RetainShared();
        const int removed =
            FDb->ApplyRetention(QDateTime::currentMSecsSinceEpoch(), FRetention.Days, FRetention.MaxBytes);
        if (removed < 0)
            return Failed();
        if (removed > 0) {
            emit LogLine(QStringLiteral("INFO: History: %1 old entries removed").arg(removed));
            emit Changed();
        }
    }

    // With the shared history: the rings no desk answered.
    void ReportMissed() {
        // While connected, the missed count covers rings no desk answered on the server; otherwise
        // only this desk's file.
        if (FServer && FServer->IsOpen())
            emit MissedCount(FServer->MissedSince(FLastSeen));
        else
            emit MissedCount(FDb && FDb->IsOpen() ? FDb->MissedSince(FLastSeen) : 0);
    }

    // One log line for the first failure; everything after it is dropped until writes may start again.
    void Failed() {
        // Reads the error text and the disk-full state before Stop; the log line differs for a
        // full disk.
        if (FDb && FDb->IsOpen())
            FDb->Db().rollback(); // a transaction cut short, if any
        const QString why = FDb ? FDb->LastErrorText() : QString();
        const bool full = FDb && FDb->StorageFull();
        Stop();
        emit LogLine(full ? QStringLiteral("ERROR: History: the disk is full; the history is not recorded until "
                                           "there is room and the program starts again: ") +
                                why
                          : QStringLiteral("ERROR: History: writing failed; the history is not recorded: ") + why);
    }

    // Emits WritesStopped only on the change from running to stopped.
    void Stop() {
        if (FStopped)
            return;
        FStopped = true;
        emit WritesStopped(true);
    }

    QString FPath;
    THistoryRetention FRetention;
    std::unique_ptr<THistoryDatabase> FDb;
    // In memory only: filled by Save, cleared by DeleteAll.
    QHash<qint64, qint64> FRows; // entry key -> row id
    qint64 FLastSeen = 0;
    bool FStopped = false;
    QTimer* FRetentionTimer = nullptr;
    std::unique_ptr<THistoryServerDb> FServer;
    QTimer* FUploadTimer = nullptr;
    int FRetryMs = 0;
    // The reason last logged, so that Unreachable logs only changes.
    THistoryServerError FLastServerError = THistoryServerError::None;
};

// The writer has no parent so that it can be moved to the thread; its signals reach the store
// through queued connections and update the cached state in the store's thread. The thread starts
// idle: nothing opens until Start posts Open.
THistoryStore::THistoryStore(const QString& path, const THistoryRetention& retention, QObject* parent)
    : QObject(parent), FPath(path), FThread(new QThread), FWriter(new THistoryWriter(path, retention)) {
    FThread->setObjectName(QStringLiteral("history writer"));
    FWriter->moveToThread(FThread);
    connect(FWriter, &THistoryWriter::LogLine, this, &THistoryStore::LogLine);
    connect(FWriter, &THistoryWriter::Changed, this, &THistoryStore::Changed);
    connect(FWriter, &THistoryWriter::MissedCount, this, [this](int count) {
        // Only real changes are passed on, as the writer reports the count after many writes.
        if (count == FMissed)
            return;
        FMissed = count;
        emit MissedCountChanged(count);
    });
    connect(FWriter, &THistoryWriter::WritesStopped, this, [this](bool stopped) {
        FStopped = stopped;
        emit WritesStoppedChanged(stopped);
    });
    connect(FWriter, &THistoryWriter::SharedState, this, [this](int state, int error) {
        if (FSharedState == THistorySharedState(state) && FSharedError == THistoryServerError(error))
            return;
        FSharedState = THistorySharedState(state);
        FSharedError = THistoryServerError(error);
        emit SharedStateChanged();
    });
    // Pending count is cached without a signal; Pending() reads it when asked.
    connect(FWriter, &THistoryWriter::Pending, this, [this](int count) { FPending = count; });
    FThread->start();
}

// Queued jobs run in order, so the blocking Close runs only after every job posted before it; the
// writer is deleted only after its thread has ended.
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

// Plain concatenation: dataFolder must end with a separator. Example: "C:/data/" gives
// "C:/data/history.sqlite".
QString THistoryStore::DefaultPath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("history.sqlite");
}

// Every job is queued to the writer's thread and runs there in the order posted; the lambda
// carries its own copy of the arguments.
void THistoryStore::Post(std::function<void(THistoryWriter&)> job) {
    THistoryWriter* writer = FWriter;
    QMetaObject::invokeMethod(
        FWriter, [writer, job = std::move(job)] { job(*writer); }, Qt::QueuedConnection);
}

void THistoryStore::ShareWith(const THistorySharing& sharing) {
    FSharing = sharing;
    // Set at once in this thread, so the window shows Connecting before the writer has reported
    // anything.
    FSharedState = sharing.Server.IsSet() ? THistorySharedState::Connecting : THistorySharedState::Off;
    THistoryWriter* writer = FWriter;
    QMetaObject::invokeMethod(
        FWriter, [writer, sharing] { writer->Sharing = sharing; }, Qt::QueuedConnection);
}

void THistoryStore::MoveIn() {
    Post([](THistoryWriter& writer) { writer.MoveIn(); });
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

// The time is taken here, when the history was looked at, not when the job runs; the count drops
// to 0 at once, ahead of the writer's report.
void THistoryStore::MarkSeen() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (FMissed != 0) {
        FMissed = 0;
        emit MissedCountChanged(0);
    }
    Post([now](THistoryWriter& writer) { writer.MarkSeen(now); });
}

void THistoryStore::WaitForWrites() {
    // An empty blocking job: it returns only after every job queued before it has run.
    QMetaObject::invokeMethod(
        FWriter, [] {}, Qt::BlockingQueuedConnection);
    // Hands the writer's reports (queued to this thread) to their receivers.
    QCoreApplication::sendPostedEvents(this);
    QCoreApplication::sendPostedEvents();
}

#include "history_store.moc"

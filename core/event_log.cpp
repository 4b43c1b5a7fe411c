#include "core/event_log.h"

#include "core/app_state.h"

#include <QFile>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

EventLog::EventLog(QObject* parent, int repeatReportInterval) : QObject(parent), repeatTimer(new QTimer(this)) {
    repeatTimer->setSingleShot(true);
    repeatTimer->setInterval(repeatReportInterval);
    connect(repeatTimer, &QTimer::timeout, this, &EventLog::reportRepeats);
}

EventLog::~EventLog() {
    // The count of repeats still belongs in the file; whoever listens may be gone already.
    blockSignals(true);
    flush();
    reportRepeats();
}

void EventLog::LogMessage(const QString& text) {
    bool post = false;
    {
        QMutexLocker lock(&mutex);
        const bool owner = QThread::currentThread() == thread();
        // A thread that logs faster than the owner can write must not grow the queue without bound.
        if (!owner && pending.size() >= MaxPendingLines) {
            ++dropped;
            return;
        }
        pending.enqueue(text);
        if (!owner && !flushPosted) {
            flushPosted = true;
            post = true;
        }
    }
    if (QThread::currentThread() == thread())
        flush();
    else if (post)
        QMetaObject::invokeMethod(this, &EventLog::flush, Qt::QueuedConnection);
}

void EventLog::flush() {
    for (;;) {
        QString line;
        int lost = 0;
        {
            QMutexLocker lock(&mutex);
            if (pending.isEmpty()) {
                flushPosted = false;
                lost = std::exchange(dropped, 0);
                if (!lost)
                    return;
            } else {
                line = pending.dequeue();
            }
        }
        if (lost)
            handle(QStringLiteral("WARNING: %1 log lines dropped, too many at once").arg(lost));
        else
            handle(std::move(line));
    }
}

namespace {

// Warnings and errors that differ in their numbers only are one kind: a camera that claims another picture
// size with every frame must not wash the older lines out of the log. Other lines are never folded by kind:
// there the numbers (an address, a caller) are the news.
QString KindOf(const QString& line) {
    if (!line.startsWith(QLatin1String("WARNING:")) && !line.startsWith(QLatin1String("ERROR:")))
        return {};
    QString kind;
    kind.reserve(line.size());
    bool inNumber = false;
    for (const QChar c : line) {
        if (c.isDigit() && !inNumber)
            kind += QLatin1Char('#');
        else if (!c.isDigit())
            kind += c;
        inNumber = c.isDigit();
    }
    return kind;
}

QString Escaped(char16_t c) {
    switch (c) {
    case u'\r':
        return QStringLiteral("\\r");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\t':
        return QStringLiteral("\\t");
    case 0x2028:
    case 0x2029:
        return QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
    default:
        return QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
    }
}

bool NeedsEscape(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString EventLog::OneLine(const QString& text) {
    const auto first = std::find_if(text.begin(), text.end(), [](QChar c) { return NeedsEscape(c.unicode()); });
    if (first == text.end())
        return text;
    QString line = text.first(first - text.begin());
    line.reserve(text.size() + 16);
    for (auto at = first; at != text.end(); ++at) {
        if (NeedsEscape(at->unicode()))
            line += Escaped(at->unicode());
        else
            line += *at;
    }
    return line;
}

void EventLog::handle(QString line) {
    line = OneLine(line);
    if (line.size() > MaxLineLength) {
        const qsizetype cut = line[MaxLineLength - 1].isHighSurrogate() ? MaxLineLength - 1 : MaxLineLength;
        const qsizetype removed = line.size() - cut;
        line.truncate(cut);
        line += QStringLiteral(" [%1 characters cut]").arg(removed);
    }
    const QString kind = KindOf(line);
    if (anyLine && (line == lastLine || (!kind.isNull() && kind == lastKind))) {
        otherNumbers = otherNumbers || line != lastLine;
        lastFolded = line;
        if (repeats++ == 0)
            repeatTimer->start();
        return;
    }
    reportRepeats();
    anyLine = true;
    lastLine = line;
    lastKind = kind;
    write(line);
}

void EventLog::write(const QString& line) {
    emit lineLogged(line);
    AppendLogFile(logFilePath(), line);
}

void EventLog::reportRepeats() {
    repeatTimer->stop();
    if (repeats == 0)
        return;
    // The count stands for the repeats; a repeat after it is counted anew, against the same line.
    const int count = std::exchange(repeats, 0);
    const QString folded = std::exchange(lastFolded, QString());
    if (!std::exchange(otherNumbers, false))
        write(QStringLiteral("INFO: The line before was repeated %1 more times").arg(count));
    else
        write(QStringLiteral("INFO: The line before was repeated %1 more times with other numbers, the last: %2")
                  .arg(count)
                  .arg(folded));
}

QString EventLog::DateTimeText(const QDateTime& when) {
    const QLocale locale = QLocale::system();
    // The long time format may carry a time zone; the log shows hours, minutes and seconds only.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t')).replace(QLatin1String("  "), QLatin1String(" "));
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), timeFormat.trimmed());
}

QString EventLog::OldFilePath(const QString& path, int n) {
    return path + QLatin1Char('.') + QString::number(n);
}

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The log tells who rang and which doors opened, like the rest of the data folder: owner-only. A file of an
// older version, made readable by others, is narrowed (never widened: a file made read-only stays so).
void KeepOwnerOnly(QFile& file) {
    const QFileDevice::Permissions now = file.permissions();
    const QFileDevice::Permissions owner =
        now & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
               QFileDevice::WriteUser | QFileDevice::ExeUser);
    if (now != owner)
        file.setPermissions(owner);
}

void Rotate(const QString& path) {
    QFile::remove(EventLog::OldFilePath(path, EventLog::KeptOldFiles));
    for (int n = EventLog::KeptOldFiles - 1; n >= 1; --n)
        QFile::rename(EventLog::OldFilePath(path, n), EventLog::OldFilePath(path, n + 1));
    QFile::rename(path, EventLog::OldFilePath(path, 1));
}

} // namespace

bool EventLog::AppendLogFile(const QString& path, const QString& text, qint64 maxBytes) {
    const QString line = DateTimeText(QDateTime::currentDateTime()) + QLatin1Char('\t') + QLatin1Char('"') +
                         OneLine(text) + QLatin1Char('"') + QLatin1String("\r\n");
    const QByteArray bytes = line.toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, OwnerOnly))
        return false;
    KeepOwnerOnly(file);
    if (file.size() > 0 && file.size() + bytes.size() > maxBytes) {
        file.close();
        Rotate(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append, OwnerOnly))
            return false;
    }
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return written;
}

QByteArray EventLog::Tail(const QString& path, qint64 maxBytes) {
    auto readEnd = [](const QString& name, qint64 bytes) {
        QFile file(name);
        if (bytes <= 0 || !file.open(QIODevice::ReadOnly))
            return QByteArray();
        if (file.size() > bytes)
            file.seek(file.size() - bytes);
        return file.readAll();
    };
    QByteArray tail = readEnd(path, maxBytes);
    const bool cut = QFile(path).size() > maxBytes;
    if (!cut)
        tail.prepend(readEnd(OldFilePath(path, 1), maxBytes - tail.size()));
    // Start at a whole line, unless everything there is fits.
    const qint64 available = QFile(path).size() + (cut ? 0 : QFile(OldFilePath(path, 1)).size());
    if (available > tail.size()) {
        const qsizetype lineEnd = tail.indexOf('\n');
        tail.remove(0, lineEnd < 0 ? tail.size() : lineEnd + 1);
    }
    return tail;
}

QString EventLog::logFilePath() {
    return DataFolder + LogFileName;
}

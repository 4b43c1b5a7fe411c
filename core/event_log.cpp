#include "core/event_log.h"

#include "core/app_state.h"

#include <QFile>
#include <QLocale>
#include <QThread>

EventLog::EventLog(QObject* parent) : QObject(parent) {}

void EventLog::LogMessage(const QString& text) {
    bool post = false;
    {
        QMutexLocker lock(&mutex);
        pending.enqueue(text);
        if (QThread::currentThread() != thread() && !flushPosted) {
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
        {
            QMutexLocker lock(&mutex);
            if (pending.isEmpty()) {
                flushPosted = false;
                return;
            }
            line = pending.dequeue();
        }
        emit lineLogged(line);
        AppendLogFile(logFilePath(), line);
    }
}

QString EventLog::DateTimeText(const QDateTime& when) {
    const QLocale locale = QLocale::system();
    // The long time format may carry a time zone; the log shows hours, minutes and seconds only.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t')).replace(QLatin1String("  "), QLatin1String(" "));
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), timeFormat.trimmed());
}

bool EventLog::AppendLogFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QString line = DateTimeText(QDateTime::currentDateTime()) + QLatin1Char('\t') + QLatin1Char('"') + text +
                         QLatin1Char('"') + QLatin1String("\r\n");
    const QByteArray bytes = line.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return written;
}

QString EventLog::logFilePath() {
    return DataFolder + LogFileName;
}

#pragma once
// The one event log: each line goes to the log file (kept across runs, mailed to support) and to the
// live view of the diagnostics window. Lines are accepted from any thread and handled one at a time,
// whole and in the order they were accepted, on the thread that owns the log (the GUI thread).
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>

class EventLog : public QObject {
    Q_OBJECT
public:
    explicit EventLog(QObject* parent = nullptr);

    // Any thread. On the owning thread the line (and every line accepted before it) is handled at
    // once; from another thread it is handed over and handled in order.
    void LogMessage(const QString& text);

    // Handles every line accepted so far. Owning thread only.
    void flush();

    // Date and time as the log writes them: locale short date, a blank, the time with seconds.
    static QString DateTimeText(const QDateTime& when);

    // Appends one line to the file at `path`: date and time, tab, the text in double quotes, CR LF.
    // The file is opened and closed for this line. False when any step failed.
    static bool AppendLogFile(const QString& path, const QString& text);

    // Path of the log file: DataFolder + LogFileName.
    static QString logFilePath();

signals:
    // Emitted on the owning thread for each handled line, before it is written to the file.
    void lineLogged(const QString& text);

private:
    QMutex mutex;
    QQueue<QString> pending;
    bool flushPosted = false;
};

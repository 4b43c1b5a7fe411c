#pragma once
// The one event log: each line goes to the log file (kept across runs, mailed to support) and to the
// live view of the diagnostics window. Lines are accepted from any thread and handled one at a time,
// whole and in the order they were accepted, on the thread that owns the log (the GUI thread).
//
// Every logged text is one line: control characters in it (a camera's headers, say) are shown escaped, so
// no text can break its line or make up a line of its own.
//
// The log stays bounded however much is logged: a line repeated at once is written once, followed by
// one line with the number of repeats, and so is a warning or error repeated with other numbers only; a
// very long text is cut; the file rotates into a few older files of a few MB; lines that pile up from
// other threads faster than they can be written are dropped and counted. The files are owner-only.
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>

class QTimer;

class EventLog : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxFileBytes = 4 * 1024 * 1024; // the file rotates beyond this
    static constexpr int KeptOldFiles = 3;                  // Qorin_office.log.1 (newest) .. .3
    static constexpr int MaxLineLength = 4096;              // characters of one logged text
    static constexpr int MaxPendingLines = 20000;           // lines waiting for the owning thread
    static constexpr int RepeatReportInterval = 60000;      // ms: a count of repeats is written at least this often

    explicit EventLog(QObject* parent = nullptr, int repeatReportInterval = RepeatReportInterval);
    ~EventLog() override;

    // Any thread. On the owning thread the line (and every line accepted before it) is handled at
    // once; from another thread it is handed over and handled in order.
    void LogMessage(const QString& text);

    // Handles every line accepted so far. Owning thread only.
    void flush();

    // Date and time as the log writes them: locale short date, a blank, the time with seconds.
    static QString DateTimeText(const QDateTime& when);

    // `text` as one line: CR, LF and tab shown as \r, \n and \t, every other control character (C0, DEL, C1)
    // as \xNN, the Unicode line and paragraph separators as \u2028 and \u2029. Everything else unchanged.
    static QString OneLine(const QString& text);

    // Appends one line to the file at `path`: date and time, tab, the text (as OneLine gives it) in double
    // quotes, CR LF. The file is created owner-only (0600), and is opened and closed for this line. A file that would
    // grow beyond `maxBytes` is first rotated (see OldFilePath). False when any step failed.
    static bool AppendLogFile(const QString& path, const QString& text, qint64 maxBytes = MaxFileBytes);

    // The n-th older file of a rotated log: `path` + "." + n, 1 the newest.
    static QString OldFilePath(const QString& path, int n);

    // The last `maxBytes` (at most) of the log: the end of the newest older file and the current file,
    // starting at the beginning of a line. What support gets, however large the log has grown.
    static QByteArray Tail(const QString& path, qint64 maxBytes);

    // Path of the log file: DataFolder + LogFileName.
    static QString logFilePath();

signals:
    // Emitted on the owning thread for each handled line, before it is written to the file.
    void lineLogged(const QString& text);

private:
    void handle(QString line);
    void write(const QString& line);
    void reportRepeats();

    QMutex mutex;
    QQueue<QString> pending;
    bool flushPosted = false;
    int dropped = 0; // lines refused because too many were pending (under the mutex)

    bool anyLine = false; // a line was written: an empty first text is no repeat of lastLine
    QString lastLine;
    QString lastKind;          // lastLine with its numbers masked; null for lines that are never folded by kind
    int repeats = 0;           // repeats of lastLine (or of its kind) not yet reported
    bool otherNumbers = false; // a repeat not yet reported differs from lastLine in its numbers
    QString lastFolded;        // the last repeat not yet reported
    QTimer* repeatTimer = nullptr;
};

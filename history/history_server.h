#pragma once
// The history shared by several desks on a PostgreSQL server, through Qt SQL's PostgreSQL driver: the
// connection and what a failed one means, the schema (created and upgraded by the program), writing a
// desk's entries and pictures so that a repeated upload changes nothing, the rings as all desks saw them,
// the reads of the history window, and the retention rule, applied by one desk at a time.
//
// Every desk writes its own entry for a ring; the entries of one ring (same caller, started within
// RingWindowMs of each other, one per desk) form a group whose first entry carries the ring's outcome
// over all desks. One object per connection and thread.
#include "history/history_database.h"

#include <QSqlDatabase>
#include <QString>

struct THistoryServerAddress {
    QString Host;
    int Port = 5432;
    QString Database = QStringLiteral("qorin");
    QString User;
    QString Password;
    bool RequireTls = false; // TLS with the certificate checked against the system's trust store (verify-full)

    bool IsSet() const { return !Host.isEmpty(); }
    // "user@host:port/database", never the password: for the log and the window.
    QString Text() const;
};

// What went wrong with the server; the values never change.
enum class THistoryServerError {
    None = 0,
    NameNotFound = 1, // the host name does not resolve
    Refused = 2,      // nothing listens there
    Unreachable = 3,  // no answer in time, no route
    Tls = 4,          // TLS required but not offered, or the certificate does not check out
    Login = 5,        // user or password refused, or the server admits no such login
    NoDatabase = 6,   // the database does not exist
    Rights = 7,       // the user may not create or write the tables
    NewerSchema = 8,  // a newer program has changed the tables: this one leaves them alone
    Other = 9,
};

// Sorts the driver's (libpq's) text of a failed connection or statement into its kind.
THistoryServerError ClassifyServerError(const QString& text);
// The short English name of an error for the log ("name not found", "refused" ...).
QString ServerErrorCode(THistoryServerError error);

class THistoryServerDb : public THistorySource {
public:
    static constexpr int SchemaVersion = 1;
    static constexpr qint64 RingWindowMs = 5000;
    // The channel every write notifies, so that every desk reads the history again.
    static inline const QString Channel = QStringLiteral("qorin_history");

    THistoryServerDb(const QString& connectionName, const QString& desk);
    ~THistoryServerDb() override;
    THistoryServerDb(const THistoryServerDb&) = delete;
    THistoryServerDb& operator=(const THistoryServerDb&) = delete;

    // Connects (waiting at most `timeoutSeconds`) and brings the schema up to date in one transaction.
    // False with Error() and ErrorText() when the server cannot be used; a schema newer than this
    // program's is left as it is (NewerSchema).
    bool Open(const THistoryServerAddress& address, int timeoutSeconds = 5);
    // Connects and checks that the tables can be created and written, rolling everything back.
    bool Test(const THistoryServerAddress& address, int timeoutSeconds = 5);
    void Close();
    bool IsOpen() const override;
    QString Desk() const { return FDesk; }

    THistoryServerError Error() const { return FError; }
    QString ErrorText() const { return FErrorText; } // the driver's text; holds no password

    // Writing. `uid` is the entry's key for good (32 hex digits or a UUID): writing it again replaces the
    // entry with what it is now and adds no second one. False on failure.
    bool SaveEntry(const QString& uid, const QString& desk, const THistoryEntry& entry);
    bool AddPicture(const QString& uid, const QString& entryUid, const THistoryPicture& picture,
                    const QByteArray& thumbnail);
    // Removes the rings that started before `now - days`, then the oldest rings until the pictures take at
    // most `maxBytes`, with their pictures; only when no other desk is at it. Removed groups, or -1.
    int ApplyRetention(qint64 nowUtc, int days, qint64 maxBytes);
    bool DeleteAll();
    // Asks for the channel's notifications; the driver's notification signal then tells of each write.
    bool Listen();

    // Reading: one row per ring (over all desks), newest first. `desk` (not empty): only rings a desk of
    // that name took part in. The row's outcome is the ring's over all desks; RingDesk names the desk.
    QList<THistoryRow> Rows(bool missedOnly, qint64 beforeUtc, qint64 beforeId, int limit) override;
    QList<THistoryRow> Rows(bool missedOnly, const QString& desk, qint64 beforeUtc, qint64 beforeId, int limit);
    QList<THistoryPictureInfo> Pictures(qint64 entryId) override;
    QByteArray Thumbnail(qint64 pictureId) override;
    QByteArray PictureJpeg(qint64 pictureId) override;
    // Rings no desk answered or declined, over since `utc`.
    int MissedSince(qint64 utc);
    QStringList Desks();
    int CountRings();

    QSqlDatabase& Db() { return FDb; }

private:
    bool Connect(const THistoryServerAddress& address, int timeoutSeconds);
    bool Fail(const class QSqlError& error);
    bool Exec(const QString& sql);
    bool UpgradeSchema(bool keep);

    QString FName;
    QString FDesk;
    QSqlDatabase FDb;
    THistoryServerError FError = THistoryServerError::None;
    QString FErrorText;
};

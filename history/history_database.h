#pragma once
// The history's SQLite file through Qt SQL: the schema, writing entries and pictures, the retention rule,
// and the reads of the history window. One object per connection and thread; the writer thread and the
// window each have their own (WAL lets the window read while the writer writes).
#include "history/history_entry.h"

#include <QSqlDatabase>

class QSqlQuery;
#include <QString>

// A row of the history list: what the list shows, without the pictures' bytes.
struct THistoryRow {
    qint64 Id = 0;
    THistoryEntry Entry;
    qint64 FirstPictureId = 0; // 0: no picture
    int Pictures = 0;
    // The shared history: the desk that answered or declined the ring (by the row's outcome), or whose
    // entry it is; empty in a desk's own file.
    QString Desk;
};

struct THistoryPictureInfo {
    qint64 Id = 0;
    THistoryPictureKind Kind = THistoryPictureKind::RingStart;
    int Relay = 0;
    qint64 TakenUtc = 0;
};

// What the history window reads: a desk's own file or the shared history.
class THistorySource {
public:
    virtual ~THistorySource() = default;
    virtual bool IsOpen() const = 0;
    // Up to `limit` rows, newest first, that come after the row (`beforeUtc`, `beforeId`) in that order
    // (0, 0: from the newest).
    virtual QList<THistoryRow> Rows(bool missedOnly, qint64 beforeUtc, qint64 beforeId, int limit) = 0;
    virtual QList<THistoryPictureInfo> Pictures(qint64 entryId) = 0;
    virtual QByteArray Thumbnail(qint64 pictureId) = 0;
    virtual QByteArray PictureJpeg(qint64 pictureId) = 0;
};

class THistoryDatabase : public THistorySource {
public:
    explicit THistoryDatabase(const QString& connectionName);
    ~THistoryDatabase() override; // closes and forgets the connection
    THistoryDatabase(const THistoryDatabase&) = delete;
    THistoryDatabase& operator=(const THistoryDatabase&) = delete;

    // Opens (or creates) the file owner-only in WAL mode. A file that SQLite finds damaged or no database
    // at all is moved aside to `*movedAside` (path + ".damaged-" + UTC time) and a new one is started. A file
    // that another connection keeps locked beyond the busy timeout stays where it is: false, and Busy().
    // False with `*error` when no usable database could be had.
    bool Open(const QString& path, QString* movedAside, QString* error);
    // Opens an existing file for reading (the window). False when it does not open.
    bool OpenForReading(const QString& path);
    bool IsOpen() const override;

    // Writing. All return false on failure; LastErrorText() and StorageFull() tell why.
    qint64 InsertEntry(const THistoryEntry& entry); // the new row's id, or 0
    bool UpdateEntry(qint64 id, const THistoryEntry& entry);
    qint64 AddPicture(qint64 entryId, const THistoryPicture& picture, const QByteArray& thumbnail); // id, or 0
    bool DeleteAll();
    bool SetLastSeen(qint64 utc);
    // Removes entries started before `now - days` and then, oldest first, entries until the file's used
    // size is at most `maxBytes` (the newest entry always stays). The number of entries removed, or -1.
    int ApplyRetention(qint64 nowUtc, int days, qint64 maxBytes);

    // The outbox of a desk that shares its history: which entries and pictures still go to the server. Each
    // gets its key for good (32 hex digits) when first queued, so a repeated upload is known as the same.
    // Only a desk with a history server has these tables.
    struct TOutboxEntry {
        qint64 EntryId = 0;
        QString Uid;
        qint64 Version = 0; // raised by every change; the server has it once sent_version reaches it
        THistoryEntry Entry;
    };
    struct TOutboxPicture {
        qint64 PictureId = 0;
        QString Uid;
        QString EntryUid;
        THistoryPicture Picture;
        QByteArray Thumbnail;
    };
    bool EnableOutbox();
    bool HasOutbox();
    bool QueueEntry(qint64 entryId);
    bool QueuePicture(qint64 pictureId);
    // Queues every entry and picture not queued yet (moving a desk's history in): the entries added.
    int QueueAll();
    QList<TOutboxEntry> PendingEntries(int limit);
    // Pictures whose entry the server has.
    QList<TOutboxPicture> PendingPictures(int limit);
    bool MarkEntrySent(qint64 entryId, qint64 version);
    bool MarkPictureSent(qint64 pictureId);
    int PendingCount();

    QString LastErrorText() const { return FLastError; }
    // The last failure was the disk (full, or the file-size limit reached) rather than the data.
    bool StorageFull() const { return FStorageFull; }
    // The last failure was another connection holding the file (SQLITE_BUSY, SQLITE_LOCKED).
    bool Busy() const { return FBusy; }

    // Reading.
    qint64 LastSeen();
    // Missed rings that ended at `utc` or later.
    int MissedSince(qint64 utc);
    qint64 UsedBytes();
    int CountEntries(bool missedOnly);
    QList<THistoryRow> Rows(bool missedOnly, qint64 beforeUtc, qint64 beforeId, int limit) override;
    QList<THistoryPictureInfo> Pictures(qint64 entryId) override;
    QByteArray Thumbnail(qint64 pictureId) override;
    QByteArray PictureJpeg(qint64 pictureId) override;

    QSqlDatabase& Db() { return FDb; }

private:
    bool Exec(const QString& sql);
    bool CreateSchema();
    enum class Soundness { Sound, Damaged, Unknown };
    Soundness CheckSound();
    void NoteError(const class QSqlError& error);
    bool DeleteEntriesWhere(const QString& condition, const QVariantList& values);

    QString FName;
    QSqlDatabase FDb;
    QString FLastError;
    bool FStorageFull = false;
    bool FBusy = false;
    bool FCorrupt = false;
};

// The doors opened, as the entries table keeps them: "relay,utc,in;relay,utc,out". An opening whose code
// was not (or not yet) sent carries its result as a fourth field ("relay,utc,out,busy"): a program from
// before results were kept skips such an opening rather than show it as a door opened.
QString DoorsText(const QList<THistoryDoorOpening>& doors);
QList<THistoryDoorOpening> ParseDoorsText(const QString& text);
// One row of a list query whose first 13 columns are id, kind, started, door index, door name, caller, outcome,
// answered, ended, doors, missing pictures, first picture id and picture count (the local file and the server
// both list them so).
THistoryRow HistoryRowOf(const QSqlQuery& query);
// The pictures an executed query lists with the columns id, kind, relay and taken (the local file and the
// server both list them so).
QList<THistoryPictureInfo> PictureInfosOf(QSqlQuery& query);
// The blob `column` ("jpeg" or "thumbnail") of picture `pictureId` in `table`; empty when there is none.
QByteArray PictureBlob(QSqlDatabase& db, const char* table, const char* column, qint64 pictureId);

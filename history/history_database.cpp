/*
 * Keeps history entries, their pictures, a small key–value state table and an optional outbox in
 * one SQLite file through Qt's SQL module. Open() checks an existing file, moves a damaged one
 * aside with its journal files and then builds the schema, while OpenForReading() only attaches to
 * a file that exists. Entries are written through BindEntry and read back through RowColumns and
 * HistoryRowOf, whose column orders must match, and each entry's door openings live in one text
 * column through DoorsText and ParseDoorsText. Deletions go through DeleteEntriesWhere, which also
 * drops the outbox rows of what it removed. Every failed statement passes through NoteError, which
 * keeps the last error text and sorts it into full, busy or corrupt.
 */
#include "history/history_database.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <iterator>

namespace {
constexpr int SchemaVersion = 1;

// SQLite's primary result codes (the low byte of an extended one) for a disk that takes no more: full, and
// an I/O error on write (the file-size limit ends a write with EFBIG).
constexpr int SqliteIoError = 10;
constexpr int SqliteFull = 13;
// Another connection holds the file: the busy timeout ran out.
constexpr int SqliteBusy = 5;
// NoteError sets FBusy for either code; Open's busy timeout waits up to 2000 ms before one of them
// comes back.
constexpr int SqliteLocked = 6;
// The file's content is damaged, or it is no database at all.
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;

// A new key for good: 32 hex digits, which PostgreSQL reads as a UUID.
const char* const NewUid = "lower(hex(randomblob(16)))";

// The column order is the one HistoryRowOf reads by index 0 to 12, so a new column means
// renumbering there. With no pictures, MIN gives NULL, which HistoryRowOf turns into
// FirstPictureId 0, and the count gives 0.
const char* const RowColumns = "e.id, e.kind, e.started_utc, e.door_index, e.door_name, e.caller, e.outcome, "
                               "e.answered_utc, e.ended_utc, e.doors, e.missing_pictures, "
                               "(SELECT MIN(p.id) FROM pictures p WHERE p.entry_id = e.id), "
                               "(SELECT COUNT(*) FROM pictures p WHERE p.entry_id = e.id)";

// Absent files are skipped, so the loop over "-wal" and "-shm" may name files that SQLite has not
// made. Group and other permission bits are cleared.
void MakeOwnerOnly(const QString& path) {
    if (QFile::exists(path))
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// Qt binds a null QString as SQL NULL.
QString Text(const QString& text) {
    // The text columns are NOT NULL, so a null string would make the insert fail instead of
    // storing an empty text.
    return text.isNull() ? QStringLiteral("") : text;
}

// The values are bound by position in the column order of the INSERT and UPDATE statements, kind
// first and missing_pictures last. UpdateEntry adds the id after them, so a change of order here
// must be made in both statements.
void BindEntry(QSqlQuery& query, const THistoryEntry& entry) {
    query.addBindValue(int(entry.Kind));
    query.addBindValue(entry.StartedUtc);
    query.addBindValue(entry.DoorIndex);
    query.addBindValue(Text(entry.DoorName));
    query.addBindValue(Text(entry.Caller));
    query.addBindValue(int(entry.Outcome));
    query.addBindValue(entry.AnsweredUtc);
    query.addBindValue(entry.EndedUtc);
    query.addBindValue(Text(DoorsText(entry.Doors)));
    query.addBindValue(entry.MissingPictures);
}
} // namespace

namespace {
// The fourth field of an opening in the doors text; Sent has none.
const char* const DoorResultFields[] = {"",           "pending",       "busy",          "no-answer",
                                        "call-ended", "not-confirmed", "login-refused", "not-found",
                                        "http-error", "timed-out",     "unreachable",   "certificate"};
} // namespace

// Each opening becomes "relay,openedUtc,in|out" plus a fourth result field, and openings are
// joined with ';'. For example relay 2 opened at 1000 during a call, with the result whose table
// entry is "busy", gives "2,1000,in,busy", and Sent gives "2,1000,in".
QString DoorsText(const QList<THistoryDoorOpening>& doors) {
    QStringList parts;
    for (const THistoryDoorOpening& door : doors) {
        QString part = QStringLiteral("%1,%2,%3").arg(door.Relay).arg(door.OpenedUtc).arg(door.InCall ? "in" : "out");
        // The clamp keeps the index inside DoorResultFields for any stored enum value.
        const int result = qBound(0, int(door.Result), int(std::size(DoorResultFields)) - 1);
        if (result != int(THistoryDoorResult::Sent))
            part += u',' + QLatin1String(DoorResultFields[result]);
        parts << part;
    }
    return parts.join(u';');
}

// The values are read by position in RowColumns. Key is set to the row id, so an entry read back
// knows which row UpdateEntry must change.
THistoryRow HistoryRowOf(const QSqlQuery& query) {
    THistoryRow row;
    row.Id = query.value(0).toLongLong();
    THistoryEntry& e = row.Entry;
    e.Key = row.Id;
    e.Kind = THistoryKind(query.value(1).toInt());
    e.StartedUtc = query.value(2).toLongLong();
    e.DoorIndex = query.value(3).toInt();
    e.DoorName = query.value(4).toString();
    e.Caller = query.value(5).toString();
    e.Outcome = THistoryOutcome(query.value(6).toInt());
    e.AnsweredUtc = query.value(7).toLongLong();
    e.EndedUtc = query.value(8).toLongLong();
    e.Doors = ParseDoorsText(query.value(9).toString());
    e.MissingPictures = query.value(10).toInt();
    row.FirstPictureId = query.value(11).toLongLong();
    row.Pictures = query.value(12).toInt();
    return row;
}

// This is the reverse of DoorsText. Empty text gives an empty list, and a part without three or
// four fields is dropped without spoiling the rest. Numbers that do not parse become 0, and any
// third field other than "in" means out of call.
QList<THistoryDoorOpening> ParseDoorsText(const QString& text) {
    QList<THistoryDoorOpening> doors;
    for (const QString& part : text.split(u';', Qt::SkipEmptyParts)) {
        const QStringList fields = part.split(u',');
        if (fields.size() != 3 && fields.size() != 4)
            continue;
        // A part with three fields keeps the Result that THistoryDoorOpening starts with.
        THistoryDoorOpening door{fields[0].toInt(), fields[1].toLongLong(), fields[2] == QLatin1String("in")};
        if (fields.size() == 4) {
            // A result this program does not know is no success either.
            door.Result = THistoryDoorResult::Pending;
            // The search starts at 1, so an empty fourth field, as in "2,1000,in,", stays Pending
            // instead of matching the empty entry.
            for (int result = 1; result < int(std::size(DoorResultFields)); ++result)
                if (fields[3] == QLatin1String(DoorResultFields[result]))
                    door.Result = THistoryDoorResult(result);
        }
        doors.append(door);
    }
    return doors;
}

// Qt keeps connections by name, so a second instance with the same name would replace this one's
// connection.
THistoryDatabase::THistoryDatabase(const QString& connectionName) : FName(connectionName) {
    FDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
}

// removeDatabase needs every QSqlDatabase on the connection released first, which is why FDb is
// reset before it.
THistoryDatabase::~THistoryDatabase() {
    FDb.close();
    FDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(FName);
}

bool THistoryDatabase::IsOpen() const {
    return FDb.isOpen();
}

// The three flags are worked out again from each new error, so a later error of another kind
// clears them. The native code is a string, and text that is not a number gives 0, which matches
// none. For example SQLITE_IOERR_WRITE, 778, masked to 10, counts as storage full.
void THistoryDatabase::NoteError(const QSqlError& error) {
    FLastError = error.text();
    const int code = error.nativeErrorCode().toInt() & 0xff;
    FStorageFull = code == SqliteFull || code == SqliteIoError;
    FBusy = code == SqliteBusy || code == SqliteLocked;
    FCorrupt = code == SqliteCorrupt || code == SqliteNotADatabase;
}

bool THistoryDatabase::Exec(const QString& sql) {
    QSqlQuery query(FDb);
    if (query.exec(sql))
        return true;
    NoteError(query.lastError());
    return false;
}

// quick_check reads every page once; a file that is no database at all fails already on the first read.
// Only damage counts as unsound: a check that could not run (the file locked by another program, a read
// error) says nothing about the file, and Open() must not move a healthy history aside for it.
THistoryDatabase::Soundness THistoryDatabase::CheckSound() {
    QSqlQuery query(FDb);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        NoteError(query.lastError());
        // NoteError has just set FCorrupt from this failure, so a file that is no database (code
        // 26) counts as damaged, while a locked file gives Unknown.
        return FCorrupt ? Soundness::Damaged : Soundness::Unknown;
    }
    // A clean file gives one row with "ok". Otherwise the rows describe the problems, and the
    // first is kept as the error text.
    if (query.value(0).toString() == QLatin1String("ok"))
        return Soundness::Sound;
    FLastError = query.value(0).toString();
    return Soundness::Damaged;
}

// Each step runs only when the one before succeeded. IF NOT EXISTS leaves an existing file's
// tables and indexes as they are, so this also runs on every Open of an existing history.
bool THistoryDatabase::CreateSchema() {
    // auto_vacuum must be chosen before the first table: removed pictures can then give their space back.
    return Exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL")) &&
           Exec(QStringLiteral("PRAGMA journal_mode = WAL")) &&
           Exec(
               QStringLiteral("CREATE TABLE IF NOT EXISTS entries (id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, "
                              "started_utc INTEGER NOT NULL, door_index INTEGER NOT NULL, door_name TEXT NOT NULL, "
                              "caller TEXT NOT NULL, outcome INTEGER NOT NULL, answered_utc INTEGER NOT NULL, "
                              "ended_utc INTEGER NOT NULL, doors TEXT NOT NULL, missing_pictures INTEGER NOT NULL)")) &&
           Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS entries_started ON entries (started_utc, id)")) &&
           Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS entries_outcome ON entries (outcome, started_utc, id)")) &&
           Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS entries_missed ON entries (outcome, ended_utc)")) &&
           Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS pictures (id INTEGER PRIMARY KEY, "
                               "entry_id INTEGER NOT NULL, kind INTEGER NOT NULL, relay INTEGER NOT NULL, "
                               "taken_utc INTEGER NOT NULL, jpeg BLOB NOT NULL, thumbnail BLOB)")) &&
           Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS pictures_entry ON pictures (entry_id)")) &&
           Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value INTEGER NOT NULL)")) &&
           Exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion));
}

// existed is read before open() because opening creates a missing file, and a new file is not
// checked. A check that gives Unknown fails the open and leaves the file where it is.
bool THistoryDatabase::Open(const QString& path, QString* movedAside, QString* error) {
    const bool existed = QFile::exists(path);
    FDb.setDatabaseName(path);
    // Another connection (the window) may hold the file for a moment; wait briefly rather than fail.
    FDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    bool ok = FDb.open();
    const Soundness soundness = ok && existed ? CheckSound() : Soundness::Sound;
    ok = ok && soundness != Soundness::Unknown;
    if (ok && soundness == Soundness::Damaged) {
        FDb.close();
        // The name is the path plus ".damaged-" and the UTC time in yyyyMMdd-HHmmss form.
        const QString aside =
            path + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss");
        ok = QFile::rename(path, aside);
        // The journal files move with the main file, so the new database does not replay the old
        // WAL. An old file under the target name is removed first because QFile::rename does not
        // overwrite.
        for (const char* suffix : {"-wal", "-shm"}) {
            QFile::remove(aside + suffix);
            QFile::rename(path + suffix, aside + suffix);
        }
        MakeOwnerOnly(aside);
        if (movedAside)
            *movedAside = aside;
        FLastError.clear(); // the damage is dealt with; what follows is about the new file
        // Opening again at the same path creates an empty file, which CreateSchema then builds.
        ok = ok && FDb.open();
    }
    // Commits reach the file at each transaction's end; a killed process loses only what was not committed.
    ok = ok && CreateSchema() && Exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    if (!ok) {
        // A failed open() goes through no NoteError, so the driver's own error stands in.
        if (FLastError.isEmpty())
            FLastError = FDb.lastError().text();
        if (error)
            *error = FLastError;
        FDb.close();
        return false;
    }
    // This comes after WAL mode is set, so the -wal and -shm files exist by then and get the same
    // owner-only permissions.
    for (const char* suffix : {"", "-wal", "-shm"})
        MakeOwnerOnly(path + suffix);
    return true;
}

// The existence check keeps SQLite from creating an empty file. There is no soundness check and no
// schema, and the shorter timeout gives up sooner on a busy file.
bool THistoryDatabase::OpenForReading(const QString& path) {
    if (!QFile::exists(path))
        return false;
    FDb.setDatabaseName(path);
    FDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=200"));
    return FDb.open();
}

// Returns the new row id, or 0 on failure. id is never bound, so SQLite assigns it, and 0 never
// names a row.
qint64 THistoryDatabase::InsertEntry(const THistoryEntry& entry) {
    QSqlQuery query(FDb);
    query.prepare(QStringLiteral("INSERT INTO entries (kind, started_utc, door_index, door_name, caller, outcome, "
                                 "answered_utc, ended_utc, doors, missing_pictures) VALUES (?,?,?,?,?,?,?,?,?,?)"));
    BindEntry(query, entry);
    if (!query.exec()) {
        NoteError(query.lastError());
        return 0;
    }
    return query.lastInsertId().toLongLong();
}

// An id that matches no row is no error: nothing changes and the result is true.
bool THistoryDatabase::UpdateEntry(qint64 id, const THistoryEntry& entry) {
    QSqlQuery query(FDb);
    query.prepare(QStringLiteral("UPDATE entries SET kind=?, started_utc=?, door_index=?, door_name=?, caller=?, "
                                 "outcome=?, answered_utc=?, ended_utc=?, doors=?, missing_pictures=? WHERE id=?"));
    BindEntry(query, entry);
    query.addBindValue(id);
    if (!query.exec()) {
        NoteError(query.lastError());
        return false;
    }
    return true;
}

qint64 THistoryDatabase::AddPicture(qint64 entryId, const THistoryPicture& picture, const QByteArray& thumbnail) {
    QSqlQuery query(FDb);
    query.prepare(QStringLiteral(
        "INSERT INTO pictures (entry_id, kind, relay, taken_utc, jpeg, thumbnail) VALUES (?,?,?,?,?,?)"));
    query.addBindValue(entryId);
    query.addBindValue(int(picture.Kind));
    query.addBindValue(picture.Relay);
    query.addBindValue(picture.TakenUtc);
    query.addBindValue(picture.Jpeg);
    // An empty thumbnail is stored as NULL, which the column allows. ApplyRetention's COALESCE
    // counts that as 0 bytes and PictureBlob reads it back as empty.
    query.addBindValue(thumbnail.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(thumbnail));
    if (!query.exec()) {
        NoteError(query.lastError());
        return 0;
    }
    return query.lastInsertId().toLongLong();
}

// condition is placed into both statements as SQL text and each uses it once, so both get the same
// positional values. It must be a fixed expression with ? for the values. Pictures are deleted
// first because their subquery still needs the matching entries.
bool THistoryDatabase::DeleteEntriesWhere(const QString& condition, const QVariantList& values) {
    if (!FDb.transaction()) {
        NoteError(FDb.lastError());
        return false;
    }
    QSqlQuery pictures(FDb);
    pictures.prepare(
        QStringLiteral("DELETE FROM pictures WHERE entry_id IN (SELECT id FROM entries WHERE %1)").arg(condition));
    QSqlQuery entries(FDb);
    entries.prepare(QStringLiteral("DELETE FROM entries WHERE %1").arg(condition));
    for (const QVariant& value : values) {
        pictures.addBindValue(value);
        entries.addBindValue(value);
    }
    if (!pictures.exec() || !entries.exec()) {
        // The pictures statement runs first, so its error is reported when it failed and the
        // entries' error otherwise.
        NoteError(pictures.lastError().isValid() ? pictures.lastError() : entries.lastError());
        FDb.rollback();
        return false;
    }
    // A removed row's outbox place goes with it: its id may come again for a new entry, which needs a key of
    // its own.
    if (HasOutbox() && (!Exec(QStringLiteral("DELETE FROM shared_pictures WHERE picture_id NOT IN (SELECT id FROM "
                                             "pictures)")) ||
                        !Exec(QStringLiteral("DELETE FROM shared_entries WHERE entry_id NOT IN (SELECT id FROM "
                                             "entries)")))) {
        // Exec has already recorded the error. The rollback also restores the deleted entries and
        // pictures.
        FDb.rollback();
        return false;
    }
    if (!FDb.commit()) {
        NoteError(FDb.lastError());
        FDb.rollback();
        return false;
    }
    return true;
}

// The condition "1" matches every row. incremental_vacuum gives the freed pages back to the file
// system, which works because CreateSchema chose INCREMENTAL auto_vacuum.
bool THistoryDatabase::DeleteAll() {
    return DeleteEntriesWhere(QStringLiteral("1"), {}) && Exec(QStringLiteral("PRAGMA incremental_vacuum"));
}

// Returns how many entries were removed, or -1. Times are in milliseconds, so 30 days cut at
// nowUtc − 2,592,000,000. A days or maxBytes value of 0 or less skips that pass.
int THistoryDatabase::ApplyRetention(qint64 nowUtc, int days, qint64 maxBytes) {
    const int before = CountEntries(false);
    if (days > 0 && !DeleteEntriesWhere(QStringLiteral("started_utc < ?"), {nowUtc - qint64(days) * 24 * 3600 * 1000}))
        return -1;
    // Oldest first, down to the limit; the newest entry (perhaps still under way) stays.
    for (qint64 used = UsedBytes(); maxBytes > 0 && used > maxBytes; used = UsedBytes()) {
        QSqlQuery oldest(FDb);
        oldest.setForwardOnly(true);
        if (!oldest.exec(QStringLiteral(
                "SELECT e.id, 256 + (SELECT COALESCE(SUM(LENGTH(jpeg) + COALESCE(LENGTH(thumbnail), 0)), 0) "
                "FROM pictures p WHERE p.entry_id = e.id) FROM entries e WHERE e.id <> (SELECT id FROM entries "
                "ORDER BY started_utc DESC, id DESC LIMIT 1) ORDER BY e.started_utc, e.id LIMIT 1000"))) {
            NoteError(oldest.lastError());
            return -1;
        }
        QStringList ids;
        for (qint64 freed = 0; freed < used - maxBytes && oldest.next();) {
            ids << QString::number(oldest.value(0).toLongLong());
            freed += oldest.value(1).toLongLong();
        }
        // The reading statement is finished before DeleteEntriesWhere opens its transaction on the
        // same connection.
        oldest.finish();
        if (ids.isEmpty())
            break;
        if (!DeleteEntriesWhere(QStringLiteral("id IN (%1)").arg(ids.join(u',')), {}))
            return -1;
    }
    // The count covers both passes, by age and by size.
    const int removed = before - CountEntries(false);
    if (removed > 0)
        Exec(QStringLiteral("PRAGMA incremental_vacuum"));
    return removed;
}

bool THistoryDatabase::SetLastSeen(qint64 utc) {
    QSqlQuery query(FDb);
    // key is the primary key, so REPLACE keeps one row for 'last_seen'.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO state (key, value) VALUES ('last_seen', ?)"));
    query.addBindValue(utc);
    if (!query.exec()) {
        NoteError(query.lastError());
        return false;
    }
    return true;
}

// Returns 0 both when no value has been stored and when the query fails.
qint64 THistoryDatabase::LastSeen() {
    QSqlQuery query(FDb);
    if (query.exec(QStringLiteral("SELECT value FROM state WHERE key = 'last_seen'")) && query.next())
        return query.value(0).toLongLong();
    return 0;
}

// Counts missed entries that ended at or after utc. The entries_missed index covers exactly these
// two columns.
int THistoryDatabase::MissedSince(qint64 utc) {
    QSqlQuery query(FDb);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM entries WHERE outcome = ? AND ended_utc >= ?"));
    query.addBindValue(int(THistoryOutcome::Missed));
    query.addBindValue(utc);
    if (query.exec() && query.next())
        return query.value(0).toInt();
    return 0;
}

// The result is pages in use times page size. On failure it is 0, and 0 is never above a positive
// maxBytes, so the retention loop stops.
qint64 THistoryDatabase::UsedBytes() {
    QSqlQuery query(FDb);
    if (query.exec(QStringLiteral("SELECT (page_count - freelist_count) * page_size FROM pragma_page_count(), "
                                  "pragma_freelist_count(), pragma_page_size()")) &&
        query.next())
        return query.value(0).toLongLong();
    return 0;
}

// Returns 0 on failure, which ApplyRetention cannot tell from an empty table.
int THistoryDatabase::CountEntries(bool missedOnly) {
    QSqlQuery query(FDb);
    if (missedOnly) {
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM entries WHERE outcome = ?"));
        query.addBindValue(int(THistoryOutcome::Missed));
    } else {
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM entries"));
    }
    if (query.exec() && query.next())
        return query.value(0).toInt();
    return 0;
}

// Pages run newest first. To get the next page, pass the last row's started_utc and id, or a
// beforeId of 0 for the first page. After a row that started at 5000 with id 42 come rows started
// before 5000 or at 5000 with a smaller id, so rows with the same time are neither repeated nor
// skipped. "WHERE 1" lets each condition begin with AND.
QList<THistoryRow> THistoryDatabase::Rows(bool missedOnly, qint64 beforeUtc, qint64 beforeId, int limit) {
    QString where;
    QVariantList values;
    if (missedOnly) {
        where += QStringLiteral(" AND e.outcome = ?");
        values << int(THistoryOutcome::Missed);
    }
    if (beforeId > 0) {
        where += QStringLiteral(" AND (e.started_utc < ? OR (e.started_utc = ? AND e.id < ?))");
        values << beforeUtc << beforeUtc << beforeId;
    }
    QSqlQuery query(FDb);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM entries e WHERE 1%2 ORDER BY e.started_utc DESC, e.id DESC LIMIT ?")
                      .arg(QLatin1String(RowColumns), where));
    for (const QVariant& value : values)
        query.addBindValue(value);
    // limit is bound after the filter values because its ? comes last in the statement. A failed
    // query returns an empty list and records no error.
    query.addBindValue(limit);
    QList<THistoryRow> rows;
    if (!query.exec())
        return rows;
    while (query.next()) {
        rows.append(HistoryRowOf(query));
    }
    return rows;
}

QList<THistoryPictureInfo> THistoryDatabase::Pictures(qint64 entryId) {
    QSqlQuery query(FDb);
    // Ordered by id, which is the order the pictures were added in.
    query.prepare(QStringLiteral("SELECT id, kind, relay, taken_utc FROM pictures WHERE entry_id = ? ORDER BY id"));
    query.addBindValue(entryId);
    if (!query.exec())
        return {};
    return PictureInfosOf(query);
}

// Reads id, kind, relay and taken_utc by position, so the query must select these four first, in
// this order.
QList<THistoryPictureInfo> PictureInfosOf(QSqlQuery& query) {
    QList<THistoryPictureInfo> pictures;
    while (query.next())
        pictures.append({query.value(0).toLongLong(), THistoryPictureKind(query.value(1).toInt()),
                         query.value(2).toInt(), query.value(3).toLongLong()});
    return pictures;
}

QByteArray PictureBlob(QSqlDatabase& db, const char* table, const char* column, qint64 pictureId) {
    QSqlQuery query(db);
    // Table and column are placed into the text and only the id is bound. A missing row, a failure
    // and a NULL thumbnail all give an empty array.
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(QLatin1String(column), QLatin1String(table)));
    query.addBindValue(pictureId);
    if (query.exec() && query.next())
        return query.value(0).toByteArray();
    return {};
}

QByteArray THistoryDatabase::Thumbnail(qint64 pictureId) {
    return PictureBlob(FDb, "pictures", "thumbnail", pictureId);
}

QByteArray THistoryDatabase::PictureJpeg(qint64 pictureId) {
    return PictureBlob(FDb, "pictures", "jpeg", pictureId);
}

// Only shared_entries is looked up. EnableOutbox creates it together with shared_pictures.
bool THistoryDatabase::HasOutbox() {
    QSqlQuery query(FDb);
    return query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'shared_entries'")) &&
           query.next();
}

bool THistoryDatabase::EnableOutbox() {
    // IF NOT EXISTS lets this run again on a file that has an outbox, leaving the queued rows as
    // they are.
    return Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS shared_entries (entry_id INTEGER PRIMARY KEY, uid TEXT "
                               "NOT NULL, version INTEGER NOT NULL, sent_version INTEGER NOT NULL)")) &&
           Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS shared_pictures (picture_id INTEGER PRIMARY KEY, uid TEXT "
                               "NOT NULL, sent INTEGER NOT NULL)"));
}

bool THistoryDatabase::QueueEntry(qint64 entryId) {
    QSqlQuery query(FDb);
    // The first queueing makes a row with a new uid, version 1 and sent_version 0. Later ones only
    // raise version and keep the uid. For example, version 3 with sent_version 3 becomes 4, and
    // the entry is pending again.
    query.prepare(QStringLiteral("INSERT INTO shared_entries (entry_id, uid, version, sent_version) VALUES (?, %1, 1, "
                                 "0) ON CONFLICT (entry_id) DO UPDATE SET version = version + 1")
                      .arg(QLatin1String(NewUid)));
    query.addBindValue(entryId);
    if (!query.exec()) {
        NoteError(query.lastError());
        return false;
    }
    return true;
}

bool THistoryDatabase::QueuePicture(qint64 pictureId) {
    QSqlQuery query(FDb);
    // OR IGNORE keeps an already queued picture's uid and sent flag, so a picture that was sent is
    // not queued again.
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO shared_pictures (picture_id, uid, sent) VALUES (?, %1, 0)")
                      .arg(QLatin1String(NewUid)));
    query.addBindValue(pictureId);
    if (!query.exec()) {
        NoteError(query.lastError());
        return false;
    }
    return true;
}

// Queues every entry and picture not yet in the outbox in one transaction. It returns only the
// number of entries added, or -1.
int THistoryDatabase::QueueAll() {
    QSqlQuery query(FDb);
    if (!FDb.transaction() ||
        !query.exec(QStringLiteral("INSERT OR IGNORE INTO shared_entries (entry_id, uid, version, sent_version) "
                                   "SELECT id, %1, 1, 0 FROM entries")
                        .arg(QLatin1String(NewUid)))) {
        NoteError(query.lastError());
        FDb.rollback();
        return -1;
    }
    const int added = query.numRowsAffected();
    if (!query.exec(QStringLiteral("INSERT OR IGNORE INTO shared_pictures (picture_id, uid, sent) SELECT id, %1, 0 "
                                   "FROM pictures")
                        .arg(QLatin1String(NewUid))) ||
        !FDb.commit()) {
        NoteError(query.lastError());
        FDb.rollback();
        return -1;
    }
    return added;
}

// Pending means version is above sent_version, taken in entry order. The join leaves out outbox
// rows whose entry is gone. The version returned here is the one to hand to MarkEntrySent.
QList<THistoryDatabase::TOutboxEntry> THistoryDatabase::PendingEntries(int limit) {
    QSqlQuery query(FDb);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT s.entry_id, s.uid, s.version, e.kind, e.started_utc, e.door_index, "
                                 "e.door_name, e.caller, e.outcome, e.answered_utc, e.ended_utc, e.doors, "
                                 "e.missing_pictures FROM shared_entries s JOIN entries e ON e.id = s.entry_id "
                                 "WHERE s.sent_version < s.version ORDER BY s.entry_id LIMIT ?"));
    query.addBindValue(limit);
    QList<TOutboxEntry> pending;
    if (!query.exec()) {
        NoteError(query.lastError());
        return pending;
    }
    while (query.next()) {
        TOutboxEntry out{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toLongLong(), {}};
        THistoryEntry& e = out.Entry;
        e.Key = out.EntryId;
        e.Kind = THistoryKind(query.value(3).toInt());
        e.StartedUtc = query.value(4).toLongLong();
        e.DoorIndex = query.value(5).toInt();
        e.DoorName = query.value(6).toString();
        e.Caller = query.value(7).toString();
        e.Outcome = THistoryOutcome(query.value(8).toInt());
        e.AnsweredUtc = query.value(9).toLongLong();
        e.EndedUtc = query.value(10).toLongLong();
        e.Doors = ParseDoorsText(query.value(11).toString());
        e.MissingPictures = query.value(12).toInt();
        pending.append(out);
    }
    return pending;
}

// Only pictures whose entry has been sent at least once are offered, so a picture never goes ahead
// of its entry. Each one carries the entry's uid so the two can be linked.
QList<THistoryDatabase::TOutboxPicture> THistoryDatabase::PendingPictures(int limit) {
    QSqlQuery query(FDb);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT sp.picture_id, sp.uid, se.uid, p.kind, p.relay, p.taken_utc, p.jpeg, "
                                 "p.thumbnail FROM shared_pictures sp JOIN pictures p ON p.id = sp.picture_id JOIN "
                                 "shared_entries se ON se.entry_id = p.entry_id WHERE sp.sent = 0 AND "
                                 "se.sent_version > 0 ORDER BY sp.picture_id LIMIT ?"));
    query.addBindValue(limit);
    QList<TOutboxPicture> pending;
    if (!query.exec()) {
        NoteError(query.lastError());
        return pending;
    }
    while (query.next()) {
        TOutboxPicture out;
        out.PictureId = query.value(0).toLongLong();
        out.Uid = query.value(1).toString();
        out.EntryUid = query.value(2).toString();
        out.Picture = {THistoryPictureKind(query.value(3).toInt()), query.value(4).toInt(), query.value(5).toLongLong(),
                       query.value(6).toByteArray()};
        out.Thumbnail = query.value(7).toByteArray();
        pending.append(out);
    }
    return pending;
}

bool THistoryDatabase::MarkEntrySent(qint64 entryId, qint64 version) {
    QSqlQuery query(FDb);
    // MAX keeps a late confirmation from lowering sent_version. An entry queued again meanwhile,
    // with version 5 and sent_version 4, stays pending.
    query.prepare(QStringLiteral("UPDATE shared_entries SET sent_version = MAX(sent_version, ?) WHERE entry_id = ?"));
    query.addBindValue(version);
    query.addBindValue(entryId);
    if (!query.exec()) {
        NoteError(query.lastError());
        return false;
    }
    return true;
}

bool THistoryDatabase::MarkPictureSent(qint64 pictureId) {
    QSqlQuery query(FDb);
    query.prepare(QStringLiteral("UPDATE shared_pictures SET sent = 1 WHERE picture_id = ?"));
    query.addBindValue(pictureId);
    if (!query.exec()) {
        NoteError(query.lastError());
        return false;
    }
    return true;
}

// Adds pending entries to unsent pictures. Unlike PendingPictures, it also counts pictures whose
// entry has not been sent yet. It returns 0 on failure.
int THistoryDatabase::PendingCount() {
    QSqlQuery query(FDb);
    if (query.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM shared_entries s JOIN entries e ON e.id = s.entry_id "
                                  "WHERE s.sent_version < s.version) + (SELECT COUNT(*) FROM shared_pictures s JOIN "
                                  "pictures p ON p.id = s.picture_id WHERE s.sent = 0)")) &&
        query.next())
        return query.value(0).toInt();
    return 0;
}

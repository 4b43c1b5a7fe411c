/*
 * Keeps the history of every desk in one shared PostgreSQL database through Qt's SQL module. A
 * THistoryServerDb owns one named connection: Connect sets address, TLS and timeouts, Open adds
 * the schema step, and Test runs the same steps in a transaction it rolls back. SaveEntry and
 * AddPicture write rows keyed by uuid, so a repeated save updates or is skipped. Ring entries of
 * several desks join one group under a first entry, whose ring_* columns sum up the group, and
 * each write sends a NOTIFY. Readers list groups by their first entry, and every failure leaves a
 * classified error in FError and FErrorText.
 */
#include "history/history_server.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {
// Advisory lock keys (class, object) of the program: the schema's upgrade and the retention rule.
constexpr int LockClass = 7301;
// Object 0 serialises schema upgrades with a transaction lock; object 1 guards retention with a
// session lock that ApplyRetention releases explicitly.
constexpr int SchemaLock = 0;
constexpr int RetentionLock = 1;
// The class of the locks that make one ring's entries join one group: the object is the caller's hash.
constexpr int RingLockClass = 7302;

// The system's trust store, for a server whose certificate must check out.
const char* const TrustStore = "/etc/ssl/certs/ca-certificates.crt";

// The ring's outcome over all desks from its entries': an answer anywhere wins, then a decline, then the
// caller giving up.
const char* const RingOutcomeSql =
    "UPDATE history_entries e SET ring_outcome = g.outcome, ring_desk = g.desk, ring_ended_utc = g.ended FROM ("
    "SELECT CASE WHEN bool_or(outcome = 1) THEN 1 WHEN bool_or(outcome = 2) THEN 2 WHEN bool_or(outcome = 4) THEN 4 "
    "WHEN bool_or(outcome = 3) THEN 3 WHEN bool_or(outcome = 5) THEN 5 WHEN bool_or(outcome = 0) THEN 0 ELSE 6 END "
    "AS outcome, COALESCE((array_agg(desk ORDER BY answered_utc) FILTER (WHERE outcome = 1))[1], "
    "(array_agg(desk ORDER BY ended_utc) FILTER (WHERE outcome = 4))[1], '') AS desk, max(ended_utc) AS ended "
    "FROM history_entries WHERE id = ? OR ring_id = ?) g WHERE e.id = ?";

// Version 1: the entries of every desk, grouped by ring, and their pictures.
const char* const SchemaV1[] = {
    "CREATE TABLE history_entries (id bigserial PRIMARY KEY, uid uuid NOT NULL UNIQUE, "
    "ring_id bigint REFERENCES history_entries (id) ON DELETE CASCADE, desk text NOT NULL, kind smallint NOT NULL, "
    "started_utc bigint NOT NULL, door_index integer NOT NULL, door_name text NOT NULL, caller text NOT NULL, "
    "outcome smallint NOT NULL, answered_utc bigint NOT NULL, ended_utc bigint NOT NULL, doors text NOT NULL, "
    "missing_pictures integer NOT NULL, ring_outcome smallint, ring_desk text, ring_ended_utc bigint)",
    "CREATE INDEX history_rings ON history_entries (started_utc, id) WHERE ring_id IS NULL",
    "CREATE INDEX history_ring_outcomes ON history_entries (ring_outcome, started_utc, id) WHERE ring_id IS NULL",
    "CREATE INDEX history_missed ON history_entries (ring_outcome, ring_ended_utc) WHERE ring_id IS NULL",
    "CREATE INDEX history_members ON history_entries (ring_id)",
    "CREATE INDEX history_callers ON history_entries (caller, started_utc) WHERE ring_id IS NULL",
    "CREATE INDEX history_desks ON history_entries (desk)",
    "CREATE TABLE history_pictures (id bigserial PRIMARY KEY, uid uuid NOT NULL UNIQUE, entry_uid uuid NOT NULL "
    "REFERENCES history_entries (uid) ON DELETE CASCADE, kind smallint NOT NULL, relay smallint NOT NULL, "
    "taken_utc bigint NOT NULL, jpeg bytea NOT NULL, thumbnail bytea)",
    "CREATE INDEX history_entry_pictures ON history_pictures (entry_uid)",
};

// Qt binds a null QString as SQL NULL.
QString Text(const QString& text) {
    // The text columns are NOT NULL, so a null QString is sent as an empty string instead; this
    // also gives hashtext a non-null caller.
    return text.isNull() ? QStringLiteral("") : text;
}
} // namespace

// Printable form without the password, e.g. user desk, host db, port 5432, database history gives
// desk@db:5432/history.
QString THistoryServerAddress::Text() const {
    return QStringLiteral("%1@%2:%3/%4").arg(User, Host).arg(Port).arg(Database);
}

// Sorts a driver error text into a category by lowercase substrings, tested in this order, and the
// first match wins. Tls is tested next to last, so a login failure whose text also mentions ssl is
// still Login. Text that matches nothing is Other.
THistoryServerError ClassifyServerError(const QString& text) {
    const QString t = text.toLower();
    auto has = [&t](const char* part) { return t.contains(QLatin1String(part)); };
    if (has("database \"") && has("does not exist"))
        return THistoryServerError::NoDatabase;
    if (has("password authentication failed") || has("no pg_hba.conf entry") || has("pg_hba.conf rejects") ||
        (has("role \"") && has("does not exist")) || has("no password supplied") || has("authentication failed"))
        return THistoryServerError::Login;
    if (has("permission denied") || has("must be owner"))
        return THistoryServerError::Rights;
    if (has("could not translate host name") || has("name or service not known"))
        return THistoryServerError::NameNotFound;
    if (has("connection refused") || has("no such file or directory"))
        return THistoryServerError::Refused;
    if (has("server closed the connection") || has("terminating connection") || has("no connection to the server") ||
        has("could not receive data") || has("could not send data") || has("timeout expired") ||
        has("no route to host") || has("network is unreachable") || has("timed out"))
        return THistoryServerError::Unreachable;
    if (has("ssl") || has("certificate") || has("tls"))
        return THistoryServerError::Tls;
    return THistoryServerError::Other;
}

// A short fixed label for each category.
QString ServerErrorCode(THistoryServerError error) {
    switch (error) {
    case THistoryServerError::None:
        return QStringLiteral("none");
    case THistoryServerError::NameNotFound:
        return QStringLiteral("name not found");
    case THistoryServerError::Refused:
        return QStringLiteral("connection refused");
    case THistoryServerError::Unreachable:
        return QStringLiteral("no answer");
    case THistoryServerError::Tls:
        return QStringLiteral("TLS");
    case THistoryServerError::Login:
        return QStringLiteral("login refused");
    case THistoryServerError::NoDatabase:
        return QStringLiteral("no such database");
    case THistoryServerError::Rights:
        return QStringLiteral("missing rights");
    case THistoryServerError::NewerSchema:
        return QStringLiteral("newer schema");
    case THistoryServerError::Other:
        return QStringLiteral("error");
    }
    // Reached only for a value outside the enumeration, such as a cast integer.
    return {};
}

// Registers the connection under connectionName with the QPSQL driver; nothing is opened until
// Connect.
THistoryServerDb::THistoryServerDb(const QString& connectionName, const QString& desk)
    : FName(connectionName), FDesk(desk) {
    FDb = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), FName);
}

// The member handle is emptied before removeDatabase, which expects no QSqlDatabase to refer to
// the connection any more.
THistoryServerDb::~THistoryServerDb() {
    FDb.close();
    FDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(FName);
}

bool THistoryServerDb::IsOpen() const {
    return FDb.isOpen();
}

void THistoryServerDb::Close() {
    FDb.close();
}

// Keeps the driver's text and its category and returns false, so callers can write `ok ||
// Fail(...)` or `return Fail(...)`.
bool THistoryServerDb::Fail(const QSqlError& error) {
    FErrorText = error.text();
    FError = ClassifyServerError(FErrorText);
    return false;
}

// One statement without bound values; a failure is recorded and gives false.
bool THistoryServerDb::Exec(const QString& sql) {
    QSqlQuery query(FDb);
    return query.exec(sql) || Fail(query.lastError());
}

// Closes any earlier session and clears the last error first, so a failed attempt leaves no old
// session open and no stale error. One timeout serves connecting (seconds) and tcp_user_timeout
// (milliseconds): 5 gives connect_timeout=5 and tcp_user_timeout=5000, and 0 or less is raised to
// 1. Keepalives start after 10 s idle and probe every 3 s, three times.
bool THistoryServerDb::Connect(const THistoryServerAddress& address, int timeoutSeconds) {
    FDb.close();
    FError = THistoryServerError::None;
    FErrorText.clear();
    FDb.setHostName(address.Host);
    FDb.setPort(address.Port);
    FDb.setDatabaseName(address.Database);
    FDb.setUserName(address.User);
    FDb.setPassword(address.Password);
    // TLS whenever the server offers it; required, the certificate must also name the server and lead to
    // an authority of the system's trust store.
    // A network that goes silent fails a statement within seconds instead of the system's TCP timeouts.
    QString options = QStringLiteral("connect_timeout=%1;tcp_user_timeout=%2;keepalives_idle=10;"
                                     "keepalives_interval=3;keepalives_count=3;")
                          .arg(qMax(1, timeoutSeconds))
                          .arg(qMax(1, timeoutSeconds) * 1000);
    options += address.RequireTls ? QStringLiteral("sslmode=verify-full;sslrootcert=") + QLatin1String(TrustStore)
                                  : QStringLiteral("sslmode=prefer");
    FDb.setConnectOptions(options);
    // On failure FDb stays closed and the error is kept for the caller.
    if (!FDb.open())
        return Fail(FDb.lastError());
    return true;
}

// Creates the tables or brings them from an older version to this one, in one transaction that holds a
// lock so that desks starting together take turns. A newer version is left alone.
bool THistoryServerDb::UpgradeSchema(bool keep) {
    // The advisory lock taken below is scoped to this transaction, so commit or any rollBack
    // releases it.
    if (!FDb.transaction())
        return Fail(FDb.lastError());
    // Rolls back and returns false; Fail has already kept the error where one came from SQL.
    auto rollBack = [this] {
        FDb.rollback();
        return false;
    };
    if (!Exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1, %2)").arg(LockClass).arg(SchemaLock)))
        return rollBack();
    // Created only where missing: a user that may write the tables but not create any still opens them.
    QSqlQuery version(FDb);
    // to_regclass gives null for a missing table instead of raising an error, which would abort
    // the transaction.
    if (!version.exec(QStringLiteral("SELECT to_regclass('history_schema') IS NOT NULL")) || !version.next()) {
        Fail(version.lastError());
        return rollBack();
    }
    const bool exists = version.value(0).toBool();
    // Releases the result so the same query object can run the next statement.
    version.finish();
    if (!exists && !Exec(QStringLiteral("CREATE TABLE history_schema (version integer NOT NULL)")))
        return rollBack();
    // An empty version table counts as 0, which builds all of version 1.
    if (!version.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM history_schema")) || !version.next()) {
        Fail(version.lastError());
        return rollBack();
    }
    const int found = version.value(0).toInt();
    version.finish();
    // A newer schema is left untouched; the error is set directly since no statement failed.
    if (found > SchemaVersion) {
        FError = THistoryServerError::NewerSchema;
        FErrorText = QStringLiteral("the shared history has schema version %1; this program knows up to %2")
                         .arg(found)
                         .arg(SchemaVersion);
        return rollBack();
    }
    // For a fresh database each SchemaV1 statement runs in order, and any failure undoes all of
    // them with the transaction.
    if (found < 1) {
        for (const char* sql : SchemaV1)
            if (!Exec(QLatin1String(sql)))
                return rollBack();
    }
    // Later versions add their steps here, each from the one before.
    if (found < SchemaVersion &&
        (!Exec(QStringLiteral("DELETE FROM history_schema")) ||
         !Exec(QStringLiteral("INSERT INTO history_schema (version) VALUES (%1)").arg(SchemaVersion))))
        return rollBack();
    // The advisory lock also stays held until that rollback.
    if (!keep)
        return true; // the caller goes on in the transaction and rolls it back
    // After a failed commit the rollback ends the transaction block, so the connection can start
    // another.
    if (!FDb.commit()) {
        Fail(FDb.lastError());
        return rollBack();
    }
    return true;
}

// A failed connect or schema step closes the session, so after Open, IsOpen is true only with a
// current schema.
bool THistoryServerDb::Open(const THistoryServerAddress& address, int timeoutSeconds) {
    if (!Connect(address, timeoutSeconds) || !UpgradeSchema(true)) {
        FDb.close();
        return false;
    }
    return true;
}

// The probe insert shows whether the user may write entries; a user without that right fails it as
// Rights. The rollback removes the probe and any schema just created, and the session is closed
// once the connection had opened.
bool THistoryServerDb::Test(const THistoryServerAddress& address, int timeoutSeconds) {
    if (!Connect(address, timeoutSeconds))
        return false;
    // The schema as a desk would make it and one entry written, then nothing of it kept.
    bool ok = UpgradeSchema(false);
    if (ok) {
        QSqlQuery probe(FDb);
        ok = probe.exec(QStringLiteral(
                 "INSERT INTO history_entries (uid, desk, kind, started_utc, door_index, door_name, caller, outcome, "
                 "answered_utc, ended_utc, doors, missing_pictures) VALUES (gen_random_uuid(), 'test', 1, 0, -1, '', "
                 "'', 6, 0, 0, '', 0)")) ||
             Fail(probe.lastError());
        FDb.rollback();
    }
    FDb.close();
    return ok;
}

// Subscribes this connection to Channel, the one that SaveEntry, AddPicture, ApplyRetention and
// DeleteAll notify.
bool THistoryServerDb::Listen() {
    return FDb.driver()->subscribeToNotification(Channel);
}

// Writes one entry by its uid in one transaction. A known uid is updated in place and keeps its
// group. A new ring joins the nearest matching group of another desk or starts its own. Then the
// group's summary is recomputed and a NOTIFY is queued. leader is the id of the group's first
// entry, 0 while none is known.
bool THistoryServerDb::SaveEntry(const QString& uid, const QString& desk, const THistoryEntry& entry) {
    if (!FDb.transaction())
        return Fail(FDb.lastError());
    auto failed = [this](const QSqlQuery& query) {
        Fail(query.lastError());
        FDb.rollback();
        return false;
    };
    const bool ring = entry.Kind == THistoryKind::Ring;
    QSqlQuery query(FDb);
    // Desks saving the same ring at once take turns, so that they find each other's entries.
    if (ring) {
        // Keyed by the caller's hash and held until commit, so only saves with the same caller
        // text wait for each other, and the search and the insert below run without another desk
        // in between.
        query.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(%1, hashtext(?))").arg(RingLockClass));
        query.addBindValue(Text(entry.Caller));
        if (!query.exec())
            return failed(query);
    }
    qint64 leader = 0;
    // COALESCE(ring_id, id) gives the group's first entry whether the row is a member or a first
    // entry itself.
    query.prepare(QStringLiteral("SELECT COALESCE(ring_id, id) FROM history_entries WHERE uid = ?"));
    query.addBindValue(uid);
    if (!query.exec())
        return failed(query);
    const bool known = query.next();
    if (known)
        leader = query.value(0).toLongLong();
    query.finish();
    // Bound in the column order of both the UPDATE and the INSERT below; uid and ring_id follow
    // separately.
    const QVariantList fields = {desk,
                                 int(entry.Kind),
                                 entry.StartedUtc,
                                 entry.DoorIndex,
                                 Text(entry.DoorName),
                                 Text(entry.Caller),
                                 int(entry.Outcome),
                                 entry.AnsweredUtc,
                                 entry.EndedUtc,
                                 Text(DoorsText(entry.Doors)),
                                 entry.MissingPictures};
    if (known) {
        query.prepare(QStringLiteral(
            "UPDATE history_entries SET desk=?, kind=?, started_utc=?, door_index=?, door_name=?, caller=?, "
            "outcome=?, answered_utc=?, ended_utc=?, doors=?, missing_pictures=? WHERE uid = ?"));
        for (const QVariant& value : fields)
            query.addBindValue(value);
        query.addBindValue(uid);
        if (!query.exec())
            return failed(query);
    } else {
        // Another desk's entry of the same ring: same caller, started close by, and none of this desk yet.
        QVariant ringId(QMetaType(QMetaType::LongLong));
        if (ring) {
            // Matches only first entries of kind 0 with the same caller, started within
            // RingWindowMs either side, from other desks, whose group has no entry of this desk
            // yet. So two rings of one caller at one desk never share a group. The nearest start
            // wins, and on a tie the lower id.
            query.prepare(QStringLiteral(
                "SELECT id FROM history_entries e WHERE ring_id IS NULL AND kind = 0 AND caller = ? AND started_utc "
                "BETWEEN ? AND ? AND desk <> ? AND NOT EXISTS (SELECT 1 FROM history_entries m WHERE m.ring_id = "
                "e.id AND m.desk = ?) ORDER BY abs(started_utc - ?), id LIMIT 1"));
            query.addBindValue(Text(entry.Caller));
            query.addBindValue(entry.StartedUtc - RingWindowMs);
            query.addBindValue(entry.StartedUtc + RingWindowMs);
            query.addBindValue(desk);
            query.addBindValue(desk);
            query.addBindValue(entry.StartedUtc);
            if (!query.exec())
                return failed(query);
            if (query.next()) {
                leader = query.value(0).toLongLong();
                ringId = leader;
            }
            query.finish();
        }
        // ON CONFLICT covers a uid inserted by another connection since the lookup; RETURNING then
        // yields no row.
        query.prepare(QStringLiteral(
            "INSERT INTO history_entries (desk, kind, started_utc, door_index, door_name, caller, outcome, "
            "answered_utc, ended_utc, doors, missing_pictures, uid, ring_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?) "
            "ON CONFLICT (uid) DO NOTHING RETURNING id"));
        for (const QVariant& value : fields)
            query.addBindValue(value);
        query.addBindValue(uid);
        query.addBindValue(ringId);
        if (!query.exec())
            return failed(query);
        // A new first entry is its own group's leader; a member already has leader from the
        // search.
        if (leader == 0 && query.next())
            leader = query.value(0).toLongLong();
        query.finish();
    }
    if (leader != 0) {
        // The summary takes the first outcome present in the order 1, 2, 4, 3, 5, 0, else 6.
        // ring_desk is the earliest-answering desk among outcome 1, else the earliest-ending among
        // outcome 4, else empty. ring_ended_utc is the latest end of any member. Members with
        // outcomes 3 and 1 give 1 and the answering desk. The three bindings are id, ring_id and
        // the row to update.
        query.prepare(QLatin1String(RingOutcomeSql));
        query.addBindValue(leader);
        query.addBindValue(leader);
        query.addBindValue(leader);
        if (!query.exec())
            return failed(query);
    }
    // Delivered at the commit, to every desk that listens.
    if (!query.exec(QStringLiteral("NOTIFY ") + Channel))
        return failed(query);
    // The NOTIFY goes out only if this commit succeeds; the rollback after a failure ends the
    // transaction block.
    if (!FDb.commit()) {
        Fail(FDb.lastError());
        FDb.rollback();
        return false;
    }
    return true;
}

// Stores a picture once per uid, outside any transaction, and a repeat is skipped without error.
// An empty thumbnail is stored as NULL, which the size sum in ApplyRetention counts as 0. Each
// call sends its own NOTIFY.
bool THistoryServerDb::AddPicture(const QString& uid, const QString& entryUid, const THistoryPicture& picture,
                                  const QByteArray& thumbnail) {
    QSqlQuery query(FDb);
    query.prepare(QStringLiteral("INSERT INTO history_pictures (uid, entry_uid, kind, relay, taken_utc, jpeg, "
                                 "thumbnail) VALUES (?,?,?,?,?,?,?) ON CONFLICT (uid) DO NOTHING"));
    query.addBindValue(uid);
    query.addBindValue(entryUid);
    query.addBindValue(int(picture.Kind));
    query.addBindValue(picture.Relay);
    query.addBindValue(picture.TakenUtc);
    query.addBindValue(picture.Jpeg);
    query.addBindValue(thumbnail.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(thumbnail));
    if (!query.exec())
        return Fail(query.lastError());
    QSqlQuery notify(FDb);
    return notify.exec(QStringLiteral("NOTIFY ") + Channel) || Fail(notify.lastError());
}

// Trims the shared history. Returns the number of first entries deleted (their members and
// pictures go with them), 0 when another desk holds the lock, or -1 on error. The lock is a
// session lock, held across statements, so it is released explicitly below.
int THistoryServerDb::ApplyRetention(qint64 nowUtc, int days, qint64 maxBytes) {
    QSqlQuery query(FDb);
    if (!query.exec(QStringLiteral("SELECT pg_try_advisory_lock(%1, %2)").arg(LockClass).arg(RetentionLock)) ||
        !query.next())
        return Fail(query.lastError()), -1;
    // pg_try_advisory_lock does not wait; a desk that finds it taken skips this round.
    if (!query.value(0).toBool())
        return 0; // another desk is at it
    query.finish();
    int removed = 0;
    bool ok = true;
    // The members of a group and the pictures go with its first entry (ON DELETE CASCADE).
    if (days > 0) {
        query.prepare(QStringLiteral("DELETE FROM history_entries WHERE ring_id IS NULL AND started_utc < ?"));
        // Casting days to qint64 before multiplying keeps the product from overflowing int, which
        // 25 days already would. For 30 days and now 3,000,000,000 ms the cutoff is 3,000,000,000
        // − 2,592,000,000 = 408,000,000.
        query.addBindValue(nowUtc - qint64(days) * 24 * 3600 * 1000);
        ok = query.exec() || Fail(query.lastError());
        removed += ok ? query.numRowsAffected() : 0;
    }
    // Each round sums the bytes of all jpegs and thumbnails. While that exceeds maxBytes, it
    // deletes up to 100 of the oldest groups but never the newest. With 5 groups, LEAST(100, 4)
    // deletes 4; with 1 the limit is 0, nothing goes, and the loop stops.
    while (ok && maxBytes > 0) {
        ok = (query.exec(QStringLiteral("SELECT COALESCE(SUM(octet_length(jpeg) + COALESCE(octet_length(thumbnail), "
                                        "0)), 0) FROM history_pictures")) &&
              query.next()) ||
             Fail(query.lastError());
        if (!ok || query.value(0).toLongLong() <= maxBytes)
            break;
        // The oldest rings, a hundred at a time; the newest stays.
        ok = query.exec(QStringLiteral(
                 "DELETE FROM history_entries WHERE id IN (SELECT id FROM history_entries WHERE ring_id IS NULL "
                 "ORDER BY started_utc, id LIMIT LEAST(100, GREATEST((SELECT COUNT(*) FROM history_entries WHERE "
                 "ring_id IS NULL) - 1, 0)))")) ||
             Fail(query.lastError());
        if (ok && query.numRowsAffected() <= 0)
            break;
        removed += ok ? query.numRowsAffected() : 0;
    }
    // Runs on its own query even after a failed round, so the lock is still released; a failed
    // unlock is not reported.
    QSqlQuery unlock(FDb);
    unlock.exec(QStringLiteral("SELECT pg_advisory_unlock(%1, %2)").arg(LockClass).arg(RetentionLock));
    // Listeners are notified only when rows went.
    if (ok && removed > 0)
        Exec(QStringLiteral("NOTIFY ") + Channel);
    return ok ? removed : -1;
}

// Members and pictures go by cascade with the entries.
bool THistoryServerDb::DeleteAll() {
    return Exec(QStringLiteral("DELETE FROM history_entries")) && Exec(QStringLiteral("NOTIFY ") + Channel);
}

// An empty desk adds no desk filter, so groups of all desks are listed.
QList<THistoryRow> THistoryServerDb::Rows(bool missedOnly, qint64 beforeUtc, qint64 beforeId, int limit) {
    return Rows(missedOnly, QString(), beforeUtc, beforeId, limit);
}

// Lists groups by their first entry, newest first, a page at a time. Pass the started_utc and id
// of the last row shown to get the rows strictly before it in that order; beforeId 0 starts at the
// newest. The desk filter keeps groups that the desk started or joined. Doors of all members are
// joined with ';' in id order, and the picture count and first picture cover all members.
QList<THistoryRow> THistoryServerDb::Rows(bool missedOnly, const QString& desk, qint64 beforeUtc, qint64 beforeId,
                                          int limit) {
    QString where;
    QVariantList values;
    if (missedOnly) {
        where += QStringLiteral(" AND e.ring_outcome = ?");
        values << int(THistoryOutcome::Missed);
    }
    if (!desk.isEmpty()) {
        where += QStringLiteral(" AND (e.desk = ? OR EXISTS (SELECT 1 FROM history_entries m WHERE m.ring_id = e.id "
                                "AND m.desk = ?))");
        values << desk << desk;
    }
    if (beforeId > 0) {
        where += QStringLiteral(" AND (e.started_utc < ? OR (e.started_utc = ? AND e.id < ?))");
        values << beforeUtc << beforeUtc << beforeId;
    }
    QSqlQuery query(FDb);
    query.setForwardOnly(true);
    // %1 receives only the fixed filter texts above; values are bound in the order appended, with
    // limit last.
    query.prepare(
        QStringLiteral(
            "SELECT e.id, e.kind, e.started_utc, e.door_index, e.door_name, e.caller, e.ring_outcome, "
            "e.answered_utc, e.ring_ended_utc, COALESCE(d.doors, ''), e.missing_pictures, p.first, p.count, "
            "COALESCE(e.ring_desk, '') FROM history_entries e "
            "LEFT JOIN LATERAL (SELECT string_agg(m.doors, ';' ORDER BY m.id) AS doors FROM history_entries m "
            "WHERE (m.id = e.id OR m.ring_id = e.id) AND m.doors <> '') d ON true "
            "LEFT JOIN LATERAL (SELECT MIN(x.id) AS first, COUNT(*) AS count FROM history_pictures x WHERE "
            "x.entry_uid IN (SELECT e.uid UNION ALL SELECT m.uid FROM history_entries m WHERE m.ring_id = e.id)) p "
            "ON true WHERE e.ring_id IS NULL%1 ORDER BY e.started_utc DESC, e.id DESC LIMIT ?")
            .arg(where));
    for (const QVariant& value : values)
        query.addBindValue(value);
    query.addBindValue(limit);
    QList<THistoryRow> rows;
    if (!query.exec()) {
        Fail(query.lastError());
        return rows;
    }
    while (query.next()) {
        // HistoryRowOf reads columns 0 to 12; column 13, the group's desk, is set here.
        THistoryRow row = HistoryRowOf(query);
        row.Desk = query.value(13).toString();
        rows.append(row);
    }
    return rows;
}

// Pictures of the whole group, oldest first, with ids for Thumbnail and PictureJpeg but no image
// bytes.
QList<THistoryPictureInfo> THistoryServerDb::Pictures(qint64 entryId) {
    QSqlQuery query(FDb);
    query.prepare(QStringLiteral("SELECT p.id, p.kind, p.relay, p.taken_utc FROM history_pictures p WHERE "
                                 "p.entry_uid IN (SELECT uid FROM history_entries WHERE id = ? OR ring_id = ?) "
                                 "ORDER BY p.taken_utc, p.id"));
    query.addBindValue(entryId);
    query.addBindValue(entryId);
    if (!query.exec()) {
        Fail(query.lastError());
        return {};
    }
    return PictureInfosOf(query);
}

QByteArray THistoryServerDb::Thumbnail(qint64 pictureId) {
    return PictureBlob(FDb, "history_pictures", "thumbnail", pictureId);
}

QByteArray THistoryServerDb::PictureJpeg(qint64 pictureId) {
    return PictureBlob(FDb, "history_pictures", "jpeg", pictureId);
}

// Counts groups whose summary outcome is Missed and that ended at or after utc; an error also
// gives 0 but is recorded.
int THistoryServerDb::MissedSince(qint64 utc) {
    QSqlQuery query(FDb);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM history_entries WHERE ring_id IS NULL AND ring_outcome = ? "
                                 "AND ring_ended_utc >= ?"));
    query.addBindValue(int(THistoryOutcome::Missed));
    query.addBindValue(utc);
    if (query.exec() && query.next())
        return query.value(0).toInt();
    Fail(query.lastError());
    return 0;
}

// Every desk that has an entry, sorted; an error gives an empty list and is not recorded.
QStringList THistoryServerDb::Desks() {
    QSqlQuery query(FDb);
    QStringList desks;
    if (query.exec(QStringLiteral("SELECT DISTINCT desk FROM history_entries ORDER BY desk")))
        while (query.next())
            desks << query.value(0).toString();
    return desks;
}

// Number of groups; an error also gives 0 and is not recorded.
int THistoryServerDb::CountRings() {
    QSqlQuery query(FDb);
    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM history_entries WHERE ring_id IS NULL")) && query.next())
        return query.value(0).toInt();
    return 0;
}

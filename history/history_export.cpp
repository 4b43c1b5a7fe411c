/*
 * Writes history entries to a CSV file and each entry's pictures to a folder beside it.
 * ExportHistory opens a read connection of its own and pages through the rows newest first, 200 at
 * a time, using the last row's start time and id as the cursor. Each picture's JPEG is written
 * through QSaveFile, and each entry becomes one line of ten fields, each passed through CsvField.
 * The CSV itself only replaces its target on commit, so a cancel or any earlier return leaves no
 * partial CSV, although picture files already written stay.
 */
#include "history/history_export.h"

#include "history/history_database.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QStringList>
#include <QUuid>

namespace {
// Zero ("not (yet)") gives an empty field rather than the epoch.
QString TimeText(qint64 utc) {
    return utc == 0 ? QString() : QDateTime::fromMSecsSinceEpoch(utc).toLocalTime().toString(Qt::ISODate);
}

// Example: entry 12 with picture 34 of kind DoorOpened on relay 2 gives "entry12_34_door2.jpg",
// and a RingStart picture gives "entry12_34_ring.jpg". qBound keeps an out-of-range kind from
// reading past kinds[].
QString PictureFileName(qint64 entryId, const THistoryPictureInfo& picture) {
    static const char* const kinds[] = {"ring", "later", "door"};
    const int kind = qBound(0, int(picture.Kind), 2);
    QString name = QStringLiteral("entry%1_%2_%3").arg(entryId).arg(picture.Id).arg(QLatin1String(kinds[kind]));
    if (picture.Kind == THistoryPictureKind::DoorOpened)
        name += QString::number(picture.Relay);
    return name + QStringLiteral(".jpg");
}

// A door opening of its own says what became of it: "failed: busy" instead of "door opened".
QString EntryOutcomeCode(const THistoryEntry& entry) {
    // Only the first door opening counts. Busy gives "failed: busy", Pending gives "pending" with
    // no prefix because DoorFailed is false for it, and Sent falls through to the outcome code.
    if (entry.Kind == THistoryKind::DoorOpening && !entry.Doors.isEmpty() &&
        entry.Doors.first().Result != THistoryDoorResult::Sent)
        return (DoorFailed(entry.Doors.first().Result) ? QStringLiteral("failed: ") : QString()) +
               DoorResultCode(entry.Doors.first().Result);
    return OutcomeCode(entry.Outcome);
}
} // namespace

// Examples: "=SUM(A1)" becomes "'=SUM(A1)", "a,b" becomes "\"a,b\"", and inner quotes are doubled.
// The apostrophe is added before the quoting test, so "=1,2" becomes "\"'=1,2\"".
QString CsvField(const QString& text) {
    // A caller's name is chosen by whoever calls: one that begins like a formula would run as one in a
    // spreadsheet, so it is kept as text by a leading apostrophe.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    const QString value = !text.isEmpty() && formulaStarts.contains(text.front()) ? u'\'' + text : text;
    if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') && !value.contains(u'\r'))
        return value;
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

THistoryExportResult ExportHistory(const QString& databasePath, bool missedOnly, const QString& csvPath,
                                   const std::function<bool(int done, int total)>& progress) {
    THistoryExportResult result;
    // Qt keeps connections by name, so a fresh unique name keeps this connection apart from any
    // other in the process, including another export running at the same time.
    THistoryDatabase db(QStringLiteral("history-export-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!db.OpenForReading(databasePath)) {
        // A file that is not there has no database error to tell: the window would say nothing at all.
        result.Error = db.Db().lastError().text();
        if (result.Error.trimmed().isEmpty())
            result.Error = QStringLiteral("cannot open ") + QDir::toNativeSeparators(databasePath);
        return result;
    }
    // Example: "/tmp/calls.csv" gives "/tmp/calls_pictures". completeBaseName drops only the last
    // suffix, so "a.b.csv" gives "a.b_pictures".
    const QFileInfo csvInfo(csvPath);
    result.PicturesFolder = csvInfo.absolutePath() + u'/' + csvInfo.completeBaseName() + QStringLiteral("_pictures");
    if (!QDir().mkpath(result.PicturesFolder)) {
        result.Error = QStringLiteral("cannot create ") + result.PicturesFolder;
        return result;
    }

    QSaveFile csv(csvPath);
    if (!csv.open(QIODevice::WriteOnly)) {
        result.Error = csv.errorString();
        return result;
    }
    const QStringList header{"started",  "door index", "door phone",   "caller",           "outcome",
                             "answered", "ended",      "doors opened", "missing pictures", "pictures"};
    csv.write((header.join(u',') + QStringLiteral("\r\n")).toUtf8());

    // Counted once before paging, so it only sizes the progress callback's total.
    const int total = db.CountEntries(missedOnly);
    qint64 beforeUtc = 0, beforeId = 0;
    for (;;) {
        // Keyset paging: each page starts after the previous page's last (started, id) pair, so
        // rows sharing a start time are neither skipped nor repeated.
        const QList<THistoryRow> rows = db.Rows(missedOnly, beforeUtc, beforeId, 200);
        if (rows.isEmpty())
            break;
        for (const THistoryRow& row : rows) {
            const THistoryEntry& e = row.Entry;
            QStringList doors;
            // Example: relay 2 opened in a call with result Busy gives "2 <time> in call failed:
            // busy". Pending gives "... pending", and Sent adds nothing.
            for (const THistoryDoorOpening& door : e.Doors)
                doors << QStringLiteral("%1 %2 %3")
                                 .arg(door.Relay)
                                 .arg(TimeText(door.OpenedUtc), door.InCall ? "in call" : "no call") +
                             (door.Result == THistoryDoorResult::Sent
                                  ? QString()
                                  : (DoorFailed(door.Result) ? QStringLiteral(" failed: ") : QStringLiteral(" ")) +
                                        DoorResultCode(door.Result));
            QStringList files;
            for (const THistoryPictureInfo& picture : db.Pictures(row.Id)) {
                const QString name = PictureFileName(row.Id, picture);
                QSaveFile file(result.PicturesFolder + u'/' + name);
                // A picture that cannot be written ends the export with that file's error. The
                // uncommitted CSV is discarded, but the pictures written so far remain.
                if (!file.open(QIODevice::WriteOnly) || file.write(db.PictureJpeg(picture.Id)) < 0 || !file.commit()) {
                    result.Error = file.errorString();
                    return result;
                }
                // Stored relative to the CSV's folder, for example
                // "calls_pictures/entry12_34_ring.jpg", so the CSV and its folder can be moved
                // together.
                files << QDir(csvInfo.absolutePath()).relativeFilePath(result.PicturesFolder + u'/' + name);
                ++result.Pictures;
            }
            // DoorIndex + 1 numbers the doors from 1; an unknown caller (-1) shows as 0.
            const QStringList fields{TimeText(e.StartedUtc),
                                     QString::number(e.DoorIndex + 1),
                                     e.DoorName,
                                     e.Caller,
                                     EntryOutcomeCode(e),
                                     TimeText(e.AnsweredUtc),
                                     TimeText(e.EndedUtc),
                                     doors.join(QStringLiteral("; ")),
                                     QString::number(e.MissingPictures),
                                     files.join(QStringLiteral("; "))};
            QStringList line;
            for (const QString& field : fields)
                line << CsvField(field);
            csv.write((line.join(u',') + QStringLiteral("\r\n")).toUtf8());
            ++result.Entries;
        }
        beforeUtc = rows.last().Entry.StartedUtc;
        beforeId = rows.last().Id;
        // Called once per page of up to 200 rows. A false return discards the CSV through
        // cancelWriting; Ok stays false and Error stays empty.
        if (progress && !progress(result.Entries, total)) {
            csv.cancelWriting();
            return result;
        }
    }
    // Only here does the CSV replace the target file.
    if (!csv.commit()) {
        result.Error = csv.errorString();
        return result;
    }
    result.Ok = true;
    return result;
}

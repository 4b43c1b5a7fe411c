#pragma once
// Export of history entries to a CSV file (UTF-8, comma separated, RFC 4180 quoting), with each entry's
// pictures as JPEG files (the camera's own bytes) in a folder beside it: "<name>_pictures/". Reads the
// database through a connection of its own, so it runs on any thread.
#include <QString>

#include <functional>

struct THistoryExportResult {
    bool Ok = false;
    int Entries = 0;
    int Pictures = 0;
    QString PicturesFolder;
    QString Error;
};

// Writes the entries (only the missed rings when `missedOnly`), newest first. `progress(done, total)` is
// called now and then; returning false from it cancels the export (then Ok is false and Error empty).
THistoryExportResult ExportHistory(const QString& databasePath, bool missedOnly, const QString& csvPath,
                                   const std::function<bool(int done, int total)>& progress = {});

// One CSV field, quoted where it has to be; text that begins like a spreadsheet formula gets a leading "'".
QString CsvField(const QString& text);

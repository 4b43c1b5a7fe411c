#pragma once
// The visitor history's writer: every write goes to a thread of its own, so that a slow or full disk never
// holds up the window (a ring during a slow disk still rings at once). Owns the database file
// (history.sqlite in the data folder), applies the retention rule, and counts the missed rings since the
// history was last looked at. Calls are made on the thread that created the store; they never wait.
#include "history/history_entry.h"

#include <QObject>
#include <QString>

class QThread;
class THistoryWriter;

struct THistoryRetention {
    int Days = 90;                                // older entries are removed; 0 keeps them
    qint64 MaxBytes = qint64(1024) * 1024 * 1024; // the file's used size; oldest removed first; 0: no limit
};

class THistoryStore : public QObject {
    Q_OBJECT
public:
    THistoryStore(const QString& path, const THistoryRetention& retention, QObject* parent = nullptr);
    // Finishes the writes already asked for, then closes the file.
    ~THistoryStore() override;

    static QString DefaultPath(const QString& dataFolder); // dataFolder + "history.sqlite"
    QString Path() const { return FPath; }

    // Opens the file in the writer thread (a damaged one is moved aside and a new one started), applies
    // the retention rule and reports the missed count.
    void Start();

    // Stores the entry as it is now: the first call for a Key adds it, later ones replace it.
    void Save(const THistoryEntry& entry);
    // Adds a picture to the entry with `key` (saved before). Its thumbnail is made in the writer thread.
    void AddPicture(qint64 key, const THistoryPicture& picture);
    // Removes every entry and picture.
    void DeleteAll();
    // The history has been looked at: the missed count starts again from 0.
    void MarkSeen();

    int MissedCount() const { return FMissed; }
    // Writes have stopped (the disk is full or the file cannot be written); they start again with the next
    // start of the program or after "delete history".
    bool WritesStopped() const { return FStopped; }

    // Waits until every write asked for so far is done. For tests and tools; never on a ring's path.
    void WaitForWrites();

    // The size of thumbnails, made in the writer thread from the camera's JPEG.
    static constexpr int ThumbnailWidth = 160;
    static constexpr int ThumbnailHeight = 120;

signals:
    void MissedCountChanged(int count);
    // Something was written: a window that shows the history reads it again.
    void Changed();
    // One line for the event log ("INFO: " / "ERROR: ").
    void LogLine(const QString& text);
    // Writes have stopped or started again.
    void WritesStoppedChanged(bool stopped);

private:
    void Post(std::function<void(THistoryWriter&)> job);

    QString FPath;
    QThread* FThread;
    THistoryWriter* FWriter;
    int FMissed = 0;
    bool FStopped = false;
};

// A JPEG thumbnail of `jpeg` that fits `width` x `height`, decoded at a fraction of its size where it can;
// empty when the bytes do not decode. Any thread.
QByteArray MakeThumbnail(const QByteArray& jpeg, int width, int height);

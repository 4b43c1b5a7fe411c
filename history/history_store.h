#pragma once
// The visitor history's writer: every write goes to a thread of its own, so that a slow or full disk never
// holds up the window (a ring during a slow disk still rings at once). Owns the database file
// (history.sqlite in the data folder), applies the retention rule, and counts the missed rings since the
// history was last looked at. Calls are made on the thread that created the store; they never wait.
#include "history/history_entry.h"
#include "history/history_server.h"

#include <QObject>
#include <QString>

class QThread;
class THistoryWriter;

struct THistoryRetention {
    int Days = 90;                                // older entries are removed; 0 keeps them
    qint64 MaxBytes = qint64(1024) * 1024 * 1024; // the file's used size; oldest removed first; 0: no limit
};

// A history shared with other desks on a PostgreSQL server. Entries and pictures are still written to the
// local file first and sent from there, so nothing is lost while the server is away.
struct THistorySharing {
    THistoryServerAddress Server;
    QString Desk; // this desk's name in the shared history
};

enum class THistorySharedState {
    Off = 0,         // no server: the local file only
    Connecting = 1,  // not tried yet
    Connected = 2,   // the shared history is written and read
    Unreachable = 3, // the server cannot be used now (SharedError() says why); entries wait in the file
};

class THistoryStore : public QObject {
    Q_OBJECT
public:
    THistoryStore(const QString& path, const THistoryRetention& retention, QObject* parent = nullptr);
    // Finishes the writes already asked for, then closes the file.
    ~THistoryStore() override;

    static QString DefaultPath(const QString& dataFolder); // dataFolder + "history.sqlite"
    QString Path() const { return FPath; }

    // Shares the history on a server; before Start().
    void ShareWith(const THistorySharing& sharing);
    const THistorySharing& Sharing() const { return FSharing; }
    bool Shared() const { return FSharing.Server.IsSet(); }
    THistorySharedState SharedState() const { return FSharedState; }
    THistoryServerError SharedError() const { return FSharedError; }
    // Entries and pictures not yet on the server.
    int Pending() const { return FPending; }
    // Queues this desk's whole local history for the server, once: what was queued before is not queued
    // again.
    void MoveIn();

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
    void SharedStateChanged();

private:
    void Post(std::function<void(THistoryWriter&)> job);

    QString FPath;
    QThread* FThread;
    THistoryWriter* FWriter;
    int FMissed = 0;
    bool FStopped = false;
    THistorySharing FSharing;
    THistorySharedState FSharedState = THistorySharedState::Off;
    THistoryServerError FSharedError = THistoryServerError::None;
    int FPending = 0;
};

// A JPEG thumbnail of `jpeg` that fits `width` x `height`, decoded at a fraction of its size where it can;
// empty when the bytes do not decode. Any thread.
QByteArray MakeThumbnail(const QByteArray& jpeg, int width, int height);

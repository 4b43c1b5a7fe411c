#pragma once
// Turns the program's call events, door openings and camera frames into history entries. Knows nothing of
// windows or the engine: the main window feeds it, tests feed it directly with their own clock.
//
// A ring is one entry from its start until its call is over. Its pictures: the first good frame after the
// ring started, one at least LaterPictureMs later, and one at each door opening; a picture that gets no
// frame within PictureWaitMs counts as missing. A door opened while no ring is under way is an entry of its
// own. A ring that comes while a call is connected is noted as busy.
#include "history/history_entry.h"

#include <QList>
#include <QObject>

#include <functional>

class QTimer;
class THistoryStore;

class THistoryRecorder : public QObject {
    Q_OBJECT
public:
    explicit THistoryRecorder(THistoryStore* store, QObject* parent = nullptr);

    // The clock, UTC milliseconds; tests put their own here.
    std::function<qint64()> Now;

    // A door phone (doorIndex >= 0) or an unknown caller (-1) rings. `whileInCall`: a call was connected.
    // `alongside`: the ring comes beside the calls under way, each of which will still report its own end (the
    // SIP engine numbers its calls); without it a ring closes the entry of the ring before.
    // Returns the ring's entry key, by which the call's later events find it.
    qint64 RingStarted(int doorIndex, const QString& doorName, const QString& caller, bool whileInCall,
                       bool alongside = false);
    // The ringing call of entry `key` was answered here.
    void CallAnswered(qint64 key);
    // The ringing call of entry `key` was answered on another desk.
    void AnsweredElsewhere(qint64 key);
    // The call of entry `key` ended; `byUs` when it was hung up here.
    void CallClosed(qint64 key, bool byUs);
    // A door opening sent relay `relay`'s code within the call of entry `ringKey`, or with none (0).
    void DoorOpened(int doorIndex, const QString& doorName, int relay, qint64 ringKey);
    // What became of the latest opening of relay `relay` whose result is still pending (DoorOpened records
    // each as pending): only one opening per relay is under way at a time.
    void DoorResult(int relay, THistoryDoorResult result);
    // The same for the ring under way, for a caller that follows one call at a time.
    void CallAnswered();
    void AnsweredElsewhere();
    void CallClosed(bool byUs);
    void DoorOpened(int doorIndex, const QString& doorName, int relay, bool inCall);
    // A frame that the picture area decoded and showed: the camera's own JPEG bytes.
    void FrameShown(const QByteArray& jpeg);
    // Pictures whose wait is over are counted missing. A timer runs it while pictures are due.
    void Tick();

    // The ring under way, or null.
    const THistoryEntry* CurrentRing() const;

    static constexpr int LaterPictureMs = 3000;
    static constexpr int PictureWaitMs = 10000;

private:
    struct TDue {
        THistoryPictureKind Kind;
        int Relay = 0;
        qint64 From = 0;     // frames from this time on count
        qint64 Deadline = 0; // none came by then: missing
    };
    struct TLive {
        THistoryEntry Entry;
        QList<TDue> Due;
        bool Over = false; // the call is over (or there was none); it stays only for its pictures
    };

    TLive* Ring();
    TLive* Ring(qint64 key);
    qint64 RingKey();
    TLive& Begin(THistoryKind kind, int doorIndex, const QString& doorName);
    void Finish(TLive& live, THistoryOutcome outcome);
    void Save(const TLive& live);
    void Prune();
    void UpdateTimer();

    THistoryStore* FStore;
    QList<TLive> FLive;
    qint64 FNextKey;
    QTimer* FTimer;
};

/*
 * Follows this run's live history entries (rings, and door openings outside a call) until nothing
 * more is awaited for them. Each event method finds its open ring by key, or the first one still
 * open, changes the outcome and times, and hands the whole entry to the store's Save; the store
 * maps the run-local Key to its row. Each entry carries pictures that are due, each with a window
 * from From to Deadline. FrameShown stores a frame for every picture whose window has begun, and
 * Tick counts pictures past their deadline as missing. Prune drops finished entries, and
 * UpdateTimer runs the one-second tick only while some picture is due.
 */
#include "history/history_recorder.h"

#include "history/history_store.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

// Now is a replaceable clock that defaults to the system clock. Keys start at 1, so 0 can mean "no
// ring". A null store makes every save and picture a no-op.
THistoryRecorder::THistoryRecorder(THistoryStore* store, QObject* parent)
    : QObject(parent), Now(&QDateTime::currentMSecsSinceEpoch), FStore(store), FNextKey(1), FTimer(new QTimer(this)) {
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &THistoryRecorder::Tick);
}

// Returns the earliest-added ring that is not over. Rings begun alongside can leave several open
// at once.
THistoryRecorder::TLive* THistoryRecorder::Ring() {
    for (TLive& live : FLive) {
        if (!live.Over && live.Entry.Kind == THistoryKind::Ring)
            return &live;
    }
    return nullptr;
}

// Keys start at 1, so key 0 (no open ring) never matches and the keyed event methods do nothing.
THistoryRecorder::TLive* THistoryRecorder::Ring(qint64 key) {
    for (TLive& live : FLive) {
        if (!live.Over && live.Entry.Kind == THistoryKind::Ring && live.Entry.Key == key)
            return &live;
    }
    return nullptr;
}

qint64 THistoryRecorder::RingKey() {
    const TLive* ring = Ring();
    return ring ? ring->Entry.Key : 0;
}

const THistoryEntry* THistoryRecorder::CurrentRing() const {
    for (const TLive& live : FLive) {
        if (!live.Over && live.Entry.Kind == THistoryKind::Ring)
            return &live.Entry;
    }
    return nullptr;
}

// The returned reference points into FLive and holds only until FLive changes (append, or removeIf
// in Prune). This is why callers copy the key before calling Prune.
THistoryRecorder::TLive& THistoryRecorder::Begin(THistoryKind kind, int doorIndex, const QString& doorName) {
    TLive live;
    live.Entry.Key = FNextKey++;
    live.Entry.Kind = kind;
    live.Entry.StartedUtc = Now();
    live.Entry.DoorIndex = doorIndex;
    live.Entry.DoorName = doorName;
    live.Entry.Outcome = kind == THistoryKind::Ring ? THistoryOutcome::Ringing : THistoryOutcome::None;
    FLive.append(live);
    return FLive.last();
}

void THistoryRecorder::Save(const TLive& live) {
    if (FStore)
        FStore->Save(live.Entry);
}

// Example: a ring that ends before its later picture's From drops that picture without counting it
// as missing. Pictures already in their window, and door pictures, still wait for a frame or their
// deadline.
void THistoryRecorder::Finish(TLive& live, THistoryOutcome outcome) {
    const qint64 now = Now();
    live.Over = true;
    live.Entry.Outcome = outcome;
    live.Entry.EndedUtc = now;
    // Ring pictures not yet due are no longer wanted: the visitor's ring is over.
    live.Due.removeIf([now](const TDue& due) { return due.Kind != THistoryPictureKind::DoorOpened && due.From > now; });
}

qint64 THistoryRecorder::RingStarted(int doorIndex, const QString& doorName, const QString& caller, bool whileInCall,
                                     bool alongside) {
    // With alongside set, any ring already open is left alone.
    TLive* ring = alongside ? nullptr : Ring();
    // A ring that arrives during a call answered here is stored at once as a finished Busy entry
    // with no pictures; the connected ring stays open.
    if (whileInCall && ring && ring->Entry.Outcome == THistoryOutcome::AnsweredHere) {
        TLive& busy = Begin(THistoryKind::Ring, doorIndex, doorName);
        busy.Entry.Caller = caller;
        Finish(busy, THistoryOutcome::Busy);
        Save(busy);
        const qint64 key = busy.Entry.Key;
        Prune();
        return key;
    }
    // A new ring while an earlier one is still open: unanswered, it was missed; answered, it keeps that (its
    // end was never reported).
    if (ring) {
        // Example: an open ring still Ringing becomes Missed, while one AnsweredHere keeps that
        // outcome and gets the new ring's time as its end.
        Finish(*ring, ring->Entry.Outcome == THistoryOutcome::Ringing ? THistoryOutcome::Missed : ring->Entry.Outcome);
        Save(*ring);
    }
    TLive& live = Begin(THistoryKind::Ring, doorIndex, doorName);
    live.Entry.Caller = caller;
    // Two pictures become due: one from the start for PictureWaitMs, and one from LaterPictureMs
    // on for the same wait.
    if (doorIndex >= 0) { // an unknown caller has no camera
        const qint64 now = live.Entry.StartedUtc;
        live.Due.append({THistoryPictureKind::RingStart, 0, now, now + PictureWaitMs});
        live.Due.append(
            {THistoryPictureKind::RingLater, 0, now + LaterPictureMs, now + LaterPictureMs + PictureWaitMs});
    }
    Save(live);
    const qint64 key = live.Entry.Key;
    Prune();
    UpdateTimer();
    return key;
}

// The forms without a key act on the ring that Ring() finds; with none open, RingKey is 0 and
// nothing happens.
void THistoryRecorder::CallAnswered() {
    CallAnswered(RingKey());
}

void THistoryRecorder::AnsweredElsewhere() {
    AnsweredElsewhere(RingKey());
}

void THistoryRecorder::CallClosed(bool byUs) {
    CallClosed(RingKey(), byUs);
}

void THistoryRecorder::DoorOpened(int doorIndex, const QString& doorName, int relay, bool inCall) {
    DoorOpened(doorIndex, doorName, relay, inCall ? RingKey() : 0);
}

// Only a ringing entry can be answered, so a repeated answer is ignored. The entry stays open
// until CallClosed ends it.
void THistoryRecorder::CallAnswered(qint64 key) {
    TLive* ring = Ring(key);
    if (!ring || ring->Entry.Outcome != THistoryOutcome::Ringing)
        return;
    ring->Entry.Outcome = THistoryOutcome::AnsweredHere;
    ring->Entry.AnsweredUtc = Now();
    Save(*ring);
}

void THistoryRecorder::AnsweredElsewhere(qint64 key) {
    TLive* ring = Ring(key);
    if (!ring || ring->Entry.Outcome != THistoryOutcome::Ringing)
        return;
    ring->Entry.AnsweredUtc = Now();
    Finish(*ring, THistoryOutcome::AnsweredElsewhere);
    Save(*ring);
    Prune();
    UpdateTimer();
}

// An unanswered ring closed by us becomes Declined and otherwise Missed; an answered ring keeps
// its outcome.
void THistoryRecorder::CallClosed(qint64 key, bool byUs) {
    TLive* ring = Ring(key);
    if (!ring)
        return;
    THistoryOutcome outcome = ring->Entry.Outcome;
    if (outcome == THistoryOutcome::Ringing)
        outcome = byUs ? THistoryOutcome::Declined : THistoryOutcome::Missed;
    Finish(*ring, outcome);
    Save(*ring);
    Prune();
    UpdateTimer();
}

// A key that names an open ring adds the opening to that ring as in call. Any other key starts a
// DoorOpening entry that is over at once. The opening stays Pending until DoorResult, which keeps
// the entry from being pruned. A picture is due only when the door is known (index 0 or above).
void THistoryRecorder::DoorOpened(int doorIndex, const QString& doorName, int relay, qint64 ringKey) {
    const qint64 now = Now();
    TLive* ring = ringKey != 0 ? Ring(ringKey) : nullptr;
    TLive& live = ring ? *ring : Begin(THistoryKind::DoorOpening, doorIndex, doorName);
    live.Entry.Doors.append({relay, now, ring != nullptr, THistoryDoorResult::Pending});
    if (!ring)
        live.Over = true;
    if (live.Entry.DoorIndex >= 0)
        live.Due.append({THistoryPictureKind::DoorOpened, relay, now, now + PictureWaitMs});
    if (!ring)
        live.Entry.EndedUtc = now;
    Save(live);
    Prune();
    UpdateTimer();
}

// Searches newest entry first and last opening first, so a result settles the latest pending
// opening of that relay and only that one. A result with no pending opening is ignored.
void THistoryRecorder::DoorResult(int relay, THistoryDoorResult result) {
    for (qsizetype i = FLive.size() - 1; i >= 0; --i) {
        TLive& live = FLive[i];
        for (qsizetype d = live.Entry.Doors.size() - 1; d >= 0; --d) {
            THistoryDoorOpening& door = live.Entry.Doors[d];
            if (door.Relay != relay || door.Result != THistoryDoorResult::Pending)
                continue;
            door.Result = result;
            Save(live);
            Prune();
            UpdateTimer();
            return;
        }
    }
}

void THistoryRecorder::FrameShown(const QByteArray& jpeg) {
    if (FLive.isEmpty())
        return;
    // Pictures whose wait is over are missing, whatever comes now: a late frame may show the next visitor.
    Tick();
    const qint64 now = Now();
    for (TLive& live : FLive) {
        // One frame serves every picture that is due now: a door opened during the first second of a ring
        // shows the same visitor.
        for (qsizetype i = 0; i < live.Due.size();) {
            const TDue due = live.Due[i];
            if (due.From > now) {
                ++i;
                continue;
            }
            if (FStore)
                FStore->AddPicture(live.Entry.Key, {due.Kind, due.Relay, now, jpeg});
            live.Due.removeAt(i);
        }
    }
    Prune();
    UpdateTimer();
}

// Example: a ring whose two pictures get no frame gains MissingPictures 2 once both deadlines
// pass, and is saved again.
void THistoryRecorder::Tick() {
    const qint64 now = Now();
    for (TLive& live : FLive) {
        const qsizetype before = live.Due.size();
        live.Due.removeIf([now](const TDue& due) { return due.Deadline <= now; });
        if (live.Due.size() != before) {
            live.Entry.MissingPictures += int(before - live.Due.size());
            Save(live);
        }
    }
    Prune();
    UpdateTimer();
}

// Entries whose call is over and which wait for no picture and no door opening's result are done.
void THistoryRecorder::Prune() {
    // An answered ring is not over until CallClosed, so it stays here even when nothing is due.
    FLive.removeIf([](const TLive& live) {
        const bool resultDue = std::any_of(live.Entry.Doors.begin(), live.Entry.Doors.end(),
                                           [](const auto& door) { return door.Result == THistoryDoorResult::Pending; });
        return live.Over && live.Due.isEmpty() && !resultDue;
    });
}

// Only due pictures need the tick; a pending door result waits for DoorResult without the timer.
void THistoryRecorder::UpdateTimer() {
    bool due = false;
    for (const TLive& live : FLive)
        due = due || !live.Due.isEmpty();
    if (due && !FTimer->isActive())
        FTimer->start();
    else if (!due)
        FTimer->stop();
}

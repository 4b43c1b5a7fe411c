#pragma once
// One entry of the visitor history: a ring (from a door phone or an unknown caller) or a door opened
// while no call was under way, with the doors opened during it and the camera pictures taken for it.
// Times are UTC milliseconds since the epoch; 0 means "not (yet)".
#include <QByteArray>
#include <QList>
#include <QString>

enum class THistoryKind {
    Ring = 0,
    DoorOpening = 1, // the door button while idle
};

// Stored as numbers: the values never change.
enum class THistoryOutcome {
    Ringing = 0,           // not over yet (or the program ended during it)
    AnsweredHere = 1,      // answered on this desk
    AnsweredElsewhere = 2, // answered on another desk
    Missed = 3,            // the caller gave up, nobody answered
    Declined = 4,          // hung up here while it rang
    Busy = 5,              // came while another call was connected
    None = 6,              // a door opening with no ring
};

// What became of a door opening: the relay cannot report back, so "sent" (its code went out in a connected
// call) is as far as anyone knows. Kept in the entry's doors text; the values never change.
enum class THistoryDoorResult {
    Sent = 0,         // also every opening recorded before results were kept
    Pending = 1,      // not known yet, or the program ended before it was
    Busy = 2,         // the door phone refused the call as busy
    NoAnswer = 3,     // the door phone did not answer the call
    CallEnded = 4,    // the call ended before the code went out
    NotConfirmed = 5, // the engine never reported the code as sent
    // The relay's web address (no call): "sent" is its 2xx answer, which says that the relay switched.
    LoginRefused = 6, // it refused the login (401, 403)
    NotFound = 7,     // 404
    HttpError = 8,    // any other answer that is no 2xx
    TimedOut = 9,     // no answer in time
    Unreachable = 10, // no connection
    Certificate = 11, // https: the certificate is not trusted
};

struct THistoryDoorOpening {
    int Relay = 0; // 1 to 4
    qint64 OpenedUtc = 0;
    bool InCall = false; // during the entry's call, or with no call (an entry of its own)
    THistoryDoorResult Result = THistoryDoorResult::Sent;

    bool operator==(const THistoryDoorOpening&) const = default;
};

struct THistoryEntry {
    qint64 Key = 0; // this run's handle of the entry until it is stored; the store maps it to its row
    THistoryKind Kind = THistoryKind::Ring;
    qint64 StartedUtc = 0;
    int DoorIndex = -1; // -1: an unknown caller
    QString DoorName;   // as it was named at the time
    QString Caller;     // the caller's address text
    THistoryOutcome Outcome = THistoryOutcome::Ringing;
    qint64 AnsweredUtc = 0;
    qint64 EndedUtc = 0;
    QList<THistoryDoorOpening> Doors;
    int MissingPictures = 0; // pictures that were due but no camera frame came for

    bool operator==(const THistoryEntry&) const = default;
};

// Which moment a picture shows.
enum class THistoryPictureKind {
    RingStart = 0, // the first good frame after the ring started
    RingLater = 1, // about 3 s later
    DoorOpened = 2,
};

struct THistoryPicture {
    THistoryPictureKind Kind = THistoryPictureKind::RingStart;
    int Relay = 0; // DoorOpened: the relay
    qint64 TakenUtc = 0;
    QByteArray Jpeg; // the camera's own bytes
};

// The short English name of an outcome, as the CSV export and the log write it.
QString OutcomeCode(THistoryOutcome outcome);
// The same for a door opening's result: "sent", "pending", "busy", "no answer", "call ended", "not confirmed",
// "login refused", "not found", "http error", "timed out", "unreachable", "certificate not trusted".
QString DoorResultCode(THistoryDoorResult result);
// The door opening failed: its door stayed shut.
inline bool DoorFailed(THistoryDoorResult result) {
    return result != THistoryDoorResult::Sent && result != THistoryDoorResult::Pending;
}

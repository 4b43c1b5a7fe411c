#pragma once
// The calls of the program. Each call is one CallSession: the door phone it belongs to, who called, where it
// stands and its entry in the visitor history. The CallList owns every call under way and says which one the
// window shows; nothing else changes a call's state. Two calls at once (one connected, one ringing) are two
// sessions, each with its own door phone, state and history entry.
//
// The engine numbers its calls and names the call each of its lines is about; an event finds its call by that
// number. A call we placed learns its number from the engine's line that it was placed. An event that names no
// call (an engine that does not number them) applies to the shown call, or to the oldest one still going.
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>

class CallSession : public QObject {
    Q_OBJECT
public:
    // The values are those of the call state the program has always had: 0 no call, 1 ringing, 2 connected.
    // A call placed by us that the door phone has not taken yet counts as no call.
    enum class State : uint8_t { Idle = 0, Ringing = 1, Connected = 2 };
    enum class Kind {
        Incoming,    // a door phone (or an unknown caller) rings here
        Outgoing,    // placed with the call button
        DoorOpening, // placed by a door button, only to send a relay's code
    };

    int door() const { return m_door; } // the door phone's index; -1 for an unknown caller
    // The engine's number of the call; 0 while it is not known (a call we placed, before the engine's first
    // line about it).
    int engineId() const { return m_engineId; }
    QString caller() const { return m_caller; }
    Kind kind() const { return m_kind; }
    State state() const { return m_state; }
    bool isEnded() const { return m_ended; }
    bool wasConnected() const { return m_wasConnected; }
    // The visitor history's entry of this call, 0 while it has none.
    qint64 historyKey() const { return m_historyKey; }
    void setHistoryKey(qint64 key) { m_historyKey = key; }

signals:
    void stateChanged(CallSession::State state);

private:
    friend class CallList;
    CallSession(Kind kind, int door, const QString& caller, QObject* parent);
    void setState(State state);
    void end();

    Kind m_kind;
    int m_door;
    int m_engineId = 0;
    QString m_caller;
    State m_state = State::Idle;
    bool m_ended = false;
    bool m_wasConnected = false;
    qint64 m_historyKey = 0;
};

class CallList : public QObject {
    Q_OBJECT
public:
    explicit CallList(QObject* parent = nullptr);

    // A door phone (or an unknown caller, door -1) rings: a new ringing call, shown when `shown` is set
    // (else it waits until the window shows it).
    CallSession* addIncoming(int door, const QString& caller, int engineId, bool shown = true);
    // A call placed by us; shown, not yet taken. Its number comes with the engine's first line about it.
    CallSession* addOutgoing(CallSession::Kind kind, int door, int engineId = 0);
    // The engine placed a call we asked for as call `engineId`: the newest of ours without a number gets it.
    void numberPlacedCall(int engineId);

    // The call that an engine line about call `engineId` means (see the top of this file); null for none.
    CallSession* callOf(int engineId);
    void connect(CallSession* call);
    void end(CallSession* call, bool byUs);
    // The engine is gone, and every call with it.
    void endAll(bool byUs);
    // The window shows `call` (null: none).
    void show(CallSession* call);

    // The call the window shows; null while it shows none.
    CallSession* shown() const { return m_shown; }
    // The oldest numbered call that rings without being shown; null for none.
    CallSession* waiting() const;
    bool isWaiting(const CallSession* call) const;
    // The shown call's state as the call state of old: 0, 1 or 2.
    CallSession::State shownState() const;
    // Every call under way, oldest first.
    const QList<CallSession*>& calls() const { return m_calls; }
    // Some call, shown or not, is connected.
    bool anyConnected() const;

signals:
    void callAdded(CallSession* call);
    void shownChanged(CallSession* call);
    // A call ended; it is deleted later.
    void callEnded(CallSession* call, bool byUs);

private:
    CallSession* add(CallSession* call, bool shown);

    QList<CallSession*> m_calls;
    CallSession* m_shown = nullptr;
};

#pragma once
// The calls of the program. Each call is one CallSession: the door phone it belongs to, who called, where it
// stands and its entry in the visitor history. The CallList owns every call under way and says which one the
// window shows; nothing else changes a call's state. Two calls at once (one connected, one ringing) are two
// sessions, each with its own door phone, state and history entry.
//
// The engine's output names no call, so an event of the engine applies to the shown call, and an end that
// finds no shown call to the oldest one still going.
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

    // A door phone (or an unknown caller, door -1) rings: a new call, ringing and shown.
    CallSession* addIncoming(int door, const QString& caller);
    // A call placed by us; shown, not yet taken.
    CallSession* addOutgoing(CallSession::Kind kind, int door);

    // The engine's events, applied to the shown call (see the top of this file).
    CallSession* connectShown(int door);
    CallSession* endShown(bool byUs);
    // The engine is gone, and every call with it.
    void endAll(bool byUs);

    // The call the window shows; null while it shows none.
    CallSession* shown() const { return m_shown; }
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
    CallSession* add(CallSession* call);
    void remove(CallSession* call, bool byUs);
    void show(CallSession* call);

    QList<CallSession*> m_calls;
    CallSession* m_shown = nullptr;
};

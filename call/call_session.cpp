#include "call/call_session.h"

CallSession::CallSession(Kind kind, int door, const QString& caller, QObject* parent)
    : QObject(parent), m_kind(kind), m_door(door), m_caller(caller) {}

void CallSession::setState(State state) {
    if (m_state == state)
        return;
    m_state = state;
    if (state == State::Connected)
        m_wasConnected = true;
    emit stateChanged(state);
}

void CallSession::end() {
    if (m_ended)
        return;
    m_ended = true;
    setState(State::Idle);
}

CallList::CallList(QObject* parent) : QObject(parent) {}

CallSession* CallList::add(CallSession* call) {
    m_calls.append(call);
    emit callAdded(call);
    show(call);
    return call;
}

CallSession* CallList::addIncoming(int door, const QString& caller) {
    auto* call = new CallSession(CallSession::Kind::Incoming, door, caller, this);
    call->m_state = CallSession::State::Ringing;
    return add(call);
}

CallSession* CallList::addOutgoing(CallSession::Kind kind, int door) {
    return add(new CallSession(kind, door, QString(), this));
}

CallSession* CallList::connectShown(int door) {
    CallSession* call = m_shown ? m_shown : addOutgoing(CallSession::Kind::Outgoing, door);
    call->setState(CallSession::State::Connected);
    return call;
}

CallSession* CallList::endShown(bool byUs) {
    CallSession* call = m_shown ? m_shown : m_calls.value(0);
    if (call)
        remove(call, byUs);
    return call;
}

void CallList::endAll(bool byUs) {
    while (!m_calls.isEmpty())
        remove(m_calls.first(), byUs);
}

void CallList::remove(CallSession* call, bool byUs) {
    m_calls.removeOne(call);
    if (m_shown == call)
        show(nullptr);
    call->end();
    emit callEnded(call, byUs);
    call->deleteLater();
}

void CallList::show(CallSession* call) {
    if (m_shown == call)
        return;
    m_shown = call;
    emit shownChanged(call);
}

CallSession::State CallList::shownState() const {
    return m_shown ? m_shown->state() : CallSession::State::Idle;
}

bool CallList::anyConnected() const {
    for (const CallSession* call : m_calls)
        if (call->state() == CallSession::State::Connected)
            return true;
    return false;
}

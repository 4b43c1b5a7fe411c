/*
 * Keeps each call's state and the list of calls under way. CallList creates every session as its
 * own child, appends it oldest first and announces it through callAdded, shownChanged and
 * callEnded. A session's state changes only through CallList, which reaches the private setState
 * and end as a friend.
 */
#include "call/call_session.h"

CallSession::CallSession(Kind kind, int door, const QString& caller, QObject* parent)
    : QObject(parent), m_kind(kind), m_door(door), m_caller(caller) {}

// A repeat of the current state emits nothing; reaching Connected sets wasConnected, and nothing
// here clears it again.
void CallSession::setState(State state) {
    if (m_state == state)
        return;
    m_state = state;
    if (state == State::Connected)
        m_wasConnected = true;
    emit stateChanged(state);
}

void CallSession::end() {
    // A second end does nothing; the first goes back to Idle, which emits stateChanged unless the
    // call was already Idle.
    if (m_ended)
        return;
    m_ended = true;
    setState(State::Idle);
}

CallList::CallList(QObject* parent) : QObject(parent) {}

CallSession* CallList::add(CallSession* call, bool shown) {
    m_calls.append(call);
    emit callAdded(call);
    if (shown)
        show(call);
    return call;
}

CallSession* CallList::addIncoming(int door, const QString& caller, int engineId, bool shown) {
    auto* call = new CallSession(CallSession::Kind::Incoming, door, caller, this);
    // Set directly, not through setState, so a new ring emits no stateChanged before callAdded.
    call->m_state = CallSession::State::Ringing;
    call->m_engineId = engineId;
    return add(call, shown);
}

CallSession* CallList::addOutgoing(CallSession::Kind kind, int door, int engineId) {
    auto* call = new CallSession(kind, door, QString(), this);
    call->m_engineId = engineId;
    return add(call, true);
}

void CallList::numberPlacedCall(int engineId) {
    // Zero or negative numbers are ignored. The search runs newest first: of two placed calls
    // still unnumbered, the later one takes the number.
    if (engineId <= 0)
        return;
    for (auto it = m_calls.crbegin(); it != m_calls.crend(); ++it)
        if ((*it)->m_engineId == 0 && (*it)->m_kind != CallSession::Kind::Incoming) {
            (*it)->m_engineId = engineId;
            return;
        }
}

CallSession* CallList::callOf(int engineId) {
    if (engineId == 0)
        return m_shown ? m_shown : m_calls.value(0);
    for (CallSession* call : std::as_const(m_calls))
        if (call->m_engineId == engineId)
            return call;
    return nullptr;
}

void CallList::connect(CallSession* call) {
    call->setState(CallSession::State::Connected);
}

void CallList::end(CallSession* call, bool byUs) {
    // A call no longer in the list is ignored, so ending it twice emits callEnded once.
    if (!m_calls.removeOne(call))
        return;
    // The shown call is cleared before callEnded, so its listeners already see the window showing
    // none.
    if (m_shown == call)
        show(nullptr);
    call->end();
    emit callEnded(call, byUs);
    // Deleted later, so the handlers of callEnded may still read the session.
    call->deleteLater();
}

void CallList::endAll(bool byUs) {
    while (!m_calls.isEmpty())
        end(m_calls.first(), byUs);
}

void CallList::show(CallSession* call) {
    if (m_shown == call)
        return;
    m_shown = call;
    emit shownChanged(call);
}

bool CallList::isWaiting(const CallSession* call) const {
    // Only a numbered call can wait: with an engine that numbers none, a newer ring replaced the older one.
    return call && call != m_shown && call->state() == CallSession::State::Ringing && call->m_engineId > 0 &&
           m_calls.contains(call);
}

CallSession* CallList::waiting() const {
    for (CallSession* call : m_calls)
        if (isWaiting(call))
            return call;
    return nullptr;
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

#pragma once
// Everything the engine reports on its standard output is one EngineEvent, and formatEvent() is the one
// place that turns it into the text the main program looks for. The main program matches substrings of
// that text, so nothing that a remote party controls may reach the output unfiltered.
#include <string>
#include <string_view>

namespace engine {

enum class EventKind {
    Ready,               // core started, commands are accepted
    RegistrationOk,      // each successful registration and refresh
    RegistrationRefused, // the server answered with an error (403, 401 after credentials, 404 ...)
    RegistrationTimeout, // no answer, unreachable server, transport error
    Unregistered,        // the binding was removed
    IncomingCall,        // someone is calling us
    CallConnected,       // a call connected (incoming or outgoing)
    CallTerminated,      // the other side or the network ended a call
    CallEnded,           // we ended a call
    AnsweredElsewhere,   // before CallTerminated: the server gave the ringing call to another desk
    RemoteBusy,          // before CallTerminated: the called party refused our call as busy
    Terminating,         // "quit" or end of input: the engine is shutting down
    PortInUse,           // the fixed SIP port is held by another program
    Info,                // any other line for the log; never one of the texts above
};

struct EngineEvent {
    EventKind kind = EventKind::Info;
    std::string server;    // registration events: "sip:HOST:PORT"
    std::string caller;    // IncomingCall, CallConnected: already made safe by callerText()
    std::string detail;    // RegistrationRefused: the reason; Info: the whole line
    int port = 0;          // PortInUse
    bool outgoing = false; // CallConnected: we placed the call
};

// The one line printed for an event, without the line end.
std::string formatEvent(const EngineEvent& event);

// `"Display Name" <sip:USER@HOST>` or `<sip:USER@HOST>`: the caller as the main program parses it (number
// between "sip:" and "@", address up to ">"). Port, parameters and anything the main program does not
// compare are left out. The display name is dropped when it could be mistaken for one of the engine's own
// texts, and characters that would split or end the address are removed from all three parts.
std::string callerText(std::string_view displayName, std::string_view user, std::string_view host);

// True when a text holds one of the substrings the main program reacts to.
bool holdsEngineText(std::string_view text);

} // namespace engine

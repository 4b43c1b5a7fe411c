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
    IncomingCallSource,  // just before IncomingCall: the address the call's signalling came from
    IncomingCall,        // someone is calling us
    CallPlaced,          // a "call" command placed its call
    CallConnected,       // a call connected (incoming or outgoing)
    CallTerminated,      // the other side or the network ended a call
    CallEnded,           // we ended a call
    AnsweredElsewhere,   // before CallTerminated: the server gave the ringing call to another desk
    RemoteBusy,          // before CallTerminated: the called party refused our call as busy
    DtmfSent,            // the last digit of a queued code went out in a call whose streams run
    Terminating,         // "quit" or end of input: the engine is shutting down
    PortInUse,           // the fixed SIP port is held by another program
    VideoFrame,          // a new decoded picture of a call's video is in the frame ring
    VideoStopped,        // a call's video stream ended: no more pictures of it come
    Info,                // any other line for the log; never one of the texts above
};

struct EngineEvent {
    EventKind kind = EventKind::Info;
    std::string server;           // registration events: "sip:HOST:PORT"
    std::string caller;           // IncomingCall, CallConnected: already made safe by callerText()
    std::string detail;           // RegistrationRefused: the reason; Info: the whole line
    std::string source;           // IncomingCallSource: already made safe by sourceText()
    int port = 0;                 // PortInUse
    int digits = 0;               // DtmfSent: how many digits the code had
    bool outgoing = false;        // CallConnected: we placed the call
    unsigned long long frame = 0; // VideoFrame: the number of the newest frame in the ring
    int callId = 0;               // the call a call's event is about (engine_protocol::CallTag); 0 for none
};

// The one line printed for an event, without the line end.
std::string formatEvent(const EngineEvent& event);

// `"Display Name" <sip:USER@HOST>` or `<sip:USER@HOST>`: the caller as the main program parses it (number
// between "sip:" and "@", address up to ">"). Port, parameters and anything the main program does not
// compare are left out. The display name is dropped when it could be mistaken for one of the engine's own
// texts, and characters that would split or end the address are removed from all three parts.
std::string callerText(std::string_view displayName, std::string_view user, std::string_view host);

// The address a call came from as the source line shows it: characters of an IP address or host name only,
// "unknown" when nothing of it is left.
std::string sourceText(std::string_view host);

// The address that the top Via header of a received request (its value as liblinphone hands it out) says
// the request came from: its "received" parameter, which belle-sip sets to the sender's real address where
// that differs from the host the Via names, else that host. Without port and IPv6 brackets; empty when
// there is none.
std::string viaSource(std::string_view via);

// True when a text holds one of the substrings the main program reacts to (engine_protocol::ReservedTexts).
bool holdsEngineText(std::string_view text);

} // namespace engine

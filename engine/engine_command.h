#pragma once
// One line of standard input, parsed. The lines come from the main program; anything else is Unknown.
#include <string>
#include <string_view>

namespace engine {

enum class CommandKind {
    Empty,           // blank line: nothing to do
    Register,        // register IDENTITY PROXY [PASSWORD]; words may be quoted (see parseCommand)
    Unregister,      // unregister
    Quit,            // quit
    WebcamUse,       // webcam use N
    Preview,         // pwindow show|hide
    Call,            // call ADDRESS [--audio-only]
    Answer,          // answer [CALL]
    Terminate,       // terminate [CALL]
    Dtmf,            // a line of DTMF characters
    Ping,            // ping: the program asks for a sign of life
    RegisterRefused, // a register line whose words cannot be read
    Unknown,
};

struct Command {
    CommandKind kind = CommandKind::Unknown;
    std::string identity;   // Register: "sip:ACCOUNT@HOST:PORT"
    std::string proxy;      // Register: "HOST:PORT"
    std::string password;   // Register: may be empty
    std::string address;    // Call: "NUMBER@HOST"
    bool audioOnly = false; // Call
    int index = 0;          // WebcamUse
    int callId = 0;     // Answer, Terminate: the call they act on (engine_protocol::CallTag); 0: the engine's choice
    bool show = false;  // Preview
    std::string digits; // Dtmf: upper-case
};

// Parses one line; a trailing CR (CR LF line ends) and surrounding blanks are ignored. A word that starts
// with a double quote runs to the closing quote, blanks included, and a backslash in it takes the next
// character as it is: how the program sends a password or an account name with blanks or quotes.
Command parseCommand(std::string_view line);

} // namespace engine

#pragma once
// What of the SIP traffic that arrives may reach liblinphone. Its parser (belle-sip) takes time that grows
// with the square of a message's length (a 60 kB datagram held the engine 3 s; an INVITE is read from
// the same loop that answers the program), and liblinphone 5.1 crashes on an INVITE whose From or To
// display name its address parser gives up on (about 1 kB and more). So oversized messages are refused
// before the parser, and over-long display names are cut, never dropped: the call still rings.
// Pure functions and state, no sockets: socket_guard.cpp applies them to what the sockets deliver.
#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// The largest SIP message that reaches liblinphone. A door phone's INVITE with audio and video is about
// 1.3 kB, one with ICE candidates and SRTP keys stays below 4 kB.
inline constexpr std::size_t kMaxSipMessage = 8192;
// Display names longer than this (bytes) are cut to it; the program shows at most 64 of them.
inline constexpr std::size_t kMaxDisplayName = 256;

// Whether a datagram of `fullSize` bytes (its whole size, as the socket reports it) is refused.
bool datagramRefused(std::size_t fullSize);

struct DatagramScreen {
    bool refused = false;        // longer than kMaxSipMessage: none of it may reach liblinphone
    std::size_t length = 0;      // the length after display names were cut (0 when refused)
    std::size_t longestName = 0; // the longest display name that was cut, 0 when none was
};

// Screens one received datagram in place: `length` bytes of it are in `data`, of `fullSize` bytes in all
// (more when the reader's buffer was smaller). Display names in the address headers (From, To, Contact
// and the like, compact forms included) longer than kMaxDisplayName are cut to it at a character
// boundary; nothing else changes.
DatagramScreen screenDatagram(char* data, std::size_t length, std::size_t fullSize);

// The messages of one TCP connection as they arrive: the header section up to its empty line and the body
// that its Content-Length announces. A message longer than kMaxSipMessage refuses the connection.
class StreamScreen {
public:
    // False once the bytes so far hold a message longer than kMaxSipMessage; it stays false.
    bool feed(std::string_view bytes);
    bool refused() const { return refused_; }

private:
    enum class Part { Between, Headers, Body };
    Part part_ = Part::Between;
    std::string headers_;
    std::size_t bodyLeft_ = 0;
    bool refused_ = false;
};

} // namespace engine

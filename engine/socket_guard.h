#pragma once
// The engine's guard between its SIP sockets and liblinphone. liblinphone offers no hook before its SIP
// parser (no message size setting, no transport filter), so bin/linphonec itself defines recvfrom() and
// recv(): belle-sip's calls reach these first, and on the engine's SIP ports they apply message_screen.h
// before anything is parsed. Every other socket (RTP, the program's own) passes unchanged. Part of the
// bin/linphonec program only, never of a library: linked into another program it would screen that
// program's sockets too.
#include <string>
#include <vector>

namespace engine {

// The local ports of the engine's SIP listening points; 0 for none. Called after the core has started
// and whenever the ports may have changed.
void guardSipPorts(int udpPort, int tcpPort);

// The lines for the log about what the guard refused or cut since the last call: the first refusal and the
// first cut each in a line of their own, later ones counted in one line at most every `summaryEverySeconds`.
// Called from the engine's loop.
std::vector<std::string> guardReports(int summaryEverySeconds = 60);

} // namespace engine

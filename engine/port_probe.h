#pragma once

namespace engine {

// True when another program holds the UDP port. liblinphone binds its SIP socket with SO_REUSEADDR and so
// would share a port that is in use without a word; a plain bind without that option fails instead.
bool udpPortTaken(int port, bool ipv6);

} // namespace engine

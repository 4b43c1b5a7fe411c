/*
 * Tests whether a UDP port is held by binding throw-away wildcard sockets without SO_REUSEADDR.
 * udpPortTaken checks IPv4, and IPv6 when asked, through bindFails, which closes each socket right
 * away.
 */
#include "engine/port_probe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace engine {

namespace {

// Result of binding a throw-away socket: true only for EADDRINUSE, so a missing protocol is not "taken".
bool bindFails(int family, int port) {
    // A socket that cannot be created counts as the port being free.
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int result = 0;
    if (family == AF_INET6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // errno is read before close can change it. Other bind errors, such as EACCES, count as free.
    const bool inUse = result != 0 && errno == EADDRINUSE;
    ::close(fd);
    return inUse;
}

} // namespace

bool udpPortTaken(int port, bool ipv6) {
    // Ports outside 1 to 65535 are never reported as taken.
    if (port <= 0 || port > 65535)
        return false;
    // IPv6 is probed only when asked for, and only if the IPv4 port was free.
    return bindFails(AF_INET, port) || (ipv6 && bindFails(AF_INET6, port));
}

} // namespace engine

#include "engine/socket_guard.h"

#include "engine/message_screen.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using RecvFrom = ssize_t (*)(int, void*, std::size_t, int, sockaddr*, socklen_t*);
using Recv = ssize_t (*)(int, void*, std::size_t, int);

std::atomic<int> udpSipPort{0};
std::atomic<int> tcpSipPort{0};
// The descriptor whose last peek saw the empty stand-in for dropped datagrams (see screenedDatagram).
std::atomic<int> standInPeeked{-1};

RecvFrom realRecvfrom() {
    static const auto function = reinterpret_cast<RecvFrom>(::dlsym(RTLD_NEXT, "recvfrom"));
    return function;
}

Recv realRecv() {
    static const auto function = reinterpret_cast<Recv>(::dlsym(RTLD_NEXT, "recv"));
    return function;
}

// What the guard did, for guardReports(); written from whichever thread reads a SIP socket.
struct Tally {
    std::mutex lock;
    // What was refused or cut, and the line about the first of each kind until it is reported.
    struct Kind {
        unsigned long count = 0;
        unsigned long reported = 0;
        std::string first;
    };
    Kind datagrams; // datagrams dropped as too long
    Kind streams;   // TCP connections closed for a message too long
    Kind names;     // datagrams with a display name cut
    std::chrono::steady_clock::time_point lastSummary{};
    std::map<int, std::pair<sockaddr_storage, engine::StreamScreen>> connections; // by descriptor
};

Tally& tally() {
    static Tally instance;
    return instance;
}

std::string hostOf(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

// `line` is the log line when it is the first of its kind.
void note(Tally::Kind Tally::*kind, std::string line) {
    Tally& t = tally();
    std::lock_guard guard(t.lock);
    if ((t.*kind).count++ == 0)
        (t.*kind).first = std::move(line);
}

// Whether `fd` is a socket of the given type bound to `port`.
bool boundTo(int fd, int port, int type) {
    if (port <= 0)
        return false;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    int localPort = 0;
    if (local.ss_family == AF_INET)
        localPort = ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
    else if (local.ss_family == AF_INET6)
        localPort = ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
    else
        return false;
    int actual = 0;
    socklen_t size = sizeof actual;
    return localPort == port && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &actual, &size) == 0 && actual == type;
}

// A read on the SIP datagram socket. Waiting datagrams that are too long are taken off the socket unread
// (a 1-byte read drops the rest of a datagram). belle-sip first peeks at the next datagram for its sender,
// then reads it on that sender's channel: when nothing is left after a drop, the peek sees an empty datagram
// from the dropped one's sender and the read after it "would block", which belle-sip takes in its stride (an
// error of the peek would make it reopen the socket). That read must not take a datagram that arrived in
// between: it would land on the dropped sender's channel.
ssize_t screenedDatagram(int fd, void* buffer, std::size_t size, int flags, sockaddr* from, socklen_t* fromLength) {
    if (!(flags & MSG_PEEK) && standInPeeked.exchange(-1) == fd) {
        errno = EAGAIN;
        return -1;
    }
    bool dropped = false;
    sockaddr_storage droppedFrom{};
    socklen_t droppedLength = 0;
    for (;;) {
        const ssize_t waiting = realRecvfrom()(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT, nullptr, nullptr);
        if (waiting < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                break; // the real call reports it
            if (flags & MSG_PEEK) {
                if (!dropped)
                    break;
                if (from && fromLength) {
                    const socklen_t copied = std::min(*fromLength, droppedLength);
                    std::memcpy(from, &droppedFrom, copied);
                    *fromLength = droppedLength;
                }
                standInPeeked = fd;
                return 0;
            }
            errno = EAGAIN;
            return -1;
        }
        if (!engine::datagramRefused(static_cast<std::size_t>(waiting)))
            break;
        char byte;
        droppedLength = sizeof droppedFrom;
        realRecvfrom()(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&droppedFrom), &droppedLength);
        note(&Tally::datagrams, "WARNING: SIP datagram of " + std::to_string(waiting) + " bytes from " +
                                    hostOf(droppedFrom) + " dropped unread: longer than " +
                                    std::to_string(engine::kMaxSipMessage) + " bytes (later ones are counted)");
        dropped = true;
    }
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t count = realRecvfrom()(fd, buffer, size, flags, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (from && fromLength) {
        std::memcpy(from, &sender, std::min(*fromLength, senderLength));
        *fromLength = senderLength;
    }
    if (count <= 0 || (flags & MSG_PEEK) || !buffer)
        return count;
    const engine::DatagramScreen screen = engine::screenDatagram(
        static_cast<char*>(buffer), static_cast<std::size_t>(count), static_cast<std::size_t>(count));
    if (screen.longestName > 0)
        note(&Tally::names, "WARNING: a display name of " + std::to_string(screen.longestName) + " bytes from " +
                                hostOf(sender) + " cut to " + std::to_string(engine::kMaxDisplayName) +
                                " bytes (later ones are counted)");
    return static_cast<ssize_t>(screen.length);
}

// A read on a TCP connection accepted on the SIP port: a message longer than the limit ends the
// connection, which belle-sip sees as closed by the other side.
ssize_t screenedStream(int fd, void* buffer, std::size_t size, int flags) {
    const ssize_t count = realRecv()(fd, buffer, size, flags);
    if (flags & MSG_PEEK)
        return count;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    Tally& t = tally();
    std::unique_lock guard(t.lock);
    if (count <= 0) {
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            t.connections.erase(fd);
        return count;
    }
    auto& entry = t.connections[fd];
    if (std::memcmp(&entry.first, &peer, sizeof peer) != 0) // a new connection on a reused descriptor
        entry = {peer, engine::StreamScreen()};
    if (entry.second.feed(std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(count))))
        return count;
    t.connections.erase(fd);
    guard.unlock();
    note(&Tally::streams, "WARNING: SIP message over TCP from " + hostOf(peer) + " longer than " +
                              std::to_string(engine::kMaxSipMessage) +
                              " bytes: connection closed (later ones are counted)");
    ::shutdown(fd, SHUT_RDWR);
    return 0;
}

} // namespace

namespace engine {

void guardSipPorts(int udpPort, int tcpPort) {
    udpSipPort = udpPort;
    tcpSipPort = tcpPort;
}

std::vector<std::string> guardReports(int summaryEverySeconds) {
    Tally& t = tally();
    std::lock_guard guard(t.lock);
    std::vector<std::string> lines;
    const auto now = std::chrono::steady_clock::now();
    bool later = false; // counted and not yet reported
    for (Tally::Kind* kind : {&t.datagrams, &t.streams, &t.names}) {
        if (!kind->first.empty()) {
            lines.push_back(std::move(kind->first));
            kind->first.clear();
            kind->reported = 1;
            t.lastSummary = now; // the count follows a while later, not at once
        }
        later = later || kind->count > kind->reported;
    }
    if (later && now - t.lastSummary >= std::chrono::seconds(summaryEverySeconds)) {
        lines.push_back(
            "WARNING: so far SIP datagrams dropped unread as too long: " + std::to_string(t.datagrams.count) +
            "; TCP connections closed for a message too long: " + std::to_string(t.streams.count) +
            "; display names cut: " + std::to_string(t.names.count));
        for (Tally::Kind* kind : {&t.datagrams, &t.streams, &t.names})
            kind->reported = kind->count;
        t.lastSummary = now;
    }
    return lines;
}

} // namespace engine

// The interposed socket reads (see socket_guard.h). Exported from the program, so that the libraries'
// calls bind to them.
extern "C" ssize_t recvfrom(int fd, void* buffer, std::size_t size, int flags, sockaddr* from, socklen_t* fromLength) {
    if (boundTo(fd, udpSipPort.load(std::memory_order_relaxed), SOCK_DGRAM))
        return screenedDatagram(fd, buffer, size, flags, from, fromLength);
    return realRecvfrom()(fd, buffer, size, flags, from, fromLength);
}

extern "C" ssize_t recv(int fd, void* buffer, std::size_t size, int flags) {
    if (boundTo(fd, tcpSipPort.load(std::memory_order_relaxed), SOCK_STREAM))
        return screenedStream(fd, buffer, size, flags);
    return realRecv()(fd, buffer, size, flags);
}

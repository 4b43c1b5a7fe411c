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
    unsigned long refused = 0; // messages (datagrams or TCP messages) refused as too long
    unsigned long cut = 0;     // messages with a display name cut
    unsigned long refusedReported = 0;
    unsigned long cutReported = 0;
    std::string firstRefused; // the line about the first refusal, until it is reported
    std::string firstCut;
    std::chrono::steady_clock::time_point lastSummary{};
    std::map<int, std::pair<sockaddr_storage, engine::StreamScreen>> streams; // by descriptor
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

// `line` is the log line when it is the first refusal.
void noteRefused(std::string line) {
    Tally& t = tally();
    std::lock_guard guard(t.lock);
    if (t.refused++ == 0)
        t.firstRefused = std::move(line);
}

void noteCut(std::size_t nameSize, const sockaddr_storage& from) {
    Tally& t = tally();
    std::lock_guard guard(t.lock);
    if (t.cut++ == 0)
        t.firstCut = "WARNING: a display name of " + std::to_string(nameSize) + " bytes from " + hostOf(from) +
                     " cut to " + std::to_string(engine::kMaxDisplayName) + " bytes (later ones are counted)";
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
// from the dropped one's sender and the read "would block", which belle-sip takes in its stride (an error
// of the peek would make it reopen the socket).
ssize_t screenedDatagram(int fd, void* buffer, std::size_t size, int flags, sockaddr* from, socklen_t* fromLength) {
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
        noteRefused("WARNING: SIP datagram of " + std::to_string(waiting) + " bytes from " + hostOf(droppedFrom) +
                    " dropped unread: longer than " + std::to_string(engine::kMaxSipMessage) +
                    " bytes (later ones are counted)");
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
    const engine::DatagramScreen screen =
        engine::screenDatagram(static_cast<char*>(buffer), static_cast<std::size_t>(count), static_cast<std::size_t>(count));
    if (screen.longestName > 0)
        noteCut(screen.longestName, sender);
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
            t.streams.erase(fd);
        return count;
    }
    auto& entry = t.streams[fd];
    if (std::memcmp(&entry.first, &peer, sizeof peer) != 0) // a new connection on a reused descriptor
        entry = {peer, engine::StreamScreen()};
    if (entry.second.feed(std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(count))))
        return count;
    t.streams.erase(fd);
    guard.unlock();
    noteRefused("WARNING: SIP message over TCP from " + hostOf(peer) + " longer than " +
                std::to_string(engine::kMaxSipMessage) + " bytes: connection closed (later ones are counted)");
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
    if (!t.firstRefused.empty() || !t.firstCut.empty())
        t.lastSummary = now; // the count follows a while later, not at once
    if (!t.firstRefused.empty()) {
        lines.push_back(std::move(t.firstRefused));
        t.firstRefused.clear();
        t.refusedReported = 1;
    }
    if (!t.firstCut.empty()) {
        lines.push_back(std::move(t.firstCut));
        t.firstCut.clear();
        t.cutReported = 1;
    }
    if ((t.refused > t.refusedReported || t.cut > t.cutReported) &&
        now - t.lastSummary >= std::chrono::seconds(summaryEverySeconds)) {
        lines.push_back("WARNING: SIP messages dropped unread as too long so far: " + std::to_string(t.refused) +
                        "; display names cut: " + std::to_string(t.cut));
        t.refusedReported = t.refused;
        t.cutReported = t.cut;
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

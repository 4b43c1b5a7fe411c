// Refuses every connection and datagram to an address beyond this machine, for tests that run where no
// private network namespace can be made (a chroot, a locked-down machine). run-in-private-network loads it
// with LD_PRELOAD into the test and everything the test starts; a refused call fails as the namespace would
// make it fail, with "network unreachable", and no packet leaves. Loopback and the machine's own addresses
// (which the kernel delivers through loopback, and which SIP peers put in their headers) stay allowed.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <ifaddrs.h>
#include <pthread.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

enum { MaxOwn = 64 };
static struct in_addr OwnIPv4[MaxOwn];
static struct in6_addr OwnIPv6[MaxOwn];
static int OwnIPv4Count, OwnIPv6Count;
static pthread_once_t OwnOnce = PTHREAD_ONCE_INIT;

static void FindOwnAddresses(void) {
    struct ifaddrs* all = NULL;
    if (getifaddrs(&all) != 0)
        return;
    for (const struct ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr)
            continue;
        if (a->ifa_addr->sa_family == AF_INET && OwnIPv4Count < MaxOwn)
            OwnIPv4[OwnIPv4Count++] = ((const struct sockaddr_in*)a->ifa_addr)->sin_addr;
        else if (a->ifa_addr->sa_family == AF_INET6 && OwnIPv6Count < MaxOwn)
            OwnIPv6[OwnIPv6Count++] = ((const struct sockaddr_in6*)a->ifa_addr)->sin6_addr;
    }
    freeifaddrs(all);
}

static int LocalIPv4(uint32_t address) {
    const uint32_t host = ntohl(address);
    if ((host >> 24) == 127 || host == INADDR_ANY)
        return 1;
    pthread_once(&OwnOnce, FindOwnAddresses);
    for (int i = 0; i < OwnIPv4Count; ++i)
        if (OwnIPv4[i].s_addr == address)
            return 1;
    return 0;
}

static int OwnIPv6Address(const struct in6_addr* address) {
    pthread_once(&OwnOnce, FindOwnAddresses);
    for (int i = 0; i < OwnIPv6Count; ++i)
        if (memcmp(&OwnIPv6[i], address, sizeof *address) == 0)
            return 1;
    return 0;
}

// Addresses that stay on this machine: loopback, "any" (which Linux takes as this machine) and every
// family that is not IP (Unix sockets, netlink).
static int StaysHere(const struct sockaddr* address, socklen_t length) {
    if (!address)
        return 1;
    if (address->sa_family == AF_INET && length >= (socklen_t)sizeof(struct sockaddr_in))
        return LocalIPv4(((const struct sockaddr_in*)address)->sin_addr.s_addr);
    if (address->sa_family == AF_INET6 && length >= (socklen_t)sizeof(struct sockaddr_in6)) {
        const struct in6_addr* in6 = &((const struct sockaddr_in6*)address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(in6) || IN6_IS_ADDR_UNSPECIFIED(in6))
            return 1;
        if (IN6_IS_ADDR_V4MAPPED(in6))
            return LocalIPv4(((const uint32_t*)in6->s6_addr)[3]);
        return OwnIPv6Address(in6);
    }
    return address->sa_family != AF_INET && address->sa_family != AF_INET6;
}

static void* Next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

// A datagram socket may be connected to any address: that sends nothing, and programs do it to learn their
// own address (liblinphone asks the route to a public address so). Such a socket is remembered, and a send
// on it without an address of its own is refused while its peer is still beyond the machine.
enum { MaxTracked = 65536 };
static unsigned char Far[MaxTracked / 8];

static void Mark(int socket, int far) {
    if (socket < 0 || socket >= MaxTracked)
        return;
    if (far)
        __atomic_fetch_or(&Far[socket / 8], (unsigned char)(1u << (socket % 8)), __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&Far[socket / 8], (unsigned char)~(1u << (socket % 8)), __ATOMIC_RELAXED);
}

// True when a send without an address on `socket` would leave the machine. The mark is checked against the
// socket's present peer, since the number may have been closed and reused meanwhile.
static int SendsFar(int socket) {
    if (socket < 0 || socket >= MaxTracked ||
        !(__atomic_load_n(&Far[socket / 8], __ATOMIC_RELAXED) & (1u << (socket % 8))))
        return 0;
    struct sockaddr_storage peer;
    socklen_t length = sizeof peer;
    if (getpeername(socket, (struct sockaddr*)&peer, &length) != 0 || StaysHere((struct sockaddr*)&peer, length)) {
        Mark(socket, 0);
        return 0;
    }
    return 1;
}

static int Refused(void) {
    errno = ENETUNREACH;
    return -1;
}

int connect(int socket, const struct sockaddr* address, socklen_t length) {
    static int (*real)(int, const struct sockaddr*, socklen_t);
    if (!real)
        real = (int (*)(int, const struct sockaddr*, socklen_t))Next("connect");
    int type = 0;
    socklen_t size = sizeof type;
    const int datagram = getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_DGRAM;
    const int far = !StaysHere(address, length);
    if (far && !datagram)
        return Refused();
    const int result = real(socket, address, length);
    Mark(socket, far && result == 0);
    return result;
}

ssize_t sendto(int socket, const void* data, size_t size, int flags, const struct sockaddr* address,
               socklen_t length) {
    static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
    if (address ? !StaysHere(address, length) : SendsFar(socket))
        return Refused();
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))Next("sendto");
    return real(socket, data, size, flags, address, length);
}

ssize_t send(int socket, const void* data, size_t size, int flags) {
    return sendto(socket, data, size, flags, NULL, 0);
}

ssize_t sendmsg(int socket, const struct msghdr* message, int flags) {
    static ssize_t (*real)(int, const struct msghdr*, int);
    if (message && (message->msg_name ? !StaysHere((const struct sockaddr*)message->msg_name, message->msg_namelen)
                                       : SendsFar(socket)))
        return Refused();
    if (!real)
        real = (ssize_t(*)(int, const struct msghdr*, int))Next("sendmsg");
    return real(socket, message, flags);
}

int sendmmsg(int socket, struct mmsghdr* messages, unsigned int count, int flags) {
    static int (*real)(int, struct mmsghdr*, unsigned int, int);
    for (unsigned int i = 0; messages && i < count; ++i) {
        const struct msghdr* message = &messages[i].msg_hdr;
        if (message->msg_name ? !StaysHere((const struct sockaddr*)message->msg_name, message->msg_namelen)
                              : SendsFar(socket))
            return Refused();
    }
    if (!real)
        real = (int (*)(int, struct mmsghdr*, unsigned int, int))Next("sendmmsg");
    return real(socket, messages, count, flags);
}

ssize_t write(int socket, const void* data, size_t size) {
    static ssize_t (*real)(int, const void*, size_t);
    if (SendsFar(socket))
        return Refused();
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))Next("write");
    return real(socket, data, size);
}

ssize_t writev(int socket, const struct iovec* parts, int count) {
    static ssize_t (*real)(int, const struct iovec*, int);
    if (SendsFar(socket))
        return Refused();
    if (!real)
        real = (ssize_t(*)(int, const struct iovec*, int))Next("writev");
    return real(socket, parts, count);
}

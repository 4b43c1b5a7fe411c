// The engine's screen of received SIP traffic (engine/message_screen.h): which datagrams may reach
// liblinphone's parser and which display names are cut. The input is one datagram as it arrives.
// Properties: a datagram is refused exactly when it is longer than the limit; a datagram that is let through
// never grows, its body stays as it was, and it is unchanged when no name was cut; no display name in an
// address header stays longer than the limit, so screening again changes nothing; a TCP connection's
// verdict does not depend on how its bytes are split into reads.
#include "engine/message_screen.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string once = input;
    const engine::DatagramScreen first = engine::screenDatagram(once.data(), once.size(), once.size());
    Require(first.refused == (size > engine::kMaxSipMessage), "a datagram is refused exactly when it is too long");
    // The whole size decides, also when the reader took less of it.
    Require(engine::screenDatagram(once.data(), 0, engine::kMaxSipMessage + 1).refused,
            "a datagram longer than the limit is refused whatever was read of it");
    if (!first.refused) {
        Require(first.length <= size, "screening never makes a datagram longer");
        once.resize(first.length);
        if (first.longestName == 0)
            Require(once == input, "a datagram without a long display name passes unchanged");
        const std::size_t crlf = input.find("\r\n\r\n");
        const std::size_t lf = input.find("\n\n");
        const std::size_t bodyStart =
            std::min(crlf == std::string::npos ? size : crlf + 4, lf == std::string::npos ? size : lf + 2);
        Require(once.size() >= size - bodyStart &&
                    once.compare(once.size() - (size - bodyStart), std::string::npos, input, bodyStart) == 0,
                "the body after the header section stays as it was");
        std::string twice = once;
        const engine::DatagramScreen second = engine::screenDatagram(twice.data(), twice.size(), twice.size());
        Require(second.longestName == 0 && twice.substr(0, second.length) == once,
                "no display name stays longer than the limit: screening again changes nothing");
    }

    engine::StreamScreen whole;
    whole.feed(input);
    engine::StreamScreen split;
    const std::size_t at = size > 0 ? data[0] % (size + 1) : 0;
    split.feed(std::string_view(input).substr(0, at));
    split.feed(std::string_view(input).substr(at));
    Require(whole.refused() == split.refused(), "a connection's verdict does not depend on how its bytes arrive");
    return 0;
}

#pragma once
// The keys of linphonerc that the engine applies itself, read before liblinphone gets the file: liblinphone
// rewrites some of them on load (it drops use_ipv6=0, ignores codec sections without "mime", reads
// sip_tcp_port=-1 as "random port" where the file means "off").
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Value of section/key, or nothing when the key is not in the file.
using ConfigLookup = std::function<std::optional<std::string>(const std::string& section, const std::string& key)>;

struct CodecSwitch {
    std::string mime;
    int rate = 0;
    int channels = -1; // -1: any
    bool enabled = false;
    std::string recvFmtp; // empty: keep liblinphone's
};

struct EngineSettings {
    int sipPort = 5060; // -1: random, 0: no UDP
    int tcpPort = 0;    // 0: off
    int tlsPort = 0;    // 0: off
    bool ipv6 = false;
    std::string authUserId; // authentication user name when it differs from the account; else empty
    bool useNatAddress = false;
    bool useStun = false;
    bool useIce = false;
    std::string natAddress;
    std::string stunServer;
    // One entry per numbered codec section, in section order. Empty when the file has none.
    std::vector<CodecSwitch> audioCodecs;
    std::vector<CodecSwitch> videoCodecs;
};

EngineSettings readSettings(const ConfigLookup& lookup);

// The engine's numbering of codec sections that carry no "mime" key: section N stands for entry N.
// It is liblinphone's own default order, so a file that liblinphone wrote itself numbers the same way.
const std::vector<CodecSwitch>& defaultAudioOrder();
const std::vector<CodecSwitch>& defaultVideoOrder();

} // namespace engine

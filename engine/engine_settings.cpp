/*
 * Reads the engine's own settings from the configuration through a lookup callback, parsing
 * numbers strictly and using fixed defaults for missing or unreadable values. readSettings() takes
 * the ports, the authentication id and the NAT switches, then readCodecs() walks the numbered
 * codec sections. A section without a "mime" key is filled by position from defaultAudioOrder() or
 * defaultVideoOrder().
 */
#include "engine/engine_settings.h"

#include <cstdlib>

namespace engine {

namespace {

std::optional<int> toInt(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    char* end = nullptr;
    // The whole text must be a decimal number: "12x" or "" gives nothing, so intOr() falls back to
    // its default.
    const long value = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0')
        return std::nullopt;
    return static_cast<int>(value);
}

int intOr(const ConfigLookup& lookup, const char* section, const char* key, int fallback) {
    return toInt(lookup(section, key)).value_or(fallback);
}

std::string stringOr(const ConfigLookup& lookup, const char* section, const char* key) {
    return lookup(section, key).value_or(std::string());
}

CodecSwitch codec(const char* mime, int rate, int channels) {
    CodecSwitch c;
    c.mime = mime;
    c.rate = rate;
    c.channels = channels;
    return c;
}

// Sections "<prefix>0", "<prefix>1", ... up to the first that is missing altogether.
std::vector<CodecSwitch> readCodecs(const ConfigLookup& lookup, const std::string& prefix,
                                    const std::vector<CodecSwitch>& defaults) {
    std::vector<CodecSwitch> out;
    for (std::size_t n = 0;; ++n) {
        const std::string section = prefix + std::to_string(n);
        const std::optional<std::string> mime = lookup(section, "mime");
        const std::optional<int> enabled = toInt(lookup(section, "enabled"));
        // The walk ends at the first section that has no mime and no numeric enabled; a later
        // section is never read past that gap.
        if (!mime && !enabled)
            break;
        CodecSwitch c;
        if (mime && !mime->empty()) {
            c.mime = *mime;
            c.rate = intOr(lookup, section.c_str(), "rate", 8000);
            c.channels = intOr(lookup, section.c_str(), "channels", -1);
        } else if (n < defaults.size()) {
            // Example: audio_codec_3 without a mime key becomes PCMU, 8000 Hz, mono, entry 3 of
            // defaultAudioOrder().
            c = defaults[n];
        } else {
            // Only this section is skipped: n still advances, so later sections are read.
            continue; // a section the engine cannot place: leave the codec list alone for it
        }
        // A missing or non-numeric enabled means off, and it replaces the flag of a default entry.
        c.enabled = enabled.value_or(0) != 0;
        c.recvFmtp = stringOr(lookup, section.c_str(), "recv_fmtp");
        out.push_back(c);
    }
    return out;
}

} // namespace

const std::vector<CodecSwitch>& defaultAudioOrder() {
    // Built once, on the first call, and returned by reference.
    static const std::vector<CodecSwitch> order = {
        codec("opus", 48000, 2),        codec("speex", 16000, 1),       codec("speex", 8000, 1),
        codec("PCMU", 8000, 1),         codec("PCMA", 8000, 1),         codec("GSM", 8000, 1),
        codec("G722", 8000, 1),         codec("G729", 8000, 1),         codec("speex", 32000, 1),
        codec("G726-16", 8000, 1),      codec("G726-24", 8000, 1),      codec("G726-32", 8000, 1),
        codec("G726-40", 8000, 1),      codec("AAL2-G726-16", 8000, 1), codec("AAL2-G726-24", 8000, 1),
        codec("AAL2-G726-32", 8000, 1), codec("AAL2-G726-40", 8000, 1), codec("L16", 44100, 2),
        codec("L16", 44100, 1),
    };
    return order;
}

const std::vector<CodecSwitch>& defaultVideoOrder() {
    static const std::vector<CodecSwitch> order = {codec("VP8", 90000, -1), codec("H264", 90000, -1)};
    return order;
}

EngineSettings readSettings(const ConfigLookup& lookup) {
    EngineSettings s;
    s.sipPort = intOr(lookup, "sip", "sip_port", 5060);
    // Any value below -1 is treated as -1, a random port.
    if (s.sipPort < -1)
        s.sipPort = -1;
    // The file writes -1 for "no TCP, no TLS"; only a real port number turns them on.
    s.tcpPort = std::max(0, intOr(lookup, "sip", "sip_tcp_port", 0));
    s.tlsPort = std::max(0, intOr(lookup, "sip", "sip_tls_port", 0));
    s.ipv6 = intOr(lookup, "sip", "use_ipv6", 0) != 0;

    const std::string userName = stringOr(lookup, "auth_info_0", "username");
    const std::string userId = stringOr(lookup, "auth_info_0", "userid");
    // An empty userid, or one equal to the user name, leaves authUserId empty.
    if (!userId.empty() && userId != userName)
        s.authUserId = userId;

    s.useNatAddress = intOr(lookup, "net", "use_nat", 0) != 0;
    s.useStun = intOr(lookup, "net", "use_stun", 0) != 0;
    s.useIce = intOr(lookup, "net", "use_ice", 0) != 0;
    s.natAddress = stringOr(lookup, "net", "nat_address");
    s.stunServer = stringOr(lookup, "net", "stun_server");

    s.audioCodecs = readCodecs(lookup, "audio_codec_", defaultAudioOrder());
    s.videoCodecs = readCodecs(lookup, "video_codec_", defaultVideoOrder());
    return s;
}

} // namespace engine

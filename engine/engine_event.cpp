#include "engine/engine_event.h"

#include <array>

namespace engine {

namespace {

// Substrings the main program tests engine output for (case-sensitive, as it tests them).
// Keep in step with EvaluateLinphoneLine (sip/linphone_response.cpp): a text missing here can be faked.
constexpr std::array<std::string_view, 19> kEngineTexts = {
    "Ready",       "Registration",    "Unregistration",  "successful",      "failed",
    "done",        "contacting you",  "Call answered",   "Connected.",      "Call terminated",
    "Call ended",  "Terminating...",  "Could not start", "linphonec>",      "completed elsewhere",
    "Remote busy", "Command refused", "Unknown command", "No sound device",
};

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// Keeps the bytes for which keep() holds; control characters never survive.
template <typename Keep> std::string filtered(std::string_view text, Keep keep) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isControl(c) && keep(c))
            out += ch;
    }
    return out;
}

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::string collapsedBlanks(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += ch;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string safeDisplayName(std::string_view name) {
    std::string out = filtered(
        name, [](unsigned char c) { return c != '"' && c != '<' && c != '>' && c != '@' && c != ':' && c != '\\'; });
    out = cut(collapsedBlanks(out), 64);
    return holdsEngineText(out) ? std::string() : out;
}

std::string safeAddressPart(std::string_view part, bool host) {
    std::string out = filtered(part, [host](unsigned char c) {
        if (host)
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
                   c == '[' || c == ']' || c == ':';
        return c != ' ' && c != '"' && c != '<' && c != '>' && c != '@' && c != ':' && c != '\\';
    });
    out = cut(out, 128);
    return out.empty() || holdsEngineText(out) ? std::string("unknown") : out;
}

std::string withoutControls(std::string_view text) {
    return filtered(text, [](unsigned char) { return true; });
}

} // namespace

bool holdsEngineText(std::string_view text) {
    for (std::string_view marker : kEngineTexts)
        if (text.find(marker) != std::string_view::npos)
            return true;
    return false;
}

std::string callerText(std::string_view displayName, std::string_view user, std::string_view host) {
    const std::string name = safeDisplayName(displayName);
    const std::string address = "<sip:" + safeAddressPart(user, false) + "@" + safeAddressPart(host, true) + ">";
    return name.empty() ? address : "\"" + name + "\" " + address;
}

std::string formatEvent(const EngineEvent& event) {
    const std::string server = withoutControls(event.server);
    switch (event.kind) {
    case EventKind::Ready:
        return "Ready";
    case EventKind::RegistrationOk:
        return "Registration on " + server + " successful.";
    case EventKind::RegistrationRefused: {
        const std::string reason = withoutControls(event.detail);
        return "Registration on " + server + " failed: Forbidden" +
               (reason.empty() || reason == "Forbidden" ? std::string() : " (" + reason + ")");
    }
    case EventKind::RegistrationTimeout:
        return "Registration on " + server + " failed: timeout";
    case EventKind::Unregistered:
        return "Unregistration on " + server + " done.";
    case EventKind::IncomingCall:
        return event.caller + " is contacting you";
    case EventKind::CallConnected:
        // One line per connection, so that a reader that evaluates whole lines sees it once.
        return event.outgoing ? "Call answered by " + event.caller + ". Connected." : std::string("Connected.");
    case EventKind::CallTerminated:
        return "Call terminated.";
    case EventKind::CallEnded:
        return "Call ended";
    case EventKind::AnsweredElsewhere:
        return "Call completed elsewhere.";
    case EventKind::RemoteBusy:
        return "Remote busy.";
    case EventKind::Terminating:
        return "Terminating...";
    case EventKind::PortInUse:
        return "Could not start UDP transport on port " + std::to_string(event.port);
    case EventKind::Info:
        break;
    }
    return withoutControls(event.detail);
}

} // namespace engine

/*
 * Turns engine events into the single output lines the main program matches, and cleans names and
 * addresses that come from a remote party before they can reach those lines. Such text goes
 * through filtered(), which drops control and direction-changing characters plus a per-use set of
 * bytes, pass after pass, until a pass removes nothing. cut() and collapsedBlanks() then bound and
 * tidy the result, and holdsEngineText() rejects anything that contains a reserved marker.
 * callerText() and sourceText() build the caller and source fields, which formatEvent() later
 * prints as they are. formatUntagged() filters only the server and detail fields itself, and
 * formatEvent() appends the call tag.
 */
#include "engine/engine_event.h"

#include "sip/engine_protocol.h"

#include <cctype>

namespace engine {

namespace {

// Bytes 0x00 to 0x1F and DEL count as control; bytes from 0x80 up pass, so multi-byte UTF-8 is not
// touched here.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The length of the UTF-8 sequence at `at` when it is a character that changes the direction of the text
// around it (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069, U+061C), else 0: the program would show a
// caller's name or address reordered by it.
std::size_t bidiControlAt(std::string_view text, std::size_t at) {
    // byte() reads past the end as 0, which none of the tests below accept, so a sequence cut
    // short at the end of the text yields 0 instead of reading out of range.
    const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    if (byte(at) == 0xD8 && byte(at + 1) == 0x9C)
        return 2;
    // Apart from the two-byte case above, every sequence this function matches starts with 0xE2;
    // any other lead byte gives 0 at once.
    if (byte(at) != 0xE2)
        return 0;
    const unsigned char second = byte(at + 1), third = byte(at + 2);
    const bool marks = second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE));
    const bool isolates = second == 0x81 && third >= 0xA6 && third <= 0xA9;
    return marks || isolates ? 3 : 0;
}

// Keeps the bytes for which keep() holds; control characters, also those of text direction, never survive,
// not even one that the removal of the bytes around it puts together.
template <typename Keep> std::string filtered(std::string_view text, Keep keep) {
    std::string out(text);
    // Example: the bytes E2 01 80 8E. The first pass drops the control 01 and leaves E2 80 8E,
    // which the second pass recognizes and drops whole; the third pass sees no change and ends the
    // loop.
    for (bool changed = true; changed;) {
        std::string next;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (const std::size_t skip = bidiControlAt(out, i)) {
                // Together with the loop's ++i, this steps past the whole sequence.
                i += skip - 1;
                continue;
            }
            const auto c = static_cast<unsigned char>(out[i]);
            if (!isControl(c) && keep(c))
                next += out[i];
        }
        // Comparing sizes is enough, because a pass only ever removes bytes.
        changed = next.size() != out.size();
        out = std::move(next);
    }
    return out;
}

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // A byte of the form 10xxxxxx at `limit` means the cut falls inside a sequence, so end moves
    // back onto its lead byte, and that byte is dropped too. Example: limit 64 with a two-byte
    // character at 63 and 64 gives 63 bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// Only ' ' is squeezed: tabs and other blanks were already removed by filtered() as control
// characters. Leading spaces are dropped, runs shrink to one space, and the trailing loop removes
// a last space.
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
    // Blanks are collapsed before the cut, so the 64-byte cap counts the final text. A name
    // holding a reserved text becomes empty, and callerText() then prints the address alone.
    out = cut(collapsedBlanks(out), 64);
    return holdsEngineText(out) ? std::string() : out;
}

std::string safeAddressPart(std::string_view part, bool host) {
    // A host keeps only ASCII letters, digits and . - [ ] :, so every byte from 0x80 up is
    // dropped. A user part loses only blanks and the characters that would end or split the
    // address.
    std::string out = filtered(part, [host](unsigned char c) {
        if (host)
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
                   c == '[' || c == ']' || c == ':';
        return c != ' ' && c != '"' && c != '<' && c != '>' && c != '@' && c != ':' && c != '\\';
    });
    out = cut(out, 128);
    // "unknown" keeps the text between "sip:" and "@", or the source line, from ever being empty.
    return out.empty() || holdsEngineText(out) ? std::string("unknown") : out;
}

// Used for the server and detail fields that formatUntagged() prints: everything is kept except
// control and direction characters.
std::string withoutControls(std::string_view text) {
    return filtered(text, [](unsigned char) { return true; });
}

} // namespace

// A marker found anywhere in the text counts, not only at its start.
bool holdsEngineText(std::string_view text) {
    for (std::string_view marker : engine_protocol::ReservedTexts)
        if (text.find(marker) != std::string_view::npos)
            return true;
    return false;
}

std::string callerText(std::string_view displayName, std::string_view user, std::string_view host) {
    const std::string name = safeDisplayName(displayName);
    const std::string address = "<sip:" + safeAddressPart(user, false) + "@" + safeAddressPart(host, true) + ">";
    return name.empty() ? address : "\"" + name + "\" " + address;
}

std::string viaSource(std::string_view via) {
    const auto lowered = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const auto trim = [](std::string_view text) {
        const std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            return std::string_view();
        return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    };
    const auto bare = [](std::string_view host) {
        // "[::1]:5060" gives "::1". An unbracketed host with two or more colons is taken as an
        // IPv6 address and kept whole.
        if (host.size() >= 2 && host.front() == '[') {
            const std::size_t close = host.find(']');
            return host.substr(1, (close == std::string_view::npos ? host.size() : close) - 1);
        }
        const std::size_t colon = host.find(':');
        return colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos
                   ? host.substr(0, colon)
                   : host;
    };
    // The top Via only: the first of several values.
    via = via.substr(0, via.find(','));
    const std::size_t semicolon = via.find(';');
    const std::string_view sentBy = via.substr(0, semicolon);
    // The host is whatever follows the first blank of the protocol-and-host text; with no blank it
    // stays empty, unless a received parameter supplies one.
    const std::size_t blank = trim(sentBy).find_first_of(" \t");
    std::string_view host = blank == std::string_view::npos ? std::string_view() : trim(trim(sentBy).substr(blank));
    if (semicolon != std::string_view::npos) {
        std::string_view params = via.substr(semicolon + 1);
        while (!params.empty()) {
            const std::size_t end = params.find(';');
            const std::string_view param = trim(params.substr(0, end));
            const std::size_t equals = param.find('=');
            // The parameter name is compared without regard to case, and a later "received"
            // replaces an earlier one.
            if (equals != std::string_view::npos && lowered(trim(param.substr(0, equals))) == "received")
                host = trim(param.substr(equals + 1));
            params = end == std::string_view::npos ? std::string_view() : params.substr(end + 1);
        }
    }
    return std::string(bare(host));
}

std::string sourceText(std::string_view host) {
    return safeAddressPart(host, true);
}

namespace {
std::string formatUntagged(const EngineEvent& event) {
    namespace text = engine_protocol;
    using std::string;
    // caller and source are printed as stored: they must already come from callerText() and
    // sourceText().
    const string server = withoutControls(event.server);
    switch (event.kind) {
    case EventKind::Ready:
        return string(text::Ready);
    case EventKind::RegistrationOk:
        return string(text::RegistrationOn) + " " + server + " " + string(text::Successful) + ".";
    case EventKind::RegistrationRefused: {
        const string reason = withoutControls(event.detail);
        // An empty reason or exactly "Forbidden" adds nothing; any other reason is appended in
        // parentheses.
        return string(text::RegistrationOn) + " " + server + " " + string(text::FailedForbidden) +
               (reason.empty() || reason == "Forbidden" ? string() : " (" + reason + ")");
    }
    case EventKind::RegistrationTimeout:
        return string(text::RegistrationOn) + " " + server + " " + string(text::FailedTimeout);
    case EventKind::Unregistered:
        return string(text::UnregistrationOn) + " " + server + " " + string(text::Done) + ".";
    case EventKind::IncomingCallSource:
        return string(text::IncomingCallSource) + " " + event.source;
    case EventKind::IncomingCall:
        return event.caller + " is " + string(text::ContactingYou);
    case EventKind::CallPlaced:
        return string(text::CallPlaced);
    case EventKind::CallConnected:
        // One line per connection, so that a reader that evaluates whole lines sees it once.
        return event.outgoing ? string(text::CallAnsweredBy) + " " + event.caller + ". " + string(text::Connected)
                              : string(text::Connected);
    case EventKind::CallTerminated:
        return string(text::CallTerminated) + ".";
    case EventKind::CallEnded:
        return string(text::CallEnded);
    case EventKind::AnsweredElsewhere:
        return string(text::CallCompletedElsewhere) + ".";
    case EventKind::RemoteBusy:
        return string(text::RemoteBusy) + ".";
    case EventKind::DtmfSent:
        return string(text::DtmfSent) + " " + std::to_string(event.digits) + " digits";
    case EventKind::Terminating:
        return string(text::Terminating);
    case EventKind::PortInUse:
        return string(text::CouldNotStartUdp) + " " + std::to_string(event.port);
    case EventKind::VideoFrame:
        return string(text::VideoFrame) + " " + std::to_string(event.frame);
    case EventKind::VideoStopped:
        return string(text::VideoStopped);
    case EventKind::Info:
        // Info ends up at the filtered detail below.
        break;
    }
    return withoutControls(event.detail);
}
} // namespace

std::string formatEvent(const EngineEvent& event) {
    std::string line = formatUntagged(event);
    // Info lines never get a tag, even when callId is set, and a callId of 0 adds nothing.
    // Example: CallEnded with callId 3 gives the CallEnded text followed by CallTag, "3" and
    // CallTagEnd.
    if (event.callId > 0 && event.kind != EventKind::Info)
        line += std::string(engine_protocol::CallTag) + std::to_string(event.callId) + engine_protocol::CallTagEnd;
    return line;
}

} // namespace engine

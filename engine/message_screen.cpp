/*
 * Screens SIP traffic before it is parsed. A datagram longer than kMaxSipMessage is refused whole.
 * Otherwise its start line is copied and its header section is split into headers, each with its
 * folded continuation lines. Each header goes through appendHeader, which shortens over-long
 * display names in address headers with cutName. The rewritten text goes back into the caller's
 * buffer only when some name was cut. For TCP, StreamScreen carries a small state machine across
 * feed calls: it collects each header section, reads its Content-Length and skips that many body
 * bytes, and refuses the connection for good once a message would exceed the limit.
 */
#include "engine/message_screen.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace engine {

namespace {

// Headers whose value is a name-address ("Display Name" <sip:...>), in lower case, compact forms too.
constexpr std::array<std::string_view, 15> kAddressHeaders = {
    "from",
    "f",
    "to",
    "t",
    "contact",
    "m",
    "reply-to",
    "refer-to",
    "r",
    "referred-by",
    "b",
    "p-asserted-identity",
    "p-preferred-identity",
    "remote-party-id",
    "diversion",
};

// Lowers ASCII letters only, so header names compare case-insensitively without a locale, and the
// bytes of UTF-8 sequences pass unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The sizes are compared first, so std::equal never reads past the end of b.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool isAddressHeader(std::string_view name) {
    return std::any_of(kAddressHeaders.begin(), kAddressHeaders.end(),
                       [name](std::string_view known) { return sameName(name, known); });
}

// At most kMaxDisplayName bytes of a name, not ending inside a UTF-8 sequence; `quoted`: nor on the escape
// character of a quoted pair.
std::string_view cutName(std::string_view name, bool quoted) {
    // This is only called for names longer than kMaxDisplayName, so name[end] exists. While the
    // byte at the cut is a UTF-8 continuation byte (10xxxxxx), the cut moves back and lands before
    // the lead byte. For example, 255 ASCII bytes followed by a two-byte letter at 255 and 256
    // give an end of 255.
    std::size_t end = kMaxDisplayName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    if (quoted) {
        // An odd run of backslashes just before the cut means the last one escapes a character
        // that was cut off, so that backslash goes too. Three backslashes at 253 to 255 leave an
        // end of 255; two form a complete escaped backslash and stay.
        std::size_t escapes = 0;
        while (escapes < end && name[end - 1 - escapes] == '\\')
            ++escapes;
        end -= escapes % 2;
    }
    return name.substr(0, end);
}

// One header (with its continuation lines) of the header section, display names cut where it is an address
// header. Elements are separated by commas outside quotes and angle brackets.
void appendHeader(std::string& out, std::string_view header, std::size_t& longestName) {
    // The line end stays whatever is cut: a quote that is never closed must not take it along.
    std::size_t lineEnd = header.size();
    if (lineEnd > 0 && header[lineEnd - 1] == '\n')
        --lineEnd;
    if (lineEnd > 0 && header[lineEnd - 1] == '\r')
        --lineEnd;
    const std::string_view ending = header.substr(lineEnd);
    header = header.substr(0, lineEnd);
    // A line without a colon, or with a name that is not an address header, is copied verbatim
    // with its line end.
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || !isAddressHeader(trimmed(header.substr(0, colon)))) {
        out.append(header);
        out.append(ending);
        return;
    }
    out.append(header.substr(0, colon + 1));
    const std::string_view value = header.substr(colon + 1);
    const std::size_t n = value.size();
    std::size_t i = 0;
    // Each pass handles one comma-separated element: its leading blanks, then an optional display
    // name, then the rest of the element up to a top-level comma.
    while (i < n) {
        const std::size_t blanks = i;
        while (i < n && isBlank(value[i]))
            ++i;
        out.append(value.substr(blanks, i - blanks));
        if (i < n && value[i] == '"') {
            std::size_t close = i + 1;
            // A backslash skips the character it escapes, so an escaped quote does not close the
            // name. A backslash as the last byte steps past n, hence the clamp below.
            while (close < n && value[close] != '"')
                close += value[close] == '\\' ? 2 : 1;
            close = std::min(close, n);
            std::string_view name = value.substr(i + 1, close - i - 1);
            if (name.size() > kMaxDisplayName) {
                longestName = std::max(longestName, name.size());
                name = cutName(name, true);
            }
            out += '"';
            out.append(name);
            // An unclosed quote gets no closing quote added, so the output never grows past the
            // input.
            if (close < n)
                out += '"';
            i = std::min(close + 1, n);
        } else {
            // An unquoted display name is the token before '<'. If a comma or quote comes first,
            // there is no display name and the token is left for the copy below.
            const std::size_t stop = value.find_first_of("<,\"", i);
            const std::string_view name =
                stop == std::string_view::npos ? std::string_view() : trimmed(value.substr(i, stop - i));
            // A non-empty name implies that stop was found, so value[stop] is in range. The cut
            // name plus one space replace the token, and copying resumes at the '<'.
            if (!name.empty() && value[stop] == '<' && name.size() > kMaxDisplayName) {
                longestName = std::max(longestName, name.size());
                out.append(trimmed(cutName(name, false)));
                out += ' ';
                i = stop;
            }
        }
        // Copies the rest of the element while tracking quotes (with backslash escapes) and
        // angle-bracket depth. This way a comma inside a quoted name or inside a URI does not end
        // the element.
        bool quoted = false;
        int angle = 0;
        std::size_t k = i;
        for (; k < n; ++k) {
            const char c = value[k];
            if (quoted) {
                if (c == '\\')
                    ++k;
                else if (c == '"')
                    quoted = false;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '<') {
                ++angle;
            } else if (c == '>' && angle > 0) {
                --angle;
            } else if (c == ',' && angle == 0) {
                break;
            }
        }
        k = std::min(k, n);
        out.append(value.substr(i, k - i));
        if (k < n)
            out += ',';
        // Steps past the comma. After the last element, i exceeds n and the loop ends.
        i = k + 1;
    }
    out.append(ending);
}

// Where the header section ends: after its empty line, or at the end of the text without one.
std::size_t headerSectionEnd(std::string_view text) {
    // The earlier of the two empty-line forms wins. With "\r\n\r\n" at 40 and no bare "\n\n"
    // before it, the section ends at 44.
    const std::size_t crlf = text.find("\r\n\r\n");
    const std::size_t lf = text.find("\n\n");
    return std::min(crlf == std::string_view::npos ? text.size() : crlf + 4,
                    lf == std::string_view::npos ? text.size() : lf + 2);
}

// The body length a header section announces; 0 without a readable Content-Length.
std::size_t contentLength(std::string_view headers) {
    // Starts after the first newline, which skips the start line. Each line keeps its '\r', which
    // trimmed removes.
    std::size_t pos = headers.find('\n');
    while (pos != std::string_view::npos && pos + 1 < headers.size()) {
        const std::size_t start = pos + 1;
        pos = headers.find('\n', start);
        const std::string_view line = headers.substr(start, pos == std::string_view::npos ? pos : pos - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        if (!sameName(name, "content-length") && !sameName(name, "l"))
            continue;
        std::size_t length = 0;
        for (char c : trimmed(line.substr(colon + 1))) {
            // Any non-digit, including a sign or an inner blank, makes the length unreadable and
            // gives 0.
            if (c < '0' || c > '9')
                return 0;
            // Saturates at kMaxSipMessage + 1, so a huge value cannot overflow and still fails the
            // caller's size check.
            length = std::min<std::size_t>(length * 10 + static_cast<std::size_t>(c - '0'), kMaxSipMessage + 1);
        }
        return length;
    }
    return 0;
}

} // namespace

bool datagramRefused(std::size_t fullSize) {
    return fullSize > kMaxSipMessage;
}

DatagramScreen screenDatagram(char* data, std::size_t length, std::size_t fullSize) {
    DatagramScreen result;
    // The larger of the two sizes counts, so a datagram that the reader truncated is still refused
    // by its whole size.
    if (datagramRefused(std::max(fullSize, length))) {
        result.refused = true;
        return result;
    }
    const std::string_view in(data, length);
    const std::size_t headerEnd = headerSectionEnd(in);
    const std::size_t firstLine = in.find('\n');
    result.length = length;
    // Without a line end inside the header section there are no headers to screen, and the
    // datagram passes unchanged.
    if (firstLine == std::string_view::npos || firstLine >= headerEnd)
        return result;

    std::string out;
    out.reserve(length);
    out.append(in.substr(0, firstLine + 1));
    std::size_t pos = firstLine + 1;
    while (pos < headerEnd) {
        std::size_t end = pos;
        // Extends the header over its continuation lines, those that start with a space or tab, so
        // a folded value is screened as one.
        do {
            const std::size_t lineEnd = in.find('\n', end);
            end = lineEnd == std::string_view::npos || lineEnd >= headerEnd ? headerEnd : lineEnd + 1;
        } while (end < headerEnd && (in[end] == ' ' || in[end] == '\t'));
        appendHeader(out, in.substr(pos, end - pos), result.longestName);
        pos = end;
    }
    // When nothing was cut, data stays as it was and the copy is discarded.
    if (result.longestName == 0)
        return result;
    out.append(in.substr(headerEnd));
    // Cuts only shorten, so out fits within the length bytes of data; the body follows unchanged.
    std::memcpy(data, out.data(), out.size());
    result.length = out.size();
    return result;
}

bool StreamScreen::feed(std::string_view bytes) {
    // The state persists across calls, so a message may arrive split over any number of feeds.
    for (std::size_t i = 0; i < bytes.size() && !refused_; ++i) {
        const char c = bytes[i];
        switch (part_) {
        case Part::Between:
            // Keep-alives (empty lines) between messages.
            if (c == '\r' || c == '\n')
                break;
            part_ = Part::Headers;
            headers_.assign(1, c);
            break;
        case Part::Headers: {
            headers_ += c;
            if (headers_.size() > kMaxSipMessage) {
                refused_ = true;
                break;
            }
            // Both empty-line forms end the header section; a mixed "\r\n\n" matches the first
            // check.
            const std::string_view text = headers_;
            if (!text.ends_with("\n\n") && !text.ends_with("\r\n\r\n"))
                break;
            bodyLeft_ = contentLength(text);
            // The header size plus the announced body must fit. For example, 500 header bytes with
            // a Content-Length of 8000 are refused.
            if (headers_.size() + bodyLeft_ > kMaxSipMessage) {
                refused_ = true;
                break;
            }
            headers_.clear();
            part_ = bodyLeft_ > 0 ? Part::Body : Part::Between;
            break;
        }
        case Part::Body: {
            // Here take is at least 1, because bodyLeft_ is above 0 in this state. i moves to the
            // last body byte of this chunk, and the loop's ++i steps past it. A chunk with 30
            // bytes left against 100 still owed takes 30 and keeps 70 for the next feed.
            const std::size_t take = std::min(bodyLeft_, bytes.size() - i);
            bodyLeft_ -= take;
            i += take - 1;
            if (bodyLeft_ == 0)
                part_ = Part::Between;
            break;
        }
        }
    }
    return !refused_;
}

} // namespace engine

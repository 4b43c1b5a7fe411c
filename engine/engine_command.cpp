#include "engine/engine_command.h"

#include <charconv>
#include <optional>
#include <vector>

namespace engine {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The words of a line. A word that starts with a double quote runs to the closing quote, blanks included,
// and a backslash in it takes the next character as it is ("\"" and "\\"); elsewhere quotes and
// backslashes are ordinary characters. Nothing when a quote is not closed or is followed by more than a
// blank: such a line is not what the program sends.
std::optional<std::vector<std::string>> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos)
            break;
        if (text[start] != '"') {
            const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
            out.emplace_back(text.substr(start, end - start));
            pos = end;
            continue;
        }
        std::string word;
        std::size_t i = start + 1;
        for (; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            word += text[i];
        }
        if (i >= text.size() || (i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\t'))
            return std::nullopt;
        out.push_back(std::move(word));
        pos = i + 1;
    }
    return out;
}

bool isDtmfDigit(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
}

Command make(CommandKind kind) {
    Command command;
    command.kind = kind;
    return command;
}

} // namespace

Command parseCommand(std::string_view line) {
    line = trimmed(line);
    if (line.empty())
        return make(CommandKind::Empty);

    bool allDtmf = true;
    for (char c : line)
        allDtmf = allDtmf && isDtmfDigit(c);
    // "A" to "D" are digits too, but no command word consists of them alone.
    if (allDtmf) {
        Command command = make(CommandKind::Dtmf);
        for (char c : line)
            command.digits += (c >= 'a' && c <= 'd') ? static_cast<char>(c - 'a' + 'A') : c;
        return command;
    }

    const std::optional<std::vector<std::string>> parsed = words(line);
    if (!parsed || parsed->empty())
        return make(line.substr(0, 9) == "register " ? CommandKind::RegisterRefused : CommandKind::Unknown);
    const std::vector<std::string>& w = *parsed;
    const std::string_view verb = w.front();
    if (verb == "register") {
        // An empty quoted account or server would register with no one.
        if ((w.size() != 3 && w.size() != 4) || w[1].empty() || w[2].empty())
            return make(CommandKind::RegisterRefused);
        Command command = make(CommandKind::Register);
        command.identity = w[1];
        command.proxy = w[2];
        if (w.size() == 4)
            command.password = w[3];
        return command;
    }
    if (w.size() == 1) {
        if (verb == "unregister")
            return make(CommandKind::Unregister);
        if (verb == "quit")
            return make(CommandKind::Quit);
        if (verb == "answer")
            return make(CommandKind::Answer);
        if (verb == "terminate")
            return make(CommandKind::Terminate);
        if (verb == "ping")
            return make(CommandKind::Ping);
    }
    if ((verb == "answer" || verb == "terminate") && w.size() == 2) {
        Command command = make(verb == "answer" ? CommandKind::Answer : CommandKind::Terminate);
        const auto [end, error] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), command.callId);
        if (error == std::errc() && end == w[1].data() + w[1].size() && command.callId > 0)
            return command;
    }
    if (verb == "webcam" && w.size() == 3 && w[1] == "use") {
        Command command = make(CommandKind::WebcamUse);
        const auto [end, error] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), command.index);
        if (error == std::errc() && end == w[2].data() + w[2].size() && command.index >= 0)
            return command;
    }
    if (verb == "pwindow" && w.size() == 2 && (w[1] == "hide" || w[1] == "show")) {
        Command command = make(CommandKind::Preview);
        command.show = w[1] == "show";
        return command;
    }
    if (verb == "call" && (w.size() == 2 || (w.size() == 3 && w[2] == "--audio-only"))) {
        Command command = make(CommandKind::Call);
        command.address = w[1];
        command.audioOnly = w.size() == 3;
        return command;
    }
    return make(CommandKind::Unknown);
}

} // namespace engine

#include "engine/engine_command.h"

#include <charconv>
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

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
        out.push_back(text.substr(start, end - start));
        pos = end;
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

    const std::vector<std::string_view> w = words(line);
    const std::string_view verb = w.front();
    if (verb == "register" && (w.size() == 3 || w.size() == 4)) {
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

// A scripted stand-in for the console SIP engine, for exact protocol and timing cases.
//
// It appends its command line and every line it receives to the file named by QORIN_FAKE_ENGINE_RECORD
// ("ARGS a b c", then "FRAMES open" or "FRAMES closed" when it was given "--frames FD", as that descriptor is,
// then "LINE text" per input line, a CR shown as "\r"), and runs the script named by
// QORIN_FAKE_ENGINE_SCRIPT, one step per line:
//   print TEXT     writes TEXT in one write; \n \r \t \0 \\ are escapes, nothing is added
//   sleep MS       pauses
//   wait TEXT      waits until an input line (CR LF stripped) equals TEXT
//   exit CODE      ends with that exit code
// These three hold from the start, wherever they stand in the script:
//   ignore-quit    "quit" and the end of input do not end the program
//   ignore-term    SIGTERM does not end the program
//   no-input       the input is never read, as by an engine that hangs
// The line "ping" is answered with "pong" at once and is not recorded, as the engine does.
// Lines starting with "#" and empty lines are skipped. After the script it waits for "quit" or the end
// of its input and ends with exit code 0.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::mutex mutex;
std::condition_variable changed;
std::vector<std::string> received;
bool inputEnded = false;
bool ignoreQuit = false;
int recordFd = -1;

void record(const std::string& line) {
    if (recordFd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] auto written = ::write(recordFd, text.data(), text.size());
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        default:
            out += text[i];
            break;
        }
    }
    return out;
}

std::string shown(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

void print(const std::string& text);

bool endsProgram(const std::string& line) {
    return line == "quit" || line == "quit\r";
}

void readInput() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(count));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "ping" || line == "ping\r") {
                print("pong\n");
                continue;
            }
            record("LINE " + shown(line));
            std::lock_guard lock(mutex);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (endsProgram(line) && !ignoreQuit)
                std::_Exit(0);
            received.push_back(line);
            changed.notify_all();
        }
    }
    std::lock_guard lock(mutex);
    if (!ignoreQuit)
        std::_Exit(0);
    inputEnded = true;
    changed.notify_all();
}

void waitFor(const std::string& wanted, size_t& cursor) {
    std::unique_lock lock(mutex);
    for (;;) {
        for (; cursor < received.size(); ++cursor) {
            if (received[cursor] == wanted) {
                ++cursor;
                return;
            }
        }
        changed.wait(lock);
    }
}

void print(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (count <= 0)
            std::_Exit(3);
        done += static_cast<size_t>(count);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("QORIN_FAKE_ENGINE_RECORD"))
        recordFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string args = "ARGS";
    for (int i = 1; i < argc; ++i)
        args += std::string(" ") + argv[i];
    record(args);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--frames")
            record(std::string("FRAMES ") + (::fcntl(std::atoi(argv[i + 1]), F_GETFD) >= 0 ? "open" : "closed"));

    std::vector<std::string> script;
    if (const char* path = std::getenv("QORIN_FAKE_ENGINE_SCRIPT")) {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);)
            script.push_back(line);
    }

    bool readsInput = true;
    for (const std::string& step : script) {
        if (step == "no-input")
            readsInput = false;
        else if (step == "ignore-quit")
            ignoreQuit = true;
        else if (step == "ignore-term")
            std::signal(SIGTERM, SIG_IGN);
    }
    if (readsInput)
        std::thread(readInput).detach();
    size_t cursor = 0;
    for (const std::string& step : script) {
        const size_t blank = step.find(' ');
        const std::string word = step.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : step.substr(blank + 1);
        if (word.empty() || word[0] == '#')
            continue;
        if (word == "print")
            print(unescape(rest));
        else if (word == "sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        else if (word == "wait")
            waitFor(rest, cursor);
        else if (word == "exit")
            std::_Exit(std::atoi(rest.c_str()));
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

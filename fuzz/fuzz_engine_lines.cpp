// The engine's side of the pipe and the program's reading of it, together. The input gives a caller's
// display name, user and host (what a remote party controls), a password and one command line.
// Properties: a call from any caller is read by the program as exactly one incoming call, with the
// number and address that the engine printed; a register command with any password (as the program
// sends it) reaches the engine with that password, and its logged copy shows none of it; no command line
// crashes the engine's parser.
#include "engine/engine_command.h"
#include "engine/engine_event.h"
#include "fuzz/fuzz_support.h"
#include "sip/linphone_response.h"

#include <QByteArrayList>

#include <cstdint>
#include <string>

namespace {

std::string Field(const QByteArrayList& fields, int index) {
    return fields.value(index).toStdString();
}

// The part of `text` between the first `from` and the next `to` after it.
QString Between(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t start = text.find(from);
    if (start == std::string::npos)
        return {};
    const std::size_t end = text.find(to, start + from.size());
    return QString::fromStdString(text.substr(start + from.size(), end - start - from.size()));
}

void CheckIncomingCall(const std::string& display, const std::string& user, const std::string& host) {
    engine::EngineEvent event;
    event.kind = engine::EventKind::IncomingCall;
    event.caller = engine::callerText(display, user, host);
    const std::string line = engine::formatEvent(event);
    const QList<TLinphoneEvent> events =
        EvaluateLinphoneResponse(MakeLinphoneResponse(QByteArray::fromStdString(line + "\nlinphonec> ")));
    Require(events.size() == 1 && events[0].Kind == TLinphoneEventKind::IncomingCall,
            "a call is read as one incoming call and nothing else");
    const std::string address = line.substr(line.find("<sip:"));
    Require(events[0].Caller.PhoneNumber == Between(address, "<sip:", "@"), "the caller's number is read as printed");
    Require(events[0].Caller.IPAddress == Between(address, "@", ">"), "the caller's address is read as printed");
}

// The register command as the program sends it, with a password of any characters but line ends (a
// setting is one line). Every character of the password is followed by a mark that occurs nowhere else,
// so a logged copy that shows any part of it holds the mark.
void CheckRegister(const QString& text) {
    const QChar mark(0xE000);
    QString password;
    for (const QChar c : text)
        if (c != u'\n' && c != u'\r' && c != mark)
            password += c, password += mark;
    if (password.isEmpty())
        return;
    const QString line =
        QStringLiteral("register ") + QuotedCommandArgument(QStringLiteral("sip:office@127.0.0.1:5060")) + u' ' +
        QuotedCommandArgument(QStringLiteral("127.0.0.1:5060")) + u' ' + QuotedCommandArgument(password);
    const engine::Command command = engine::parseCommand(line.toStdString());
    Require(command.kind == engine::CommandKind::Register && command.password == password.toStdString(),
            "a register command carries its password whole");
    Require(!CommandLogCopy(line).contains(mark),
            "the logged copy of a register command shows no part of the password");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayList fields =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\x1f');
    CheckIncomingCall(Field(fields, 0), Field(fields, 1), Field(fields, 2));
    CheckRegister(QString::fromUtf8(fields.value(3)));

    engine::parseCommand(Field(fields, 4));
    return 0;
}

#include "sip/linphone_response.h"

#include <algorithm>

namespace {

const QString Prompt = QStringLiteral("linphonec>");

// Characters from `from` up to `to`, excluding `to`; empty when the range is empty or reversed.
QString range(const QString& s, qsizetype from, qsizetype to) {
    return to > from ? s.mid(from, to - from) : QString();
}

// The prompt stands only at the start of a line (the engine's output may follow it on the same line, and
// prompts may pile up there). Elsewhere the text is left alone: a caller's host may well end in
// "linphonec", and its closing ">" must not vanish with it.
QString WithoutPrompts(QString line) {
    qsizetype at = 0;
    while (line.mid(at, Prompt.size()).compare(Prompt, Qt::CaseInsensitive) == 0) {
        line.replace(at, Prompt.size(), QStringLiteral(" "));
        ++at;
        while (at < line.size() && line.at(at) == QLatin1Char(' '))
            ++at;
    }
    return line;
}

} // namespace

TLinphoneResponse MakeLinphoneResponse(const QByteArray& bytes) {
    QString all = QString::fromUtf8(bytes);
    all.replace(QChar(u'\0'), QLatin1Char(' '));

    TLinphoneResponse response;
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        const bool ended = end >= 0;
        if (!ended)
            end = all.size();
        qsizetype lineEnd = end;
        if (ended && lineEnd > start && all.at(lineEnd - 1) == QLatin1Char('\r'))
            --lineEnd;
        const QString line = WithoutPrompts(all.mid(start, lineEnd - start));
        response.Lines.append(line);
        response.Text += line;
        if (ended)
            response.Text += QLatin1Char(' ');
        start = end + 1;
    }
    return response;
}

TIncommingPhoneNumber GetCallNumberRinging(const QString& S) {
    TIncommingPhoneNumber number;
    const qsizetype p = S.indexOf(QLatin1String("sip:"));
    if (p < 0)
        return number;
    const qsizetype b = p + 4;
    const qsizetype a = S.indexOf(QLatin1Char('@'));
    if (a <= b)
        return number;
    number.PhoneNumber = range(S, b, a);

    qsizetype end = S.indexOf(QLatin1Char('>'));
    if (end < 0)
        end = S.indexOf(QLatin1String(" is"));
    if (end < 0)
        return number;
    number.IPAddress = range(S, a + 1, end);
    number.FullString = range(S, b, end);
    return number;
}

QList<TLinphoneEvent> EvaluateLinphoneResponse(const TLinphoneResponse& response) {
    QList<TLinphoneEvent> events;
    for (const QString& line : response.Lines)
        events += EvaluateLinphoneLine(line);
    return events;
}

// Every text tested here must also be in the engine's list of texts that a caller cannot put in a line
// (kEngineTexts, engine/engine_event.cpp).
QList<TLinphoneEvent> EvaluateLinphoneLine(const QString& S) {
    QList<TLinphoneEvent> events;
    auto raise = [&events](TLinphoneEventKind kind) { events.append({kind, {}, {}}); };

    if (S.contains(QLatin1String("Call answered by")) || S.contains(QLatin1String("Connected.")))
        raise(TLinphoneEventKind::CallConnected);
    if (S.contains(QLatin1String("Ready")))
        raise(TLinphoneEventKind::InitializationSuccesful);
    if (S.contains(QLatin1String("Could not start UDP transport on port")))
        events.append({TLinphoneEventKind::OpenPortError, S, {}});
    // Before the end of the call that it explains.
    if (S.contains(QLatin1String("Call completed elsewhere")))
        raise(TLinphoneEventKind::CallAnsweredElsewhere);
    if (S.contains(QLatin1String("Remote busy")))
        raise(TLinphoneEventKind::RemoteBusy);
    if (S.contains(QLatin1String("Call terminated")))
        raise(TLinphoneEventKind::CallTerminated);
    if (S.contains(QLatin1String("contacting you")))
        events.append({TLinphoneEventKind::IncomingCall, {}, GetCallNumberRinging(S)});
    if (S.contains(QLatin1String("Registration on"))) {
        if (S.contains(QLatin1String("successful")))
            raise(TLinphoneEventKind::Registered);
        if (S.contains(QLatin1String("failed: Forbidden")))
            raise(TLinphoneEventKind::RegisterAuthenticateError);
        if (S.contains(QLatin1String("failed: timeout")))
            raise(TLinphoneEventKind::RegisterTimeout);
    }
    if (S.contains(QLatin1String("Unregistration on")) && S.contains(QLatin1String("done")))
        raise(TLinphoneEventKind::Unregistered);
    if (S.contains(QLatin1String("Terminating...")))
        raise(TLinphoneEventKind::LinphoneTerminating);
    if (S.contains(QLatin1String("Call ended")))
        raise(TLinphoneEventKind::LinphoneCallEnded);
    if (S.contains(QLatin1String("No sound device")))
        raise(TLinphoneEventKind::NoSoundDevice);
    if (S.contains(QLatin1String("Unknown command")) || S.contains(QLatin1String("Command refused")))
        events.append({TLinphoneEventKind::CommandRefused, S, {}});
    return events;
}

QString QuotedCommandArgument(const QString& argument) {
    static const QString special = QStringLiteral(" \t\"\\");
    const bool plain = !argument.isEmpty() &&
                       std::none_of(argument.begin(), argument.end(), [](QChar c) { return special.contains(c); });
    if (plain)
        return argument;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QString CommandLogCopy(const QString& command) {
    const qsizetype start = command.indexOf(QLatin1String("register "));
    if (start < 0)
        return command;
    // "register", the account's address and the proxy each end in a blank; the rest is the password. A
    // quoted word ends at its closing quote, whatever blanks it holds.
    qsizetype cut = start;
    for (int blanks = 0; blanks < 3; ++blanks) {
        bool quoted = false;
        qsizetype i = cut;
        for (; i < command.size(); ++i) {
            const QChar c = command.at(i);
            if (quoted && c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (!quoted && c == QLatin1Char(' '))
                break;
        }
        if (i >= command.size())
            return blanks < 2 ? command.left(cut) : command.left(command.lastIndexOf(QLatin1Char(' '), cut) + 1);
        cut = i + 1;
    }
    return command.left(cut);
}

QByteArray TLinphoneOutputBuffer::Pending(bool all) const {
    if (all || FBytes.size() > MaxHeldBytes)
        return FBytes;
    return FBytes.left(FBytes.lastIndexOf('\n') + 1);
}

/*
 * Turns the engine's raw output into lines, and lines into typed events, and shapes the command
 * lines sent back. MakeLinphoneResponse cuts bytes into prompt-free lines.
 * EvaluateLinphoneResponse walks those lines and gives each ring line the source line seen before
 * it, carried across reads through PendingCallSource; EvaluateLinphoneLine runs the fixed
 * substring tests on one line. TakeVideoFrameLines and WithoutLines filter byte lines before any
 * of that. QuotedCommandArgument and CommandLogCopy build commands and decide what of them is
 * logged, and TLinphoneOutputBuffer::Pending decides how much buffered output a pass sees.
 */
#include "sip/linphone_response.h"

#include "sip/engine_protocol.h"

#include <algorithm>

namespace {

namespace text = engine_protocol;

// QLatin1String does not copy, so the result is valid only as long as the viewed bytes live.
QLatin1String latin1(std::string_view text) {
    return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

bool holds(const QString& line, std::string_view marker) {
    return line.contains(latin1(marker));
}

// Built once as a QString, so that WithoutPrompts can compare it case-insensitively against slices
// of a line.
const QString Prompt = latin1(text::Prompt);

// Characters that reorder how the text around them is shown (embeddings, overrides, isolates, marks): in a
// caller's name or address they could make the window title, a notification or the history show another
// name than the one that rings.
bool isBidiControl(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
}

QString withoutBidiControls(QString text) {
    text.removeIf(isBidiControl);
    return text;
}

// Characters from `from` up to `to`, excluding `to`; empty when the range is empty or reversed.
QString range(const QString& s, qsizetype from, qsizetype to) {
    return to > from ? s.mid(from, to - from) : QString();
}

// The prompt stands only at the start of a line (the engine's output may follow it on the same line, and
// prompts may pile up there). Elsewhere the text is left alone: a caller's host may well end in
// "linphonec", and its closing ">" must not vanish with it.
QString WithoutPrompts(QString line) {
    // Only prompts at the very start, and those following them after blanks, are replaced. A line
    // that begins with a blank before its prompt keeps it. With two piled prompts, each becomes
    // one blank, and the loop stops at the first other text.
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
    // Zero bytes are blanked after decoding, so the loop below never sees them.
    QString all = QString::fromUtf8(bytes);
    all.replace(QChar(u'\0'), QLatin1Char(' '));

    TLinphoneResponse response;
    qsizetype start = 0;
    // Each round takes the text up to the next LF. A last piece without LF still becomes a line
    // but adds no blank to Text, and a trailing LF adds no empty line. So "a\nb" gives Lines [a,
    // b] and Text "a b", and "a\n" gives Lines [a] and Text "a ".
    while (start < all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        const bool ended = end >= 0;
        if (!ended)
            end = all.size();
        qsizetype lineEnd = end;
        // Only a CR directly before an LF is stripped; a CR inside a line or at the end of an
        // unfinished piece stays.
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

TIncommingPhoneNumber GetCallNumberRinging(const QString& line) {
    const QString S = withoutBidiControls(line);
    TIncommingPhoneNumber number;
    const qsizetype p = S.indexOf(QLatin1String("sip:"));
    if (p < 0)
        return number;
    const qsizetype b = p + 4;
    // The "@" is searched from the line's start. An "@" standing before "sip:" leaves every field
    // empty.
    const qsizetype a = S.indexOf(QLatin1Char('@'));
    if (a <= b)
        return number;
    // Set before the end is looked for, so a line with neither ">" nor " is" still yields
    // PhoneNumber.
    number.PhoneNumber = range(S, b, a);

    qsizetype end = S.indexOf(QLatin1Char('>'));
    if (end < 0)
        end = S.indexOf(QLatin1String(" is"));
    if (end < 0)
        return number;
    // For "<sip:100@host> is contacting you": PhoneNumber "100", IPAddress "host", FullString
    // "100@host". A ">" before the "@" gives empty fields through range() rather than a negative
    // length.
    number.IPAddress = range(S, a + 1, end);
    number.FullString = range(S, b, end);
    return number;
}

int CallIdOf(const QString& line) {
    const QString trimmed = line.trimmed();
    if (!trimmed.endsWith(QLatin1Char(text::CallTagEnd)))
        return 0;
    // The last tag on the line counts. The digits are what lies between it and the closing
    // CallTagEnd.
    const qsizetype at = trimmed.lastIndexOf(latin1(text::CallTag));
    if (at < 0)
        return 0;
    const qsizetype from = at + qsizetype(text::CallTag.size());
    const QString digits = trimmed.mid(from, trimmed.size() - 1 - from);
    bool ok = false;
    const int id = digits.toInt(&ok);
    const bool plainDigits = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // For "… [call 12]" this gives 12. "+3", " 3", "0" and digits that overflow int all give 0,
    // because the plain-digit test, toInt's ok flag or id > 0 rejects them.
    return ok && plainDigits && id > 0 ? id : 0;
}

QString IncomingCallSourceOf(const QString& line) {
    const qsizetype at = line.indexOf(latin1(text::IncomingCallSource));
    if (at < 0)
        return {};
    return withoutBidiControls(line.mid(at + qsizetype(text::IncomingCallSource.size())).trimmed());
}

QString PendingCallSource(const TLinphoneResponse& response) {
    QString source = response.PendingCallSource;
    // The last source line that no ring line follows survives: lines [source A, ring, source B]
    // give B, and a trailing ring line gives empty. It tests the same ContactingYou text as
    // EvaluateLinphoneLine, so the two agree on what a ring line is.
    for (const QString& line : response.Lines) {
        if (holds(line, text::IncomingCallSource))
            source = IncomingCallSourceOf(line);
        else if (holds(line, text::ContactingYou))
            source.clear();
    }
    return source;
}

QList<TLinphoneEvent> EvaluateLinphoneResponse(const TLinphoneResponse& response) {
    QList<TLinphoneEvent> events;
    // The source line comes just before its ring line, maybe at the end of the pass before.
    QString source = response.PendingCallSource;
    for (const QString& line : response.Lines) {
        // A source line is consumed here and never evaluated, so it raises no event of its own.
        if (holds(line, text::IncomingCallSource)) {
            source = IncomingCallSourceOf(line);
            continue;
        }
        QList<TLinphoneEvent> own = EvaluateLinphoneLine(line);
        for (TLinphoneEvent& event : own)
            if (event.Kind == TLinphoneEventKind::IncomingCall) {
                event.Caller.SourceAddress = source;
                // One source goes to one call only: a second ring line with no fresh source line
                // gets an empty SourceAddress.
                source.clear();
            }
        events += own;
    }
    return events;
}

// Every text tested here is one of engine_protocol's texts, which the engine keeps out of whatever a
// caller controls.
QList<TLinphoneEvent> EvaluateLinphoneLine(const QString& S) {
    QList<TLinphoneEvent> events;
    // For kinds that carry neither text nor caller.
    auto raise = [&events](TLinphoneEventKind kind) { events.append({kind, {}, {}}); };

    if (holds(S, text::CallAnsweredBy) || holds(S, text::Connected))
        raise(TLinphoneEventKind::CallConnected);
    if (holds(S, text::Ready))
        raise(TLinphoneEventKind::InitializationSuccesful);
    if (holds(S, text::CouldNotStartUdp))
        events.append({TLinphoneEventKind::OpenPortError, S, {}});
    // Before the end of the call that it explains.
    if (holds(S, text::CallCompletedElsewhere))
        raise(TLinphoneEventKind::CallAnsweredElsewhere);
    if (holds(S, text::RemoteBusy))
        raise(TLinphoneEventKind::RemoteBusy);
    if (holds(S, text::CallPlaced))
        raise(TLinphoneEventKind::CallPlaced);
    if (holds(S, text::CallTerminated))
        raise(TLinphoneEventKind::CallTerminated);
    if (holds(S, text::ContactingYou))
        events.append({TLinphoneEventKind::IncomingCall, {}, GetCallNumberRinging(S)});
    // Registration outcomes count only on a line that also holds RegistrationOn.
    if (holds(S, text::RegistrationOn)) {
        if (holds(S, text::Successful))
            raise(TLinphoneEventKind::Registered);
        if (holds(S, text::FailedForbidden))
            raise(TLinphoneEventKind::RegisterAuthenticateError);
        if (holds(S, text::FailedTimeout))
            raise(TLinphoneEventKind::RegisterTimeout);
    }
    if (holds(S, text::UnregistrationOn) && holds(S, text::Done))
        raise(TLinphoneEventKind::Unregistered);
    if (holds(S, text::Terminating))
        raise(TLinphoneEventKind::LinphoneTerminating);
    if (holds(S, text::CallEnded))
        raise(TLinphoneEventKind::LinphoneCallEnded);
    if (holds(S, text::VideoStopped))
        raise(TLinphoneEventKind::VideoStopped);
    if (holds(S, text::NoSoundDevice))
        raise(TLinphoneEventKind::NoSoundDevice);
    if (holds(S, text::UnknownCommand) || holds(S, text::CommandRefused))
        events.append({TLinphoneEventKind::CommandRefused, S, {}});
    if (const qsizetype at = S.indexOf(latin1(text::DtmfSent)); at >= 0) {
        TLinphoneEvent sent{TLinphoneEventKind::DtmfSent, {}, {}};
        // Takes the second blank-separated field after the marker: a remainder " 1234 x" gives
        // 1234. Text that is not a number gives 0.
        sent.Number = S.mid(at + qsizetype(text::DtmfSent.size())).section(QLatin1Char(' '), 1, 1).toInt();
        events.append(sent);
    }
    // Every event of the line gets the same id.
    if (const int id = CallIdOf(S))
        for (TLinphoneEvent& event : events)
            event.CallId = id;
    return events;
}

quint64 TakeVideoFrameLines(QByteArray& bytes) {
    // The trailing blank means only a marker followed by a blank matches. The contains test spares
    // the rebuild of `bytes` when no frame line is present.
    const QByteArray marker = QByteArray(text::VideoFrame.data(), qsizetype(text::VideoFrame.size())) + ' ';
    if (!bytes.contains(marker))
        return 0;
    quint64 newest = 0;
    // Matching lines are dropped even when their number does not parse; they just add nothing to
    // `newest`. Frames 7 and 9 in one read return 9.
    bytes = WithoutLines(bytes, [&](const QByteArray& line) {
        if (!line.startsWith(marker))
            return false;
        bool ok = false;
        const quint64 frame = line.mid(marker.size()).trimmed().toULongLong(&ok);
        if (ok)
            newest = std::max(newest, frame);
        return true;
    });
    return newest;
}

QByteArray WithoutLines(const QByteArray& bytes, const std::function<bool(const QByteArray& line)>& drop) {
    QByteArray kept;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        // Each line keeps its LF, and a last piece without one is passed as it is; `drop`
        // therefore sees the line end.
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArray line = bytes.mid(start, end - start);
        start = end;
        if (!drop(line))
            kept += line;
    }
    return kept;
}

QString QuotedCommandArgument(const QString& argument) {
    // An empty argument becomes "" (two quotes), `a b` becomes "a b" in quotes, and x"y becomes
    // "x\"y" in quotes.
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
    // Any text before "register " is kept as it stands.
    const qsizetype start = command.indexOf(QLatin1String("register "));
    if (start < 0)
        return command;
    // "register", the account's address and the proxy each end in a blank; the rest is the password. A
    // quoted word ends at its closing quote, whatever blanks it holds.
    qsizetype cut = start;
    // Each round finds the blank that ends one part: the word "register", then the address, then
    // the proxy. A backslash inside quotes skips the next character, so an escaped quote does not
    // end the word.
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
    // With no LF, lastIndexOf gives -1 and left(0) is empty, so the pass waits. "a\nb" hands out
    // "a\n".
    return FBytes.left(FBytes.lastIndexOf('\n') + 1);
}

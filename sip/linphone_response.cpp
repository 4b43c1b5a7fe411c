#include "sip/linphone_response.h"

namespace {

const QString Prompt = QStringLiteral("linphonec>");

// Characters from `from` up to `to`, excluding `to`; empty when the range is empty or reversed.
QString range(const QString& s, qsizetype from, qsizetype to) {
    return to > from ? s.mid(from, to - from) : QString();
}

} // namespace

TLinphoneResponse MakeLinphoneResponse(const QByteArray& bytes) {
    QString all = QString::fromUtf8(bytes);
    all.replace(QChar(u'\0'), QLatin1Char(' '));
    all.replace(Prompt, QStringLiteral(" "), Qt::CaseInsensitive);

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
        const QString line = all.mid(start, lineEnd - start);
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
    const QString& S = response.Text;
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
    if (S.contains(QLatin1String("contacting you"))) {
        // The text of the whole pass is the fallback for a report that a line end split in two.
        QString callerText = S;
        for (const QString& line : response.Lines) {
            if (line.contains(QLatin1String("contacting you"))) {
                callerText = line;
                break;
            }
        }
        events.append({TLinphoneEventKind::IncomingCall, {}, GetCallNumberRinging(callerText)});
    }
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
    return events;
}

QString CommandLogCopy(const QString& command) {
    const qsizetype start = command.indexOf(QLatin1String("register sip:"));
    if (start < 0)
        return command;
    // "register", the account's address and the proxy each end in a blank; the rest is the password.
    qsizetype cut = start;
    for (int blanks = 0; blanks < 3; ++blanks) {
        const qsizetype blank = command.indexOf(QLatin1Char(' '), cut);
        if (blank < 0)
            return command.left(command.lastIndexOf(QLatin1Char(' ')) + 1);
        cut = blank + 1;
    }
    return command.left(cut);
}

QByteArray TLinphoneOutputBuffer::Pending(bool all) const {
    if (all || FBytes.size() > MaxHeldBytes)
        return FBytes;
    return FBytes.left(FBytes.lastIndexOf('\n') + 1);
}

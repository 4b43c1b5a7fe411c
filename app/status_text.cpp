#include "app/status_text.h"

#include "history/history_texts.h"
#include "i18n/lexicon.h"

namespace {
const QString Separator = QStringLiteral(" · ");

void Append(QString& line, const QString& part) {
    if (part.isEmpty())
        return;
    line += (line.isEmpty() ? QString() : Separator) + part;
}
} // namespace

QString RingingText(const QString& name) {
    return name + QLatin1Char(' ') + Lexicon(22);
}

QString EngineStateText(const StatusFacts& facts) {
    switch (facts.engine) {
    case EngineState::Starting:
        return Lexicon(6);
    case EngineState::Registering:
        return Lexicon(7) + QLatin1Char(' ') + facts.sipServer + QStringLiteral("...");
    case EngineState::Registered:
        return Lexicon(24).arg(facts.registrar);
    case EngineState::PeerToPeer:
        return Lexicon(17);
    case EngineState::Failed:
        return Lexicon(facts.failureMessage);
    case EngineState::Stopped:
        return Lexicon(27);
    case EngineState::Restarting:
        return Lexicon(26);
    }
    return {};
}

StatusTexts ComposeStatus(const StatusFacts& facts) {
    StatusTexts texts;
    const QString ringing = facts.ringing.isEmpty() ? QString() : RingingText(facts.ringing);

    // The status line says nothing while the start-up progress still speaks.
    if (facts.engine != EngineState::Starting)
        texts.statusLine = EngineStateText(facts);
    if (facts.noSoundDevice)
        Append(texts.statusLine, Lexicon(25));
    if (facts.engineConfigKept)
        Append(texts.statusLine, Lexicon(75));
    Append(texts.statusLine, facts.historyStatus);

    // The task bar shows the title: the missed rings stay in sight there on a desktop without a tray too. The
    // program's name stays last (Qt adds it to a title that does not end with it).
    const QString news = !ringing.isEmpty()      ? ringing
                         : facts.missedRings > 0 ? Lexicon(history_text::MissedRings).arg(facts.missedRings)
                                                 : QString();
    texts.windowTitle = news.isEmpty() ? facts.baseTitle : news + QStringLiteral(" – ") + facts.baseTitle;

    QString state = ringing;
    if (state.isEmpty())
        state = facts.engine == EngineState::Registered ? Lexicon(16) : EngineStateText(facts);
    texts.trayToolTip = QStringLiteral("Qorin office\n") + state + facts.historyTray;
    texts.trayLook = !ringing.isEmpty() ? TrayLook::Ringing
                     : facts.engine == EngineState::Stopped || facts.engine == EngineState::Restarting
                         ? TrayLook::EngineDown
                         : TrayLook::Normal;
    return texts;
}

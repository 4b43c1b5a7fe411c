#pragma once
// What the program says about its state outside the start-up progress, as one pure function of that state:
// the quiet status line of the main window, the window title while a door phone rings, and the tray icon's
// tooltip and look. Tested without windows.
#include "app/desktop_integration.h"
#include "app/engine_session.h"

#include <QString>

struct StatusFacts {
    EngineState engine = EngineState::Starting;
    int failureMessage = 0; // Failed: the lexicon message of the failed registration
    QString sipServer;      // Registering: the SIP server's address as configured
    QString registrar;      // Registered: the registrar's host:port
    bool noSoundDevice = false;
    bool engineConfigKept = false; // the engine runs with the configuration file of the last run
    QString ringing;               // the door phone (or caller) that rings; empty while none rings
    QString historyStatus;         // the history's part of the status line; empty when it has nothing to say
    QString historyTray;           // the history's lines of the tray tooltip, each starting with a line break
    QString baseTitle;             // the window's own title
    int missedRings = 0;           // unanswered rings since the history was last opened
};

struct StatusTexts {
    QString statusLine;
    QString windowTitle;
    QString trayToolTip;
    TrayLook trayLook = TrayLook::Normal;
};

// "<name> is ringing", as the title, the tray and a screen reader say it.
QString RingingText(const QString& name);
// The engine's state in words (a lexicon text); empty for none.
QString EngineStateText(const StatusFacts& facts);
StatusTexts ComposeStatus(const StatusFacts& facts);

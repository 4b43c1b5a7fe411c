// What the program tells about its state outside the start-up progress, shown: the quiet status line of the
// main window, the tray icon's tooltip and picture, the window title while a door phone rings (their texts
// come from status_text.h), and the tooltips, accessible names and shortcuts of the picture buttons.
#include "app/desktop_integration.h"
#include "app/engine_session.h"
#include "app/focus_frame.h"
#include "app/main_window.h"
#include "call/button_guard.h"
#include "call/call_control.h"
#include "config/config_model.h"
#include "i18n/lexicon.h"
#include "ui_main_window.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QShortcut>

#include <array>

namespace {
// "Text (Ctrl+1)": the tooltip of a button with a shortcut.
QString WithShortcut(const QString& text, const QKeySequence& keys) {
    return keys.isEmpty() ? text : text + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + ')';
}

void SetHint(QAbstractButton* button, const QString& text) {
    const QList<QKeySequence> keys = button->property("ShortcutKeys").value<QList<QKeySequence>>();
    button->setToolTip(WithShortcut(text, keys.isEmpty() ? QKeySequence() : keys.first()));
    button->setAccessibleName(text);
}
} // namespace

void TForm_Main::CreateStateDisplay() {
    StatusLine = new QLabel(ui->Panel4);
    StatusLine->setObjectName(QStringLiteral("StatusLine"));
    StatusLine->setTextFormat(Qt::PlainText);
    StatusLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Quiet: the text colour of hints, and it never widens the window; a long text is cut at the left.
    StatusLine->setForegroundRole(QPalette::PlaceholderText);
    StatusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusLine->setContentsMargins(0, 0, 8, 0);
    ui->panel4Layout->insertWidget(ui->panel4Layout->indexOf(ui->Panel5) + 1, StatusLine, 1);

    // Shortcuts act only while the main window is the active window: typing elsewhere never reaches them.
    const std::array<QAbstractButton*, 5> buttons{ui->BtnCall, ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4};
    const std::array<QList<QKeySequence>, 5> keys{
        QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
        QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_1)},
        QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_2)},
        QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_3)},
        QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_4)}};
    for (size_t i = 0; i < buttons.size(); ++i) {
        QAbstractButton* button = buttons[i];
        button->setProperty("ShortcutKeys", QVariant::fromValue(keys[i]));
        for (const QKeySequence& sequence : keys[i]) {
            auto* shortcut = new QShortcut(sequence, this);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, button, [this, button] {
                // As a click: only a button that is there and usable, and has been long enough that a ring
                // or a tab change did not just give it another door phone's meaning.
                if (button->isVisible() && button->isEnabled() && (!Calls || Calls->ButtonGuard().Armed(button)))
                    button->click();
            });
        }
    }

    // Enter presses the framed button where a press is harmless (minimise, the cameras), as the space bar does. The
    // call and door buttons take no Enter: a Return typed for another window must never answer or open a door.
    for (QPushButton* button : {ui->BtnMinimize, ui->BtnCam1, ui->BtnCam2, ui->BtnCam3, ui->BtnCam4})
        button->setAutoDefault(true);

    auto* frame = new TFocusFrame(this);
    frame->Watch({ui->BtnCall, ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4, ui->BtnMinimize, ui->BtnCam1,
                  ui->BtnCam2, ui->BtnCam3, ui->BtnCam4});
}

void TForm_Main::SetRinging(const QString& name) {
    RingingName = name;
    UpdateStateShown();
    if (!name.isEmpty())
        QApplication::alert(this);
}

void TForm_Main::UpdateStateShown() {
    if (BaseTitle.isEmpty())
        BaseTitle = windowTitle();
    StatusFacts facts;
    facts.engine = Session->state();
    facts.failureMessage = Session->failureMessage();
    facts.sipServer = Config.SIPserverIP;
    facts.registrar = EngineSession::registrarAddress(Config);
    facts.noSoundDevice = Session->soundDeviceMissing();
    facts.engineConfigKept = Session->configKept();
    facts.ringing = RingingName;
    facts.historyStatus = HistoryStatusText();
    facts.historyTray = HistoryTrayText();
    facts.baseTitle = BaseTitle;
    facts.missedRings = MissedRings();
    const StatusTexts texts = ComposeStatus(facts);
    StatusLine->setText(texts.statusLine);
    setWindowTitle(texts.windowTitle);
    Desktop->setTrayStatus(texts.trayToolTip, texts.trayLook);
    UpdateButtonHints();
}

void TForm_Main::UpdateButtonHints() {
    const CallSession::State call = Calls ? Calls->Calls().shownState() : CallSession::State::Idle;
    SetHint(ui->BtnCall, Lexicon(call == CallSession::State::Ringing     ? 19
                                 : call == CallSession::State::Connected ? 28
                                                                         : 29));
    const std::array doors{ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4};
    const std::array cameras{ui->BtnCam1, ui->BtnCam2, ui->BtnCam3, ui->BtnCam4};
    for (int n = 0; n < 4; ++n) {
        SetHint(doors[n], Calls ? Calls->DoorHint(n + 1) : Lexicon(20).arg(n + 1));
        SetHint(cameras[n], Lexicon(30).arg(n + 1));
    }
    SetHint(ui->BtnMinimize, Lexicon(31));
    TrayShow->setText(Lexicon(23));
}

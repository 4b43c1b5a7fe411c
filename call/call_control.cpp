#include "call/call_control.h"

#include "call/beep.h"
#include "call/button_guard.h"
#include "call/caller_identity.h"
#include "call/door_tab_bar.h"
#include "core/app_state.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "pictures/screen_scale.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QTimer>

namespace {
constexpr int DoorButtonWidth = 106;
constexpr int CameraButtonWidth = 56;
const QColor RingColour(255, 0, 0);

QBoxLayout* BarLayout(QWidget* panel) {
    return panel ? qobject_cast<QBoxLayout*>(panel->layout()) : nullptr;
}

// Widths of the bar's buttons. A collapsed button takes no room at all. Each keeps its size policy's other
// settings: a door button keeps its room while it is hidden.
void Collapse(QWidget* button) {
    button->setEnabled(false);
    button->hide();
}

void SetHorizontalPolicy(QWidget* button, QSizePolicy::Policy horizontal, int stretch) {
    QSizePolicy policy = button->sizePolicy();
    policy.setHorizontalPolicy(horizontal);
    button->setSizePolicy(policy);
    if (QBoxLayout* bar = BarLayout(button->parentWidget()))
        bar->setStretchFactor(button, stretch);
}

void FixWidth(QWidget* button, int width) {
    button->setMinimumWidth(width);
    button->setMaximumWidth(width);
    SetHorizontalPolicy(button, QSizePolicy::Fixed, 0);
}

// At least `width` wide, and whatever the bar has left.
void Fill(QWidget* button, int width) {
    button->setMinimumWidth(width);
    button->setMaximumWidth(QWIDGETSIZE_MAX);
    SetHorizontalPolicy(button, QSizePolicy::Expanding, 1);
}
} // namespace

// The red border of the ringing bar, drawn over the edges of the bar's buttons so that the buttons keep
// their places and sizes while it blinks.
class TRingBorder : public QWidget {
public:
    explicit TRingBorder(QWidget* panel) : QWidget(panel) {
        setObjectName(QStringLiteral("RingBorder"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        panel->installEventFilter(this);
        SetBorderWidth(0);
    }

    void SetBorderWidth(int width) {
        setProperty("BorderWidth", width);
        setGeometry(parentWidget()->rect());
        setVisible(width > 0);
        raise();
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        const int b = property("BorderWidth").toInt();
        QPainter painter(this);
        const QRect r = rect();
        painter.fillRect(QRect(0, 0, r.width(), b), RingColour);
        painter.fillRect(QRect(0, r.height() - b, r.width(), b), RingColour);
        painter.fillRect(QRect(0, 0, b, r.height()), RingColour);
        painter.fillRect(QRect(r.width() - b, 0, b, r.height()), RingColour);
    }
};

namespace {
// Waits on a local event loop: the window keeps painting and timers keep running, but user input waits
// until the loop has ended. Cut short when the program is ending.
bool WaitWithoutInput(int ms) {
    QEventLoop loop;
    bool elapsed = false;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, [&] {
        elapsed = true;
        loop.quit();
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return elapsed;
}
} // namespace

TCallControl::TCallControl(const TCallView& view, const TConfig& config, QObject* parent)
    : QObject(parent), FConfig(config), V(view), FTabDoors(view.TabDoors) {

    // A focused button is pressed by the space bar: no call or door button takes the focus by a click or by
    // itself, or text typed into the window (or into a program that lost its focus to it) could open a door.
    // The Tab key still reaches them.
    for (QAbstractButton* button : {V.BtnCall, V.BtnMinimize})
        button->setFocusPolicy(Qt::TabFocus);
    for (QAbstractButton* button : V.BtnDoor)
        button->setFocusPolicy(Qt::TabFocus);
    for (QAbstractButton* button : V.BtnCam)
        button->setFocusPolicy(Qt::TabFocus);
    connect(V.BtnCall, &QAbstractButton::clicked, this, &TCallControl::OpenCall);
    for (int n = 0; n < 4; ++n) {
        connect(V.BtnDoor[n], &QAbstractButton::clicked, this, [this, n] { OpenDoor(n + 1); });
        connect(V.TDoor[n], &QTimer::timeout, this, [this, n] { TDoorTimer(n + 1); });
    }
    // The ring blinks until the handler stops it; the other timers are one-shot delays.
    V.RingTimer->setSingleShot(false);
    connect(V.RingTimer, &QTimer::timeout, this, &TCallControl::RingTimerTimer);
    V.TabDoors->OnChange = [this](int NewTab, bool& AllowChange) { TabDoorsChange(NewTab, AllowChange); };

    // A click or key meant for one door phone's button must not reach another's: after a ring, a tab change
    // or a layout change the buttons wait a moment, and the keyboard goes back to the tabs.
    FGuard = new DoorButtonGuard({V.BtnCall, V.BtnDoor[0], V.BtnDoor[1], V.BtnDoor[2], V.BtnDoor[3], V.BtnMinimize},
                                 V.TabDoors, this);
    connect(V.TabDoors, &TDoorTabBar::TabIndexChanged, FGuard, &DoorButtonGuard::Rearm);
    // A ring that the window shows; one that waits behind the shown call moves nothing.
    connect(&FCalls, &CallList::shownChanged, FGuard, [this](CallSession* call) {
        if (call && call->kind() == CallSession::Kind::Incoming)
            FGuard->Rearm();
    });
    // An unused lock slot stays empty rather than giving its room to another button.
    for (QAbstractButton* button : V.BtnDoor) {
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
    }

    V.Panel1->setAutoFillBackground(true);
    FPanel1Palette = V.Panel1->palette();
    if (QBoxLayout* bar = BarLayout(V.Panel1)) {
        // One button always fills the bar (ShowDoorPhone), so a spacer would only steal room from it.
        for (int i = 0; i < bar->count(); ++i) {
            if (QSpacerItem* spacer = bar->itemAt(i)->spacerItem())
                spacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        }
        bar->invalidate();
    }
    FRingBorder = new TRingBorder(V.Panel1);
}

TCallControl::~TCallControl() {
    if (FTabDoors)
        FTabDoors->OnChange = nullptr;
    // The requests to relays' web addresses end before the network and the doors they report to.
    for (QPointer<QObject>& request : FDoorRequest)
        delete request;
    delete FNetwork;
}

void TCallControl::Log(const QString& text) {
    emit LogLine(text);
}

void TCallControl::Send(const QString& command) {
    emit EngineCommand(command);
}

void TCallControl::SetGlyph(QAbstractButton* button, const QString& name) {
    if (SetButtonGlyph)
        SetButtonGlyph(button, name);
    else
        ::SetButtonGlyph(button, name);
}

void TCallControl::EngineEvent(const TLinphoneEvent& event) {
    switch (event.Kind) {
    case TLinphoneEventKind::IncomingCall:
        LinphoneIncomingCall(event.Caller, event.CallId);
        break;
    case TLinphoneEventKind::CallConnected:
        LinphoneCallConnected(event.CallId);
        break;
    case TLinphoneEventKind::CallTerminated:
        LinphoneCallTerminated(event.CallId);
        break;
    case TLinphoneEventKind::LinphoneCallEnded:
        LinphoneCallEnded(event.CallId);
        break;
    case TLinphoneEventKind::CallAnsweredElsewhere:
        LinphoneCallAnsweredElsewhere(event.CallId);
        break;
    case TLinphoneEventKind::RemoteBusy:
        LinphoneRemoteBusy();
        break;
    case TLinphoneEventKind::EngineStopped:
        LinphoneEngineLost();
        break;
    case TLinphoneEventKind::CallPlaced:
        // Bookkeeping only, never held back: the lines after it, held or not, find the call by its number.
        FCalls.numberPlacedCall(event.CallId);
        break;
    case TLinphoneEventKind::DtmfSent:
        LinphoneDtmfSent(event.Number);
        break;
    default:
        break;
    }
}

QString TCallControl::DoorNameAt(int index) const {
    return (index >= 0 && index < DoorCount(FConfig)) ? FConfig.Door[index].DoorName : QString();
}

const TDoor* TCallControl::SelectedDoor() const {
    const int index = V.TabDoors->TabIndex();
    if (index < 0 || index >= DoorCount(FConfig))
        return nullptr;
    return &FConfig.Door[index];
}

void TCallControl::SetCallGlyph(bool connected) {
    const QString stem = connected ? QStringLiteral("sluchatko_cervena") : QStringLiteral("sluchatko_zelena");
    SetGlyph(V.BtnCall, PictureName(stem, PictureFamily::Button, ScreenScale));
    V.BtnCall->repaint();
}

// While a door-opening sequence (or the beep) waits, engine events are held and handled after it, in the
// order they came, so that the sequence runs on the call state it started with.
bool TCallControl::DeferWhileBusy(std::function<void()> handler) {
    if (!FBusy)
        return false;
    FDeferred.append(std::move(handler));
    return true;
}

bool TCallControl::Pause(int ms) {
    FBusy = true;
    const auto wait = Wait;
    return wait ? wait(ms) : WaitWithoutInput(ms);
}

void TCallControl::EndBusy() {
    FBusy = false;
    FDeferredRings = 0;
    while (!FDeferred.isEmpty() && !FBusy)
        FDeferred.takeFirst()();
    ShowWaitingCall();
}

void TCallControl::FillDoorTabs() {
    ResolveHostNames();
    const int doors = DoorCount(FConfig);
    if (doors <= 0)
        return;
    for (int i = 0; i < doors; ++i)
        V.TabDoors->AddTab(FConfig.Door[i].DoorName);
    V.TabDoors->SetTabIndex(0);
}

void TCallControl::TabDoorsChange(int NewTab, bool& AllowChange) {
    if (FCalls.shownState() == CallSession::State::Connected || FConfig.Doors <= 0 || FConfig.FirstRun ||
        AnyDoorOpening()) {
        AllowChange = false;
        return;
    }
    AllowChange = true;
    // The tab of a ringing call that waits: the window shows that call now, and the one it showed waits.
    for (CallSession* call : FCalls.calls()) {
        if (FCalls.isWaiting(call) && call->door() == NewTab && NewTab >= 0) {
            FCalls.show(call);
            emit WaitingCallsChanged();
            emit CallStateChanged();
            break;
        }
    }
    // A failed door's red lock belongs to the door phone it failed at.
    for (int N = 1; N <= 4 && NewTab != V.TabDoors->TabIndex(); ++N)
        if (FDoorState[N - 1] == DoorLockState::Failed)
            TDoorTimer(N);
    if (!FEngineReady)
        return;
    ShowDoorPhone(NewTab);
    ShowSelectedDoorPhoneCamera(NewTab);
}

// The camera of the door phone of tab `index`; for no tab, the unknown caller of the shown call.
void TCallControl::ShowSelectedDoorPhoneCamera(int index) {
    const CallSession* shown = FCalls.shown();
    emit DoorPhoneCameraWanted(index, index < 0 && shown ? shown->caller() : QString());
}

// Every button has its own place in the bar, whichever door phone is shown: the call button, then the slots of
// locks 1 to 4 (a relay without a code leaves its slot empty), then the minimise button, which fills the rest.
// So a ring that switches the door phone under the pointer never puts one door phone's lock where another's
// minimise button was, nor one lock where another lock was.
void TCallControl::ShowDoorPhone(int Index) {
    // The buttons under the pointer and the keyboard frame may mean another door phone's doors now.
    FGuard->Rearm();
    const int doorWidth = ScaledLength(DoorButtonWidth, ScreenScale);
    const int cameraWidth = ScaledLength(CameraButtonWidth, ScreenScale);

    for (QAbstractButton* button : V.BtnCam)
        Collapse(button);

    const TDoor* door =
        (DoorCount(FConfig) >= 1 && Index >= 0 && Index < DoorCount(FConfig)) ? &FConfig.Door[Index] : nullptr;
    for (int n = 0; n < 4; ++n) {
        QAbstractButton* button = V.BtnDoor[n];
        const bool used = door && !door->ReleTone[n].isEmpty();
        FixWidth(button, doorWidth);
        button->setEnabled(used);
        button->setVisible(used);
    }
    if (door) {
        for (int n = 3; n >= 0; --n) {
            if (door->CameraRele[n].isEmpty())
                continue;
            QAbstractButton* camera = V.BtnCam[n];
            FixWidth(camera, cameraWidth);
            camera->setEnabled(true);
            camera->show();
        }
    }
    Fill(V.BtnMinimize, doorWidth);
    V.BtnMinimize->show();

    V.Panel5->setText(door ? door->DoorName : QString());

    for (QAbstractButton* button : V.BtnDoor)
        button->update();
    for (QAbstractButton* button : V.BtnCam)
        button->update();
    V.BtnMinimize->update();
}

void TCallControl::OpenCall() {
    if (FBusy)
        return;
    if (!FEngineReady || AnyCodeOnItsWay() ||
        (V.TabDoors->TabIndex() < 0 && FCalls.shownState() == CallSession::State::Idle))
        return;
    QPointer<TCallControl> self(this);
    if (Beep)
        Beep(400, 500);
    else
        PlayBeep(400, 500);
    const bool waited = Pause(500);
    if (!self)
        return;
    if (waited) {
        switch (FCalls.shownState()) {
        case CallSession::State::Idle:
            if (const TDoor* door = SelectedDoor()) {
                FCalls.addOutgoing(CallSession::Kind::Outgoing, V.TabDoors->TabIndex());
                if (FConfig.SIPserverIP.isEmpty())
                    Send(QStringLiteral("call Qorin_office@") + door->DoorPhoneIP);
                else
                    Send(QStringLiteral("call ") + door->DoorPhoneCallNumber + "@" + FConfig.SIPserverIP);
            }
            break;
        case CallSession::State::Ringing:
            Send(CallCommand(QStringLiteral("answer"), FCalls.shown()));
            break;
        default:
            Send(CallCommand(QStringLiteral("terminate"), FCalls.shown()));
            break;
        }
    }
    EndBusy();
}

QString TCallControl::CallCommand(const QString& verb, const CallSession* call) const {
    return call && call->engineId() > 0 ? verb + QLatin1Char(' ') + QString::number(call->engineId()) : verb;
}

void TCallControl::LinphoneIncomingCall(const TIncommingPhoneNumber& CallNumber, int callId) {
    if (FBusy)
        ++FDeferredRings;
    if (DeferWhileBusy([this, CallNumber, callId] { LinphoneIncomingCall(CallNumber, callId); }))
        return;
    Log(QStringLiteral("INFO: Incomming Phone Number: ") + CallNumber.FullString);
    // The caller's door phone, even where its tab cannot be selected while a door is being opened.
    const int door = DoorPhoneOf(CallNumber);
    // A call the window shows keeps the window: its tab, door buttons and picture stay with it, so a click
    // meant for it cannot reach the newcomer's door. So does a door being opened with no call (its relay's
    // web address asked), whose tab cannot change until its lock is back. Only an engine that numbers its
    // calls can tell the calls' lines apart; with one that does not, the newcomer takes the window as it
    // always did.
    if (callId > 0 && (FCalls.shown() || AnyDoorOpening())) {
        CallSession* call = FCalls.addIncoming(door, CallNumber.FullString, callId, false);
        Log(QStringLiteral("STATUS: another call rings while a call is shown"));
        emit RingStarted(call, DoorNameAt(door), false);
        emit CallWaiting(call);
        emit WaitingCallsChanged();
        return;
    }
    const bool whileInCall = FCalls.shownState() == CallSession::State::Connected;
    CallSession* call = FCalls.addIncoming(door, CallNumber.FullString, callId);
    Log(QStringLiteral("STATUS: ringing"));
    emit CallStateChanged();
    ShowCaller(door);
    emit RingStarted(call, DoorNameAt(door), whileInCall);
    if (!V.RingTimer->isActive())
        V.RingTimer->start();
    emit RingShown(call);
}

int TCallControl::DoorPhoneOf(const TIncommingPhoneNumber& CallNumber) {
    // Who the caller is follows from where the call really came from, not from what its From header claims.
    const TCallerCheck check = DoorPhoneOfCaller(FConfig, CallNumber, FResolvedHosts);
    if (!check.Reason.isEmpty())
        Log(QStringLiteral("WARNING: Caller not taken for a door phone: ") + check.Reason);
    if (check.Door < 0)
        Log(QStringLiteral("ERROR: Unknown Incomming Phone Number: ") + CallNumber.FullString);
    return check.Door;
}

// The addresses of the door phones and SIP servers that the settings give by name, so that a call from them
// is recognised by the address it comes from. Looked up once the settings are read; a name whose lookup fails
// matches only as written.
void TCallControl::ResolveHostNames() {
    QStringList names{FConfig.SIPserverIP, FConfig.SIPregistrarIP, FConfig.SIPproxyIP, FConfig.OutboundProxyIP};
    for (int i = 0; i < DoorCount(FConfig); ++i)
        names << FConfig.Door[i].DoorPhoneIP;
    for (const QString& name : names) {
        const QString host = HostOfAddress(name);
        if (host.isEmpty() || !QHostAddress(host).isNull() || FResolvedHosts.contains(host))
            continue;
        FResolvedHosts.insert(host, {});
        QHostInfo::lookupHost(host, this, [this, host](const QHostInfo& info) {
            QStringList addresses;
            for (const QHostAddress& address : info.addresses())
                addresses << address.toString();
            FResolvedHosts.insert(host, addresses);
        });
    }
}

// Selects the tab of door phone `door` (no tab for an unknown caller, -1) and its own camera.
void TCallControl::ShowCaller(int door) {
    if (V.TabDoors->TabIndex() != door) {
        V.TabDoors->SetTabIndex(door);
        return;
    }
    // Its tab is already selected, maybe with the camera of a relay that a door opening switched to, or with
    // the unknown caller before this one: a ring shows the door phone's own camera, or this caller.
    bool allowChange = true;
    TabDoorsChange(door, allowChange);
}

void TCallControl::LinphoneCallConnected(int callId) {
    if (DeferWhileBusy([this, callId] { LinphoneCallConnected(callId); }))
        return;
    CallSession* call = FCalls.callOf(callId);
    if (!call)
        call = FCalls.addOutgoing(CallSession::Kind::Outgoing, V.TabDoors->TabIndex(), callId);
    if (call != FCalls.shown()) {
        // Only the shown call is ever answered here; another one that connects all the same must not stay
        // connected at its door phone while the window shows something else.
        if (FCalls.shownState() == CallSession::State::Connected) {
            Log(QStringLiteral("WARNING: a call connected behind the shown call; it is ended"));
            FCalls.connect(call);
            Send(CallCommand(QStringLiteral("terminate"), call));
            return;
        }
        FCalls.show(call);
        ShowCaller(call->door());
        emit WaitingCallsChanged();
    }
    Log(QStringLiteral("STATUS: call connected"));
    FCalls.connect(call);
    FDoorCallPlaced = false;
    emit CallStateChanged();
    emit CallAnswered(call);
    emit RingEnded();
    // A door-opening call keeps the green button.
    if (AnyDoorOpening())
        return;
    SetCallGlyph(true);
}

void TCallControl::LinphoneCallTerminated(int callId) {
    if (EndWaitingCall(callId, false))
        return;
    NoteCallEndDuringSequence();
    if (DeferWhileBusy([this, callId] { LinphoneCallTerminated(callId); }))
        return;
    CallSession* call = FCalls.callOf(callId);
    if (callId > 0 && !call)
        return;
    Log(QStringLiteral("STATUS: call terminated"));
    // A call that was talked in ends as it always did; a ring nobody answered leaves the window as the ring
    // found it, which the window itself knows (RingShown, CallClosed).
    const bool talked = !call || call->wasConnected();
    EndShownCall(call, false);
    if (FConfig.NATcase > 0)
        Send(QStringLiteral("pwindow hide"));
    if (FConfig.ChMinimizeOnStart && talked && !FCalls.waiting())
        emit MinimizeWanted();
    ShowWaitingCall();
}

bool TCallControl::EndWaitingCall(int callId, bool byUs) {
    CallSession* call = callId > 0 ? FCalls.callOf(callId) : nullptr;
    if (!call || call == FCalls.shown() || call->kind() != CallSession::Kind::Incoming)
        return false;
    Log(byUs ? QStringLiteral("STATUS: waiting call declined") : QStringLiteral("STATUS: waiting call ended"));
    FCalls.end(call, byUs);
    emit CallClosed(call, byUs);
    emit WaitingCallsChanged();
    return true;
}

void TCallControl::EndShownCall(CallSession* call, bool byUs) {
    if (call)
        FCalls.end(call, byUs);
    DoorCallEnded(call);
    emit CallStateChanged();
    if (call)
        emit CallClosed(call, byUs);
    emit RingEnded();
    SetCallGlyph(false);
}

void TCallControl::ShowWaitingCall() {
    CallSession* call = FCalls.waiting();
    // While a code is on its way the tabs stay: the waiting call comes when the lock is back (ShowDoorState).
    if (!call || FCalls.shown() || AnyDoorOpening() || FBusy)
        return;
    FCalls.show(call);
    Log(QStringLiteral("STATUS: ringing"));
    emit WaitingCallsChanged();
    emit CallStateChanged();
    ShowCaller(call->door());
    if (!V.RingTimer->isActive())
        V.RingTimer->start();
    emit RingShown(call);
}

void TCallControl::DeclineWaitingCall(CallSession* call) {
    if (!FCalls.isWaiting(call))
        return;
    Send(CallCommand(QStringLiteral("terminate"), call));
}

void TCallControl::LinphoneCallEnded(int callId) {
    if (EndWaitingCall(callId, true))
        return;
    NoteCallEndDuringSequence();
    if (DeferWhileBusy([this, callId] { LinphoneCallEnded(callId); }))
        return;
    CallSession* call = FCalls.callOf(callId);
    if (callId > 0 && !call)
        return;
    EndShownCall(call, true);
    Log(QStringLiteral("STATUS: Call closed by Qorin_office"));
    if (FConfig.NATcase > 0)
        Send(QStringLiteral("pwindow hide"));
    ShowWaitingCall();
}

void TCallControl::LinphoneCallAnsweredElsewhere(int callId) {
    if (DeferWhileBusy([this, callId] { LinphoneCallAnsweredElsewhere(callId); }))
        return;
    Log(QStringLiteral("STATUS: call answered elsewhere"));
    if (CallSession* call = FCalls.callOf(callId))
        emit AnsweredElsewhere(call);
}

void TCallControl::LinphoneEngineLost() {
    if (DeferWhileBusy([this] { LinphoneEngineLost(); }))
        return;
    if (FCalls.calls().isEmpty())
        return;
    Log(QStringLiteral("STATUS: call state cleared, the SIP engine is gone"));
    // A code still on its way went with the engine.
    if (FailDoorsOf(nullptr, TDoorCallFailure::CallEnded))
        emit DoorCallFailed(TDoorCallFailure::CallEnded);
    // Every call is over for whoever follows calls too: the visitor history would otherwise keep it open.
    const QList<CallSession*> calls = FCalls.calls();
    FCalls.endAll(false);
    emit CallStateChanged();
    for (CallSession* call : calls)
        emit CallClosed(call, false);
    emit RingEnded();
    SetCallGlyph(false);
}

void TCallControl::SetRingColour(bool red) {
    QPalette palette = FPanel1Palette;
    if (red)
        palette.setColor(QPalette::Window, RingColour);
    V.Panel1->setPalette(palette);
    FRingBorder->SetBorderWidth(red ? (ScreenScale == 2 ? 6 : 3) : 0);
}

void TCallControl::RingTimerTimer() {
    if (FCalls.shownState() == CallSession::State::Ringing) {
        SetRingColour(V.Panel1->palette().color(QPalette::Window) != RingColour);
        return;
    }
    V.RingTimer->stop();
    SetRingColour(false);
}

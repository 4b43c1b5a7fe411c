// Door buttons: a relay's DTMF code within the current call, after answering a ringing call, or within a
// short audio-only call placed for the purpose; or one request to the relay's web address, with no call at
// all; and what the lock shows meanwhile. A DTMF relay cannot report back, so the lock says "opening" until
// the engine reports the code sent in a connected call, then "code sent"; a call that is refused, busy, not
// answered or over before the code went out shows why instead. A relay's web address answers for itself:
// "opened", or why not.
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "call/relay_request.h"
#include "config/log_masking.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "pictures/picture_sizes.h"

#include <QAbstractButton>
#include <QNetworkAccessManager>
#include <QTimer>

namespace {
constexpr int CommandSpacingMs = 1000;

// Lexicon numbers of the door texts.
constexpr int OpenDoorHint = 20; // "Open door %1"
constexpr int OpeningHint = 76;  // "Opening door %1..."
constexpr int CodeSentHint = 77; // "Door %1: code sent"
constexpr int FailedHint = 81;   // "Door %1 not opened: %2"
constexpr int OpenedHint = 130;  // "Door %1 opened"

QString LockPicture(const char* stem, int N) {
    return PictureName(QLatin1String(stem) + QString::number(N), PictureFamily::Button, ScreenScale);
}

const char* LockStem(DoorLockState state) {
    switch (state) {
    case DoorLockState::Opening:
        return "zamek_sedy";
    case DoorLockState::CodeSent:
    case DoorLockState::Opened:
        return "zamek_okr";
    case DoorLockState::Failed:
        return "zamek_chyba";
    case DoorLockState::Idle:
        break;
    }
    return "zamek_cerny";
}

// For the log, which stays English.
QString FailureLogText(TDoorCallFailure failure) {
    switch (failure) {
    case TDoorCallFailure::Busy:
        return QStringLiteral("door phone busy");
    case TDoorCallFailure::NoAnswer:
        return QStringLiteral("door phone did not answer");
    case TDoorCallFailure::CallEnded:
        return QStringLiteral("the call ended before the code went out");
    case TDoorCallFailure::NotConfirmed:
        return QStringLiteral("the engine did not report the code as sent");
    case TDoorCallFailure::RelayLoginRefused:
        return QStringLiteral("the relay's address refused the login");
    case TDoorCallFailure::RelayNotFound:
        return QStringLiteral("the relay's address was not found");
    case TDoorCallFailure::RelayError:
        return QStringLiteral("the relay's address answered with an error");
    case TDoorCallFailure::RelayTimedOut:
        return QStringLiteral("the relay's address did not answer in time");
    case TDoorCallFailure::RelayUnreachable:
        return QStringLiteral("the relay's address cannot be reached");
    case TDoorCallFailure::RelayCertificate:
        return QStringLiteral("the relay's address has a certificate that is not trusted");
    }
    return {};
}
} // namespace

QString DoorCallFailureText(TDoorCallFailure failure) {
    switch (failure) {
    case TDoorCallFailure::Busy:
        return Lexicon(21);
    case TDoorCallFailure::NoAnswer:
        return Lexicon(59);
    case TDoorCallFailure::CallEnded:
        return Lexicon(78);
    case TDoorCallFailure::NotConfirmed:
        return Lexicon(79);
    case TDoorCallFailure::RelayLoginRefused:
        return Lexicon(131);
    case TDoorCallFailure::RelayNotFound:
        return Lexicon(132);
    case TDoorCallFailure::RelayError:
        return Lexicon(133);
    case TDoorCallFailure::RelayTimedOut:
        return Lexicon(134);
    case TDoorCallFailure::RelayUnreachable:
        return Lexicon(135);
    case TDoorCallFailure::RelayCertificate:
        return Lexicon(136);
    }
    return {};
}

void TCallControl::OpenDoor(int N) {
    if (N < 1 || N > 4)
        return;
    const int n = N - 1;
    const TDoor* selected = SelectedDoor();
    // A relay opened by its web address needs no SIP engine.
    const bool byUrl = selected && IsRelayUrl(selected->ReleTone[n]);
    if (FBusy || (!FEngineReady && !byUrl) || FDoorState[n] == DoorLockState::Opening ||
        FDoorState[n] == DoorLockState::CodeSent || FDoorState[n] == DoorLockState::Opened)
        return;

    QPointer<TCallControl> self(this);
    if (selected) {
        // The door buttons act on the shown call's door phone only: a ring shown under another door phone's
        // tab must not receive this door phone's code.
        if (const CallSession* shown = FCalls.shown(); shown && shown->door() != V.TabDoors->TabIndex()) {
            Log(QStringLiteral("WARNING: door %1 not opened: the shown call is another door phone's").arg(N));
            return;
        }
        const TDoor door = *selected;
        if (!door.CameraRele[n].isEmpty())
            emit RelayCameraWanted(N);

        const QString code = door.ReleTone[n];
        if (byUrl) {
            OpenDoorByUrl(N, door);
        } else if (!code.isEmpty()) {
            ShowDoorState(N, DoorLockState::Opening, Lexicon(OpeningHint).arg(N));
            V.TDoor[n]->start(DoorOpeningLimitMs);
            Log(QStringLiteral("INFO: Door %1 Open DTMF=").arg(N) + '"' + code + '"');
            const int index = V.TabDoors->TabIndex();
            const CallSession::State state = FCalls.shownState();

            emit DoorOpened(state == CallSession::State::Idle ? nullptr : FCalls.shown(), index, DoorNameAt(index), N);

            // Each step waits a second for the one before to take effect; the code goes out whether or not
            // the door phone has accepted the call by then (the engine keeps it until the call's audio runs).
            QStringList steps;
            bool closeCall = true;
            if (state == CallSession::State::Idle) {
                FDoorCallPlaced = true;
                FDoorCall[n] = FCalls.addOutgoing(CallSession::Kind::DoorOpening, index);
                steps << (FConfig.SIPserverIP.isEmpty()
                              ? QStringLiteral("call Qorin_office@") + door.DoorPhoneIP + " --audio-only"
                              : QStringLiteral("call ") + door.DoorPhoneCallNumber + "@" + FConfig.SIPserverIP +
                                    " --audio-only");
            } else {
                FDoorCall[n] = FCalls.shown();
                if (state == CallSession::State::Ringing)
                    steps << QStringLiteral("answer");
                else
                    closeCall = door.CloseCall[n];
            }
            const qsizetype codeStep = steps.size();
            steps << code;
            if (closeCall)
                steps << QStringLiteral("terminate");

            FDoorPhoneBusy = false;
            FSequenceCallEnded = false;
            for (int i = 0; i < steps.size(); ++i) {
                if (i > 0) {
                    const bool waited = Pause(CommandSpacingMs);
                    if (!self)
                        return;
                    // A busy door phone, or a call that is over, has no call for the code; a "terminate" now
                    // could end another call.
                    if (!waited || FDoorPhoneBusy || FSequenceCallEnded)
                        break;
                }
                const bool aboutTheCall = steps[i] == QLatin1String("answer") || steps[i] == QLatin1String("terminate");
                Send(aboutTheCall ? CallCommand(steps[i], FDoorCall[n]) : steps[i]);
                if (i == codeStep && FDoorState[n] == DoorLockState::Opening)
                    FCodesOnTheirWay.append(N);
            }
        }
    }
    EndBusy();
}

// The call shown, ringing or connected, is neither used nor touched: the relay's address is asked directly.
void TCallControl::OpenDoorByUrl(int N, const TDoor& door) {
    const int n = N - 1;
    // The time of a failure still shown must not end this opening: the request has a limit of its own.
    V.TDoor[n]->stop();
    ShowDoorState(N, DoorLockState::Opening, Lexicon(OpeningHint).arg(N));
    Log(QStringLiteral("INFO: Door %1 Open HTTP=").arg(N) + '"' + MaskUrlCredentials(door.ReleTone[n]) + '"');
    const int index = V.TabDoors->TabIndex();
    emit DoorOpened(FCalls.shownState() == CallSession::State::Idle ? nullptr : FCalls.shown(), index,
                    DoorNameAt(index), N);

    if (!FNetwork)
        FNetwork = new QNetworkAccessManager(this);
    auto* request = new TRelayRequest(FNetwork, this);
    FDoorRequest[n] = request;
    connect(request, &TRelayRequest::Finished, this,
            [this, N, request](bool opened, TDoorCallFailure failure, const QString& detail) {
                request->deleteLater();
                FDoorRequest[N - 1] = nullptr;
                if (FDoorState[N - 1] != DoorLockState::Opening)
                    return;
                if (!opened) {
                    FailDoor(N, failure, detail);
                    emit DoorCallFailed(failure);
                    return;
                }
                Log(QStringLiteral("INFO: door %1 opened: the relay answered ").arg(N) + detail);
                ShowDoorState(N, DoorLockState::Opened, Lexicon(OpenedHint).arg(N));
                V.TDoor[N - 1]->start(DoorCodeSentShownMs);
                emit DoorRelayOpened(N);
            });
    request->Start(door.ReleTone[n], door.DoorPhonePassword, RelayRequestLimitMs);
}

void TCallControl::TDoorTimer(int N) {
    if (N < 1 || N > 4)
        return;
    V.TDoor[N - 1]->stop();
    if (FDoorState[N - 1] == DoorLockState::Opening) {
        FailDoor(N, TDoorCallFailure::NotConfirmed);
        emit DoorCallFailed(TDoorCallFailure::NotConfirmed);
        return;
    }
    ShowDoorState(N, DoorLockState::Idle);
}

bool TCallControl::AnyDoorOpening() const {
    for (DoorLockState state : FDoorState)
        if (state == DoorLockState::Opening || state == DoorLockState::CodeSent || state == DoorLockState::Opened)
            return true;
    return false;
}

bool TCallControl::AnyCodeOnItsWay() const {
    for (int n = 0; n < 4; ++n)
        if (FDoorState[n] == DoorLockState::CodeSent || (FDoorState[n] == DoorLockState::Opening && !FDoorRequest[n]))
            return true;
    return false;
}

QString TCallControl::DoorHint(int N) const {
    if (N < 1 || N > 4)
        return {};
    return FDoorHint[N - 1].isEmpty() ? Lexicon(OpenDoorHint).arg(N) : FDoorHint[N - 1];
}

void TCallControl::ShowDoorState(int N, DoorLockState state, const QString& hint) {
    const int n = N - 1;
    FDoorState[n] = state;
    FDoorHint[n] = hint;
    if (state == DoorLockState::Idle || state == DoorLockState::Failed)
        FDoorCall[n] = nullptr;
    // A ring that waited while the door opened may take the window now.
    if (state == DoorLockState::Idle)
        ShowWaitingCall();
    SetGlyph(V.BtnDoor[n], LockPicture(LockStem(state), N));
    V.BtnDoor[n]->repaint();
    emit DoorStateChanged(N);
}

void TCallControl::LinphoneDtmfSent(int digits) {
    Log(QStringLiteral("INFO: DTMF code sent (%1 digits)").arg(digits));
    if (FCodesOnTheirWay.isEmpty())
        return;
    const int N = FCodesOnTheirWay.takeFirst();
    if (FDoorState[N - 1] != DoorLockState::Opening)
        return;
    ShowDoorState(N, DoorLockState::CodeSent, Lexicon(CodeSentHint).arg(N));
    V.TDoor[N - 1]->start(DoorCodeSentShownMs);
    emit DoorCodeSent(N);
}

void TCallControl::FailDoor(int N, TDoorCallFailure failure, const QString& detail) {
    FCodesOnTheirWay.removeAll(N);
    Log(QStringLiteral("WARNING: door %1 not opened: ").arg(N) + FailureLogText(failure) +
        (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + u')'));
    ShowDoorState(N, DoorLockState::Failed, Lexicon(FailedHint).arg(N).arg(DoorCallFailureText(failure)));
    V.TDoor[N - 1]->start(DoorFailureShownMs);
    emit DoorOpeningFailed(N, failure);
}

bool TCallControl::FailDoorsOf(const CallSession* call, TDoorCallFailure failure) {
    bool any = false;
    for (int N = 1; N <= 4; ++N) {
        const int n = N - 1;
        // A relay's web address answers for itself, whatever becomes of the calls.
        if (FDoorState[n] != DoorLockState::Opening || FDoorRequest[n] ||
            (call && FDoorCall[n] && FDoorCall[n] != call))
            continue;
        FailDoor(N, failure);
        any = true;
    }
    return any;
}

// Not held back while a door-opening sequence waits: the sequence itself has to learn that its call failed.
void TCallControl::LinphoneRemoteBusy() {
    Log(QStringLiteral("WARNING: door phone busy"));
    FDoorPhoneBusy = true;
    FDoorCallPlaced = false;
    // The refusal is of a call that never connected: the doors waiting for such a call stay shut.
    for (int N = 1; N <= 4; ++N) {
        const QPointer<CallSession>& call = FDoorCall[N - 1];
        if (FDoorState[N - 1] == DoorLockState::Opening && !FDoorRequest[N - 1] && (!call || !call->wasConnected()))
            FailDoor(N, TDoorCallFailure::Busy);
    }
    emit DoorCallFailed(TDoorCallFailure::Busy);
}

// The shown call `call` ended: a door whose code had not gone out in it yet stays shut. The relay code of a
// door-opening call that never connected reached nobody; that of a call that ended first went nowhere either.
void TCallControl::DoorCallEnded(CallSession* call) {
    const bool neverConnected = FDoorCallPlaced;
    if (FDoorCallPlaced) {
        FDoorCallPlaced = false;
        Log(QStringLiteral("WARNING: door phone did not answer"));
    }
    const TDoorCallFailure failure = neverConnected ? TDoorCallFailure::NoAnswer : TDoorCallFailure::CallEnded;
    if (FailDoorsOf(call, failure) || neverConnected)
        emit DoorCallFailed(failure);
}

void TCallControl::NoteCallEndDuringSequence() {
    // With a ring held back as well, the end may be that ring's: the sequence's own call goes on.
    if (FBusy && FDeferredRings == 0)
        FSequenceCallEnded = true;
}

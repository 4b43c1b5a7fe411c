// Door buttons: a relay's DTMF code within the current call, after answering a ringing call, or within a
// short audio-only call placed for the purpose.
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "core/app_state.h"
#include "pictures/picture_sizes.h"

#include <QAbstractButton>
#include <QTimer>

namespace {
constexpr int CommandSpacingMs = 1000;

QString LockPicture(const char* stem, int N) {
    return PictureName(QLatin1String(stem) + QString::number(N), PictureFamily::Button, ScreenScale);
}
} // namespace

void TCallControl::OpenDoor(int N) {
    if (N < 1 || N > 4)
        return;
    const int n = N - 1;
    if (FBusy || !FEngineReady || V.TDoor[n]->isActive())
        return;

    QPointer<TCallControl> self(this);
    if (const TDoor* selected = SelectedDoor()) {
        const TDoor door = *selected;
        if (!door.CameraRele[n].isEmpty())
            emit RelayCameraWanted(N);

        const QString code = door.ReleTone[n];
        if (!code.isEmpty()) {
            SetGlyph(V.BtnDoor[n], LockPicture("zamek_okr", N));
            V.BtnDoor[n]->repaint();
            V.TDoor[n]->start();
            Log(QStringLiteral("INFO: Door %1 Open DTMF=").arg(N) + '"' + code + '"');
            const int index = V.TabDoors->TabIndex();
            const CallSession::State state = FCalls.shownState();
            emit DoorOpened(state == CallSession::State::Idle ? nullptr : FCalls.shown(), index, DoorNameAt(index), N);

            // Each step waits a second for the one before to take effect; the code goes out whether or not
            // the door phone has accepted the call by then.
            QStringList steps;
            bool closeCall = true;
            if (state == CallSession::State::Idle) {
                FDoorCallPlaced = true;
                FCalls.addOutgoing(CallSession::Kind::DoorOpening, index);
                steps << (Config.SIPserverIP.isEmpty()
                              ? QStringLiteral("call Qorin_office@") + door.DoorPhoneIP + " --audio-only"
                              : QStringLiteral("call ") + door.DoorPhoneCallNumber + "@" + Config.SIPserverIP +
                                    " --audio-only");
            } else if (state == CallSession::State::Ringing) {
                steps << QStringLiteral("answer");
            } else {
                closeCall = door.CloseCall[n];
            }
            steps << code;
            if (closeCall)
                steps << QStringLiteral("terminate");

            FDoorPhoneBusy = false;
            for (int i = 0; i < steps.size(); ++i) {
                if (i > 0) {
                    const bool waited = Pause(CommandSpacingMs);
                    if (!self)
                        return;
                    // A busy door phone has no call for the code.
                    if (!waited || FDoorPhoneBusy)
                        break;
                }
                Send(steps[i]);
            }
        }
    }
    EndBusy();
}

void TCallControl::TDoorTimer(int N) {
    if (N < 1 || N > 4)
        return;
    V.TDoor[N - 1]->stop();
    SetGlyph(V.BtnDoor[N - 1], LockPicture("zamek_cerny", N));
}

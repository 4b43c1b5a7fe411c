// A ring on the desktop: the window brought up without the keyboard, the title and tray saying who rings,
// and the desktop notification with the ringing door phone's latest picture and its answer and door actions.
#include "app/desktop_integration.h"
#include "app/main_window.h"
#include "app/ring_notification.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "config/config_model.h"
#include "i18n/lexicon.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include <QBuffer>
#include <QImageReader>

#include <array>

namespace {
// A camera picture (JPEG) decoded at about the size of a notification image.
QImage NoticeImage(const QByteArray& jpeg) {
    if (jpeg.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(jpeg);
    QImageReader reader(&buffer, "JPEG");
    const QSize size = reader.size();
    if (size.width() > MaxImageSide || size.height() > MaxImageSide)
        reader.setScaledSize(size.scaled(MaxImageSide, MaxImageSide, Qt::KeepAspectRatio));
    return reader.read();
}

// The notice of a ringing call: its door phone (or the unknown caller) with the door phone's latest picture.
TRingNotice RingNotice(const CallSession& call, const TCameraDisplay* camera) {
    TRingNotice notice;
    notice.AnswerLabel = Lexicon(19);
    const int index = call.door();
    if (index < 0 || index >= qBound(0, Config.Doors, DoorsMax)) {
        notice.Summary = call.caller();
        notice.Body = Lexicon(0);
        return notice;
    }
    notice.Body = Lexicon(22);
    const TDoor& door = Config.Door[index];
    notice.Summary = door.DoorName;
    notice.Door = index;
    if (camera)
        notice.Image = NoticeImage(camera->LatestFrame(index));
    for (int n = 0; n < RelaysPerDoor; ++n) {
        if (!door.ReleTone[n].isEmpty())
            notice.DoorLabels.insert(n + 1, Lexicon(20).arg(n + 1));
    }
    return notice;
}
} // namespace

void TForm_Main::WireRingNotification() {
    connect(Calls, &TCallControl::RingShown, this, &TForm_Main::AnnounceRing);
    connect(Calls, &TCallControl::CallClosed, this, [this](CallSession* call, bool) {
        // A ring that nobody answered here puts the window back as it found it: out of sight stays out of sight,
        // shown stays shown.
        if (call->kind() == CallSession::Kind::Incoming && !call->wasConnected() && Calls->Calls().calls().isEmpty() &&
            RingFoundHidden && !IsInTray() && !isMinimized())
            MinimizeApplication();
    });
    connect(Calls, &TCallControl::RingShown, Camera, [this] { Camera->SetRinging(true); });
    connect(Calls, &TCallControl::RingEnded, this, [this] {
        Camera->SetRinging(false);
        Desktop->closeRingNotification();
        SetRinging(QString());
        // A ring that left the window in the tray (Wayland) had its camera started for the notification's picture.
        if (InTray)
            StopVideo();
    });
    // The picture of the ringing door phone's camera replaces the older one once, when its first frame comes.
    connect(Camera, &TCameraDisplay::LatestFrameChanged, this, [this](int door) {
        const CallSession* call = Calls->Calls().shown();
        if (!call || call->state() != CallSession::State::Ringing || RingPictureFresh ||
            !Desktop->isRingNotificationShown() || call->door() != door)
            return;
        RingPictureFresh = true;
        Desktop->showRingNotification(RingNotice(*call, Camera));
    });
    connect(Desktop, &DesktopIntegration::ringAnswerRequested, this, [this] {
        // Only while it rings: on a connected call the call button hangs up.
        if (Calls->Calls().shownState() == CallSession::State::Ringing)
            Calls->OpenCall();
    });
    connect(Desktop, &DesktopIntegration::ringDoorRequested, this, [this](int door, int relay) {
        const std::array buttons{ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4};
        // The door buttons act on the selected door phone: never open another one's door because the user
        // switched tabs after the notification came.
        if (relay < 1 || relay > 4 || ui->TabDoors->TabIndex() != door || !buttons[relay - 1]->isEnabled())
            return;
        Calls->OpenDoor(relay);
    });
    connect(Desktop, &DesktopIntegration::ringNotificationClicked, this, [this] {
        ApplicationRestore();
        raise();
        activateWindow();
    });
}

void TForm_Main::AnnounceRing(CallSession* call) {
    const bool outOfSight = IsInTray() || Desktop->isOutOfSight(this);
    // The window as the first ring found it, to put it back so when nobody answers.
    if (Calls->Calls().calls().size() == 1)
        RingFoundHidden = IsInTray() || isMinimized() || !isVisible();
    ShowForRing();
    const TRingNotice notice = RingNotice(*call, Camera);
    SetRinging(notice.Summary);
    RingPictureFresh = false;
    // A second caller while the first one's notification is up replaces it.
    if (outOfSight || Desktop->isRingNotificationShown())
        Desktop->showRingNotification(notice);
}

// A ring on the desktop: the window brought up without the keyboard, the title and tray saying who rings,
// and the desktop notification with the ringing door phone's latest picture and its answer and door actions.
#include "app/desktop_integration.h"
#include "app/main_window.h"
#include "app/ring_notification.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "config/config_model.h"
#include "history/history_texts.h"
#include "i18n/lexicon.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include <QBuffer>
#include <QImageReader>
#include <QTime>
#include <algorithm>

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
    if (index < 0 || index >= DoorCount(Config)) {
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
    connect(Calls, &TCallControl::AnsweredElsewhere, this,
            [this](CallSession* call) { AnsweredElsewhereCalls.append(call); });
    connect(Calls, &TCallControl::CallClosed, this, [this](CallSession* call, bool byUs) {
        // As the history counts it: a ring that ended without an answer here, elsewhere or a decline.
        const bool elsewhere = AnsweredElsewhereCalls.removeAll(call) > 0;
        if (call->kind() == CallSession::Kind::Incoming && !call->wasConnected() && !byUs && !elsewhere)
            AnnounceMissedRing(*call);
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
        WaitingNoticeCall = nullptr;
        SetRinging(QString());
        // A ring that left the window in the tray (Wayland) had its camera started for the notification's picture.
        if (InTray)
            StopVideo();
        ShowWaitingCalls();
    });
    connect(Calls, &TCallControl::WaitingCallsChanged, this, &TForm_Main::ShowWaitingCalls);
    connect(Desktop, &DesktopIntegration::ringDeclineRequested, this,
            [this] { Calls->DeclineWaitingCall(WaitingNoticeCall); });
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
    connect(Desktop, &DesktopIntegration::ringNotificationClicked, this,
            [this](const QString& activationToken) { RestoreWindow(true, activationToken); });
    connect(Desktop, &DesktopIntegration::missedNotificationClicked, this, [this](const QString& activationToken) {
        RestoreWindow(false);
        ShowHistory(activationToken);
    });
}

void TForm_Main::ShowWaitingCalls() {
    const CallList& calls = Calls->Calls();
    for (int tab = 0; tab < ui->TabDoors->count(); ++tab) {
        const bool rings = std::any_of(calls.calls().begin(), calls.calls().end(), [&](const CallSession* call) {
            return calls.isWaiting(call) && call->door() == tab;
        });
        ui->TabDoors->SetTabRinging(tab, rings);
    }
    // A shown ring speaks for itself (AnnounceRing); a waiting one is announced while the shown call is talked in.
    if (calls.shownState() == CallSession::State::Ringing)
        return;
    CallSession* waiting = calls.waiting();
    if (!waiting) {
        if (WaitingNoticeCall || !RingingName.isEmpty()) {
            WaitingNoticeCall = nullptr;
            Desktop->closeRingNotification();
            SetRinging(QString());
        }
        return;
    }
    TRingNotice notice = RingNotice(*waiting, Camera);
    notice.AnswerLabel.clear();
    notice.DoorLabels.clear();
    notice.DeclineLabel = Lexicon(90); // "Decline"
    SetRinging(notice.Summary);
    if (WaitingNoticeCall != waiting || !Desktop->isRingNotificationShown()) {
        WaitingNoticeCall = waiting;
        Desktop->showRingNotification(notice);
    }
}

void TForm_Main::AnnounceRing(CallSession* call) {
    const bool outOfSight = IsInTray() || Desktop->isOutOfSight(this);
    // The window as the first ring found it, to put it back so when nobody answers.
    if (Calls->Calls().calls().size() == 1)
        RingFoundHidden = IsInTray() || isMinimized() || !isVisible();
    ShowForRing();
    const TRingNotice notice = RingNotice(*call, Camera);
    WaitingNoticeCall = nullptr;
    SetRinging(notice.Summary);
    RingPictureFresh = false;
    // A second caller while the first one's notification is up replaces it.
    if (outOfSight || Desktop->isRingNotificationShown())
        Desktop->showRingNotification(notice);
}

void TForm_Main::AnnounceMissedRing(const CallSession& call) {
    const int index = call.door();
    const bool known = index >= 0 && index < DoorCount(Config);
    MissedSummary = Lexicon(history_text::MissedRingNotice)
                        .arg(known ? Config.Door[index].DoorName : call.caller(),
                             QTime::currentTime().toString(QStringLiteral("HH:mm")));
    MissedDoor = known ? index : -1;
    MissedImage = known && Camera ? NoticeImage(Camera->LatestFrame(index)) : QImage();
    ShowMissedNotice();
}

void TForm_Main::ShowMissedNotice() {
    TRingNotice notice;
    notice.Summary = MissedSummary;
    // The count comes from the history, which may record the ring a moment later: the notice follows it.
    if (MissedRings() > 0)
        notice.Body = Lexicon(history_text::MissedRings).arg(MissedRings());
    notice.Door = MissedDoor;
    notice.Image = MissedImage;
    notice.Urgency = 1;
    Desktop->showMissedNotification(notice);
}

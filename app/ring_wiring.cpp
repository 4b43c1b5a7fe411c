#include "app/ring_wiring.h"

#include "app/desktop_integration.h"
#include "app/main_window.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "ui_main_window.h"

#include <QBuffer>
#include <QImageReader>

#include <array>
#include <memory>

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

// The selected door phone is the one that rings: the call logic selects it (or no tab, for an unknown caller)
// before the window is restored.
TRingNotice RingNotice(const TForm_Main& form) {
    TRingNotice notice;
    notice.AnswerLabel = Lexicon(19);
    const int index = form.ui->TabDoors->TabIndex();
    if (index < 0 || index >= qBound(0, Config.Doors, DoorsMax)) {
        notice.Summary = UnknownCaller;
        notice.Body = Lexicon(0);
        return notice;
    }
    notice.Body = Lexicon(22);
    const TDoor& door = Config.Door[index];
    notice.Summary = door.DoorName;
    notice.Door = index;
    notice.Image = NoticeImage(form.LatestFrame(index));
    for (int n = 0; n < RelaysPerDoor; ++n) {
        if (!door.ReleTone[n].isEmpty())
            notice.DoorLabels.insert(n + 1, Lexicon(20).arg(n + 1));
    }
    return notice;
}
} // namespace

void WireRingNotification(TForm_Main& form, TCallServices& services) {
    DesktopIntegration* desktop = form.Desktop;
    // The picture of the ringing door phone's camera replaces the older one once, when its first frame comes.
    auto freshPicture = std::make_shared<bool>(false);
    services.RestoreApplication = [&form, desktop, freshPicture, restore = std::move(services.RestoreApplication)] {
        const bool outOfSight = form.IsInTray() || desktop->isOutOfSight(&form);
        if (restore)
            restore();
        const TRingNotice notice = RingNotice(form);
        form.SetRinging(notice.Summary);
        *freshPicture = false;
        // A second caller while the first one's notification is up replaces it.
        if (outOfSight || desktop->isRingNotificationShown())
            desktop->showRingNotification(notice);
    };
    services.RingEnded = [&form, desktop] {
        desktop->closeRingNotification();
        form.SetRinging(QString());
    };
    QObject::connect(&form, &TForm_Main::LatestFrameChanged, desktop, [&form, desktop, freshPicture](int door) {
        if (CallState != 1 || *freshPicture || !desktop->isRingNotificationShown() ||
            form.ui->TabDoors->TabIndex() != door)
            return;
        *freshPicture = true;
        desktop->showRingNotification(RingNotice(form));
    });
    QObject::connect(desktop, &DesktopIntegration::ringAnswerRequested, &form, [&form] {
        // Only while it rings: on a connected call the call button hangs up.
        if (CallState == 1 && form.Calls)
            form.Calls->OpenCall();
    });
    QObject::connect(desktop, &DesktopIntegration::ringDoorRequested, &form, [&form](int door, int relay) {
        const std::array buttons{form.ui->BtnDoor1, form.ui->BtnDoor2, form.ui->BtnDoor3, form.ui->BtnDoor4};
        // The door buttons act on the selected door phone: never open another one's door because the user
        // switched tabs after the notification came.
        if (!form.Calls || relay < 1 || relay > 4 || form.ui->TabDoors->TabIndex() != door ||
            !buttons[relay - 1]->isEnabled())
            return;
        form.Calls->OpenDoor(relay);
    });
    QObject::connect(desktop, &DesktopIntegration::ringNotificationClicked, &form, [&form] {
        form.ApplicationRestore();
        form.raise();
        form.activateWindow();
    });
}

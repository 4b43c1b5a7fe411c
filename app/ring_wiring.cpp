#include "app/ring_wiring.h"

#include "app/desktop_integration.h"
#include "app/main_window.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "ui_main_window.h"

#include <array>

namespace {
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
    const TDoor& door = Config.Door[index];
    notice.Summary = door.DoorName;
    notice.Door = index;
    for (int n = 0; n < RelaysPerDoor; ++n) {
        if (!door.ReleTone[n].isEmpty())
            notice.DoorLabels.insert(n + 1, Lexicon(20).arg(n + 1));
    }
    return notice;
}
} // namespace

void WireRingNotification(TForm_Main& form, TCallServices& services) {
    DesktopIntegration* desktop = form.Desktop;
    services.RestoreApplication = [&form, desktop, restore = std::move(services.RestoreApplication)] {
        const bool outOfSight = form.IsInTray() || desktop->isOutOfSight(&form);
        if (restore)
            restore();
        // A second caller while the first one's notification is up replaces it.
        if (outOfSight || desktop->isRingNotificationShown())
            desktop->showRingNotification(RingNotice(form));
    };
    services.RingEnded = [desktop] { desktop->closeRingNotification(); };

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

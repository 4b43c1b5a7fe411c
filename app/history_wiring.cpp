// The visitor history's place in the main window: the store and the recorder made at start, the call
// events, door openings and camera frames fed to the recorder, the "History" menu entry with the number of
// missed rings, the same number on the tray icon, and the history window.
#include "app/desktop_integration.h"
#include "app/main_window.h"
#include "call/call_control.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "history/history_texts.h"
#include "history/history_window.h"
#include "i18n/lexicon.h"
#include "ui/window_placement.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include "history/history_server.h"
#include "ui/history_server_box.h"
#include "ui/settings_window.h"

#include <QMenuBar>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

namespace {
THistoryDoorResult HistoryResultOf(TDoorCallFailure failure) {
    switch (failure) {
    case TDoorCallFailure::Busy:
        return THistoryDoorResult::Busy;
    case TDoorCallFailure::NoAnswer:
        return THistoryDoorResult::NoAnswer;
    case TDoorCallFailure::CallEnded:
        return THistoryDoorResult::CallEnded;
    case TDoorCallFailure::NotConfirmed:
        break;
    case TDoorCallFailure::RelayLoginRefused:
        return THistoryDoorResult::LoginRefused;
    case TDoorCallFailure::RelayNotFound:
        return THistoryDoorResult::NotFound;
    case TDoorCallFailure::RelayError:
        return THistoryDoorResult::HttpError;
    case TDoorCallFailure::RelayTimedOut:
        return THistoryDoorResult::TimedOut;
    case TDoorCallFailure::RelayUnreachable:
        return THistoryDoorResult::Unreachable;
    case TDoorCallFailure::RelayCertificate:
        return THistoryDoorResult::Certificate;
    }
    return THistoryDoorResult::NotConfirmed;
}

// The shared history as the settings name it; the desk is the computer's name unless named.
THistorySharing SharingOf(const TConfig& config) {
    THistorySharing sharing;
    sharing.Server = {config.HistoryServer, config.HistoryServerPort, config.HistoryDatabase,
                      config.HistoryUser,   config.HistoryPassword,   config.HistoryRequireTls};
    sharing.Desk = config.DeskName.isEmpty() ? QSysInfo::machineHostName() : config.DeskName;
    return sharing;
}
} // namespace

void TForm_Main::CreateHistory() {
    THistoryRetention retention;
    retention.Days = Config.HistoryDays;
    retention.MaxBytes = qint64(Config.HistoryMaxMB) * 1024 * 1024;
    History = new THistoryStore(THistoryStore::DefaultPath(DataFolder), retention, this);
    if (!Config.HistoryServer.isEmpty())
        History->ShareWith(SharingOf(Config));
    connect(History, &THistoryStore::SharedStateChanged, this, &TForm_Main::UpdateHistoryBadge);
    connect(History, &THistoryStore::LogLine, this, &TForm_Main::LogMessage);
    connect(History, &THistoryStore::MissedCountChanged, this, &TForm_Main::UpdateHistoryBadge);
    connect(History, &THistoryStore::WritesStoppedChanged, this, &TForm_Main::UpdateHistoryBadge);
    HistoryRecorder = new THistoryRecorder(History, this);
    // Each call keeps its own entry: the recorder's key goes with the call.
    connect(Calls, &TCallControl::RingStarted, HistoryRecorder,
            [this](CallSession* call, const QString& doorName, bool whileInCall) {
                call->setHistoryKey(HistoryRecorder->RingStarted(call->door(), doorName, call->caller(), whileInCall,
                                                                 call->engineId() > 0));
            });
    connect(Calls, &TCallControl::CallAnswered, HistoryRecorder,
            [this](CallSession* call) { HistoryRecorder->CallAnswered(call->historyKey()); });
    connect(Calls, &TCallControl::AnsweredElsewhere, HistoryRecorder,
            [this](CallSession* call) { HistoryRecorder->AnsweredElsewhere(call->historyKey()); });
    connect(Calls, &TCallControl::CallClosed, HistoryRecorder,
            [this](CallSession* call, bool byUs) { HistoryRecorder->CallClosed(call->historyKey(), byUs); });
    connect(Calls, &TCallControl::DoorOpened, HistoryRecorder,
            [this](CallSession* call, int doorIndex, const QString& doorName, int relay) {
                HistoryRecorder->DoorOpened(doorIndex, doorName, relay, call ? call->historyKey() : 0);
            });
    connect(Calls, &TCallControl::DoorCodeSent, HistoryRecorder,
            [this](int relay) { HistoryRecorder->DoorResult(relay, THistoryDoorResult::Sent); });
    // A relay's web address that answered 2xx is recorded as a code that went out: the door opened.
    connect(Calls, &TCallControl::DoorRelayOpened, HistoryRecorder,
            [this](int relay) { HistoryRecorder->DoorResult(relay, THistoryDoorResult::Sent); });
    connect(Calls, &TCallControl::DoorOpeningFailed, HistoryRecorder, [this](int relay, TDoorCallFailure failure) {
        HistoryRecorder->DoorResult(relay, HistoryResultOf(failure));
    });
    connect(Camera, &TCameraDisplay::FrameShown, HistoryRecorder, &THistoryRecorder::FrameShown);

    MHistory = new QAction(this);
    MHistory->setObjectName(QStringLiteral("MHistory"));
    menuBar()->insertAction(ui->Help->menuAction(), MHistory);
    Desktop->trayMenu()->insertAction(TrayQuitSeparator, MHistory);
    connect(MHistory, &QAction::triggered, this, [this] { ShowHistory(); });
    UpdateHistoryBadge();
    History->Start();
}

// "History (2)" in the menu bar and the tray menu, the number on the tray icon, the tooltip and the status line.
void TForm_Main::UpdateHistoryBadge() {
    if (!History || !MHistory)
        return;
    const int missed = History->MissedCount();
    QString text = Lexicon(history_text::Menu);
    if (missed > 0)
        text += QStringLiteral(" (%1)").arg(missed);
    if (History->WritesStopped())
        text += QStringLiteral(" \u26a0");
    MHistory->setText(text);
    MHistory->setToolTip(HistoryStatusText());
    Desktop->setTrayBadge(missed);
    if (missed == 0)
        Desktop->closeMissedNotification();
    else if (Desktop->isMissedNotificationShown())
        ShowMissedNotice();
    UpdateStateShown();
}

QString TForm_Main::HistoryStatusText() const {
    if (History && History->WritesStopped())
        return Lexicon(history_text::NotRecorded);
    if (History && History->SharedState() == THistorySharedState::Unreachable)
        return Lexicon(history_text::SharedAway);
    return QString();
}

QString TForm_Main::HistoryTrayText() const {
    QString text;
    if (History && History->MissedCount() > 0)
        text += u'\n' + Lexicon(history_text::MissedRings).arg(History->MissedCount());
    if (const QString hint = HistoryStatusText(); !hint.isEmpty())
        text += u'\n' + hint;
    return text;
}

int TForm_Main::MissedRings() const {
    return History ? History->MissedCount() : 0;
}

void TForm_Main::ShowHistory(const QString& activationToken) {
    if (!History)
        return;
    // Above the main window, as the other windows opened from it.
    SetStayOnTop(false);
    if (!HistoryWindow) {
        HistoryWindow = new THistoryWindow(History->Path(), History, this);
        // Designed for a 100 % screen: on a smaller or more scaled one it keeps to the screen's free area.
        HistoryWindow->resize(SizeOnScreen(HistoryWindow->size(), screen()));
    }
    History->MarkSeen();
    Desktop->closeMissedNotification();
    HistoryWindow->show();
    Desktop->bringToFront(HistoryWindow, activationToken);
}

// The settings dialog's "test connection": the fields are tried on a thread of their own, so the dialog
// stays responsive while a server takes its time to answer.
void TForm_Main::AttachHistoryServerTest() {
    if (!Form_Settings || !Form_Settings->HistoryServerBox)
        return;
    Form_Settings->HistoryServerBox->TestConnection = [this](const TConfig& settings, THistoryServerBox::TDone done) {
        const THistorySharing sharing = SharingOf(settings);
        if (!sharing.Server.IsSet())
            return done(false, SharedErrorText(THistoryServerError::NameNotFound), QString());
        QThread* worker = QThread::create([this, sharing, done] {
            THistoryServerDb db(QStringLiteral("history-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                                sharing.Desk);
            const bool ok = db.Test(sharing.Server, 5);
            const THistoryServerError error = db.Error();
            const QString detail = db.ErrorText();
            QMetaObject::invokeMethod(
                this,
                [this, ok, error, detail, done, where = sharing.Server.Text()] {
                    LogMessage(ok ? QStringLiteral("INFO: History: test connection to %1 works").arg(where)
                                  : QStringLiteral("INFO: History: test connection to %1 failed (%2): %3")
                                        .arg(where, ServerErrorCode(error), detail));
                    done(ok, ok ? Lexicon(history_text::ConnectionWorks) : SharedErrorText(error), detail);
                },
                Qt::QueuedConnection);
        });
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    };
}

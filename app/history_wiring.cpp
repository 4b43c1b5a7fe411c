// The visitor history's place in the main window: the store and the recorder made at start, the call
// events, door openings and camera frames fed to the recorder.
#include "app/main_window.h"
#include "call/call_control.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "video/camera_display.h"

void TForm_Main::CreateHistory() {
    THistoryRetention retention;
    retention.Days = Config.HistoryDays;
    retention.MaxBytes = qint64(Config.HistoryMaxMB) * 1024 * 1024;
    History = new THistoryStore(THistoryStore::DefaultPath(DataFolder), retention, this);
    connect(History, &THistoryStore::LogLine, this, &TForm_Main::LogMessage);
    HistoryRecorder = new THistoryRecorder(History, this);
    connect(Calls, &TCallControl::RingStarted, HistoryRecorder, &THistoryRecorder::RingStarted);
    connect(Calls, &TCallControl::CallAnswered, HistoryRecorder, &THistoryRecorder::CallAnswered);
    connect(Calls, &TCallControl::AnsweredElsewhere, HistoryRecorder, &THistoryRecorder::AnsweredElsewhere);
    connect(Calls, &TCallControl::CallClosed, HistoryRecorder, &THistoryRecorder::CallClosed);
    connect(Calls, &TCallControl::DoorOpened, HistoryRecorder, &THistoryRecorder::DoorOpened);
    connect(Camera, &TCameraDisplay::FrameShown, HistoryRecorder, &THistoryRecorder::FrameShown);
    History->Start();
}

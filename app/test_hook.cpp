#include "app/test_hook.h"

#include "app/desktop_integration.h"
#include "app/engine_session.h"
#include "app/focus_frame.h"
#include "app/main_window.h"
#include "call/button_guard.h"
#include "call/call_control.h"
#include "core/app_state.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "sip/video_frames.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTabBar>
#include <QTimer>

#include <chrono>

namespace {

// Longest command line taken; a client that sends more without a line end is dropped.
constexpr qsizetype MaxLine = 4096;

QString Error(const QString& text) {
    return QStringLiteral("error: ") + text;
}

// The named call-button picture that the button shows, by comparing pictures (as made readable on the button);
// empty when none matches.
QString CallPictureName(const QAbstractButton* button) {
    const QIcon icon = button->icon();
    if (icon.isNull())
        return {};
    const QImage shown = icon.pixmap(button->iconSize(), button->devicePixelRatioF()).toImage();
    for (const char* stem : {"sluchatko_zelena", "sluchatko_cervena", "sluchatko_seda"}) {
        const QString name = PictureName(QString::fromLatin1(stem), PictureFamily::Button, ScreenScale);
        const QImage candidate = ButtonGlyph(button, name).toImage();
        if (!candidate.isNull() && candidate.convertToFormat(shown.format()) == shown)
            return name;
    }
    return QStringLiteral("?");
}

} // namespace

TestHook* TestHook::StartFromEnvironment(TForm_Main* mainWindow, QObject* parent) {
    const QString path = qEnvironmentVariable("QORIN_TEST_HOOK");
    if (path.isEmpty())
        return nullptr;
    auto* hook = new TestHook(mainWindow, parent);
    if (!hook->Listen(path)) {
        mainWindow->LogMessage(QStringLiteral("ERROR: Test hook cannot listen on ") + path);
        delete hook;
        return nullptr;
    }
    return hook;
}

TestHook::TestHook(TForm_Main* mainWindow, QObject* parent)
    : QObject(parent), MainWindow(mainWindow), Server(new QLocalServer(this)) {
    // The log line of a ring carries seconds only; a test measuring what follows the ring needs its moment on a
    // clock that other processes (a camera, the test itself) read too.
    const auto now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    connect(mainWindow->Calls, &TCallControl::LogLine, this, [this, now](const QString& text) {
        if (text == QLatin1String("STATUS: ringing")) {
            RingMonotonic = now();
            RingPictureMonotonic = 0;
        }
    });
    // Installed after the button guard's filter, so it sees each press first, while the guard still decides.
    qApp->installEventFilter(this);
    if (mainWindow->Camera)
        connect(mainWindow->Camera, &TCameraDisplay::FrameShown, this, [this, now] {
            if (RingMonotonic > 0 && RingPictureMonotonic == 0)
                RingPictureMonotonic = now();
        });
}

TestHook::~TestHook() {
    // Gone before a successor instance listens on the same path.
    Server->close();
}

bool TestHook::eventFilter(QObject* watched, QEvent* event) {
    // A press soon after another counts as a double click.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) && MainWindow) {
        Ui::TForm_Main* ui = MainWindow->ui;
        for (QAbstractButton* button :
             {ui->BtnCall, ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4, ui->BtnMinimize}) {
            if (watched != button)
                continue;
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            Presses.append(QJsonObject{{QStringLiteral("button"), button->objectName()},
                                       {QStringLiteral("armed"), MainWindow->Calls->ButtonGuard().Armed(button)},
                                       {QStringLiteral("x"), at.x()},
                                       {QStringLiteral("y"), at.y()}});
            if (Presses.size() > MaxPresses)
                Presses.removeFirst();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool TestHook::Listen(const QString& path) {
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by an instance that ended before us.
    QLocalServer::removeServer(path);
    if (!Server->listen(path))
        return false;
    connect(Server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = Server->nextPendingConnection())
            ServeClient(client);
    });
    return true;
}

void TestHook::ServeClient(QLocalSocket* client) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, this, [this, client] {
        while (client->canReadLine()) {
            const QString line = QString::fromUtf8(client->readLine()).trimmed();
            client->write(Execute(line).toUtf8() + '\n');
            // A command can end the program (save and restart); the answer goes out first.
            client->flush();
        }
        if (client->bytesAvailable() > MaxLine)
            client->abort();
    });
}

QWidget* TestHook::FindWidget(const QString& name) const {
    // Visible windows first: a name may also exist in a hidden window.
    QWidget* hidden = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QList<QWidget*> found = top->findChildren<QWidget*>(name);
        if (top->objectName() == name)
            found.prepend(top);
        for (QWidget* widget : found) {
            if (widget->isVisible())
                return widget;
            if (!hidden)
                hidden = widget;
        }
    }
    return hidden;
}

QString TestHook::Execute(const QString& line) {
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString argument = line.section(QLatin1Char(' '), 1);
    if (!MainWindow)
        return Error(QStringLiteral("no main window"));

    if (command == QLatin1String("state"))
        return State();

    if (command == QLatin1String("click")) {
        auto* button = qobject_cast<QAbstractButton*>(FindWidget(argument));
        if (!button)
            return Error(QStringLiteral("no button ") + argument);
        if (!button->isVisible() || !button->isEnabled())
            return Error(QStringLiteral("button not usable ") + argument);
        // At once, so that the next command sees what the click did.
        button->click();
        return QStringLiteral("ok");
    }

    if (command == QLatin1String("geometry")) {
        QWidget* widget = FindWidget(argument);
        if (!widget)
            return Error(QStringLiteral("no widget ") + argument);
        // A hidden button that keeps its room in the layout (an unused lock slot) has a place too.
        const QPoint corner = widget->mapToGlobal(QPoint(0, 0));
        return QStringLiteral("%1 %2 %3 %4 %5")
            .arg(corner.x())
            .arg(corner.y())
            .arg(widget->width())
            .arg(widget->height())
            .arg(widget->isVisible() ? QLatin1String("shown") : QLatin1String("hidden"));
    }

    if (command == QLatin1String("decline-waiting")) {
        // As the waiting ring's notification does when its Decline is chosen.
        emit MainWindow->Desktop->ringDeclineRequested();
        return QStringLiteral("ok");
    }

    if (command == QLatin1String("check")) {
        const QString name = argument.section(QLatin1Char(' '), 0, 0);
        const QString want = argument.section(QLatin1Char(' '), 1);
        auto* box = qobject_cast<QAbstractButton*>(FindWidget(name));
        if (!box || !box->isCheckable())
            return Error(QStringLiteral("no check box ") + name);
        if (want != QLatin1String("on") && want != QLatin1String("off"))
            return Error(QStringLiteral("say on or off"));
        if (box->isChecked() != (want == QLatin1String("on")))
            box->click();
        return QStringLiteral("ok");
    }

    if (command == QLatin1String("trigger")) {
        QAction* action = MainWindow->findChild<QAction*>(argument);
        if (!action)
            return Error(QStringLiteral("no action ") + argument);
        QTimer::singleShot(0, action, &QAction::trigger);
        return QStringLiteral("ok");
    }

    if (command == QLatin1String("set")) {
        const QString name = argument.section(QLatin1Char(' '), 0, 0);
        const QString text = argument.section(QLatin1Char(' '), 1);
        auto* edit = qobject_cast<QLineEdit*>(FindWidget(name));
        if (!edit)
            return Error(QStringLiteral("no line edit ") + name);
        if (!edit->isEnabled())
            return Error(QStringLiteral("line edit disabled ") + name);
        edit->setText(text);
        // Leaving the field with the Tab key, as the user would after typing.
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(edit, &leave);
        return QStringLiteral("ok");
    }

    if (command == QLatin1String("tab")) {
        bool ok = false;
        const int index = argument.toInt(&ok);
        if (!ok)
            return Error(QStringLiteral("bad tab index"));
        MainWindow->ui->TabDoors->setCurrentIndex(index);
        return QStringLiteral("ok");
    }

    if (command == QLatin1String("quit-confirm")) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("QuitConfirmation"))
            return Error(QStringLiteral("no quit confirmation open"));
        const bool yes = argument == QLatin1String("yes");
        if (!yes && argument != QLatin1String("no"))
            return Error(QStringLiteral("answer yes or no"));
        QAbstractButton* answer = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
        QTimer::singleShot(0, answer, &QAbstractButton::click);
        return QStringLiteral("ok");
    }

    if (command == QLatin1String("screenshot")) {
        const QString path = argument.section(QLatin1Char(' '), 0, 0);
        return Screenshot(path, argument.section(QLatin1Char(' '), 1));
    }

    return Error(QStringLiteral("unknown command ") + command);
}

QString TestHook::Screenshot(const QString& path, const QString& windowName) const {
    QWidget* window = windowName.isEmpty() ? MainWindow.data() : FindWidget(windowName);
    if (!window)
        return Error(QStringLiteral("no window ") + windowName);
    if (path.isEmpty() || !window->grab().save(path, "PNG"))
        return Error(QStringLiteral("cannot save ") + path);
    return QStringLiteral("ok");
}

// What the main window shows: status text and progress, call state, tab, window state, the call button's
// picture, the door buttons that are usable, and a key of the video picture that changes with every frame.
QString TestHook::State() const {
    Ui::TForm_Main* ui = MainWindow->ui;
    QJsonObject state;
    state[QStringLiteral("pid")] = static_cast<qint64>(QCoreApplication::applicationPid());
    state[QStringLiteral("label1")] = ui->Label1->text();
    state[QStringLiteral("label1_shown")] = ui->Label1->isVisible();
    state[QStringLiteral("progress")] = ui->ProgressBar1->value();
    state[QStringLiteral("call_state")] = static_cast<int>(MainWindow->Calls->Calls().shownState());
    state[QStringLiteral("sip_ready")] = MainWindow->Calls->EngineReady();
    state[QStringLiteral("tab")] = ui->TabDoors->currentIndex();
    state[QStringLiteral("tab_text")] = ui->TabDoors->tabText(ui->TabDoors->currentIndex());
    state[QStringLiteral("visible")] = MainWindow->isVisible();
    state[QStringLiteral("minimized")] = MainWindow->isMinimized();
    state[QStringLiteral("in_tray")] = MainWindow->IsInTray();
    state[QStringLiteral("active")] = MainWindow->isActiveWindow();
    state[QStringLiteral("ring_monotonic")] = RingMonotonic;
    state[QStringLiteral("ring_picture_monotonic")] = RingPictureMonotonic;
    state[QStringLiteral("call_picture")] = CallPictureName(ui->BtnCall);
    QJsonArray doors;
    for (QAbstractButton* door : {ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4})
        doors.append(door->isEnabled());
    state[QStringLiteral("doors_enabled")] = doors;
    QJsonArray opening, doorStates;
    static const char* const doorStateNames[] = {"idle", "opening", "code sent", "opened", "failed"};
    for (int n = 1; n <= 4; ++n) {
        const DoorLockState door = MainWindow->Calls->DoorState(n);
        opening.append(door == DoorLockState::Opening || door == DoorLockState::CodeSent ||
                       door == DoorLockState::Opened);
        doorStates.append(QLatin1String(doorStateNames[int(door)]));
    }
    state[QStringLiteral("doors_opening")] = opening;
    // Which of the call, lock and minimise buttons a click would reach now (they wait after a ring or a change).
    QJsonArray armed;
    for (QAbstractButton* button :
         {ui->BtnCall, ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4, ui->BtnMinimize})
        armed.append(MainWindow->Calls->ButtonGuard().Armed(button));
    state[QStringLiteral("armed")] = armed;
    // The latest pointer presses on those buttons, oldest first, and whether each came after the wait.
    state[QStringLiteral("presses")] = Presses;
    // The widget with the keyboard focus, and the one the visible keyboard frame is around ("" for none).
    const QWidget* focus = QApplication::focusWidget();
    state[QStringLiteral("focus")] = focus ? focus->objectName() : QString();
    const auto* frame = MainWindow->findChild<TFocusFrame*>(QStringLiteral("FocusFrame"));
    state[QStringLiteral("focus_frame")] = frame && frame->Around() ? frame->Around()->objectName() : QString();
    state[QStringLiteral("door_states")] = doorStates;
    state[QStringLiteral("camera_key")] = QString::number(ui->CameraImage->FramesShown());
    // The colour in the middle of the camera picture shown ("" while the background shows): what arrived.
    const QImage& picture = ui->CameraImage->VideoPicture();
    state[QStringLiteral("picture_color")] = ui->CameraImage->ShowsVideo() && !picture.isNull()
                                                 ? picture.pixelColor(picture.width() / 2, picture.height() / 2).name()
                                                 : QString();
    // Pictures decoded but replaced by a newer one before the window took them.
    state[QStringLiteral("camera_dropped")] =
        QString::number(MainWindow->Camera ? MainWindow->Camera->MJPEGDecoder()->DroppedPictures() : 0);
    // The newest frame of SIP video the engine has decoded into the frame ring (0: none, or no ring).
    const TLinphoneControl* control = MainWindow->Session ? MainWindow->Session->controller() : nullptr;
    state[QStringLiteral("sip_video_frame")] =
        QString::number(control && control->VideoFrames() ? control->VideoFrames()->Latest() : 0);
    QJsonArray windows;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->isWindow())
            windows.append(QJsonObject{{QStringLiteral("name"), top->objectName()},
                                       {QStringLiteral("title"), top->windowTitle()}});
    state[QStringLiteral("windows")] = windows;
    state[QStringLiteral("title")] = MainWindow->windowTitle();
    state[QStringLiteral("status_line")] = MainWindow->StatusLine->text();
    state[QStringLiteral("tray_tooltip")] = MainWindow->Desktop->trayToolTip();
    state[QStringLiteral("tray_menu_visible")] = MainWindow->Desktop->trayMenu()->isVisible();
    QWidget* modal = QApplication::activeModalWidget();
    state[QStringLiteral("modal")] = modal ? modal->objectName() : QString();
    return QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
}

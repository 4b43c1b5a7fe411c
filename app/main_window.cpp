/*
 * Builds the main window and runs its life: the constructor makes the widgets, one-shot timers,
 * engine session and tray, then FormCreate loads the data folder and settings and builds the
 * camera, calls, engine wiring, history and door tabs in that order. The first show sets the
 * language and starts a 2-second delay to either the settings window or the engine start. Closing
 * asks only while the window is visible, then unregisters, stops the video, saves the settings and
 * queues the application's quit; destruction removes the camera display before stopping the
 * engine.
 */
#include "app/main_window.h"

#include "app/desktop_integration.h"
#include "app/engine_session.h"
#include "app/startup_report.h"
#include "config/config_model.h"
#include "config/folders.h"
#include "config/settings_file.h"
#include "config/user_store.h"
#include "core/app_state.h"
#include "core/event_log.h"
#include "i18n/language_engine.h"
#include "i18n/lexicon.h"
#include "i18n/qt_translations.h"
#include "i18n/widget_translation.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "pictures/screen_scale.h"
#include "ui/about_window.h"
#include "ui/diagnostics_window.h"
#include "ui/documentation_window.h"
#include "ui/settings_window.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>

TForm_Main::TForm_Main(QWidget* parent) : QMainWindow(parent), ui(new Ui::TForm_Main), log(new EventLog(this)) {
    ui->setupUi(this);
    // Replaces all flags: title, system menu, minimise and close buttons and stay-on-top; no
    // maximise button hint is given.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    ui->TabDoors->setShape(QTabBar::RoundedSouth);
    ui->TabDoors->setExpanding(false);

    // The start chain: FormShow starts either FirstRunTimer or InitLinphoneTimer, each firing once
    // after 2 seconds.
    FirstRunTimer = makeTimer("FirstRunTimer", 2000, &TForm_Main::FirstRunTimerTimer);
    InitLinphoneTimer = makeTimer("InitLinphoneTimer", 2000, &TForm_Main::InitLinphoneTimerTimer);
    ProgramReadyTimer = makeTimer("ProgramReadyTimer", 2000, &TForm_Main::ProgramReadyTimerTimer);
    MinimizeTimer = makeTimer("MinimizeTimer", 500, &TForm_Main::MinimizeTimerTimer);
    // Timers made without a handler get their timeout connections elsewhere.
    RingTimer = makeTimer("RingTimer", 500, nullptr);
    TCam = makeTimer("TCam", 2000, nullptr);
    TDoor1 = makeTimer("TDoor1", 4000, nullptr);
    TDoor2 = makeTimer("TDoor2", 4000, nullptr);
    TDoor3 = makeTimer("TDoor3", 4000, nullptr);
    TDoor4 = makeTimer("TDoor4", 4000, nullptr);

    Session = new EngineSession(Config, this);
    // Made before CreateTrayMenu and FormCreate, since CreateHistory adds its entry to the tray
    // menu before TrayQuitSeparator.
    Desktop = new DesktopIntegration(this);
    connect(Desktop, &DesktopIntegration::trayIconClicked, this, &TForm_Main::ApplicationRestore);
    connect(ui->BtnMinimize, &QPushButton::clicked, this, &TForm_Main::MinimizeQorin);

    CreateStateDisplay();
    CreateTrayMenu();
    // The window's keyboard focus starts on the door-phone tabs, where no key can open a door or answer a call;
    // otherwise showing the window would hand it to the first button.
    ui->TabDoors->setFocus();

    connect(ui->MExit, &QAction::triggered, this, &TForm_Main::CloseApplication);
    connect(ui->Settings, &QAction::triggered, this, &TForm_Main::ShowSettings);
    connect(ui->Manul1, &QAction::triggered, this, &TForm_Main::Manul1Click);
    connect(ui->Diagnostics, &QAction::triggered, this, &TForm_Main::ShowDiagnostics);
    connect(ui->About, &QAction::triggered, this, &TForm_Main::ShowAbout);
    // F10 opens the menu bar from the keyboard, as in other programs.
    connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(ui->Soubor1->menuAction()); });

    // Runs inside the constructor, so the parts exist before main calls AttachWindows.
    FormCreate();
}

TForm_Main::~TForm_Main() {
    // Runs while the ui widgets still exist, so the camera display is torn down before them.
    FormDestroy();
    delete ui;
}

QTimer* TForm_Main::makeTimer(const char* name, int intervalMs, void (TForm_Main::*handler)()) {
    auto* timer = new QTimer(this);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(intervalMs);
    // Every handler first disables its own timer, so each timer is a one-shot delay.
    timer->setSingleShot(true);
    if (handler)
        connect(timer, &QTimer::timeout, this, handler);
    return timer;
}

void TForm_Main::AttachWindows(TForm_Diagnostics* diagnostics, TForm_About* about, TForm_Settings* settings,
                               TDocumentation* documentation) {
    Form_Diagnostics = diagnostics;
    Form_About = about;
    Form_Settings = settings;
    Documentation = documentation;
    // Needs Form_Settings, so it must follow the assignments above; without a settings window it
    // does nothing.
    AttachHistoryServerTest();
    // Each logged line goes to the diagnostics window while it exists; the QPointer turns null
    // once it is destroyed.
    connect(log, &EventLog::lineLogged, this, [this](const QString& text) {
        if (Form_Diagnostics)
            Form_Diagnostics->AddLog(text);
    });
    if (Form_Diagnostics)
        connect(Form_Diagnostics, &TForm_Diagnostics::OnLog, this, &TForm_Main::LogMessage);
}

void TForm_Main::LogMessage(const QString& text) {
    log->LogMessage(text);
}

void TForm_Main::FormCreate() {
    move(ScaledLength(25, ScreenScale), ScaledLength(25, ScreenScale));
    // The designed client area of 642 x 617, scaled to the screen.
    resize(ScaledLength(642, ScreenScale), ScaledLength(617, ScreenScale) + menuBar()->sizeHint().height());

    // The status text sits inside the progress bar and fills it.
    ui->panel3Layout->removeWidget(ui->Label1);
    ui->Label1->setParent(ui->ProgressBar1);
    ui->Label1->setAutoFillBackground(false);
    ui->Label1->setAttribute(Qt::WA_TranslucentBackground);
    ui->Label1->setGeometry(ui->ProgressBar1->contentsRect());
    ui->Label1->setAlignment(Qt::AlignCenter);
    // Caller texts come from outside: shown as they are, never as markup.
    for (QLabel* label : {ui->Label1, ui->Panel5})
        label->setTextFormat(Qt::PlainText);
    ui->Label1->show();
    ui->ProgressBar1->show();

    // The data folder comes first: loading the settings reads from ConfigFolder.
    InitDataFolder(DataFolderPath());
    LoadConfiguration(Config, ConfigFolder, ScreenScale, &SettingsNotes);
    // Camera and call control come before CreateHistory, which connects to their signals.
    CreateCameraDisplay();
    CreateCallControl();
    WireEngineSession();
    CreateHistory();
    FillDoorTabs();
}

void TForm_Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Runs on every show; FormShow runs only on the first.
    LimitMaximisedSize();
    if (FirstShow) {
        FirstShow = false;
        FormShow();
    }
}

void TForm_Main::FormShow() {
    // Only on a first run is the install language read and offered.
    Config.CurrentLanguageISO = StartupLanguage(Config.FirstRun, Config.FirstRun ? ReadInstallLanguage() : QString(),
                                                Config.CurrentLanguageISO);
    SetInterfaceLanguage(Config.CurrentLanguageISO);
    // Taken after the language change, so it is the translated title.
    BaseTitle = windowTitle();
    UpdateStateShown();
    if (Desktop->isTrayAvailable())
        Desktop->showTrayIcon();

    LogStartOfInstance();

    ShowStartPictures();
    if (Camera)
        Camera->ShowBackground();

    ui->Label1->setText(Lexicon(6));
    ui->ProgressBar1->setValue(ui->ProgressBar1->value() + 30);

    // First run or no door phones: the settings window opens after 2 seconds; otherwise the engine
    // starts after 2 seconds.
    if (Config.FirstRun || Config.Doors == 0)
        FirstRunTimer->start();
    else
        InitLinphoneTimer->start();
}

void TForm_Main::ShowStartPictures() {
    // The grey pictures say "not usable yet" until the first registration.
    SetButtonGlyph(ui->BtnCall, PictureName("sluchatko_seda", PictureFamily::Button, ScreenScale));
    SetButtonGlyph(ui->BtnMinimize, PictureName("minimalizovat_seda", PictureFamily::Button, ScreenScale));
    const QList<QPushButton*> doors{ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4};
    const QList<QPushButton*> cameras{ui->BtnCam1, ui->BtnCam2, ui->BtnCam3, ui->BtnCam4};
    for (int n = 0; n < 4; ++n) {
        const QString number = QString::number(n + 1);
        SetButtonGlyph(doors[n], PictureName("zamek_sedy" + number, PictureFamily::Button, ScreenScale));
        SetButtonGlyph(cameras[n], PictureName("kamera_seda_" + number, PictureFamily::GreyCamera, ScreenScale));
    }
    // Widths and heights are fixed here once; ShowReadyPictures later swaps only the pictures.
    const int buttonWidth = ScaledLength(106, ScreenScale);
    const int cameraWidth = ScaledLength(56, ScreenScale);
    for (QPushButton* button : {ui->BtnCall, ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4})
        button->setFixedWidth(buttonWidth);
    for (QPushButton* button : cameras)
        button->setFixedWidth(cameraWidth);
    // The bars grow with their pictures, or the larger pictures would be cut off.
    ui->Panel1->setFixedHeight(ScaledLength(74, ScreenScale));
    ui->Panel4->setFixedHeight(ScaledLength(40, ScreenScale));
    for (QPushButton* button : {ui->BtnCall, ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4, ui->BtnMinimize})
        button->setFixedHeight(ScaledLength(74, ScreenScale));
    for (QPushButton* button : cameras)
        button->setFixedHeight(ScaledLength(40, ScreenScale));
    // The minimise button fills the rest of the bar.
    ui->BtnMinimize->setMinimumWidth(buttonWidth);
    ui->BtnMinimize->setMaximumWidth(QWIDGETSIZE_MAX);
    ui->panel1Layout->setStretchFactor(ui->BtnMinimize, 1);
}

void TForm_Main::ShowReadyPictures() {
    SetButtonGlyph(ui->BtnCall, PictureName("sluchatko_zelena", PictureFamily::Button, ScreenScale));
    SetButtonGlyph(ui->BtnMinimize, PictureName("minimalizovat", PictureFamily::Button, ScreenScale));
    const QList<QPushButton*> doors{ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4};
    const QList<QPushButton*> cameras{ui->BtnCam1, ui->BtnCam2, ui->BtnCam3, ui->BtnCam4};
    for (int n = 0; n < 4; ++n) {
        const QString number = QString::number(n + 1);
        SetButtonGlyph(doors[n], PictureName("zamek_cerny" + number, PictureFamily::Button, ScreenScale));
        SetButtonGlyph(cameras[n], PictureName("kamera" + number, PictureFamily::Camera, ScreenScale));
    }
}

void TForm_Main::SetInterfaceLanguage(const QString& code) {
    // The language that SetCurrentLanguage settles on chooses Qt's own translations too.
    UseQtTranslations(SetCurrentLanguage(code));
    for (QWidget* window :
         std::initializer_list<QWidget*>{this, Form_Diagnostics, Form_About, Form_Settings, Documentation})
        if (window)
            TranslateWindow(window);
    // The History menu text is built from the lexicon, so it is rebuilt in the new language.
    UpdateHistoryBadge();
}

void TForm_Main::LogStartOfInstance() {
    QStringList lines = startup_report::InstanceBanner(VersionText);
    lines << startup_report::NetworkLines(startup_report::LocalAddresses());
    lines << startup_report::OsVersionLine();
    lines << startup_report::MemoryLines();
    lines << startup_report::DiskLines(DataFolder);
    lines << startup_report::SettingsLines(Config);
    lines << SettingsNotes;
    for (const QString& line : lines)
        LogMessage(line);
}

void TForm_Main::FirstRunTimerTimer() {
    // Each handler stops its timer first.
    FirstRunTimer->stop();
    ui->Label1->setText(Lexicon(10));
    if (Form_Settings)
        Form_Settings->setWindowTitle(QStringLiteral("Qorin_office - ") + Lexicon(10));
    ShowSettings();
}

void TForm_Main::InitLinphoneTimerTimer() {
    InitLinphoneTimer->stop();
    Session->start();
}

void TForm_Main::ProgramReadyTimerTimer() {
    ProgramReadyTimer->stop();
    // Note the order: height, width, left, top.
    ApplyOuterGeometry(Config.Form_Height, Config.Form_Width, Config.Form_Left, Config.Form_Top);
    if (Config.ChMinimizeOnStart) {
        // A minimised start skips stay-on-top, the video and the door phone display.
        MinimizeApplication();
        return;
    }
    SetStayOnTop(true);
    // No video while no door phone is set or on a first run.
    if (Config.Doors > 0 && !Config.FirstRun)
        StartVideo(ui->TabDoors->currentIndex());
    ShowDoorPhone(ui->TabDoors->currentIndex());
}

void TForm_Main::ShowSettings() {
    // Dropped first so the dialog can come over the main window.
    SetStayOnTop(false);
    if (!Form_Settings)
        return;
    // UniqueConnection keeps repeated openings from connecting the signals again.
    connect(Form_Settings, &TForm_Settings::OnLog, this, &TForm_Main::LogMessage, Qt::UniqueConnection);
    connect(Form_Settings, &TForm_Settings::OnRestart, this, &TForm_Main::RestartProgram, Qt::UniqueConnection);
    Form_Settings->show();
    Form_Settings->raise();
    Form_Settings->activateWindow();
}

void TForm_Main::ShowDiagnostics() {
    SetStayOnTop(false);
    if (!Form_Diagnostics)
        return;
    // Set on each opening, so the window always reads the current log file.
    Form_Diagnostics->LogFilePath = DataFolder + LogFileName;
    Form_Diagnostics->show();
    Form_Diagnostics->raise();
}

void TForm_Main::ShowAbout() {
    SetStayOnTop(false);
    if (Form_About) {
        Form_About->show();
        Form_About->raise();
    }
}

void TForm_Main::Manul1Click() {
    if (Documentation)
        Documentation->ShowFrom(this);
}

void TForm_Main::CloseApplication() {
    // The close asks only while the window is shown; from the tray it is hidden, so the question comes here.
    if (!isVisible() && !AskQuit())
        return;
    close();
}

void TForm_Main::CloseForSessionEnd() {
    LogMessage(QStringLiteral("INFO: End of the desktop session, closing"));
    // A modal box of ours (the quit question, say) would hold the close up.
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    // Hiding first makes FormCloseQuery see a hidden window and close without asking.
    hide();
    close();
}

void TForm_Main::ShowFromSecondStart() {
    // In the tray, minimised or hidden: a full restore; otherwise only raised and activated.
    if (InTray || isMinimized() || !isVisible()) {
        ApplicationRestore();
        return;
    }
    raise();
    activateWindow();
}

void TForm_Main::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    // Queued so the close event finishes before the event loop ends; the program does not quit on
    // its own when its last window closes.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool TForm_Main::FormCloseQuery() {
    // A hidden window closes without the question.
    if (!isVisible())
        return true;
    return AskQuit();
}

bool TForm_Main::AskQuit() {
    QMessageBox box(QMessageBox::Question, Lexicon(2), Lexicon(1), QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("QuitConfirmation"));
    // The "&" makes the first letter of each answer its keyboard shortcut.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&") + Lexicon(11));
    box.button(QMessageBox::No)->setText(QStringLiteral("&") + Lexicon(12));
    return box.exec() == QMessageBox::Yes;
}

void TForm_Main::FormClose() {
    // Unregisters from the engine before the video stops and the settings, with the window
    // geometry, are saved.
    SendLinphoneCommand(QStringLiteral("unregister"));
    StopVideo();
    SaveConfiguration(Config, ConfigFolder, OuterGeometry(), [this](const QString& line) { LogMessage(line); });
}

void TForm_Main::FormDestroy() {
    // The video source goes first: its reader must not hand a frame to a window that is going away.
    DestroyCameraDisplay();
    // The engine session stops only after the camera display is gone.
    Session->stop();
}

void TForm_Main::RestartProgram() {
    // main reads this flag after the event loop ends and starts the new process; WriteRestartFlag
    // also stores it.
    RestartRequested = true;
    WriteRestartFlag(true);
    // Hidden so that the close that follows does not ask.
    hide();
    close();
}

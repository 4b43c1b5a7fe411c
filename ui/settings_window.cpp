/*
 * Edits the whole configuration. FormShow copies TConfig into the fields on each showing, and
 * Button1Click writes them back only after every port has passed, then emits OnRestart. Door
 * phones live in the Tabs array, one per tab. ShownTab names the tab whose values sit in the
 * shared door fields, and SaveCurrentTab copies those values back before another tab is loaded.
 * SwitchingTabs silences the tab bar's change signal while the code moves tabs itself. Passwords
 * are held in separate members while their fields show only a mask, and the leave rules update
 * them on focus-out and before any save or tab change.
 */
#include "ui/settings_window.h"

#include "config/credentials.h"
#include "config/factory_values.h"
#include "config/folders.h"
#include "config/log_masking.h"
#include "core/app_state.h"
#include "i18n/language_engine.h"
#include "i18n/lexicon.h"
#include "i18n/question_box.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "ui/autostart.h"
#include "ui/documentation_window.h"
#include "ui/history_server_box.h"
#include "ui/translation_editor.h"
#include "ui/window_placement.h"
#include "ui_settings_window.h"

#include <QApplication>
#include <QAudioDevice>
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSoundEffect>
#include <QStatusTipEvent>

// The language box holds one item per code in this order, so an item's index maps straight back to
// its code when saving or when opening the translation editor.
const std::array<const char*, 8> TForm_Settings::LanguageCodes = {"en", "de", "fr", "es", "it", "pl", "ro", "cs"};

namespace {
// This item is appended after the .wav files in the ring list; when it is chosen, this text is
// what Save stores as the ring.
const QString NoSound = QStringLiteral("No Sound");
// Lexicon: "Relay N: field", and the name of a relay's lock picture.
constexpr int LexRelayField = 85;
constexpr int LexDoorLock = 86;
// The values a newly added door phone starts with, loaded by DoorDefaults.
const QString NewDoorIP = QStringLiteral("192.168.1.250");
const QString NewDoorPort = QStringLiteral("80");
const QString NewDoorCallNumber = QStringLiteral("250");
} // namespace

TForm_Settings::TForm_Settings(TConfig& config, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      ui(new Ui::TForm_Settings), FConfig(config) {
    ui->setupUi(this);
    HistoryServerBox = new THistoryServerBox(this);
    // The history box goes at the end of the left column and loads and stores its own fields.
    ui->LeftColumn->addWidget(HistoryServerBox);

    // The NAT mode is the index of the checked item.
    auto* natGroup = new QButtonGroup(this);
    natGroup->setObjectName(QStringLiteral("RadioGroup1Items"));
    // The button IDs 0, 1 and 2 are the NAT modes. FormShow checks the button whose ID equals
    // NATcase, and Save reads checkedId back.
    natGroup->addButton(ui->RadioButton1, 0);
    natGroup->addButton(ui->RadioButton2, 1);
    natGroup->addButton(ui->RadioButton3, 2);

    SIPFields = {
        .Server = ui->Edit11,
        .ServerPort = ui->Edit17,
        .Registrar = ui->Edit32,
        .RegistrarPort = ui->Edit33,
        .Account = ui->Edit7,
        .Password = ui->Edit5,
        .AuthenticationID = ui->Edit34,
        .Proxy = ui->Edit18,
        .ProxyPort = ui->Edit19,
        .OutboundProxy = ui->Edit8,
        .PublicAddress = ui->Edit13,
        .STUNServer = ui->Edit14,
        .NATMode = natGroup,
    };
    DoorFields = {
        .Name = ui->Edit21,
        .Address = ui->Edit1,
        .Port = ui->Edit15,
        .CallNumber = ui->Edit2,
        .IncomingCallNumber = ui->Edit31,
        .Password = ui->Edit16,
        .PictureSource = ui->ComboPictureSource,
        .PictureURL = ui->EditPictureURL,
        .Tabs = ui->TabSet1,
    };
    // Where the door phone's picture comes from (item index = TPictureSource); the texts come with FormShow.
    for (int item = 0; item < 4; ++item)
        DoorFields.PictureSource->addItem(QString());
    // A change of source enables the URL field only for the two sources that need one.
    connect(DoorFields.PictureSource, &QComboBox::currentIndexChanged, this, [this] { UpdatePictureURLField(); });
    UserFields = {
        .RingTone = ui->ComboBox1,
        .Language = ui->ComboBoxEx1,
        .LanguageLabel = ui->Label30,
        .StatusBar = ui->StatusBar1,
    };
    Buttons = {
        .Save = ui->Button1,
        .Back = ui->Button2,
        .FactorySettings = ui->Button3,
        .AddDoor = ui->Button4,
        .RemoveDoor = ui->Button5,
        .Documentation = ui->Button6,
    };
    // One row per relay, four rows in all, each holding that relay's fields and its lock picture.
    Relay = {{
        {ui->Edit3, ui->ChCloseCall1, ui->Edit4, ui->Edit28, ui->Edit25, ui->Image1},
        {ui->Edit9, ui->ChCloseCall2, ui->Edit20, ui->Edit29, ui->Edit24, ui->Image2},
        {ui->Edit10, ui->ChCloseCall3, ui->Edit12, ui->Edit30, ui->Edit26, ui->Image3},
        {ui->Edit22, ui->ChCloseCall4, ui->Edit23, ui->Edit6, ui->Edit27, ui->Image4},
    }};

    // Ports take digits only; the length keeps them within what a port can be.
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this);
    // The validator allows up to five digits, so 99999 can still be typed; PortOrComplain refuses
    // anything above 65535 on save.
    for (QLineEdit* port : {SIPFields.ServerPort, SIPFields.RegistrarPort, SIPFields.ProxyPort, DoorFields.Port})
        port->setValidator(digits);

    // The leave rules of the password and user-name fields.
    for (QLineEdit* field : {SIPFields.Password, SIPFields.Account, DoorFields.Password})
        field->installEventFilter(this);
    // The camera user and password of each relay get the same leave rules as the fields above.
    for (const TRelayFields& relay : Relay) {
        relay.CameraUser->installEventFilter(this);
        relay.CameraPassword->installEventFilter(this);
    }
    // The language label is filtered for its double click, which opens the translation editor.
    UserFields.LanguageLabel->installEventFilter(this);

    DoorFields.Tabs->setShape(QTabBar::RoundedSouth);
    DoorFields.Tabs->setExpanding(false);
    DoorFields.Tabs->setUsesScrollButtons(true);
    DoorFields.Tabs->setDrawBase(false);
    // However many door phones there are, the tabs scroll within the dialog's width instead of widening it.
    DoorFields.Tabs->setSizePolicy(QSizePolicy::Ignored, DoorFields.Tabs->sizePolicy().verticalPolicy());
    // Tab moves made by the code itself set SwitchingTabs, so only the user's clicks store and
    // load door fields here.
    connect(DoorFields.Tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (!SwitchingTabs)
            TabSet1Change(index);
    });

    connect(Buttons.Save, &QPushButton::clicked, this, &TForm_Settings::Button1Click);
    connect(Buttons.Back, &QPushButton::clicked, this, &TForm_Settings::Button2Click);
    // Escape leaves the dialog as "Zpět" does, throwing the changes away.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &TForm_Settings::Button2Click);
    connect(Buttons.FactorySettings, &QPushButton::clicked, this, &TForm_Settings::Button3Click);
    connect(Buttons.AddDoor, &QPushButton::clicked, this, &TForm_Settings::Button4Click);
    connect(Buttons.RemoveDoor, &QPushButton::clicked, this, &TForm_Settings::Button5Click);
    connect(Buttons.Documentation, &QPushButton::clicked, this, &TForm_Settings::Button6Click);
    // Only the user's choice plays; filling the list on show stays silent.
    connect(UserFields.RingTone, &QComboBox::activated, this, &TForm_Settings::ComboBox1Change);

    // The lock pictures of the relays and the flags of the languages, at the size of the screen.
    for (int n = 0; n < RelaysPerDoor; ++n)
        LoadSymbolImage(Relay[n].Image,
                        PictureName(QStringLiteral("zamek_cerny%1").arg(n + 1), PictureFamily::Button, ScreenScale));
    // The picture size is divided by the device pixel ratio, so each flag is drawn at its
    // picture's full pixel size.
    UserFields.Language->setIconSize(PictureSizeFor(PictureFamily::Flag, ScreenScale).pixels / devicePixelRatioF());
    for (const char* code : LanguageCodes) {
        const QString stem = QStringLiteral("vlajka_") + QString::fromLatin1(code).toUpper();
        const QPixmap flag = LoadPicture(PictureName(stem, PictureFamily::Flag, ScreenScale), devicePixelRatioF());
        // Each language by its own name, as its speakers look for it (and a screen reader says it).
        UserFields.Language->addItem(QIcon(flag), LanguageName(QString::fromLatin1(code)), QString::fromLatin1(code));
    }
}

TForm_Settings::~TForm_Settings() {
    delete ui;
}

void TForm_Settings::AddSettingsLog(const QString& text) {
    // Every line this dialog logs carries the same prefix.
    emit OnLog(QStringLiteral("SETTINGS_BO: ") + text);
}

// ---------------------------------------------------------------------------------------------- showing

void TForm_Settings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window coming back from the task bar or a re-show after a change of window flags is no new showing:
    // reloading then would throw away what the user has typed.
    if (!event->spontaneous() && !ChangingFlags)
        FormShow();
}

// The picture-source texts are run-time messages: in the language of the moment the dialog shows.
void TForm_Settings::ShowPictureSourceTexts() {
    ui->LabelPictureSource->setText(Lexicon(123));
    // The items take consecutive lexicon entries, so item index and text stay paired.
    for (int item = 0; item < DoorFields.PictureSource->count(); ++item)
        DoorFields.PictureSource->setItemText(item, Lexicon(124 + item));
    ui->LabelPictureURL->setText(Lexicon(128));
    for (QWidget* field :
         {static_cast<QWidget*>(DoorFields.PictureSource), static_cast<QWidget*>(DoorFields.PictureURL)}) {
        field->setToolTip(Lexicon(129));
        field->setStatusTip(Lexicon(129));
    }
}

void TForm_Settings::FormShow() {
    // Each showing reloads every field from the configuration, which drops anything typed before
    // the dialog was closed without saving.
    HistoryServerBox->Load(FConfig);
    ShowPictureSourceTexts();
    TabsCount = FConfig.Doors;
    // Emptying the tabs first leaves ShownTab at -1, so no earlier tab is stored while the
    // configuration loads.
    RebuildTabs({});

    SIPFields.Server->setText(FConfig.SIPserverIP);
    SIPFields.ServerPort->setText(QString::number(FConfig.SIPserverPort));
    SIPFields.Registrar->setText(FConfig.SIPregistrarIP);
    SIPFields.RegistrarPort->setText(QString::number(FConfig.SIPregistrarPort));
    SIPFields.Account->setText(FConfig.SIPserverAccount);
    HeldSIPAccount = FConfig.SIPserverAccount;
    // The held account and password are reset from the configuration, and the field shows the mask
    // only when a password is held.
    HesloSIP = FConfig.SIPserverPassword;
    ShowMask(SIPFields.Password, HesloSIP);
    SIPFields.AuthenticationID->setText(FConfig.SIPauthenticationID);
    SIPFields.Proxy->setText(FConfig.SIPproxyIP);
    SIPFields.ProxyPort->setText(QString::number(FConfig.SIPproxyPort));
    SIPFields.OutboundProxy->setText(FConfig.OutboundProxyIP);
    SIPFields.PublicAddress->setText(FConfig.Public_IP);
    SIPFields.STUNServer->setText(FConfig.STUN_IP);
    ui->MinimizeOnStart->setChecked(FConfig.ChMinimizeOnStart);
    // A mode the dialog does not know checks no item, and saving keeps it.
    if (QAbstractButton* item = SIPFields.NATMode->button(FConfig.NATcase)) {
        item->setChecked(true);
    } else {
        SIPFields.NATMode->setExclusive(false);
        for (QAbstractButton* button : SIPFields.NATMode->buttons())
            button->setChecked(false);
        SIPFields.NATMode->setExclusive(true);
    }

    SelectLanguage(FConfig.CurrentLanguageISO);

    // A door count outside 1 … DoorsMax shows no door phone at all; for example a count of 0
    // leaves the tabs empty.
    if (TabsCount < 1 || TabsCount > DoorsMax) {
        TabsCount = 0;
    } else {
        QStringList captions;
        for (int i = 0; i < TabsCount; ++i)
            captions << FConfig.Door[i].DoorName;
        RebuildTabs(captions);
    }
    for (int i = 0; i < TabsCount; ++i)
        Tabs[i] = FConfig.Door[i];
    if (TabsCount > 0)
        LoadTab(0);

    // On a first run the autostart box starts checked, whether or not autostart is already set up.
    ui->AfterLaunch->setChecked(FConfig.FirstRun || AutostartExists());

    if (TabsCount == 0)
        DisableDoorFields();
    else
        SetDoorFieldsEnabled(true);

    if (FConfig.FirstRun)
        Buttons.Save->setFocus();
    else
        Buttons.Back->setFocus();

    FillRingTones();
    UserFields.StatusBar->clearMessage();
    NameFields();

    // Sizing and placing come last, because the fitted size depends on the filled fields and their
    // texts.
    if (const QScreen* screen = this->screen()) {
        adjustSize();
        FitToScreen();
        PlaceCentred(this, screen->availableGeometry());
    }
}

void TForm_Settings::FitToScreen() {
    // The largest size this screen allows.
    const QSize room = SizeOnScreen(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), screen());
    // The scroll area is built only once. Later calls only recompute the fixed size from the
    // natural size recorded when it was built.
    if (!FieldsScroll) {
        if (sizeHint().height() <= room.height())
            return;
        // The size is recorded before the fields move, because afterwards the dialog's own hint
        // reflects the scroll area.
        NaturalSize = sizeHint();
        // The columns of fields move into a scroll area; the buttons and the status bar stay below it, in reach.
        FieldsScroll = new QScrollArea(this);
        FieldsScroll->setObjectName(QStringLiteral("FieldsScroll"));
        FieldsScroll->setWidgetResizable(true);
        FieldsScroll->setFrameShape(QFrame::NoFrame);
        auto* fields = new QWidget(FieldsScroll);
        auto* fieldsLayout = new QVBoxLayout(fields);
        fieldsLayout->setContentsMargins(0, 0, 0, 0);
        // Item 0 of the main layout is taken as the columns of fields.
        QLayout* columns = ui->MainLayout->takeAt(0)->layout();
        columns->setParent(nullptr);
        fieldsLayout->addLayout(columns); // the fields become children of the scrolled widget
        FieldsScroll->setWidget(fields);
        ui->MainLayout->insertWidget(0, FieldsScroll, 1);
    }
    // The dialog keeps a fixed size, now the one the screen allows rather than the one its fields want.
    ui->MainLayout->setSizeConstraint(QLayout::SetNoConstraint);
    const int bar = FieldsScroll->verticalScrollBar()->sizeHint().width();
    // The width adds room for the vertical scroll bar so it does not cover the fields. For
    // example, a natural size of 900 × 1200 with a 16-pixel bar on a room of 1280 × 1000 gives 916
    // × 1000.
    setFixedSize(qMin(NaturalSize.width() + bar, room.width()), qMin(NaturalSize.height(), room.height()));
}

namespace {
// The visible caption of a field: its label's text (or its own, for a check box), without the colon and the
// mnemonic mark.
QString Caption(const QWidget* window, const QWidget* field) {
    QString text;
    // A check box or radio button carries its own text. Any other field takes the text of the
    // label whose buddy it is, and with several such labels the last one wins.
    if (const auto* box = qobject_cast<const QAbstractButton*>(field)) {
        text = box->text();
    } else {
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->buddy() == field)
                text = label->text();
        }
    }
    // For example "&Port:" becomes "Port".
    text.remove(QLatin1Char('&'));
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text.trimmed();
}
} // namespace

// The fields repeated for each relay would otherwise share one name; the relay number tells them
// apart.
void TForm_Settings::NameFields() {
    for (int n = 0; n < RelaysPerDoor; ++n) {
        const TRelayFields& relay = Relay[n];
        for (QWidget* field : std::initializer_list<QWidget*>{relay.ReleTone, relay.CloseCall, relay.CameraRele,
                                                              relay.CameraUser, relay.CameraPassword})
            field->setAccessibleName(Lexicon(LexRelayField).arg(n + 1).arg(Caption(this, field)));
        relay.Image->setAccessibleName(Lexicon(LexRelayField).arg(n + 1).arg(Lexicon(LexDoorLock)));
    }
    // These two fields are named after the NAT choice they belong to.
    SIPFields.PublicAddress->setAccessibleName(Caption(this, ui->RadioButton2));
    SIPFields.STUNServer->setAccessibleName(Caption(this, ui->RadioButton3));
}

void TForm_Settings::SelectLanguage(const QString& code) {
    // A code that is not in the list selects the first language.
    int index = 0;
    for (int i = 0; i < int(LanguageCodes.size()); ++i)
        if (code == QLatin1String(LanguageCodes[i]))
            index = i;
    UserFields.Language->setCurrentIndex(index);
}

void TForm_Settings::FillRingTones() {
    UserFields.RingTone->clear();
    const QDir res(ProgramFolderPath() + QStringLiteral("res"));
    const QStringList tones =
        res.entryList({QStringLiteral("*.wav")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    int selected = -1;
    for (const QString& tone : tones) {
        UserFields.RingTone->addItem(tone);
        if (tone == FConfig.LocalRing)
            selected = UserFields.RingTone->count() - 1;
    }
    UserFields.RingTone->addItem(NoSound);
    // With a.wav and b.wav in res and LocalRing "b.wav", index 1 is chosen. With an unknown
    // LocalRing, the No Sound item at index 2 is chosen.
    UserFields.RingTone->setCurrentIndex(selected >= 0 ? selected : UserFields.RingTone->count() - 1);
}

// ---------------------------------------------------------------------------------------------- door fields

void TForm_Settings::ShowMask(QLineEdit* edit, const QString& held) {
    // An empty held value shows an empty field and any other value shows the mask, so the mask
    // alone tells that a value is held.
    edit->setText(held.isEmpty() ? QString() : SecretMask);
}

void TForm_Settings::LoadDoorFields(const TDoor& door) {
    DoorFields.Name->setText(door.DoorName);
    DoorFields.Address->setText(door.DoorPhoneIP);
    DoorFields.Port->setText(QString::number(door.DoorPhonePort));
    DoorFields.CallNumber->setText(door.DoorPhoneCallNumber);
    DoorFields.IncomingCallNumber->setText(door.DoorPhoneIncommingCallNumber);
    HesloVidea = door.DoorPhonePassword;
    ShowMask(DoorFields.Password, HesloVidea);
    DoorFields.PictureSource->setCurrentIndex(static_cast<int>(door.PictureSource));
    DoorFields.PictureURL->setText(door.PictureURL);
    UpdatePictureURLField();
    for (int n = 0; n < RelaysPerDoor; ++n) {
        Relay[n].ReleTone->setText(door.ReleTone[n]);
        Relay[n].CloseCall->setChecked(door.CloseCall[n]);
        Relay[n].CameraRele->setText(door.CameraRele[n]);
        Relay[n].CameraUser->setText(door.CameraUser[n]);
        // The user the held password was made with is recorded, so a later change of user can be
        // detected.
        HeldCameraUser[n] = door.CameraUser[n];
        HesloKamera[n] = door.CameraPassword[n];
        ShowMask(Relay[n].CameraPassword, HesloKamera[n]);
    }
}

// A new door phone is named after its number and starts with every relay's close-call box checked.
void TForm_Settings::DoorDefaults(int number) {
    TDoor door;
    door.DoorName = QString::number(number);
    door.DoorPhoneIP = NewDoorIP;
    door.DoorPhonePort = NewDoorPort.toUShort();
    door.DoorPhoneCallNumber = NewDoorCallNumber;
    door.CloseCall.fill(true);
    LoadDoorFields(door);
}

void TForm_Settings::UpdatePictureURLField() {
    const auto source = static_cast<TPictureSource>(DoorFields.PictureSource->currentIndex());
    // A disabled source box also disables the URL field, whatever the source.
    DoorFields.PictureURL->setEnabled(DoorFields.PictureSource->isEnabled() &&
                                      (source == TPictureSource::RtspStream || source == TPictureSource::Snapshot));
}

void TForm_Settings::SetDoorFieldsEnabled(bool enabled) {
    for (QLineEdit* edit : {DoorFields.Name, DoorFields.Address, DoorFields.Port, DoorFields.CallNumber,
                            DoorFields.IncomingCallNumber, DoorFields.Password})
        edit->setEnabled(enabled);
    DoorFields.PictureSource->setEnabled(enabled);
    UpdatePictureURLField();
    for (const TRelayFields& relay : Relay)
        for (QLineEdit* edit : {relay.ReleTone, relay.CameraRele, relay.CameraUser, relay.CameraPassword})
            edit->setEnabled(enabled);
}

void TForm_Settings::DisableDoorFields() {
    // Loading an empty door clears the fields and the held passwords. The port field is then
    // emptied, so no number shows for the absent door phone.
    LoadDoorFields(TDoor{});
    DoorFields.Port->clear();
    for (const TRelayFields& relay : Relay)
        relay.CloseCall->setChecked(true);
    SetDoorFieldsEnabled(false);
}

// ---------------------------------------------------------------------------------------------- tabs

void TForm_Settings::RebuildTabs(const QStringList& captions) {
    // Removing and adding tabs moves the current index, and the guard keeps those moves from
    // storing or loading door fields.
    SwitchingTabs = true;
    while (DoorFields.Tabs->count() > 0)
        DoorFields.Tabs->removeTab(DoorFields.Tabs->count() - 1);
    for (const QString& caption : captions)
        DoorFields.Tabs->addTab(caption);
    DoorFields.Tabs->setCurrentIndex(captions.isEmpty() ? -1 : 0);
    SwitchingTabs = false;
    // ShownTab is -1 after an empty list and 0 otherwise.
    ShownTab = DoorFields.Tabs->currentIndex();
}

// The index must be below TabsCount. The door fields are overwritten from Tabs without storing
// what they held.
void TForm_Settings::LoadTab(int index) {
    SwitchingTabs = true;
    DoorFields.Tabs->setCurrentIndex(index);
    SwitchingTabs = false;
    ShownTab = index;
    LoadDoorFields(Tabs[index]);
}

bool TForm_Settings::SaveCurrentTab() {
    // Nothing needs storing while no tab is shown.
    const int t = ShownTab;
    if (t < 0)
        return true;
    if (t + 1 > DoorsMax) {
        AddSettingsLog(QStringLiteral("ERROR Tabs: (TabSet1.TabIndex+1) > DoorsMax"));
        return true;
    }
    // A bad port refuses the whole store and leaves the tab's values as they were; the error box
    // is already open.
    const int port = PortOrComplain(DoorFields.Port);
    if (port < 0)
        return false;
    TDoor& door = Tabs[t];
    door.DoorName = DoorFields.Name->text();
    // An empty name shows the tab's number instead, such as "1" for the first tab, while the
    // stored name stays empty.
    DoorFields.Tabs->setTabText(t, door.DoorName.isEmpty() ? QString::number(t + 1) : door.DoorName);
    door.DoorPhoneIP = DoorFields.Address->text();
    door.DoorPhonePort = uint16_t(port);
    door.DoorPhonePassword = HesloVidea;
    // qMax turns an index of -1 into the first source.
    door.PictureSource = static_cast<TPictureSource>(qMax(0, DoorFields.PictureSource->currentIndex()));
    door.PictureURL = DoorFields.PictureURL->text().trimmed();
    door.DoorPhoneCallNumber = DoorFields.CallNumber->text();
    door.DoorPhoneIncommingCallNumber = DoorFields.IncomingCallNumber->text();
    for (int n = 0; n < RelaysPerDoor; ++n) {
        door.ReleTone[n] = Relay[n].ReleTone->text();
        door.CloseCall[n] = Relay[n].CloseCall->isChecked();
        door.CameraRele[n] = Relay[n].CameraRele->text();
        door.CameraUser[n] = Relay[n].CameraUser->text();
        door.CameraPassword[n] = HesloKamera[n];
    }
    return true;
}

bool TForm_Settings::TabSet1Change(int newTab) {
    // A field that still has the focus has not been left yet: what it holds belongs to the tab being left.
    ApplyFocusedLeaveRule();
    // A target outside the tabs, or a tab whose fields cannot be stored, puts the bar back on the
    // tab still shown.
    if (newTab < 0 || newTab >= TabsCount || !SaveCurrentTab()) {
        SwitchingTabs = true;
        DoorFields.Tabs->setCurrentIndex(ShownTab);
        SwitchingTabs = false;
        return false;
    }
    LoadTab(newTab);
    return true;
}

// ---------------------------------------------------------------------------------------------- buttons

void TForm_Settings::Button4Click() {
    // At DoorsMax tabs the button does nothing.
    if (TabsCount >= DoorsMax)
        return;
    ApplyFocusedLeaveRule();
    // With no tab, the fields are disabled and hold nothing to store. Otherwise a refused store
    // stops the addition.
    if (TabsCount == 0)
        SetDoorFieldsEnabled(true);
    else if (!SaveCurrentTab())
        return;
    TabsCount += 1;
    SwitchingTabs = true;
    DoorFields.Tabs->addTab(QString::number(TabsCount));
    DoorFields.Tabs->setCurrentIndex(TabsCount - 1);
    SwitchingTabs = false;
    ShownTab = TabsCount - 1;
    // For example, with two door phones the new third tab is captioned and named "3" and gets the
    // default address, port and call number.
    DoorDefaults(TabsCount);
    DoorFields.Name->setFocus();
}

void TForm_Settings::Button5Click() {
    if (TabsCount <= 0)
        return;
    // Only the last tab is ever removed, whichever tab is shown.
    if (TabsCount >= 2) {
        // The first tab is selected, which stores the tab being left, unless that is the door phone that
        // goes: a wrong field there must not stand in the way of removing it.
        if (ShownTab != 0) {
            if (ShownTab != TabsCount - 1 && !TabSet1Change(0))
                return;
            // Leaving the removed last tab loads tab 0 without storing the fields of the door
            // phone that goes.
            if (ShownTab == TabsCount - 1)
                LoadTab(0);
        }
        SwitchingTabs = true;
        // The Tabs entry past the new count stays, but Save copies only TabsCount entries, so it
        // is no longer saved.
        DoorFields.Tabs->removeTab(TabsCount - 1);
        SwitchingTabs = false;
        TabsCount -= 1;
        return;
    }
    // Removing the only door phone empties the list and disables the door fields.
    RebuildTabs({});
    TabsCount = 0;
    DisableDoorFields();
}

void TForm_Settings::Button3Click() {
    // Every door phone of the list would go: the user confirms first, and Enter or Escape keeps them.
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("FactorySettingsQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    SetUpYesNoQuestion(*box, ui->FactoryQuestionText->text());
    // The box opens without blocking, and the factory values load only when Yes ends it.
    connect(box, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes)
            LoadFactorySettings();
    });
    box->open();
}

// Factory values go into the fields only; nothing reaches the configuration until Save.
void TForm_Settings::LoadFactorySettings() {
    SIPFields.Server->setText(QStringLiteral("192.168.1.250"));
    SIPFields.ServerPort->setText(QStringLiteral("5060"));
    SIPFields.Account->setText(FactoryValue("Factory", "SIPserverAccount"));
    HeldSIPAccount = SIPFields.Account->text();
    HesloSIP = FactoryValue("Factory", "SIPserverPassword");
    ShowMask(SIPFields.Password, HesloSIP);
    for (QLineEdit* edit : {SIPFields.Proxy, SIPFields.OutboundProxy, SIPFields.PublicAddress, SIPFields.STUNServer,
                            SIPFields.AuthenticationID})
        edit->clear();
    SIPFields.ProxyPort->setText(QStringLiteral("5060"));
    SIPFields.NATMode->button(0)->setChecked(true); // local network

    // The door list shrinks to a single door phone with default values.
    TabsCount = 1;
    RebuildTabs({QStringLiteral("1")});
    DoorDefaults(1);
    SetDoorFieldsEnabled(true);

    ui->AfterLaunch->setChecked(true);
    ui->MinimizeOnStart->setChecked(true);
    // The first language and the first ring-tone entry are chosen.
    UserFields.Language->setCurrentIndex(0);
    UserFields.RingTone->setCurrentIndex(0);
}

int TForm_Settings::PortOrComplain(QLineEdit* edit) {
    bool ok = false;
    const int port = edit->text().toInt(&ok);
    // The accepted range includes 0. Empty text or a value such as 70000 fails and is reported.
    if (ok && port >= 0 && port <= 65535)
        return port;
    // The field's own label names it, in the user's language.
    QString name;
    // The text of the label whose buddy is the field. Without such a label, the message starts
    // with a space.
    for (const QLabel* label : findChildren<QLabel*>())
        if (label->buddy() == edit)
            name = label->text();
    ShowError(name + QLatin1Char(' ') + ui->PortErrorText->text(), edit);
    return -1;
}

void TForm_Settings::ShowError(const QString& text, QLineEdit* field) {
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("SettingsError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With the field as the context object, this connection is removed when the field is
    // destroyed.
    connect(box, &QMessageBox::finished, field, [field] {
        field->setFocus();
        field->selectAll();
    });
    box->open();
}

void TForm_Settings::Button1Click() {
    // The focused field's leave rule runs first, so a password still being typed is held before
    // anything is saved.
    ApplyFocusedLeaveRule();

    // Every number is checked before anything changes, so a refused save leaves the configuration whole.
    for (QLineEdit* port : {SIPFields.ServerPort, SIPFields.RegistrarPort, SIPFields.ProxyPort})
        if (PortOrComplain(port) < 0)
            return;
    // The door port counts only while a tab is shown; with no door phone, its empty field is not
    // checked.
    if (ShownTab >= 0 && PortOrComplain(DoorFields.Port) < 0)
        return;

    FConfig.Doors = TabsCount;
    FConfig.CurrentLanguageISO = QString::fromLatin1(LanguageCodes[std::max(0, UserFields.Language->currentIndex())]);
    // Autostart is changed only when the box differs from what is set up.
    if (ui->AfterLaunch->isChecked() != AutostartExists())
        SetAutostart(ui->AfterLaunch->isChecked(), [this](const QString& line) { AddSettingsLog(line); });
    // The door port has already passed above, so this store is not refused here.
    SaveCurrentTab();
    FConfig.FirstRun = false;
    HistoryServerBox->Store(FConfig);

    FConfig.SIPserverIP = SIPFields.Server->text();
    FConfig.SIPserverPort = SIPFields.ServerPort->text().toInt();
    FConfig.SIPregistrarIP = SIPFields.Registrar->text();
    FConfig.SIPregistrarPort = SIPFields.RegistrarPort->text().toInt();
    FConfig.SIPserverAccount = SIPFields.Account->text();
    FConfig.SIPserverPassword = HesloSIP;
    FConfig.SIPauthenticationID = SIPFields.AuthenticationID->text();
    FConfig.SIPproxyIP = SIPFields.Proxy->text();
    FConfig.SIPproxyPort = SIPFields.ProxyPort->text().toInt();
    FConfig.OutboundProxyIP = SIPFields.OutboundProxy->text();
    FConfig.Public_IP = SIPFields.PublicAddress->text();
    FConfig.STUN_IP = SIPFields.STUNServer->text();
    // checkedId is -1 when no mode is checked, and the configured mode is then kept.
    const int nat = SIPFields.NATMode->checkedId();
    if (nat >= 0)
        FConfig.NATcase = nat;
    FConfig.LocalRing = UserFields.RingTone->currentText();
    FConfig.ChMinimizeOnStart = ui->MinimizeOnStart->isChecked();

    if (TabsCount >= 1 && TabsCount <= DoorsMax) {
        for (int i = 0; i < TabsCount; ++i)
            FConfig.Door[i] = Tabs[i];
    } else {
        TabsCount = 0;
    }

    AddSettingsLog(QStringLiteral("Settings changed"));
    close();
    // OnRestart is emitted only after the configuration has been written and the dialog closed.
    emit OnRestart();
}

void TForm_Settings::Button2Click() {
    close();
}

void TForm_Settings::Button6Click() {
    // Every open documentation window is shown in front of this dialog, so it stays on top
    // whenever this dialog does.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* documentation = qobject_cast<TDocumentation*>(window))
            documentation->ShowFrom(this);
    }
}

// ---------------------------------------------------------------------------------------------- password rule

void TForm_Settings::Edit5Exit() {
    const QString text = SIPFields.Password->text();
    // Empty text clears the held password, text containing "#" (as the mask does) keeps it, and
    // any other text replaces it. The field then shows the mask again.
    if (text.isEmpty())
        HesloSIP.clear();
    else if (!text.contains(QLatin1Char('#')))
        HesloSIP = text;
    ShowMask(SIPFields.Password, HesloSIP);
}

void TForm_Settings::Edit7Exit() {
    // The password belongs to the account: a new account needs its password typed again. Passing through
    // the field without changing the account keeps it.
    if (SIPFields.Account->text() == HeldSIPAccount)
        return;
    HeldSIPAccount = SIPFields.Account->text();
    HesloSIP.clear();
    // The field is emptied rather than masked, so the password must be typed again for the new
    // account.
    SIPFields.Password->clear();
}

void TForm_Settings::Edit16Exit() {
    const QString text = DoorFields.Password->text();
    if (text.isEmpty())
        HesloVidea.clear();
    else if (!text.contains(QLatin1Char('#')))
        HesloVidea = EncodeCredentials(QStringLiteral("admin"), text);
    ShowMask(DoorFields.Password, HesloVidea);
}

void TForm_Settings::CameraPasswordExit(int relay) {
    QLineEdit* field = Relay[relay].CameraPassword;
    const QString text = field->text();
    // An emptied field drops the password and stays empty.
    if (text.isEmpty()) {
        HesloKamera[relay].clear();
        return;
    }
    if (!text.contains(QLatin1Char('#'))) {
        // Without a user name the key is empty: the password is dropped.
        HeldCameraUser[relay] = Relay[relay].CameraUser->text();
        HesloKamera[relay] = EncodeCredentials(HeldCameraUser[relay], text);
    }
    ShowMask(field, HesloKamera[relay]);
}

void TForm_Settings::CameraUserExit(int relay) {
    // The key is built from the user name: another user name needs the password typed again.
    if (Relay[relay].CameraUser->text() == HeldCameraUser[relay])
        return;
    HeldCameraUser[relay] = Relay[relay].CameraUser->text();
    HesloKamera[relay].clear();
    Relay[relay].CameraPassword->clear();
}

// Returns whether the field has a leave rule. Each rule belongs to exactly one field.
bool TForm_Settings::ApplyLeaveRule(QObject* field) {
    if (field == SIPFields.Password)
        Edit5Exit();
    else if (field == SIPFields.Account)
        Edit7Exit();
    else if (field == DoorFields.Password)
        Edit16Exit();
    else {
        for (int n = 0; n < RelaysPerDoor; ++n) {
            if (field == Relay[n].CameraPassword) {
                CameraPasswordExit(n);
                return true;
            }
            if (field == Relay[n].CameraUser) {
                CameraUserExit(n);
                return true;
            }
        }
        return false;
    }
    return true;
}

void TForm_Settings::ApplyFocusedLeaveRule() {
    // Only a field that holds keyboard focus right now counts; hasFocus is false while another
    // window is active.
    if (QWidget* focused = focusWidget(); focused && focused->hasFocus())
        ApplyLeaveRule(focused);
}

// ---------------------------------------------------------------------------------------------- user settings

void TForm_Settings::ComboBox1Change() {
    // The combo text is a file name under res.
    const QString path = ProgramFolderPath() + QStringLiteral("res/") + UserFields.RingTone->currentText();
    if (!QFileInfo(path).isFile())
        return;
    PreviewFile = path;
    // Without an audio device there is nothing to play to.
    if (!Sound) {
        if (QMediaDevices::audioOutputs().isEmpty())
            return;
        // The sound effect is created on the first play and reused. Stopping it before the source
        // changes ends a preview that is still playing.
        Sound = new QSoundEffect(this);
    }
    Sound->stop();
    Sound->setSource(QUrl::fromLocalFile(path));
    Sound->play();
}

void TForm_Settings::Label30DblClick() {
    // The dialog drops its stay-on-top flag so that the translation editor can come in front of
    // it, and the flag is not restored here.
    if (windowFlags() & Qt::WindowStaysOnTopHint) {
        // Changing the flags hides the window; showing it again is no new showing.
        ChangingFlags = true;
        const bool wasVisible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        if (wasVisible)
            show();
        ChangingFlags = false;
    }
    // One editor is created and then reused, each time opened on the language selected in the box.
    if (!TranslationEditor)
        TranslationEditor = new TTranslationEditor(this);
    TranslationEditor->OpenLanguage(LanguageCodes[std::max(0, UserFields.Language->currentIndex())]);
    TranslationEditor->show();
    TranslationEditor->raise();
    TranslationEditor->activateWindow();
}

// ---------------------------------------------------------------------------------------------- events

bool TForm_Settings::event(QEvent* event) {
    // The hint of the control under the pointer goes to the status bar.
    if (event->type() == QEvent::StatusTip) {
        // The tip is handled here and does not travel further.
        UserFields.StatusBar->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QDialog::event(event);
}

bool TForm_Settings::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        // Switching to another window or opening a context menu does not leave the field.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // The event is not consumed, so the field still loses focus as usual.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            ApplyLeaveRule(watched);
    } else if (event->type() == QEvent::MouseButtonDblClick && watched == UserFields.LanguageLabel) {
        Label30DblClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

#pragma once
// The settings dialog: edits a working copy of the configuration; saving puts it into the configuration and
// asks the main window to restart the program, which writes the settings file on its way out. Nothing takes
// effect while the program runs, and "Zpět" (back) throws every change away.
//
// Password fields never show a password. A held value shows as the mask "######" and a text containing "#"
// is never taken as a password, so the mask can pass through a field any number of times. The held values
// are the SIP password (plain, as in the configuration) and the credential keys of the door phone ("admin"
// and its web password) and of the relay cameras (the relay's user name and its password).
#include "config/config_model.h"

#include <QDialog>

#include <array>

namespace Ui {
class TForm_Settings;
}
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSoundEffect;
class QStatusBar;
class QTabBar;
class TTranslationEditor;
class THistoryServerBox;

class TForm_Settings : public QDialog {
    Q_OBJECT
public:
    // `config`: the settings it shows and, on OK, changes (the process-wide Config in the program).
    explicit TForm_Settings(TConfig& config, QWidget* parent = nullptr);
    ~TForm_Settings() override;

    // The language codes of the language list, in its order; every other code selects the first.
    static const std::array<const char*, 8> LanguageCodes;

    Ui::TForm_Settings* ui;

    // The controls of one relay section.
    struct TRelayFields {
        QLineEdit* ReleTone;
        QCheckBox* CloseCall;
        QLineEdit* CameraRele;
        QLineEdit* CameraUser;
        QLineEdit* CameraPassword;
        QLabel* Image;
    };
    std::array<TRelayFields, RelaysPerDoor> Relay;

    // Working copy of the door phones: entry i belongs to tab i; entries at and beyond TabsCount are unused.
    TTabs Tabs;
    int TabsCount = 0;

    // Held values behind the masked password fields.
    QString HesloSIP;                               // the SIP password, plain
    QString HesloVidea;                             // key of "admin" and the door phone's web password
    std::array<QString, RelaysPerDoor> HesloKamera; // keys of the relay cameras

    // Every time the dialog is shown: loads the controls and the working copy from the configuration.
    void FormShow();

    // "Uložit a Restartovat": puts everything into the configuration, logs "Settings changed", closes and
    // raises OnRestart. A port field without a number from 0 to 65535 stops it with a message before
    // anything has changed.
    void Button1Click();
    // "Zpět": closes; the next showing reloads everything.
    void Button2Click();
    // "Výrobní nastavení": asks, and on "yes" puts factory values into the controls and the working copy
    // (one door phone); the configuration is untouched until saved.
    void Button3Click();
    // "Přidat komunikátor": a new door phone with default values, up to DoorsMax.
    void Button4Click();
    // "Odebrat komunikátor": removes the last door phone of the list, whichever tab is selected.
    void Button5Click();
    // "Dokumentace": the documentation window.
    void Button6Click();

    // Leave handlers of the password and user-name fields.
    void Edit5Exit();                   // SIP password
    void Edit7Exit();                   // SIP account
    void Edit16Exit();                  // door phone web password
    void CameraPasswordExit(int relay); // Edit25, Edit24, Edit26, Edit27 for relays 0 .. 3
    void CameraUserExit(int relay);     // Edit28, Edit29, Edit30, Edit6 for relays 0 .. 3

    // Tab switch to `newTab`: stores the tab being left and loads the new one. False, with a message, when
    // the tab being left cannot be stored; the old tab then stays selected.
    bool TabSet1Change(int newTab);

    // Stores the door fields into the working copy entry of the selected tab and captions its tab. False,
    // with a message, when the video port is not a number from 0 to 65535.
    bool SaveCurrentTab();

    // Ring-tone preview of the chosen entry; a name that is no file in res/ plays nothing.
    void ComboBox1Change();
    // Opens the translation editor; the dialog stops staying on top for the rest of the run.
    void Label30DblClick();

    // Sends one log line out through OnLog with the prefix "SETTINGS_BO: ".
    void AddSettingsLog(const QString& text);

    // The file last handed to the preview player (also where there is no audio device), for tests.
    QString PreviewFile;

    TTranslationEditor* TranslationEditor = nullptr;
    // The shared history's settings (ui/history_server_box.h).
    THistoryServerBox* HistoryServerBox = nullptr;

signals:
    void OnLog(const QString& text);
    void OnRestart();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TConfig& FConfig;
    void LoadFactorySettings();

    // The designed controls by what they hold. Their object names (Edit17, Button3 ...) stay as designed,
    // because the language files and the tests find the controls by them; the constructor maps them once.
    struct TSIPFields {
        QLineEdit* Server;
        QLineEdit* ServerPort;
        QLineEdit* Registrar;
        QLineEdit* RegistrarPort;
        QLineEdit* Account;
        QLineEdit* Password; // masked, holds HesloSIP
        QLineEdit* AuthenticationID;
        QLineEdit* Proxy;
        QLineEdit* ProxyPort;
        QLineEdit* OutboundProxy;
        QLineEdit* PublicAddress;
        QLineEdit* STUNServer;
        QButtonGroup* NATMode; // the checked item's id is the NAT mode
    } SIPFields{};
    // The door phone of the selected tab; its relays are in Relay.
    struct TDoorFields {
        QLineEdit* Name;
        QLineEdit* Address;
        QLineEdit* Port;
        QLineEdit* CallNumber;
        QLineEdit* IncomingCallNumber;
        QLineEdit* Password;      // masked, holds HesloVidea
        QComboBox* PictureSource; // item index = TPictureSource
        QLineEdit* PictureURL;    // for an RTSP stream or snapshots
        QTabBar* Tabs;            // one tab per door phone of the working copy
    } DoorFields{};
    struct TUserFields {
        QComboBox* RingTone;
        QComboBox* Language;
        QLabel* LanguageLabel; // a double click opens the translation editor
        QStatusBar* StatusBar; // shows the hint of the control under the pointer
    } UserFields{};
    struct TButtons {
        QPushButton* Save;
        QPushButton* Back;
        QPushButton* FactorySettings;
        QPushButton* AddDoor;
        QPushButton* RemoveDoor;
        QPushButton* Documentation;
    } Buttons{};

    void FillRingTones();
    void SelectLanguage(const QString& code);
    void LoadDoorFields(const TDoor& door);
    void DoorDefaults(int number);
    void DisableDoorFields();
    void SetDoorFieldsEnabled(bool enabled);
    void UpdatePictureURLField();
    void ShowPictureSourceTexts();
    void ShowMask(QLineEdit* edit, const QString& held);
    void ApplyFocusedLeaveRule();
    bool ApplyLeaveRule(QObject* field);
    void RebuildTabs(const QStringList& captions);
    void LoadTab(int index);
    // The port value of `edit`, or -1 (with a message naming the field) when it holds no number 0 .. 65535.
    int PortOrComplain(QLineEdit* edit);
    void ShowError(const QString& text, QLineEdit* field);

    int ShownTab = -1;          // the tab whose door phone the door fields show
    bool SwitchingTabs = false; // tab changes made by the dialog itself, not by the user
    bool ChangingFlags = false; // a re-show caused by changing the window flags is no new showing
    // On a screen lower than the dialog the fields scroll (see FitToScreen).
    void FitToScreen();
    // Names for screen readers that tell the fields apart: the relay's number before each of its fields, the
    // public address and the STUN server by their own choices.
    void NameFields();
    class QScrollArea* FieldsScroll = nullptr;
    QSize NaturalSize;                                 // the dialog's size before its fields went into the scroll area
    QString HeldSIPAccount;                            // the account the SIP password was held with
    std::array<QString, RelaysPerDoor> HeldCameraUser; // the user name each camera key was built with
    QSoundEffect* Sound = nullptr;
};

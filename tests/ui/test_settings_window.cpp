// The settings dialog driven offscreen as a user drives it: typing, leaving fields, clicking tabs and buttons.
#include "config/config_model.h"
#include "config/credentials.h"
#include "config/settings_file.h"
#include "i18n/language_engine.h"
#include "i18n/lexicon.h"
#include "i18n/widget_translation.h"
#include "tests/common/test_sandbox.h"
#include "ui/autostart.h"
#include "ui/documentation_window.h"
#include "ui/history_server_box.h"
#include "ui/settings_window.h"
#include "ui/translation_editor.h"
#include "ui_settings_window.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>

#include <memory>

namespace {

// The text a password field shows while the dialog holds a password; tests compare field texts
// against it and never against the secret itself.
const QString Mask = QStringLiteral("######");

// Builds door phone k so that every text depends on k, so a value stored into the wrong tab shows
// up in a comparison; for example, k = 1 gives the name "Door 2" and port 8001, and the IP text
// ends in "11". Passwords go through EncodeCredentials with their user name, in the form the
// dialog stores them.
TDoor sampleDoor(int k) {
    TDoor door;
    door.DoorName = QStringLiteral("Door %1").arg(k + 1);
    door.DoorPhoneIP = QStringLiteral("192.168.1.1%1").arg(k);
    door.DoorPhonePort = uint16_t(8000 + k);
    door.DoorPhonePassword = EncodeCredentials("admin", QStringLiteral("door-secret-%1").arg(k));
    door.DoorPhoneCallNumber = QStringLiteral("10%1").arg(k);
    door.DoorPhoneIncommingCallNumber = QStringLiteral("20%1").arg(k);
    // Four relay codes: entries 0 and 2 are set and 1 and 3 stay empty.
    door.ReleTone = {QStringLiteral("1%1").arg(k), QString(), QStringLiteral("*3"), QString()};
    // Only relay 1 gets a camera, so the camera fields of relays 0, 2 and 3 load empty.
    // showLoadsEverythingWithPasswordsMasked relies on this: relay 0's password field is empty and
    // relay 1's shows the mask.
    door.CameraRele[1] = QStringLiteral("http://cam%1/video.mjpg").arg(k);
    door.CameraUser[1] = QStringLiteral("camuser");
    door.CameraPassword[1] = EncodeCredentials("camuser", QStringLiteral("cam-secret-%1").arg(k));
    // Entry 1 is false; ChCloseCall2 shows it unchecked when door 1 loads.
    door.CloseCall = {true, false, true, false};
    return door;
}

// Three door phones, NAT case 1, German and the ring tone sound2.wav, which initTestCase creates
// in the program folder. init() rebuilds this before every test, so a test may change config
// freely.
TConfig sampleConfig() {
    TConfig c;
    c.SIPserverIP = "10.0.0.5";
    c.SIPserverPort = 5070;
    c.SIPserverAccount = "301";
    c.SIPserverPassword = "sip-secret";
    c.SIPauthenticationID = "auth-id";
    c.SIPregistrarIP = "registrar.example";
    c.SIPregistrarPort = 5080;
    c.SIPproxyIP = "proxy.example";
    c.SIPproxyPort = 5090;
    c.OutboundProxyIP = "outbound.example";
    // Only the first three Door entries are filled; the rest keep TDoor's defaults.
    c.Doors = 3;
    for (int k = 0; k < 3; ++k)
        c.Door[k] = sampleDoor(k);
    c.NATcase = 1;
    c.Public_IP = "203.0.113.7";
    c.STUN_IP = "stun.example";
    c.Form_Height = 676;
    c.Form_Width = 658;
    c.Form_Left = 25;
    c.Form_Top = 25;
    // With FirstRun false the dialog gives Back (Button2) the focus;
    // showLoadsEverythingWithPasswordsMasked turns it on later to see the other case.
    c.FirstRun = false;
    c.ChMinimizeOnStart = false;
    c.CurrentLanguageISO = "de";
    c.LocalRing = "sound2.wav";
    return c;
}

// The dialog with its events bound as the main window binds them.
struct Dialog {
    // Owns the window; the constructor gives it config by reference, so a save writes straight
    // into the test's config.
    std::unique_ptr<TForm_Settings> w;
    // Taken from w in the initialiser list, which is only valid because w is declared, and so
    // built, before ui.
    Ui::TForm_Settings* ui;
    // Every OnLog line, in order; the tests search it for expected lines and for secrets.
    QStringList log;
    // Counts OnRestart; a value of 1 is how the tests see that a save was accepted.
    int restarts = 0;

    explicit Dialog(TConfig& config) : w(std::make_unique<TForm_Settings>(config)), ui(w->ui) {
        QObject::connect(w.get(), &TForm_Settings::OnLog, [this](const QString& line) { log << line; });
        QObject::connect(w.get(), &TForm_Settings::OnRestart, [this] { ++restarts; });
    }
    // Returns false when the window does not become active in time; tests wrap it in QVERIFY so
    // that later clicks and focus changes reach a live window.
    bool show() {
        w->show();
        w->activateWindow();
        return QTest::qWaitForWindowActive(w.get());
    }
    // Relay is indexed by relay number, 0 to RelaysPerDoor - 1.
    QLineEdit* cameraUser(int relay) const { return w->Relay[relay].CameraUser; }
    QLineEdit* cameraPassword(int relay) const { return w->Relay[relay].CameraPassword; }
    // Looks the field up by object name and gives nullptr when no QLineEdit has it.
    QLineEdit* field(const QString& name) const { return w->findChild<QLineEdit*>(name); }
    QStringList tabCaptions() const {
        QStringList captions;
        for (int i = 0; i < ui->TabSet1->count(); ++i)
            captions << ui->TabSet1->tabText(i);
        return captions;
    }
    // Clicking is how a user leaves a field: the click moves the focus before anything else happens.
    void click(QWidget* widget) const { QTest::mouseClick(widget, Qt::LeftButton); }
    // Clicks the centre of the tab, so the tab bar's own mouse handling runs and the dialog can
    // refuse the switch, as in wrongPortStopsTheTabSwitch; setCurrentIndex would skip that path.
    void clickTab(int index) const {
        QTest::mouseClick(ui->TabSet1, Qt::LeftButton, {}, ui->TabSet1->tabRect(index).center());
    }
    // The click gives the field focus, selectAll and del empty it, then each character is typed as
    // a key. The field keeps the focus afterwards, so its leave rule has not run yet;
    // tabSwitchStoresAndLoads depends on that.
    void type(QLineEdit* field, const QString& text) const {
        click(field);
        field->selectAll();
        field->del();
        QTest::keyClicks(field, text);
    }
    // Types into a field and leaves it for a field without a leave rule.
    void enter(QLineEdit* field, const QString& text) const {
        type(field, text);
        // When the field is Edit34 itself, the click lands on the field that already has focus, so
        // no leave happens.
        click(ui->Edit34);
    }
    // Found by object name among the dialog's children; nullptr while no such box exists.
    QMessageBox* errorBox() const { return w->findChild<QMessageBox*>("SettingsError"); }
    QMessageBox* factoryQuestion() const { return w->findChild<QMessageBox*>("FactorySettingsQuestion"); }
};

// Every text a password field can show: nothing or the mask.
void verifyMasked(const Dialog& d) {
    // The SIP password, the door password and one camera password per relay.
    QList<QLineEdit*> fields{d.ui->Edit5, d.ui->Edit16};
    for (int n = 0; n < RelaysPerDoor; ++n)
        fields << d.cameraPassword(n);
    for (QLineEdit* field : fields) {
        // The object name goes into the failure message, so a failure names the field.
        QVERIFY2(field->text().isEmpty() || field->text() == Mask, qPrintable(field->objectName()));
        QCOMPARE(field->echoMode(), QLineEdit::Password);
    }
}

// Under the sandbox root; initTestCase points QORIN_PROGRAM_DIR here.
QString programFolder() {
    return test_sandbox::root() + "/program/";
}

// Creates the parent folders first. The default content is only the four bytes "RIFF", enough for
// a file to be listed but not a real sound. A failed open records the failure and returns from
// this helper only.
void writeFile(const QString& path, const QByteArray& content = "RIFF") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// QTEST_MAIN runs initTestCase once, then init before every test slot, and runs each _data slot's
// rows through its test.
class TestSettingsWindow : public QObject {
    Q_OBJECT
    TConfig config; // the settings each dialog shows and changes

    // The program folder of the build as it was before initTestCase redirects QORIN_PROGRAM_DIR;
    // shippedRingTonesAreSoundFiles reads the real files from it.
    QString builtProgramFolder;

private slots:
    // The order matters: the build's folder is read from the environment before the last step
    // replaces the variable with the sandbox folder.
    void initTestCase() {
        test_sandbox::reset();
        builtProgramFolder = qEnvironmentVariable("QORIN_PROGRAM_DIR");
        // A program folder of our own: ring tones in an order and letter case that the tests control.
        for (const char* name : {"sound2.wav", "sound1.wav", "Sound3.WAV"})
            writeFile(programFolder() + "res/" + name);
        // A non-sound file, so ringToneList can show that only the .wav names are listed.
        writeFile(programFolder() + "res/readme.txt");
        // The language files of the sources, so that the dialog can be seen translated.
        const QString languages = qEnvironmentVariable("QORIN_SOURCE_DIR") + "/lang/";
        QVERIFY(QDir().mkpath(programFolder() + "lang"));
        // QFile::copy does not overwrite, so this relies on test_sandbox::reset() leaving an empty
        // sandbox.
        for (const QString& name : QDir(languages).entryList({"*.lng"}))
            QVERIFY(QFile::copy(languages + name, programFolder() + "lang/" + name));
        // The factory values that the program ships beside itself.
        QVERIFY(QFile::copy(qEnvironmentVariable("QORIN_SOURCE_DIR") + "/config/factory.ini",
                            programFolder() + "factory.ini"));
        // Set only after the folder is complete, so every dialog built later reads this folder.
        qputenv("QORIN_PROGRAM_DIR", programFolder().toUtf8());
    }

    void init() {
        config = sampleConfig();
        // Each test starts without an autostart entry, which the AfterLaunch and autostart checks
        // compare against.
        QFile::remove(AutostartFilePath());
    }

    // ------------------------------------------------------------------------------------------ showing

    void showLoadsEverythingWithPasswordsMasked() {
        Dialog d(config);
        d.w->setWindowTitle("Qorin_office - " + Lexicon(10));
        QVERIFY(d.show());

        QCOMPARE(d.w->windowTitle(), "Qorin_office - " + Lexicon(10));
        QVERIFY(d.w->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!d.w->isModal());
        QCOMPARE(d.ui->Edit11->text(), "10.0.0.5");
        QCOMPARE(d.ui->Edit17->text(), "5070");
        QCOMPARE(d.ui->Edit33->text(), "5080");
        QCOMPARE(d.ui->Edit19->text(), "5090");
        QCOMPARE(d.ui->Edit7->text(), "301");
        // The field shows the mask while HesloSIP holds the SIP password in plain text; the door
        // password is held encoded instead, as Tabs compared with config.Door shows.
        QCOMPARE(d.ui->Edit5->text(), Mask);
        QCOMPARE(d.w->HesloSIP, "sip-secret");
        // NAT case 1 checks RadioButton2; in saveWritesWhatTheNextStartReads, RadioButton3 saves
        // NAT case 2.
        QVERIFY(d.ui->RadioButton2->isChecked());
        QCOMPARE(d.ui->ComboBoxEx1->currentData().toString(), "de");
        QCOMPARE(d.tabCaptions(), QStringList({"Door 1", "Door 2", "Door 3"}));
        QCOMPARE(d.ui->TabSet1->currentIndex(), 0);
        QCOMPARE(d.ui->Edit21->text(), "Door 1");
        QCOMPARE(d.ui->Edit15->text(), "8000");
        QCOMPARE(d.ui->Edit16->text(), Mask);
        // Relay 0 has no camera password, so its field stays empty instead of showing the mask.
        QCOMPARE(d.cameraPassword(0)->text(), QString());
        QCOMPARE(d.cameraPassword(1)->text(), Mask);
        QCOMPARE(d.ui->ChCloseCall2->isChecked(), false);
        QCOMPARE(d.w->TabsCount, 3);
        // Tabs starts as a copy of every configured door phone.
        QVERIFY(d.w->Tabs[2] == config.Door[2]);
        QVERIFY(d.ui->Edit21->isEnabled());
        // Not a first run, so Back has the focus.
        QCOMPARE(d.w->focusWidget(), d.ui->Button2);
        verifyMasked(d);

        // The first run proposes saving, and autostart, even without an autostart entry.
        d.w->hide();
        config.FirstRun = true;
        QVERIFY(d.show());
        // On a first run Save (Button1) gets the focus and AfterLaunch is checked even though init
        // removed any entry.
        QCOMPARE(d.w->focusWidget(), d.ui->Button1);
        QVERIFY(d.ui->AfterLaunch->isChecked());
    }

    // However many door phones there are, the dialog keeps its width and its buttons stay in it; the tabs
    // scroll. (That it fits a real screen is the desktop test's.)
    void widthDoesNotGrowWithTheDoorPhones() {
        // One door phone and then 100; each dialog is built after config is set for that count.
        QList<int> widths;
        for (int doors : {1, 100}) {
            config.Doors = doors;
            for (int k = 0; k < doors; ++k) {
                // Reuses the three sample doors, with names made distinct so each tab caption
                // differs.
                config.Door[k] = sampleDoor(k % 3);
                config.Door[k].DoorName = QStringLiteral("Entrance %1").arg(k + 1);
            }
            Dialog d(config);
            QVERIFY(d.show());
            QCOMPARE(d.ui->TabSet1->count(), doors);
            // Button1's rectangle in the dialog's coordinates, which must lie inside the dialog's
            // own rectangle.
            const QRect save(d.ui->Button1->mapTo(d.w.get(), QPoint(0, 0)), d.ui->Button1->size());
            QVERIFY(d.w->rect().contains(save));
            widths << d.w->width();
        }
        // Both counts must give the same width.
        QCOMPARE(widths[1], widths[0]);
    }

    void showAfterBackReloadsFromConfiguration_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Back") << false;
        QTest::newRow("Escape") << true;
    }
    // Button4 adds a fourth door phone after Edit11 has been changed, so both a field and the tab
    // list are dirty when the dialog is left.
    void showAfterBackReloadsFromConfiguration() {
        QFETCH(bool, escape);
        Dialog d(config);
        QVERIFY(d.show());
        d.enter(d.ui->Edit11, "changed.example");
        d.click(d.ui->Button4);
        if (escape)
            QTest::keyClick(d.ui->Edit11, Qt::Key_Escape);
        else
            d.click(d.ui->Button2);
        QVERIFY(!d.w->isVisible());
        QVERIFY(d.show());
        // The reload shows config's value again and the fourth tab is gone; nothing was saved and
        // no restart was asked for.
        QCOMPARE(d.ui->Edit11->text(), "10.0.0.5");
        QCOMPARE(d.w->TabsCount, 3);
        QCOMPARE(d.ui->TabSet1->count(), 3);
        QCOMPARE(d.restarts, 0);
    }

    void statusBarShowsTheHintUnderThePointer() {
        Dialog d(config);
        QVERIFY(d.show());
        // Offscreen there is no real pointer, so the status tip event that hovering would send is
        // sent directly.
        QStatusTipEvent tip(d.ui->Edit11->statusTip());
        QCoreApplication::sendEvent(d.ui->Edit11, &tip);
        QCOMPARE(d.ui->StatusBar1->currentMessage(), d.ui->Edit11->statusTip());
        // Checked in Czech, the language the other tests put back when they finish.
        QVERIFY(d.ui->Edit11->statusTip().contains("povinná položka"));
        QCOMPARE(d.ui->Edit11->toolTip(), d.ui->Edit11->statusTip());
        // A field without a hint has no tool tip either.
        QVERIFY(d.ui->Edit34->toolTip().isEmpty());
    }

    // ------------------------------------------------------------------------------------------ password rule

    void passwordFieldLeaveRule_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("user");  // user name of the camera's relay; "-" leaves it as loaded
        QTest::addColumn<QString>("typed"); // "|" separates texts typed one after the other
        QTest::addColumn<QString>("held");  // held value after leaving; "=" for the value loaded
        QTest::addColumn<QString>("shown"); // text of the field after leaving

        // The door password is expected encoded with the user "admin", the user sampleDoor encodes
        // it with.
        const QString admin = EncodeCredentials("admin", "n3w");
        QTest::newRow("sip new") << "Edit5"
                                 << "-"
                                 << "n3w"
                                 << "n3w" << Mask;
        // A typed text containing '#' is not taken: the held password stays and the field goes
        // back to the mask.
        QTest::newRow("sip hash keeps held") << "Edit5"
                                             << "-"
                                             << "ab#cd"
                                             << "=" << Mask;
        QTest::newRow("sip mask passes") << "Edit5"
                                         << "-" << Mask << "=" << Mask;
        // Emptying the field clears the held password and leaves the field empty.
        QTest::newRow("sip emptied") << "Edit5"
                                     << "-"
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("door new, admin user") << "Edit16"
                                              << "-"
                                              << "n3w" << admin << Mask;
        QTest::newRow("door hash keeps held") << "Edit16"
                                              << "-"
                                              << "x#y"
                                              << "=" << Mask;
        QTest::newRow("door emptied") << "Edit16"
                                      << "-"
                                      << ""
                                      << ""
                                      << "";
        // Two entries: the empty one clears the held password, then "a#" is refused; with nothing
        // held the field shows empty rather than the mask.
        QTest::newRow("door hash, nothing held") << "Edit16"
                                                 << "-"
                                                 << "|a#"
                                                 << ""
                                                 << "";
        // Edit24 belongs to the relay loaded with user "camuser", so the new password is encoded
        // with that name.
        QTest::newRow("camera relay 2 new") << "Edit24"
                                            << "-"
                                            << "n3w" << EncodeCredentials("camuser", "n3w") << Mask;
        // The user name is entered before the password, and the encoding uses that relay's own
        // user.
        QTest::newRow("camera uses own relay user") << "Edit26"
                                                    << "third"
                                                    << "n3w" << EncodeCredentials("third", "n3w") << Mask;
        // Edit25's relay has no user name, so a typed password is not held and the field is
        // cleared.
        QTest::newRow("camera without user dropped") << "Edit25"
                                                     << "-"
                                                     << "n3w"
                                                     << ""
                                                     << "";
        QTest::newRow("camera hash, nothing held") << "Edit27"
                                                   << "-"
                                                   << "a#"
                                                   << ""
                                                   << "";
        QTest::newRow("camera hash keeps held") << "Edit24"
                                                << "-"
                                                << "a#"
                                                << "=" << Mask;
        QTest::newRow("camera emptied") << "Edit24"
                                        << "-"
                                        << ""
                                        << ""
                                        << "";
    }

    // Each row enters texts into one password field and checks both the value the dialog holds and
    // the text the field shows.
    void passwordFieldLeaveRule() {
        QFETCH(QString, field);
        QFETCH(QString, user);
        QFETCH(QString, typed);
        QFETCH(QString, held);
        QFETCH(QString, shown);

        Dialog d(config);
        QVERIFY(d.show());
        QLineEdit* edit = d.field(field);
        QVERIFY(edit);
        // Maps the field to the member that holds its password; "?" for any other field makes the
        // comparison fail visibly.
        const auto heldValue = [&]() -> QString {
            if (field == "Edit5")
                return d.w->HesloSIP;
            if (field == "Edit16")
                return d.w->HesloVidea;
            for (int n = 0; n < RelaysPerDoor; ++n)
                if (d.cameraPassword(n) == edit)
                    return d.w->HesloKamera[n];
            return "?";
        };
        // The user name is changed first, because leaving a user field with a new name clears the
        // password, as leavingUserNameFields shows; "before" is therefore read after it.
        if (user != "-")
            for (int n = 0; n < RelaysPerDoor; ++n)
                if (d.cameraPassword(n) == edit)
                    d.enter(d.cameraUser(n), user);
        const QString before = heldValue();

        // Each piece is entered and left in turn; an empty typed text splits into one empty piece,
        // so the field is emptied once.
        for (const QString& text : typed.split('|'))
            d.enter(edit, text);

        // "=" stands for the value held before typing.
        QCOMPARE(heldValue(), held == "=" ? before : held);
        QCOMPARE(edit->text(), shown);
        verifyMasked(d);
    }

    void leavingUserNameFields() {
        Dialog d(config);
        QVERIFY(d.show());

        // Passing through without a change keeps the passwords (tabbing through the dialog loses nothing).
        d.click(d.ui->Edit7);
        d.click(d.cameraUser(1));
        d.click(d.ui->Edit34);
        QCOMPARE(d.w->HesloSIP, "sip-secret");
        QCOMPARE(d.ui->Edit5->text(), Mask);
        QCOMPARE(d.w->HesloKamera[1], config.Door[0].CameraPassword[1]);

        // Another user name needs its password typed again.
        d.enter(d.ui->Edit7, "302");
        QCOMPARE(d.w->HesloSIP, QString());
        QCOMPARE(d.ui->Edit5->text(), QString());
        d.enter(d.cameraUser(1), "other");
        QCOMPARE(d.w->HesloKamera[1], QString());
        QCOMPARE(d.cameraPassword(1)->text(), QString());
        d.enter(d.cameraPassword(1), "pw2");
        // The new password is encoded with the new user name.
        QCOMPARE(d.w->HesloKamera[1], EncodeCredentials("other", "pw2"));
    }

    // ------------------------------------------------------------------------------------------ tabs

    void tabSwitchStoresAndLoads() {
        Dialog d(config);
        QVERIFY(d.show());
        d.enter(d.ui->Edit1, "10.1.1.1");
        // The door password field still has the focus and its leave rule has not run.
        d.type(d.ui->Edit16, "typed-not-left"); // still focused when the tab is clicked
        // The switch stores the current tab, including the text still being typed, then loads door
        // 3.
        d.clickTab(2);

        QCOMPARE(d.ui->TabSet1->currentIndex(), 2);
        QCOMPARE(d.ui->Edit21->text(), "Door 3");
        QCOMPARE(d.w->HesloVidea, config.Door[2].DoorPhonePassword);
        QCOMPARE(d.w->Tabs[0].DoorPhoneIP, "10.1.1.1");
        // The unfinished text was stored encoded with the user "admin", as a leave would store it.
        QCOMPARE(d.w->Tabs[0].DoorPhonePassword, EncodeCredentials("admin", "typed-not-left"));
        verifyMasked(d);

        // An empty name captions the tab with its number once stored.
        d.enter(d.ui->Edit21, "");
        d.clickTab(0);
        QCOMPARE(d.tabCaptions(), QStringList({"Door 1", "Door 2", "3"}));
        QCOMPARE(d.ui->Edit1->text(), "10.1.1.1");
        QCOMPARE(d.ui->Edit16->text(), Mask);
    }

    // Each door phone's picture source and URL; the URL field counts for an RTSP stream and snapshots only.
    void pictureSourcePerDoorPhone() {
        // Door 0 starts with an RTSP stream and a URL; door 1 keeps the default source.
        config.Door[0].PictureSource = TPictureSource::RtspStream;
        config.Door[0].PictureURL = "rtsp://cam/stream?transport=udp";
        Dialog d(config);
        QVERIFY(d.show());
        QCOMPARE(d.ui->LabelPictureSource->text(), Lexicon(123));
        QCOMPARE(d.ui->ComboPictureSource->count(), 4);
        for (int item = 0; item < 4; ++item)
            QCOMPARE(d.ui->ComboPictureSource->itemText(item), Lexicon(124 + item));
        // Index 2 is RtspStream; with the other checks, index 1 is SipVideo and index 3 is
        // Snapshot.
        QCOMPARE(d.ui->ComboPictureSource->currentIndex(), 2);
        QCOMPARE(d.ui->EditPictureURL->text(), "rtsp://cam/stream?transport=udp");
        QVERIFY(d.ui->EditPictureURL->isEnabled());

        d.clickTab(1);
        QCOMPARE(d.ui->ComboPictureSource->currentIndex(), 0);
        QVERIFY(!d.ui->EditPictureURL->isEnabled());
        // Set directly on the combo box; the URL field follows the choice at once.
        d.ui->ComboPictureSource->setCurrentIndex(3);
        QVERIFY(d.ui->EditPictureURL->isEnabled());
        // The leading and trailing spaces are trimmed when the tab is stored.
        d.enter(d.ui->EditPictureURL, " https://cam2/snapshot.jpg ");
        d.clickTab(0);
        QCOMPARE(d.w->Tabs[1].PictureSource, TPictureSource::Snapshot);
        QCOMPARE(d.w->Tabs[1].PictureURL, "https://cam2/snapshot.jpg");
        // Door 0's choice is still only on screen; the save stores the current tab.
        d.ui->ComboPictureSource->setCurrentIndex(1);
        QVERIFY(!d.ui->EditPictureURL->isEnabled());
        d.click(d.ui->Button1);

        QCOMPARE(d.restarts, 1);
        QCOMPARE(config.Door[0].PictureSource, TPictureSource::SipVideo);
        // The URL stays for a later change back.
        QCOMPARE(config.Door[0].PictureURL, "rtsp://cam/stream?transport=udp");
        QCOMPARE(config.Door[1].PictureSource, TPictureSource::Snapshot);
        QCOMPARE(config.Door[1].PictureURL, "https://cam2/snapshot.jpg");
    }

    // A door phone that arrives without a name keeps an empty caption, unlike a name emptied in
    // the dialog, which gets the tab number.
    void doorStoredWithoutNameShowsEmptyCaption() {
        config.Door[1].DoorName.clear();
        Dialog d(config);
        QVERIFY(d.show());
        QCOMPARE(d.tabCaptions(), QStringList({"Door 1", "", "Door 3"}));
    }

    // ------------------------------------------------------------------------------------------ add and remove

    void removeTakesTheLastDoorPhone() {
        Dialog d(config);
        QVERIFY(d.show());
        d.clickTab(1);
        d.enter(d.ui->Edit2, "555");
        // Button5 removes the last door phone, not the selected one; the edit on tab 2 is stored
        // first, and the selection returns to tab 0.
        d.click(d.ui->Button5);

        QCOMPARE(d.w->TabsCount, 2);
        QCOMPARE(d.tabCaptions(), QStringList({"Door 1", "Door 2"}));
        QCOMPARE(d.ui->TabSet1->currentIndex(), 0);
        QCOMPARE(d.ui->Edit21->text(), "Door 1");
        QCOMPARE(d.w->Tabs[1].DoorPhoneCallNumber, "555"); // the edit of tab 2 was stored on the way

        d.click(d.ui->Button1);
        QCOMPARE(config.Doors, 2);
        // Door 0 reaches config unchanged.
        QVERIFY(config.Door[0] == sampleDoor(0));
        QCOMPARE(config.Door[1].DoorPhoneCallNumber, "555");
    }

    // The tab being shown is the one removed, so its empty port is dropped without an error box.
    void removingTheSelectedLastTabIgnoresItsWrongPort() {
        Dialog d(config);
        QVERIFY(d.show());
        d.clickTab(2);
        d.enter(d.ui->Edit15, "");
        d.click(d.ui->Button5);
        QVERIFY(!d.errorBox());
        QCOMPARE(d.w->TabsCount, 2);
        QCOMPARE(d.ui->Edit21->text(), "Door 1");
    }

    // Removing the only door phone empties and disables the door fields; ChCloseCall2 is left
    // checked and enabled.
    void removingTheOnlyDoorPhoneDisablesTheDoorFields() {
        config.Doors = 1;
        Dialog d(config);
        QVERIFY(d.show());
        d.click(d.ui->Button5);

        QCOMPARE(d.w->TabsCount, 0);
        QCOMPARE(d.ui->TabSet1->count(), 0);
        for (QLineEdit* edit : {d.ui->Edit21, d.ui->Edit1, d.ui->Edit15, d.ui->Edit16, d.cameraUser(1),
                                d.cameraPassword(1), d.w->Relay[0].ReleTone}) {
            QVERIFY2(!edit->isEnabled(), qPrintable(edit->objectName()));
            QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
        }
        QVERIFY(d.ui->ChCloseCall2->isChecked());
        QVERIFY(d.ui->ChCloseCall2->isEnabled());
        QVERIFY(d.w->HesloVidea.isEmpty() && d.w->HesloKamera[1].isEmpty());
        // With no door phones left, a further removal changes nothing and the count stays at 0.
        d.click(d.ui->Button5); // nothing left to remove
        QCOMPARE(d.w->TabsCount, 0);

        // Saving with no door phones is accepted and restarts.
        d.click(d.ui->Button1);
        QCOMPARE(config.Doors, 0);
        QCOMPARE(d.restarts, 1);
    }

    // Starts with no door phones, so the door fields are disabled until one is added.
    void addDefaultsAndTheLimitOfDoorPhones() {
        config.Doors = 0;
        Dialog d(config);
        QVERIFY(d.show());
        QVERIFY(!d.ui->Edit21->isEnabled());
        d.click(d.ui->Button4);

        QVERIFY(d.ui->Edit21->isEnabled());
        // The new door phone's name field gets the focus; its name is its tab number, "1".
        QVERIFY(d.ui->Edit21->hasFocus());
        QCOMPARE(d.tabCaptions(), QStringList({"1"}));
        QCOMPARE(d.ui->Edit21->text(), "1");
        QCOMPARE(d.ui->Edit1->text(), "192.168.1.250");
        QCOMPARE(d.ui->Edit15->text(), "80");
        QCOMPARE(d.ui->Edit2->text(), "250");
        QVERIFY(d.ui->ChCloseCall1->isChecked() && d.ui->ChCloseCall4->isChecked());
        QVERIFY(d.ui->Edit16->text().isEmpty() && d.w->HesloVidea.isEmpty());

        // Calls the slot directly instead of clicking 99 more times; each added door phone is
        // named by its tab number, so the last is "100".
        for (int i = 1; i < DoorsMax; ++i)
            d.w->Button4Click();
        QCOMPARE(d.w->TabsCount, DoorsMax);
        QCOMPARE(d.ui->TabSet1->count(), DoorsMax);
        QCOMPARE(d.ui->TabSet1->tabText(DoorsMax - 1), "100");
        // Adding beyond DoorsMax is ignored: both the count and the tab bar stay at the limit.
        d.click(d.ui->Button4); // the 101st
        QCOMPARE(d.w->TabsCount, DoorsMax);
        QCOMPARE(d.ui->TabSet1->count(), DoorsMax);

        d.click(d.ui->Button1);
        QCOMPARE(config.Doors, DoorsMax);
        QCOMPARE(config.Door[DoorsMax - 1].DoorName, "100");
        // The first door phone keeps the default call number "250" through the save.
        QCOMPARE(config.Door[0].DoorPhoneCallNumber, "250");
    }

    // ------------------------------------------------------------------------------------------ factory settings

    // Factory settings replace every door phone of the list, so the dialog asks first: "no", Enter (its
    // default) and Escape keep everything, and Escape does not leave the dialog either.
    void factorySettingsAsksFirst_data() {
        // A key of 0 means the answer is clicked; otherwise that key is sent to the box.
        QTest::addColumn<int>("key"); // 0: the answer is clicked
        QTest::addColumn<bool>("yes");
        QTest::newRow("no") << 0 << false;
        QTest::newRow("Enter") << int(Qt::Key_Return) << false;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("yes") << 0 << true;
    }
    void factorySettingsAsksFirst() {
        QFETCH(int, key);
        QFETCH(bool, yes);
        // English so the box's texts can be compared; the last step sets Czech again for the tests
        // that follow.
        SetCurrentLanguage("en");
        Dialog d(config);
        TranslateWindow(d.w.get());
        QVERIFY(d.show());
        // Typed and not left, so Edit11 still has the focus when Button3 is clicked.
        d.type(d.ui->Edit11, "typed.example");
        d.click(d.ui->Button3);

        QMessageBox* box = d.factoryQuestion();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->windowTitle(), Lexicon(2));
        QVERIFY(box->text().startsWith("Set every field to its factory value?"));
        QCOMPARE(box->button(QMessageBox::Yes)->text(), "&" + Lexicon(11));
        QCOMPARE(box->button(QMessageBox::No)->text(), "&" + Lexicon(12));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        QCOMPARE(d.ui->Edit11->text(), "typed.example"); // nothing changes while it asks
        QCOMPARE(d.w->TabsCount, 3);

        if (key)
            QTest::keyClick(box, Qt::Key(key));
        else
            d.click(box->button(yes ? QMessageBox::Yes : QMessageBox::No));
        // The box goes away through the event loop, so the check retries until it is gone.
        QTRY_VERIFY(!d.factoryQuestion());
        QVERIFY(d.w->isVisible());
        QCOMPARE(d.ui->Edit11->text(), yes ? "192.168.1.250" : "typed.example");
        QCOMPARE(d.w->TabsCount, yes ? 1 : 3);
        QCOMPARE(d.tabCaptions(), yes ? QStringList({"1"}) : QStringList({"Door 1", "Door 2", "Door 3"}));
        QCOMPARE(d.restarts, 0);
        SetCurrentLanguage("cs");
    }

    void factorySettingsThenBackChangesNothing() {
        // Factory settings change only the dialog: after Back, config must equal this copy.
        const TConfig before = config;
        Dialog d(config);
        QVERIFY(d.show());
        d.click(d.ui->Button3);
        d.click(d.factoryQuestion()->button(QMessageBox::Yes));

        QCOMPARE(d.ui->Edit11->text(), "192.168.1.250");
        QCOMPARE(d.ui->Edit7->text(), "200");
        // The factory values include a SIP password, so the field shows the mask.
        QCOMPARE(d.ui->Edit5->text(), Mask);
        QCOMPARE(d.ui->Edit32->text(), "registrar.example"); // the registrar keeps its values
        QCOMPARE(d.ui->Edit33->text(), "5080");
        QVERIFY(d.ui->Edit18->text().isEmpty() && d.ui->Edit34->text().isEmpty());
        QVERIFY(d.ui->RadioButton1->isChecked());
        QCOMPARE(d.tabCaptions(), QStringList({"1"}));
        QCOMPARE(d.ui->Edit15->text(), "80");
        QVERIFY(d.cameraUser(1)->text().isEmpty() && d.cameraPassword(1)->text().isEmpty());
        // Factory values check AfterLaunch, but because the dialog is left with Back, no autostart
        // entry is written.
        QVERIFY(d.ui->AfterLaunch->isChecked() && d.ui->MinimizeOnStart->isChecked());
        QCOMPARE(d.ui->ComboBoxEx1->currentData().toString(), "en");
        QCOMPARE(d.ui->ComboBox1->currentIndex(), 0);
        verifyMasked(d);

        d.click(d.ui->Button2);
        QVERIFY(config == before);
        QVERIFY(!QFile::exists(AutostartFilePath()));
        QCOMPARE(d.restarts, 0);
    }

    // ------------------------------------------------------------------------------------------ saving

    void saveWritesWhatTheNextStartReads() {
        Dialog d(config);
        QVERIFY(d.show());
        // Each field is left before the next, so every leave rule runs on the way to the save.
        d.enter(d.ui->Edit11, ""); // no SIP server: peer-to-peer
        d.enter(d.ui->Edit17, "5062");
        d.enter(d.ui->Edit7, "401");
        // A SIP password with a colon and a space is held and saved as typed, in plain text.
        d.enter(d.ui->Edit5, "new:sip pass");
        d.enter(d.ui->Edit34, "auth2");
        d.enter(d.ui->Edit14, "stun2.example");
        d.click(d.ui->RadioButton3);
        d.click(d.ui->MinimizeOnStart);
        // Index 2 of the language list is French, following the order English, Deutsch, Français.
        d.ui->ComboBoxEx1->setCurrentIndex(2);
        d.ui->ComboBox1->setCurrentIndex(d.ui->ComboBox1->findText("sound1.wav"));
        d.clickTab(1);
        d.enter(d.ui->Edit21, "Gate");
        d.enter(d.ui->Edit16, "web pass");
        d.enter(d.cameraUser(3), "cam4");
        d.enter(d.cameraPassword(3), "cam pass");
        // Toggles CloseCall[0] from true to false.
        d.click(d.ui->ChCloseCall1);
        // A relay's code may be its web address, kept as typed in the same key.
        const QString relayUrl = "https://admin:p@ss;#1@10.0.0.9:8443/cgi-bin/relay?open=1&for=5 s";
        // Edit3 is stored as relay 0's code; the check on ReleTone[0] expects it exactly as typed.
        d.enter(d.ui->Edit3, relayUrl);
        d.click(d.ui->Button1);

        QCOMPARE(d.restarts, 1);
        QVERIFY(!d.w->isVisible());
        QCOMPARE(d.log.last(), "SETTINGS_BO: Settings changed");
        QCOMPARE(config.SIPserverIP, QString());
        QCOMPARE(config.SIPserverPort, 5062);
        QCOMPARE(config.SIPserverAccount, "401");
        QCOMPARE(config.SIPserverPassword, "new:sip pass");
        QCOMPARE(config.NATcase, 2);
        QCOMPARE(config.ChMinimizeOnStart, true);
        QCOMPARE(config.CurrentLanguageISO, "fr");
        QCOMPARE(config.LocalRing, "sound1.wav");
        QCOMPARE(config.FirstRun, false);
        QCOMPARE(config.Door[1].DoorName, "Gate");
        QCOMPARE(config.Door[1].DoorPhonePassword, EncodeCredentials("admin", "web pass"));
        QCOMPARE(config.Door[1].CameraUser[3], "cam4");
        QCOMPARE(config.Door[1].CameraPassword[3], EncodeCredentials("cam4", "cam pass"));
        QCOMPARE(config.Door[1].CloseCall[0], false);
        QCOMPARE(config.Door[1].ReleTone[0], relayUrl);
        // A door phone the user never opened is saved unchanged.
        QVERIFY(config.Door[2] == sampleDoor(2));

        // Nothing secret reaches the log.
        const QStringList secrets{"new:sip pass",
                                  "p@ss;#1",
                                  "web pass",
                                  "cam pass",
                                  "sip-secret",
                                  config.Door[1].DoorPhonePassword,
                                  config.Door[1].CameraPassword[3],
                                  EncodeCredentials("401", "new:sip pass")};
        for (const QString& line : d.log)
            for (const QString& secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(line));

        // The restart writes the settings file, and the next start reads exactly this.
        const QString folder = test_sandbox::dataDir();
        // The window rectangle and a logger that drops its lines are passed beside the folder.
        QVERIFY(SaveConfiguration(config, folder, QRect(25, 25, 658, 676), [](const QString&) {}));
        TConfig next;
        LoadConfiguration(next, folder, 1);
        // Door entries past Doors are set equal on both sides, so the comparison covers only the
        // saved door phones and every other field.
        for (int i = config.Doors; i < DoorsMax; ++i)
            next.Door[i] = config.Door[i];
        QVERIFY(next == config);
    }

    // The shared history's box: its password stays masked and held, the save takes the fields, and "test
    // connection" shows what the program answers without holding the dialog.
    void historyServerBox() {
        config.HistoryServer = "db.example.org";
        config.HistoryUser = "desks";
        config.HistoryPassword = "pg-secret";
        Dialog d(config);
        QVERIFY(d.show());
        THistoryServerBox* box = d.w->HistoryServerBox;
        QVERIFY(box->isVisible());
        QCOMPARE(box->Server->text(), "db.example.org");
        // The port shows "5432" although config sets none.
        QCOMPARE(box->Port->text(), "5432");
        QCOMPARE(box->Password->text(), Mask);
        QCOMPARE(box->Desk->placeholderText(), QSysInfo::machineHostName());

        THistoryServerBox::TDone answer;
        TConfig tried;
        // The replacement keeps the settings and the callback without answering, so the test can
        // look at the box while a test is under way.
        box->TestConnection = [&](const TConfig& settings, THistoryServerBox::TDone done) {
            tried = settings;
            answer = done;
        };
        d.enter(box->Database, "visitors");
        d.click(box->TestButton);
        QCOMPARE(tried.HistoryDatabase, "visitors");
        // The test gets the held password, not the mask text shown in the field.
        QCOMPARE(tried.HistoryPassword, "pg-secret"); // the held one, not the mask
        QVERIFY(!box->TestButton->isEnabled());
        // Answering with failure and two texts enables the button again; Result shows the first
        // text.
        answer(false, "The server refused the login (user or password).", "FATAL: password authentication failed");
        QVERIFY(box->TestButton->isEnabled());
        QCOMPARE(box->Result->text(), "The server refused the login (user or password).");

        d.enter(box->Password, "new pg pass");
        d.enter(box->Desk, "Reception 2");
        d.click(box->RequireTls);
        d.click(d.ui->Button1);
        QCOMPARE(config.HistoryDatabase, "visitors");
        QCOMPARE(config.HistoryPassword, "new pg pass");
        QCOMPARE(config.DeskName, "Reception 2");
        QVERIFY(config.HistoryRequireTls);
        // Neither the old nor the new history password may appear in any log line.
        for (const QString& line : d.log)
            QVERIFY2(!line.contains("new pg pass") && !line.contains("pg-secret"), qPrintable(line));
    }

    void portFieldsTakeDigitsOnlyAndStopAnEmptySave_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("saves");
        QTest::newRow("sip server empty") << "Edit17"
                                          << "" << false;
        QTest::newRow("registrar empty") << "Edit33"
                                         << "" << false;
        // Above 65535 is refused like an empty field.
        QTest::newRow("proxy above 65535") << "Edit19"
                                           << "65536" << false;
        QTest::newRow("door video empty") << "Edit15"
                                          << "" << false;
        // Only the digits are kept: "8a0b8c0" becomes "8080", which saves.
        QTest::newRow("letters are not taken") << "Edit15"
                                               << "8a0b8c0" << true;
        // Port 0 is accepted.
        QTest::newRow("zero") << "Edit33"
                              << "0" << true;
    }

    void portFieldsTakeDigitsOnlyAndStopAnEmptySave() {
        QFETCH(QString, port);
        QFETCH(QString, typed);
        QFETCH(bool, saves);
        const TConfig before = config;
        Dialog d(config);
        QVERIFY(d.show());
        d.enter(d.ui->Edit7, "999"); // changed before the port: must not reach the configuration
        d.enter(d.field(port), typed);
        // Checked so that a save that went through would leave an autostart entry behind; the
        // refusal path checks that none exists.
        d.ui->AfterLaunch->setChecked(true);
        d.click(d.ui->Button1);

        if (saves) {
            QCOMPARE(d.restarts, 1);
            // The field kept only the digits of what was typed.
            QCOMPARE(d.field(port)->text(), QString(typed).remove(QRegularExpression("[^0-9]")));
            return;
        }
        QCOMPARE(d.restarts, 0);
        QVERIFY(d.w->isVisible());
        QVERIFY(config == before);
        QVERIFY(!QFile::exists(AutostartFilePath()));
        QMessageBox* box = d.errorBox();
        QVERIFY(box);
        // The message names the field by its label.
        QString label;
        // The label whose buddy is the port field; the error message must start with its text and
        // name the limit 65535.
        for (const QLabel* candidate : d.w->findChildren<QLabel*>())
            if (candidate->buddy() == d.field(port))
                label = candidate->text();
        QVERIFY(!label.isEmpty());
        QVERIFY2(box->text().startsWith(label) && box->text().contains("65535"), qPrintable(box->text()));
        box->button(QMessageBox::Ok)->click();
        // After OK the focus goes back to the wrong field; it arrives through the event loop,
        // hence the retry.
        QTRY_VERIFY(d.field(port)->hasFocus());
    }

    void wrongPortStopsTheTabSwitch() {
        Dialog d(config);
        QVERIFY(d.show());
        d.enter(d.ui->Edit15, "");
        // The empty port on door 1 stops the switch and raises the error box.
        d.clickTab(1);
        QVERIFY(d.errorBox());
        QCOMPARE(d.ui->TabSet1->currentIndex(), 0);
        QCOMPARE(d.ui->Edit21->text(), "Door 1");
        d.errorBox()->button(QMessageBox::Ok)->click();
        // With the port still empty, adding a door phone is refused too, and the count stays at 3.
        d.click(d.ui->Button4);
        QCOMPARE(d.w->TabsCount, 3);
    }

    void documentationButtonShowsTheDocumentationWindow() {
        // The instance created here is the one the button shows.
        TDocumentation documentation;
        Dialog d(config);
        QVERIFY(d.show());
        QVERIFY(!documentation.isVisible());
        d.click(d.ui->Button6);
        QVERIFY(documentation.isVisible());
        QVERIFY(d.w->isVisible());
    }

    // ------------------------------------------------------------------------------------------ autostart

    void autostartFollowsTheCheckBoxOnlyWhenChanged() {
        Dialog d(config);
        QVERIFY(d.show());
        QVERIFY(!d.ui->AfterLaunch->isChecked());
        d.click(d.ui->AfterLaunch);
        d.click(d.ui->Button1);
        QVERIFY(QFile::exists(AutostartFilePath()));
        // The dialog's log line names the program path under the sandbox program folder.
        QVERIFY(d.log.contains("SETTINGS_BO: Write Key: " + programFolder() + "Qorin_office"));
        // Exactly one file in the autostart folder.
        QCOMPARE(QDir(QFileInfo(AutostartFilePath()).absolutePath()).entryList(QDir::Files).size(), 1);

        // Unchanged: the entry is neither written nor deleted, and nothing is logged about it.
        QFile::setPermissions(AutostartFilePath(), QFile::ReadOwner);
        const QDateTime written = QFileInfo(AutostartFilePath()).lastModified();
        d.log.clear();
        QVERIFY(d.show());
        QVERIFY(d.ui->AfterLaunch->isChecked());
        d.click(d.ui->Button1);
        // The only log line is the save's own line.
        QCOMPARE(d.log, QStringList({"SETTINGS_BO: Settings changed"}));
        QCOMPARE(QFileInfo(AutostartFilePath()).lastModified(), written);

        // Off removes the entry.
        QVERIFY(d.show());
        d.click(d.ui->AfterLaunch);
        d.click(d.ui->Button1);
        QVERIFY(!QFile::exists(AutostartFilePath()));

        // Deleted outside the program while unchecked in the dialog: the states agree, nothing happens.
        SetAutostart(true, [](const QString&) {});
        QVERIFY(d.show());
        d.click(d.ui->AfterLaunch);
        // Removed behind the dialog's back, so the saved "off" matches what is on disk.
        QFile::remove(AutostartFilePath());
        d.log.clear();
        d.click(d.ui->Button1);
        QCOMPARE(d.log, QStringList({"SETTINGS_BO: Settings changed"}));
    }

    void autostartEntryAndItsFailures() {
        QStringList log;
        const auto logger = [&log](const QString& line) { log << line; };
        SetAutostart(true, logger);
        QFile file(AutostartFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(file.readAll());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nExec=" + programFolder() + "Qorin_office\n"));
        // SetAutostart logs without the "SETTINGS_BO: " prefix that the dialog's lines carry.
        QCOMPARE(log, QStringList({"Write Key: " + programFolder() + "Qorin_office"}));

        log.clear();
        SetAutostart(false, logger);
        QVERIFY(!AutostartExists());
        QVERIFY(log.isEmpty());
        // Deleting an entry that is already gone logs an error line.
        SetAutostart(false, logger);
        QCOMPARE(log, QStringList({"ERROR Could not delete Windows Registry Key: Qorin_office"}));

        // A file where the autostart folder should be: nothing can be written there, whoever runs this.
        log.clear();
        const QString folder = QFileInfo(AutostartFilePath()).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        // A plain file takes the autostart folder's path.
        writeFile(folder);
        SetAutostart(true, logger);
        // Removed before the checks, so a failed check does not leave the file in place for later
        // tests.
        QFile::remove(folder);
        QCOMPARE(log, QStringList({"ERROR Unable to create key! Exiting."}));
        QVERIFY(!AutostartExists());
    }

    void execArgumentIsQuotedWhereNeeded_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        // A plain path stays unquoted.
        QTest::newRow("plain") << "/opt/qorin/Qorin_office"
                               << "/opt/qorin/Qorin_office";
        // A blank makes the argument quoted.
        QTest::newRow("blank") << "/home/a b/Qorin_office"
                               << "\"/home/a b/Qorin_office\"";
        // In the quoted form, '$' and '"' each get two backslashes: the result is
        // "/x/\\$y\\"/Qorin_office" in quotes.
        QTest::newRow("dollar and quote") << "/x/$y\"/Qorin_office"
                                          << "\"/x/\\\\$y\\\\\"/Qorin_office\"";
        // '%' is doubled and needs no quotes.
        QTest::newRow("percent") << "/x/100%/Qorin_office"
                                 << "/x/100%%/Qorin_office";
        // One backslash becomes four inside quotes: "/x\\\\y/Qorin_office".
        QTest::newRow("backslash") << "/x\\y/Qorin_office"
                                   << "\"/x\\\\\\\\y/Qorin_office\"";
    }

    void execArgumentIsQuotedWhereNeeded() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(DesktopExecArgument(program), exec);
    }

    // ------------------------------------------------------------------------------------------ ring tone

    void ringToneList_data() {
        QTest::addColumn<QString>("localRing");
        QTest::addColumn<QString>("selected");
        QTest::newRow("listed") << "sound2.wav"
                                << "sound2.wav";
        // "sound3.wav" does not match the listed "Sound3.WAV", so the name match is case-sensitive
        // and the choice falls back to "No Sound".
        QTest::newRow("other letter case") << "sound3.wav"
                                           << "No Sound";
        QTest::newRow("missing file") << "gone.wav"
                                      << "No Sound";
        QTest::newRow("no sound") << "No Sound"
                                  << "No Sound";
    }

    void ringToneList() {
        QFETCH(QString, localRing);
        QFETCH(QString, selected);
        config.LocalRing = localRing;
        Dialog d(config);
        QVERIFY(d.show());
        QStringList entries;
        for (int i = 0; i < d.ui->ComboBox1->count(); ++i)
            entries << d.ui->ComboBox1->itemText(i);
        // The wav files in case-sensitive order, with "No Sound" last; readme.txt is left out.
        QCOMPARE(entries, QStringList({"Sound3.WAV", "sound1.wav", "sound2.wav", "No Sound"}));
        QCOMPARE(d.ui->ComboBox1->currentText(), selected);
        d.click(d.ui->Button1);
        // The save stores the fallback, not the configured name.
        QCOMPARE(config.LocalRing, selected);
    }

    void ringToneListWithoutResFolder() {
        // A folder that does not exist, only while the dialog is built and shown.
        qputenv("QORIN_PROGRAM_DIR", (test_sandbox::root() + "/nowhere/").toUtf8());
        Dialog d(config);
        QVERIFY(d.show());
        // Restored before the checks, so a failed check cannot leave the wrong folder for later
        // tests.
        qputenv("QORIN_PROGRAM_DIR", programFolder().toUtf8());
        QCOMPARE(d.ui->ComboBox1->count(), 1);
        QCOMPARE(d.ui->ComboBox1->currentText(), "No Sound");
    }

    void previewPlaysTheChosenToneAtOnce() {
        Dialog d(config);
        QVERIFY(d.show());
        QSignalSpy activated(d.ui->ComboBox1, &QComboBox::activated);
        d.ui->ComboBox1->setFocus();
        // Down moves from sound2.wav to "No Sound", the next entry; one activation and nothing to
        // preview.
        QTest::keyClick(d.ui->ComboBox1, Qt::Key_Down); // sound2.wav → No Sound
        QCOMPARE(activated.size(), 1);
        QVERIFY(d.w->PreviewFile.isEmpty());
        QTest::keyClick(d.ui->ComboBox1, Qt::Key_Up);
        // Up goes back, and the preview is the full path under the program folder's res.
        QCOMPARE(d.w->PreviewFile, programFolder() + "res/sound2.wav");
        QCOMPARE(config.LocalRing, "sound2.wav"); // the choice waits for the save
    }

    void shippedRingTonesAreSoundFiles() {
        for (const char* name : {"sound1.wav", "sound2.wav", "sound3.wav", "ring.wav"}) {
            // Read from the build's program folder, not the sandbox copy with its four-byte files.
            QFile file(builtProgramFolder + "/res/" + name);
            QVERIFY2(file.open(QIODevice::ReadOnly), name);
            const QByteArray wav = file.readAll();
            // More than a 44-byte header plus 16000 bytes of samples.
            QVERIFY(wav.size() > 44 + 16000);
            QCOMPARE(wav.left(4), QByteArray("RIFF"));
            QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
            // Reads a little-endian 16-bit value at a byte offset.
            const auto u16 = [&wav](int at) { return quint16(uchar(wav[at]) | uchar(wav[at + 1]) << 8); };
            QCOMPARE(u16(20), 1);  // PCM
            QCOMPARE(u16(22), 1);  // mono
            QCOMPARE(u16(34), 16); // bits
            // Neither silent nor clipped.
            int peak = 0;
            // Every 16-bit sample after the 44-byte header; the largest magnitude is the peak.
            for (int at = 44; at + 1 < wav.size(); at += 2)
                peak = std::max(peak, std::abs(int(qint16(u16(at)))));
            // 32767 is the largest 16-bit value, so a peak that reaches it counts as clipped.
            QVERIFY(peak > 8000 && peak < 32767);
        }
    }

    // ------------------------------------------------------------------------------------------ language

    void languageChoice_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("shown");
        QTest::newRow("en") << "en"
                            << "en";
        // The code is matched without regard to case and saved in lower case.
        QTest::newRow("capital EN") << "EN"
                                    << "en";
        // An unknown code falls back to English, and that is what the save stores.
        QTest::newRow("unknown") << "xx"
                                 << "en";
        QTest::newRow("cs") << "cs"
                            << "cs";
        QTest::newRow("ro") << "ro"
                            << "ro";
    }

    void languageChoice() {
        QFETCH(QString, configured);
        QFETCH(QString, shown);
        config.CurrentLanguageISO = configured;
        Dialog d(config);
        QVERIFY(d.show());
        QCOMPARE(d.ui->ComboBoxEx1->currentData().toString(), shown);
        QVERIFY(!d.ui->ComboBoxEx1->isEditable());
        d.click(d.ui->Button1);
        QCOMPARE(config.CurrentLanguageISO, shown);
    }

    void languageListHasTheEightFlags() {
        // The list is filled when the dialog is built, without showing it.
        Dialog d(config);
        QCOMPARE(d.ui->ComboBoxEx1->count(), 8);
        // Each by its own name, not by its code.
        const QStringList names{"English", "Deutsch", "Français", "Español", "Italiano", "Polski", "Română", "Čeština"};
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(d.ui->ComboBoxEx1->itemText(i), names[i]);
            // Each entry's data is the matching LanguageCodes entry, in the same order as the
            // names.
            QCOMPARE(d.ui->ComboBoxEx1->itemData(i).toString(), QString::fromLatin1(TForm_Settings::LanguageCodes[i]));
            QVERIFY2(!d.ui->ComboBoxEx1->itemIcon(i).isNull(), TForm_Settings::LanguageCodes[i]);
        }
        // Every relay's picture has a pixmap.
        for (const auto& relay : d.w->Relay)
            QVERIFY(!relay.Image->pixmap().isNull());
    }

    void translationEditorOpensFromTheLanguageLabel() {
        Dialog d(config);
        QVERIFY(d.show());
        d.enter(d.ui->Edit11, "kept.example");
        // A double-click on the language label opens the editor.
        QTest::mouseDClick(d.ui->Label30, Qt::LeftButton);
        QVERIFY(d.w->TranslationEditor);
        QVERIFY(d.w->TranslationEditor->isVisible());
        // With the editor open, the dialog no longer has the stay-on-top flag.
        QVERIFY(!(d.w->windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(d.w->isVisible());
        QCOMPARE(d.ui->Edit11->text(), "kept.example"); // no reload: what the user typed stays
    }

    // ------------------------------------------------------------------------------------------ pictures

    // Pictures of the dialog for a person to look at: test-sandbox/test_settings_window/settings_<code>.png.
    void screenshots_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("cs") << "cs";
        QTest::newRow("en") << "en";
    }

    void screenshots() {
        QFETCH(QString, code);
        // SetCurrentLanguage returns the code it set; both codes must exist.
        QCOMPARE(SetCurrentLanguage(code), code);
        Dialog d(config);
        TranslateWindow(d.w.get());
        QVERIFY(d.show());
        d.clickTab(1);
        // The status bar in the picture shows Edit1's hint for door 2.
        QStatusTipEvent tip(d.ui->Edit1->statusTip());
        QCoreApplication::sendEvent(d.ui->Edit1, &tip);
        const QImage picture = d.w->grab().toImage();
        // Saved under the sandbox root, named by the language code.
        QVERIFY(picture.save(test_sandbox::root() + "/settings_" + code + ".png"));
        if (code == "en")
            QCOMPARE(d.ui->Button1->text(), "Save and Restart");
        // Czech again for the tests that follow.
        SetCurrentLanguage("cs");
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"

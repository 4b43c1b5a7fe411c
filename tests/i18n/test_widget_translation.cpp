// Translating windows: every kind of designed text, the fall-back to English and to the design text, and
// the real main window in every language.
#include "i18n/language_engine.h"
#include "i18n/widget_translation.h"
#include "tests/common/test_sandbox.h"
#include "tests/i18n/ui_texts.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QUiLoader>
#include <QVBoxLayout>

#include <memory>

namespace {

// A small window with one control of each kind, designed in Czech.
struct Fixture {
    // The window owns everything else through Qt's parent chain, so the raw pointers below need no
    // deleting.
    QMainWindow window;
    QMenu* menu;
    QAction* exit;
    QLabel* label;
    QPushButton* button;
    QGroupBox* group;
    QLineEdit* edit;
    QComboBox* combo;
    QTabWidget* tabs;
    QLabel* unnamed;

    // The object names are the keys used in the test files. "unnamed" gets no object name, so no
    // key can reach it and it keeps its design text in every language.
    Fixture() {
        window.setObjectName("TForm_Test");
        window.setWindowTitle("Zkušební okno");
        menu = window.menuBar()->addMenu("Soubor");
        menu->setObjectName("Soubor1");
        exit = menu->addAction("Konec");
        exit->setObjectName("MExit");
        // The central widget and every widget added to its layout become children of the window
        // once setCentralWidget runs.
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        label = new QLabel("Stav");
        label->setObjectName("Label1");
        label->setToolTip("Stav programu");
        button = new QPushButton("Zavřít");
        button->setObjectName("Button1");
        group = new QGroupBox("Skupina");
        group->setObjectName("GroupBox1");
        edit = new QLineEdit("192.168.1.10");
        edit->setObjectName("Edit1");
        edit->setPlaceholderText("adresa");
        combo = new QComboBox;
        combo->setObjectName("ComboBox1");
        // The combo items are translated by position, through the keys item0 and item1.
        combo->addItems({"Místní síť", "Veřejná IP"});
        tabs = new QTabWidget;
        tabs->setObjectName("Tabs");
        auto* page = new QWidget;
        // Tab texts are keyed on the page's name, as TabAccount.title and TabAccount.tabToolTip,
        // not on the QTabWidget's name.
        page->setObjectName("TabAccount");
        tabs->addTab(page, "Účet");
        tabs->setTabToolTip(0, "Účet u poskytovatele");
        unnamed = new QLabel("Beze jména");
        for (QWidget* widget : std::initializer_list<QWidget*>{label, button, group, edit, combo, tabs, unnamed})
            layout->addWidget(widget);
        window.setCentralWidget(central);
    }

    // The order must match designTexts. The action's tool tip is never set, so QAction derives it
    // from the text; this is why "Konec" appears twice and both entries follow the translation.
    QStringList texts() const {
        return {window.windowTitle(), menu->title(),           exit->text(),       exit->toolTip(),
                label->text(),        label->toolTip(),        button->text(),     group->title(),
                edit->text(),         edit->placeholderText(), combo->itemText(0), combo->itemText(1),
                tabs->tabText(0),     tabs->tabToolTip(0),     unnamed->text()};
    }
};

const QStringList designTexts{
    "Zkušební okno", "Soubor", "Konec",      "Konec",      "Stav", "Stav programu",        "Zavřít",    "Skupina",
    "192.168.1.10",  "adresa", "Místní síť", "Veřejná IP", "Účet", "Účet u poskytovatele", "Beze jména"};

} // namespace

class TestWidgetTranslation : public QObject {
    Q_OBJECT

    QString folder;

    void write(const QString& name, const QByteArray& content) {
        QVERIFY(test_sandbox::writeFile(folder + "/" + name, content));
    }

private slots:
    void initTestCase() {
        test_sandbox::reset();
        folder = test_sandbox::root() + "/lang";
        QVERIFY(QDir().mkpath(folder));
        write("en.lng", "LANGUAGE_FILE\n[TForm_Test]\n"
                        "TForm_Test.windowTitle=Test window\n"
                        "Soubor1.title=File\n"
                        "MExit.text=Exit\n"
                        "Label1.text=State\n"
                        "Label1.toolTip=State of the program\n"
                        "Button1.text=Close\n"
                        "GroupBox1.title=Group\n"
                        "Edit1.text=never shown\n"
                        "Edit1.placeholderText=address\n"
                        "ComboBox1.item0=Local network\n"
                        "ComboBox1.item1=Public IP\n"
                        "TabAccount.title=Account\n"
                        "TabAccount.tabToolTip=Account with the provider\n");
        // German misses the tool tips and the second combo item: English fills in.
        write("de.lng", "LANGUAGE_FILE\n[TForm_Test]\n"
                        "TForm_Test.windowTitle=Testfenster\n"
                        "Soubor1.title=Datei\n"
                        "MExit.text=Beenden\n"
                        "Label1.text=Zustand\n"
                        "Button1.text=Schließen\n"
                        "GroupBox1.title=Gruppe\n"
                        "Edit1.text=nie gezeigt\n"
                        "Edit1.placeholderText=Adresse\n"
                        "ComboBox1.item0=Lokales Netz\n"
                        "TabAccount.title=Konto\n"
                        "[TForm_Other]\n"
                        "Button1.text=Falsches Fenster\n");
        // Polish has only a few texts, and English lacks them too where marked: design texts remain.
        write("pl.lng", "LANGUAGE_FILE\n[TForm_Test]\nButton1.text=Zamknij\n");
    }

    void translatesEveryKindOfText_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("texts");
        // "cs" translates nothing, so every text stays the design text.
        QTest::newRow("cs") << "cs" << designTexts;
        QTest::newRow("en") << "en" << QStringList{"Test window",   "File",
                                                   "Exit",          "Exit",
                                                   "State",         "State of the program",
                                                   "Close",         "Group",
                                                   "192.168.1.10",  "address",
                                                   "Local network", "Public IP",
                                                   "Account",       "Account with the provider",
                                                   "Beze jména"};
        // The tool tips and the second combo item come from English. The [TForm_Other] section
        // does not reach this window.
        QTest::newRow("de") << "de" << QStringList{"Testfenster",  "Datei",
                                                   "Beenden",      "Beenden",
                                                   "Zustand",      "State of the program",
                                                   "Schließen",    "Gruppe",
                                                   "192.168.1.10", "Adresse",
                                                   "Lokales Netz", "Public IP",
                                                   "Konto",        "Account with the provider",
                                                   "Beze jména"};
    }
    void translatesEveryKindOfText() {
        QFETCH(QString, code);
        QFETCH(QStringList, texts);
        TLangManEngine engine(folder);
        engine.SetCurrentLanguage(code);
        Fixture fixture;
        TranslateWindow(&fixture.window, engine);
        QCOMPARE(fixture.texts(), texts);
    }

    // A window translated once can be translated into another language, back to Czech included.
    void translatesAgain() {
        TLangManEngine engine(folder);
        Fixture fixture;
        // Ending on "cs" after five switches must restore every design text, including those
        // German and English replaced earlier.
        for (const char* code : {"de", "en", "pl", "cs", "de", "cs"}) {
            engine.SetCurrentLanguage(code);
            TranslateWindow(&fixture.window, engine);
        }
        QCOMPARE(fixture.texts(), designTexts);

        // Switching from "cs" to Polish: the button takes the Polish text, and the label, which
        // Polish lacks, takes English.
        engine.SetCurrentLanguage("pl");
        TranslateWindow(&fixture.window, engine);
        QCOMPARE(fixture.button->text(), "Zamknij");
        QCOMPARE(fixture.label->text(), "State"); // from English
    }

    void nothingToTranslate() {
        // With no window, the call that uses the program's engine must simply return.
        TranslateWindow(nullptr);
        // The engine reads a folder that does not exist, so "de" ends in "en" with no texts and
        // the window keeps its design.
        TLangManEngine engine(folder + "/missing");
        engine.SetCurrentLanguage("de");
        Fixture fixture;
        TranslateWindow(&fixture.window, engine);
        QCOMPARE(fixture.texts(), designTexts);
    }

    // The designed main window, loaded from its .ui file, shows every designed text in each language.
    void mainWindowInEveryLanguage_data() {
        QTest::addColumn<QString>("code");
        for (const char* code : {"cs", "en", "de", "fr", "es", "it", "pl", "ro"})
            QTest::newRow(code) << code;
    }
    void mainWindowInEveryLanguage() {
        QFETCH(QString, code);
        const QString uiFile = qEnvironmentVariable("QORIN_SOURCE_DIR") + "/app/main_window.ui";
        // The designed texts are read from the same .ui file that QUiLoader builds the window
        // from, so expectation and window agree.
        const ui_texts::Window design = ui_texts::Read(uiFile);
        QVERIFY(!design.texts.isEmpty());
        QFile file(uiFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        std::unique_ptr<QWidget> window(QUiLoader().load(&file));
        QVERIFY(window);

        // Each listed code must be accepted exactly as given, which needs a shipped file for every
        // one except "cs".
        QCOMPARE(SetCurrentLanguage(code), code);
        TranslateWindow(window.get());
        for (const ui_texts::Text& text : design.texts) {
            // The window's own texts, such as its title, are keyed on the window's name, which
            // findChild would not find.
            QObject* object =
                window->objectName() == text.object ? window.get() : window->findChild<QObject*>(text.object);
            QVERIFY2(object, qPrintable(text.object));
            const QString shown = object->property(text.property.toUtf8()).toString();
            // The expected text is the program engine's translation, dereferenced, so a missing
            // translation fails the test.
            const QString expected =
                code == "cs" ? text.design : *LangManEngine().Translation(design.name, text.object, text.property);
            QCOMPARE(shown, expected);
            // A translated text must differ from its design, except one text exempted here by its
            // design value.
            if (code != "cs" && text.design != "Qorin office")
                QVERIFY2(shown != text.design, qPrintable(text.object + " still shows the design text"));
        }
    }
};

// Widgets need a full QApplication. The moc include serves the Q_OBJECT class declared in this
// file.
QTEST_MAIN(TestWidgetTranslation)
#include "test_widget_translation.moc"

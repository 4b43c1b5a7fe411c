// The language files that ship with the program: complete for every translated window and for the lexicon,
// in every language, and found by the program's engine.
#include "i18n/language_engine.h"
#include "i18n/language_file.h"
#include "i18n/lexicon.h"
#include "tests/i18n/ui_texts.h"

#include <QSet>
#include <QTest>

namespace {
// The languages that must ship complete. "cs" is absent because its texts are the design texts,
// though programEngine still checks it.
const QStringList translatedLanguages{"en", "de", "fr", "es", "it", "pl", "ro"};

QString languageFolder() {
    // If the variable is unset, the path becomes "/lang" at the file system root.
    return qEnvironmentVariable("QORIN_PROGRAM_DIR") + "/lang";
}

TLanguageFile readLanguage(const QString& code) {
    const auto file = TLanguageFile::Read(languageFolder() + "/" + code + ".lng");
    if (!file)
        qFatal("%s.lng is missing or not a language file", qPrintable(code));
    return *file;
}
} // namespace

class TestLanguageFiles : public QObject {
    Q_OBJECT

private slots:
    void everyMessageInEveryLanguage_data() {
        QTest::addColumn<QString>("code");
        for (const QString& code : translatedLanguages)
            QTest::newRow(qPrintable(code)) << code;
    }
    void everyMessageInEveryLanguage() {
        QFETCH(QString, code);
        const TLanguageFile file = readLanguage(code);
        // Each file must name its own language under [Language] Name.
        QVERIFY2(file.Text("Language", "Name"), "the language needs its own name");
        // Text gives nothing for an empty value, so every message from 0 to LexiconSize - 1 must
        // have a non-empty text.
        for (int index = 0; index < LexiconSize; ++index)
            QVERIFY2(file.Text("Lexicon", QString::number(index)),
                     qPrintable(QString("message %1 is missing").arg(index)));
        // Keys() is looked up here by the lower-case section name. Any key that is not a number in
        // range fails, such as "16a", "-1" or "LexiconSize".
        for (const QString& key : file.Keys().value("lexicon")) {
            bool number = false;
            const int index = key.toInt(&number);
            QVERIFY2(number && index >= 0 && index < LexiconSize, qPrintable("no message " + key));
        }
    }

    // A text added to one language must be added to all of them.
    void sameTextsInEveryLanguage() {
        // Comparing in both directions makes the key sets equal. English compared with itself
        // passes trivially.
        const auto english = readLanguage("en").Keys();
        for (const QString& code : translatedLanguages) {
            const auto keys = readLanguage(code).Keys();
            for (const QString& section : english.keys()) {
                const QStringList theirs = keys.value(section);
                for (const QString& key : english.value(section))
                    QVERIFY2(theirs.contains(key), qPrintable(code + ".lng lacks [" + section + "] " + key));
            }
            // The reverse direction: a key only this language has fails, even in a section English
            // lacks.
            for (const QString& section : keys.keys())
                for (const QString& key : keys.value(section))
                    QVERIFY2(english.value(section).contains(key),
                             qPrintable(code + ".lng has [" + section + "] " + key + ", English has not"));
        }
    }

    // Every designed text of a window has its translation, and no translation is left over from a control
    // that no longer exists. The main window must be translated; other windows as soon as they have a section.
    void windowsTranslatedCompletely() {
        const QList<ui_texts::Window> windows = ui_texts::AllWindows(qEnvironmentVariable("QORIN_SOURCE_DIR"));
        // The main window must be among the designed windows, so the test cannot pass on an empty
        // list.
        QVERIFY(std::any_of(windows.begin(), windows.end(), [](const auto& w) { return w.name == "TForm_Main"; }));
        const auto english = readLanguage("en").Keys();
        for (const ui_texts::Window& window : windows) {
            const QString section = window.name.toLower();
            // Windows other than the main one only warn while English has no section for them.
            if (window.name != "TForm_Main" && !english.contains(section)) {
                qWarning("%s (%s) has no translations yet", qPrintable(window.name), qPrintable(window.file));
                continue;
            }
            QSet<QString> designed;
            for (const ui_texts::Text& text : window.texts) {
                const QString key = text.object + "." + text.property;
                // Stored lower-case to match the names Keys() yields. Text below is given the
                // designed case, since lookups ignore letter case.
                designed.insert(key.toLower());
                for (const QString& code : translatedLanguages)
                    QVERIFY2(
                        readLanguage(code).Text(window.name, key),
                        qPrintable(code + ".lng lacks [" + window.name + "] " + key + " (\"" + text.design + "\")"));
            }
            // Any English key with no designed text in the window fails, which catches
            // translations left from removed controls.
            for (const QString& key : english.value(section))
                QVERIFY2(designed.contains(key), qPrintable("[" + window.name + "] " + key +
                                                            " is translated but not designed in " + window.file));
        }
    }

    // The program's engine reads the files beside the program; one word per language shows that the right
    // file was read.
    void programEngine_data() {
        // "cs" gives its words without a file, "PL" is lower-cased, and an unknown or empty code
        // ends in "en".
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("effective");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("no");
        QTest::newRow("en") << "en"
                            << "en"
                            << "Yes"
                            << "No";
        QTest::newRow("de") << "de"
                            << "de"
                            << "Ja"
                            << "Nein";
        QTest::newRow("fr") << "fr"
                            << "fr"
                            << "Oui"
                            << "Non";
        QTest::newRow("es") << "es"
                            << "es"
                            << "Sí"
                            << "No";
        QTest::newRow("it") << "it"
                            << "it"
                            << "Sì"
                            << "No";
        QTest::newRow("pl") << "pl"
                            << "pl"
                            << "Tak"
                            << "Nie";
        QTest::newRow("ro") << "ro"
                            << "ro"
                            << "Da"
                            << "Nu";
        QTest::newRow("cs") << "cs"
                            << "cs"
                            << "Ano"
                            << "Ne";
        QTest::newRow("upper case") << "PL"
                                    << "pl"
                                    << "Tak"
                                    << "Nie";
        QTest::newRow("unknown code") << "xx"
                                      << "en"
                                      << "Yes"
                                      << "No";
        QTest::newRow("no code") << ""
                                 << "en"
                                 << "Yes"
                                 << "No";
    }
    void programEngine() {
        QFETCH(QString, code);
        QFETCH(QString, effective);
        // These free functions act on the program's engine, which keeps its state between rows;
        // each row sets its own language first.
        QCOMPARE(SetCurrentLanguage(code), effective);
        QCOMPARE(CurrentLanguage(), effective);
        QTEST(Lexicon(11), "yes");
        QTEST(Lexicon(12), "no");
    }
};

QTEST_GUILESS_MAIN(TestLanguageFiles)
#include "test_language_files.moc"

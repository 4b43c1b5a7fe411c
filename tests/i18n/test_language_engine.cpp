// The language engine: language files, the choice of the current language and the fall-back rules.
#include "i18n/language_engine.h"
#include "i18n/language_file.h"
#include "i18n/lexicon.h"
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Tests the language file parser and TLangManEngine against a few files written into the sandbox.
// Each slot builds its own engine over the shared folder, so the folder and the files initTestCase
// writes are the only state the slots share.
class TestLanguageEngine : public QObject {
    Q_OBJECT

    QString folder;

    // A failed QVERIFY returns only from this helper: the failure is recorded, but initTestCase
    // goes on to write the next file.
    void write(const QString& name, const QByteArray& content) {
        QVERIFY(test_sandbox::writeFile(folder + "/" + name, content));
    }

private slots:
    void initTestCase() {
        test_sandbox::reset();
        folder = test_sandbox::root() + "/lang";
        // mkpath also succeeds when the folder already exists, so the slot does not depend on the
        // folder being absent.
        QVERIFY(QDir().mkpath(folder));
        // English carries every text the fall-back rows expect from English: three window keys and
        // messages 0, 11 and 12. Message 16 is in no file, so it stays the design text. The German
        // file written next also covers a leading byte order mark, CRLF line ends, a comment line,
        // a lower-case section, a key in mixed case with blanks around it, and an escaped newline.
        write("en.lng", "LANGUAGE_FILE\n"
                        "[TForm_Main]\n"
                        "MExit.text=Exit\n"
                        "Help.title=Help\n"
                        "Label1.text=Starting\n"
                        "[Lexicon]\n"
                        "0=Unknown telephone number\n"
                        "11=Yes\n"
                        "12=No\n");
        // German lacks Help.title and message 12: they come from English. Label1 is left empty: not translated.
        write("de.lng", "\xEF\xBB\xBFLANGUAGE_FILE\r\n"
                        "# comment\r\n"
                        "[tform_main]\r\n"
                        "  mexit.TEXT =  Beenden  \r\n"
                        "Label1.text=\r\n"
                        "[Lexicon]\r\n"
                        "0=Unbekannte\\nTelefonnummer\r\n"
                        "11=Ja\r\n");
        // Because the signature is rejected, choosing "fr" ends in English, which both
        // choosingTheLanguage and switchingBack rely on.
        write("fr.lng", "LANGUAGE FILE\n[Lexicon]\n11=Oui\n"); // wrong signature
        // Holds only message 11, so every window text in the "sk" rows still comes from English.
        write("sk.lng", "LANGUAGE_FILE\n[Lexicon]\n11=Áno\n"); // a language added by a translator
    }

    // Each row parses one small file and looks up one section and key.
    void parsing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text"); // "-" for none
        QTest::newRow("plain") << QByteArray("LANGUAGE_FILE\n[W]\nA.text=Hello\n") << "W"
                               << "A.text"
                               << "Hello";
        // Section and key names match whatever their letter case: [w] and a.TEXT are found as "W"
        // and "A.text".
        QTest::newRow("names ignore case") << QByteArray("LANGUAGE_FILE\n[w]\na.TEXT=Hello\n") << "W"
                                           << "A.text"
                                           << "Hello";
        // Blanks around the brackets, the key and the text are trimmed, while the blank inside "Hi
        // there" stays.
        QTest::newRow("blanks dropped") << QByteArray("LANGUAGE_FILE\n [W] \n  A.text  =  Hi there  \n") << "W"
                                        << "A.text"
                                        << "Hi there";
        QTest::newRow("escapes") << QByteArray("LANGUAGE_FILE\n[W]\nA.text=a\\nb\\tc\\\\n\\x\n") << "W"
                                 << "A.text"
                                 << "a\nb\tc\\n\\x";
        // Only the first '=' splits the key from the text, so "A.text=1=2" yields "1=2".
        QTest::newRow("equals sign in the text") << QByteArray("LANGUAGE_FILE\n[W]\nA.text=1=2\n") << "W"
                                                 << "A.text"
                                                 << "1=2";
        QTest::newRow("UTF-8") << QByteArray("LANGUAGE_FILE\n[W]\nA.text=Zakończ\n") << "W"
                               << "A.text"
                               << "Zakończ";
        // An empty value counts as absent. This is what lets the empty Label1.text in de.lng fall
        // back to English in fallBack.
        QTest::newRow("empty text is no text") << QByteArray("LANGUAGE_FILE\n[W]\nA.text=\n") << "W"
                                               << "A.text"
                                               << "-";
        QTest::newRow("other section") << QByteArray("LANGUAGE_FILE\n[V]\nA.text=Hello\n") << "W"
                                       << "A.text"
                                       << "-";
        // A key line before the first section header belongs to no section and is not found under
        // W.
        QTest::newRow("before any section") << QByteArray("LANGUAGE_FILE\nA.text=Hello\n[W]\n") << "W"
                                            << "A.text"
                                            << "-";
        QTest::newRow("comment") << QByteArray("LANGUAGE_FILE\n[W]\n# A.text=Hello\n") << "W"
                                 << "A.text"
                                 << "-";
        // For a duplicate key the last line is kept, so the text is "2", not "1".
        QTest::newRow("later line wins") << QByteArray("LANGUAGE_FILE\n[W]\nA.text=1\nA.text=2\n") << "W"
                                         << "A.text"
                                         << "2";
    }
    void parsing() {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, text);
        const auto file = TLanguageFile::Parse(content);
        // Every row carries a valid signature, so Parse must succeed; checking first stops the
        // slot before a null result is dereferenced.
        QVERIFY(file);
        // value_or maps a missing text to "-", so one string column covers both found and absent
        // rows.
        QCOMPARE(file->Text(section, key).value_or("-"), text);
    }

    // Parse gives no file unless the very first line is exactly LANGUAGE_FILE. The rows cover
    // empty input, no signature, a blank line before it, a space in place of the underscore, and
    // binary content.
    void signatureRequired_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("missing") << QByteArray("[W]\nA.text=Hello\n");
        QTest::newRow("not first") << QByteArray("\nLANGUAGE_FILE\n[W]\nA.text=Hello\n");
        QTest::newRow("misspelt") << QByteArray("LANGUAGE FILE\n[W]\nA.text=Hello\n");
        QTest::newRow("other text") << QByteArray("\x89PNG\r\n\x1a\n");
    }
    void signatureRequired() {
        QFETCH(QByteArray, content);
        QVERIFY(!TLanguageFile::Parse(content));
    }

    // The code is trimmed and lower-cased. "cs" is accepted without any file, and any other code
    // without a valid file in the folder ends in "en".
    void choosingTheLanguage_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("effective");
        QTest::newRow("German") << "de"
                                << "de";
        QTest::newRow("letter case") << "DE"
                                     << "de";
        QTest::newRow("blanks") << " de "
                                << "de";
        QTest::newRow("English") << "en"
                                 << "en";
        // No cs.lng exists, yet "CS" becomes "cs": the design language needs no file.
        QTest::newRow("design language") << "CS"
                                         << "cs";
        QTest::newRow("added language") << "sk"
                                        << "sk";
        QTest::newRow("unknown code") << "xx"
                                      << "en";
        QTest::newRow("empty") << ""
                               << "en";
        QTest::newRow("file without signature") << "fr"
                                                << "en";
        // This relative path would reach de.lng through the parent folder, yet the result is "en",
        // so a code is not used as a path.
        QTest::newRow("path outside the folder") << "../lang/de"
                                                 << "en";
        QTest::newRow("absolute path") << QString(folder + "/de") << "en";
        // A code carrying the .lng extension is refused as well.
        QTest::newRow("file name instead of code") << "de.lng"
                                                   << "en";
    }
    void choosingTheLanguage() {
        QFETCH(QString, code);
        QFETCH(QString, effective);
        TLangManEngine engine(folder);
        // A fresh engine starts in "cs" before any SetCurrentLanguage call.
        QCOMPARE(engine.CurrentLanguage(), "cs");
        // SetCurrentLanguage returns the language actually in effect, and CurrentLanguage then
        // reports the same.
        QCOMPARE(engine.SetCurrentLanguage(code), effective);
        QCOMPARE(engine.CurrentLanguage(), effective);
    }

    // Current language, then English, then the design text.
    void fallBack_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("exit");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message0");
        QTest::addColumn<QString>("message12");
        QTest::addColumn<QString>("message16");
        // Message 16 is in no file, so every row expects its design text.
        const QString design16 = LexiconDesignText(16);
        // Exit comes from German, trimmed. Help is missing in German and Label1 is empty there, so
        // both come from English, as does message 12. Message 0 has its escaped newline decoded.
        QTest::newRow("de") << "de"
                            << "Beenden"
                            << "Help"
                            << "Starting"
                            << "Unbekannte\nTelefonnummer"
                            << "No" << design16;
        QTest::newRow("en") << "en"
                            << "Exit"
                            << "Help"
                            << "Starting"
                            << "Unknown telephone number"
                            << "No" << design16;
        // An unknown code falls back to English, so this row equals the "en" row.
        QTest::newRow("unknown") << "zz"
                                 << "Exit"
                                 << "Help"
                                 << "Starting"
                                 << "Unknown telephone number"
                                 << "No" << design16;
        QTest::newRow("added language") << "sk"
                                        << "Exit"
                                        << "Help"
                                        << "Starting"
                                        << "Unknown telephone number"
                                        << "No" << design16;
        // In "cs" no file is consulted, not even English: translations are absent and every
        // message is its design text.
        QTest::newRow("cs") << "cs"
                            << "-"
                            << "-"
                            << "-" << LexiconDesignText(0) << LexiconDesignText(12) << design16;
    }
    void fallBack() {
        QFETCH(QString, code);
        TLangManEngine engine(folder);
        engine.SetCurrentLanguage(code);
        // Translation takes section, object and property apart, while the files store
        // object.property under the section.
        QTEST(engine.Translation("TForm_Main", "MExit", "text").value_or("-"), "exit");
        QTEST(engine.Translation("TForm_Main", "Help", "title").value_or("-"), "help");
        QTEST(engine.Translation("TForm_Main", "Label1", "text").value_or("-"), "label");
        QTEST(engine.LexiconText(0), "message0");
        QTEST(engine.LexiconText(12), "message12");
        QTEST(engine.LexiconText(16), "message16");
        // A section in no file gives no value at all, not an empty string.
        QCOMPARE(engine.Translation("TForm_Other", "MExit", "text"), std::nullopt);
    }

    void lexiconIndexes() {
        TLangManEngine engine(folder);
        engine.SetCurrentLanguage("de");
        QCOMPARE(engine.LexiconText(11), "Ja");
        // Indexes outside 0 to LexiconSize - 1 give an empty text. LexiconSize itself is the first
        // index past the end.
        for (int index : {-1, LexiconSize, 1000})
            QVERIFY(engine.LexiconText(index).isEmpty());
        // In "cs" every valid index returns exactly LexiconDesignText.
        QCOMPARE(engine.SetCurrentLanguage("cs"), "cs");
        for (int index = 0; index < LexiconSize; ++index)
            QCOMPARE(engine.LexiconText(index), LexiconDesignText(index));
    }

    // Switching to a language without a file forgets the previous language entirely.
    void switchingBack() {
        TLangManEngine engine(folder);
        engine.SetCurrentLanguage("de");
        // fr.lng fails its signature, so this call ends in "en". The checks below then must see
        // English, not the German that was current before.
        engine.SetCurrentLanguage("fr");
        QCOMPARE(engine.LexiconText(11), "Yes");
        QCOMPARE(engine.Translation("TForm_Main", "MExit", "text"), "Exit");
    }

    // The user's folder (where the translation editor saves) is read before the shipped one: a text the user
    // changed wins, one the user's file lacks still comes from the shipped file of the same language.
    void userFolderComesFirst() {
        // The user folder is a sibling of the shipped one in the sandbox and is given to the
        // engine as its second argument.
        const QString user = test_sandbox::root() + "/user-lang";
        QVERIFY(QDir().mkpath(user));
        // The user's German overrides only MExit.text.
        QVERIFY(test_sandbox::writeFile(user + "/de.lng", "LANGUAGE_FILE\n[TForm_Main]\nMExit.text=Schließen\n"));
        QVERIFY(test_sandbox::writeFile(user + "/pl.lng", "LANGUAGE_FILE\n[Lexicon]\n11=Tak\n"));
        // Without a signature this file is rejected; the "sk" check below shows the shipped file
        // is used instead.
        QVERIFY(test_sandbox::writeFile(user + "/sk.lng", "not a language file\n"));

        TLangManEngine engine(folder, user);
        QCOMPARE(engine.SetCurrentLanguage("de"), "de");
        QCOMPARE(engine.Translation("TForm_Main", "MExit", "text"), "Schließen");
        // Message 0 is not in the user's German, so it comes from the shipped German.
        QCOMPARE(engine.LexiconText(0), "Unbekannte\nTelefonnummer");
        // Message 12 is in neither German file, so it comes from English.
        QCOMPARE(engine.LexiconText(12), "No");

        QCOMPARE(engine.SetCurrentLanguage("pl"), "pl"); // a language only the user has
        QCOMPARE(engine.LexiconText(11), "Tak");
        QCOMPARE(engine.SetCurrentLanguage("sk"), "sk"); // a broken user file leaves the shipped one
        QCOMPARE(engine.LexiconText(11), "Áno");
    }

    // Without any language file every text stays the design text.
    void noLanguageFiles() {
        // This folder does not exist, so no language file can be read.
        TLangManEngine engine(folder + "/missing");
        // Even without en.lng the effective language is "en", while every text stays the design
        // text.
        QCOMPARE(engine.SetCurrentLanguage("de"), "en");
        QCOMPARE(engine.LexiconText(11), LexiconDesignText(11));
        QCOMPARE(engine.Translation("TForm_Main", "MExit", "text"), std::nullopt);
    }

    // StartupLanguage takes the installer's language on the first run unless it is blank after
    // trimming, and otherwise takes the configured one unchanged, even when that is empty.
    void startupLanguage_data() {
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<QString>("installLanguage");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("first run takes the installer's choice") << true << "de"
                                                                << "en"
                                                                << "de";
        QTest::newRow("first run without installer value") << true << ""
                                                           << "en"
                                                           << "en";
        QTest::newRow("blank installer value counts as none") << true << "  "
                                                              << "fr"
                                                              << "fr";
        QTest::newRow("later runs keep the settings") << false << "de"
                                                      << "fr"
                                                      << "fr";
        // An empty setting stays empty here. SetCurrentLanguage later turns an empty code into
        // "en".
        QTest::newRow("later runs, empty settings") << false << "de"
                                                    << ""
                                                    << "";
    }
    void startupLanguage() {
        QFETCH(bool, firstRun);
        QFETCH(QString, installLanguage);
        QFETCH(QString, configured);
        QTEST(StartupLanguage(firstRun, installLanguage, configured), "chosen");
    }
};

// A GUI-less application is enough because no widget is created. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestLanguageEngine)
#include "test_language_engine.moc"

// The translation editor on copies of the real language files: what it shows and what saving writes.
#include "i18n/language_engine.h"
#include "i18n/language_file.h"
#include "i18n/lexicon.h"
#include "i18n/widget_translation.h"
#include "tests/common/test_sandbox.h"
#include "ui/settings_window.h"
#include "ui/translation_editor.h"
#include "ui_settings_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace {

// The shipped language files beside the program.
QString languageFolder() {
    // Ends in a slash so callers can append a file name directly, as in languageFolder() +
    // "de.lng".
    return test_sandbox::root() + "/program/lang/";
}

// The user's language folder in the data folder, where the editor saves.
QString userLanguageFolder() {
    // init() deletes this folder before each case, so the first save in a case has to create it
    // and its file.
    return test_sandbox::dataDir() + "/lang/";
}

// Files get read for everyone, plus owner write unless readOnly. The folder also gets execute for
// everyone so it stays traversable. With readOnly set, the folder loses owner write, so no file
// can be created or deleted in it.
void setReadOnly(const QString& folder, bool readOnly) {
    const auto file =
        QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | (readOnly ? QFile::Permissions() : QFile::WriteOwner);
    // Only plain files are changed; subfolders keep their permissions.
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        QFile::setPermissions(folder + name, file);
    QFile::setPermissions(folder, file | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // An unreadable or missing file yields an empty array, so comparing against it does not stop
    // the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Linear scan that matches the section in ColumnWindow and the key in ColumnKey. It returns -1
// when no row matches. Some callers check for -1, but others pass the result straight on.
int rowOf(const TTranslationEditor& editor, const QString& section, const QString& key) {
    for (int row = 0; row < editor.Table->rowCount(); ++row)
        if (editor.Table->item(row, TTranslationEditor::ColumnWindow)->text() == section &&
            editor.Table->item(row, TTranslationEditor::ColumnKey)->text() == key)
            return row;
    return -1;
}

QString cell(const TTranslationEditor& editor, int row, int column) {
    // Assumes the table has an item at that position.
    return editor.Table->item(row, column)->text();
}

void setTranslation(TTranslationEditor& editor, int row, const QString& text) {
    // Sets the text through the table item. The case that saves changed lines relies on this alone
    // making the editor report Modified().
    editor.Table->item(row, TTranslationEditor::ColumnTranslation)->setText(text);
}

} // namespace

// Each private slot is a case. QtTest calls initTestCase() once, then init() before each case.
class TestTranslationEditor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Runs once, so every case shares the same sandbox root.
        test_sandbox::reset();
        // Points QORIN_PROGRAM_DIR at the sandbox folder that holds languageFolder(), before any
        // editor or window is built.
        qputenv("QORIN_PROGRAM_DIR", (test_sandbox::root() + "/program/").toUtf8());
    }

    // Fresh copies of the language files for every case.
    void init() {
        // A case can leave the folder read-only. Write access must come back before
        // removeRecursively(), which cannot delete entries from a folder without write permission.
        setReadOnly(languageFolder(), false);
        QDir(languageFolder()).removeRecursively();
        QDir(userLanguageFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(languageFolder()));
        // The pristine files come from QORIN_SOURCE_DIR; only *.lng files are copied.
        const QString sources = qEnvironmentVariable("QORIN_SOURCE_DIR") + "/lang/";
        for (const QString& name : QDir(sources).entryList({"*.lng"}))
            QVERIFY(QFile::copy(sources + name, languageFolder() + name));
    }

    void rowsShowDesignEnglishAndTranslation() {
        // The settings dialog translated into German: its design texts are still known.
        QCOMPARE(SetCurrentLanguage("de"), "de");
        TConfig config;
        TForm_Settings settings(config);
        TranslateWindow(&settings);
        QCOMPARE(settings.ui->Button1->text(), "Speichern und neu starten");

        TTranslationEditor editor;
        editor.OpenLanguage("de");
        const int save = rowOf(editor, "TForm_Settings", "Button1.text");
        QVERIFY(save >= 0);
        // The design column holds the form's design text even though TranslateWindow has already
        // put German on the widget.
        QCOMPARE(cell(editor, save, TTranslationEditor::ColumnDesign), "Uložit a Restartovat");
        QCOMPARE(cell(editor, save, TTranslationEditor::ColumnEnglish), "Save and Restart");
        QCOMPARE(cell(editor, save, TTranslationEditor::ColumnTranslation), "Speichern und neu starten");
        const int message = rowOf(editor, "Lexicon", "10");
        QVERIFY(message >= 0);
        QCOMPARE(cell(editor, message, TTranslationEditor::ColumnDesign), LexiconDesignText(10));
        // Opening a language alone does not mark the editor as modified.
        QVERIFY(!editor.Modified());

        // Only the translation can be edited.
        QVERIFY(!(editor.Table->item(save, TTranslationEditor::ColumnEnglish)->flags() & Qt::ItemIsEditable));
        QVERIFY(editor.Table->item(save, TTranslationEditor::ColumnTranslation)->flags() & Qt::ItemIsEditable);

        // "cs" is the design language and has no file: the editor shows English.
        editor.OpenLanguage("cs");
        // Asking for "cs" falls back to "en", which Language() reports.
        QCOMPARE(editor.Language(), "en");
        // Puts back the design language that this case switched away from, since
        // SetCurrentLanguage changes state shared by the whole program.
        SetCurrentLanguage("cs");
    }

    void filterShowsMatchingRows() {
        TTranslationEditor editor;
        editor.OpenLanguage("fr");
        // Setting the text alone applies the filter; no other call is made.
        editor.EditFilter->setText("restart");
        int shown = 0;
        for (int row = 0; row < editor.Table->rowCount(); ++row)
            if (!editor.Table->isRowHidden(row)) {
                ++shown;
                bool matches = false;
                for (int column = 0; column < TTranslationEditor::ColumnCount; ++column)
                    matches = matches || cell(editor, row, column).contains("restart", Qt::CaseInsensitive);
                QVERIFY(matches);
            }
        // At least one row must stay visible and at least one must be hidden, so the filter really
        // narrowed the table.
        QVERIFY(shown > 0 && shown < editor.Table->rowCount());
        editor.EditFilter->clear();
        // Clearing the filter shows rows again; only the first row is checked.
        QVERIFY(!editor.Table->isRowHidden(0));
    }

    // The first save makes the user's file: the shipped file with the edited lines changed.
    void savingChangesOnlyTheEditedLines() {
        const QString path = userLanguageFolder() + "de.lng";
        const QByteArray shipped = readAll(languageFolder() + "de.lng");
        // Splitting into lines lets the check below find exactly which lines changed.
        const QStringList before = QString::fromUtf8(shipped).split('\n');
        TTranslationEditor editor;
        editor.OpenLanguage("de");
        const int row = rowOf(editor, "Lexicon", "10");
        // In C++, "\\n" is a backslash followed by n. The cell holds the escape, and
        // TLanguageFile::Read later turns it into a real newline.
        setTranslation(editor, row, "Erste Einstellung\\nbitte ausfüllen");
        QVERIFY(editor.Modified());
        QTest::mouseClick(editor.ButtonSave, Qt::LeftButton);

        QVERIFY(!editor.Modified());
        QVERIFY(editor.LabelStatus->text().contains("de.lng"));
        const QStringList after = QString::fromUtf8(readAll(path)).split('\n');
        // An equal line count means saving neither added nor dropped lines.
        QCOMPARE(after.size(), before.size());
        QStringList changed;
        for (int i = 0; i < before.size(); ++i)
            if (before[i] != after[i])
                changed << after[i];
        QCOMPARE(changed, QStringList({"10=Erste Einstellung\\nbitte ausfüllen"}));
        // The header line of the shipped file is kept.
        QCOMPARE(after.first(), "LANGUAGE_FILE");
        // The save went to the user's folder; the shipped file is byte-for-byte unchanged.
        QCOMPARE(readAll(languageFolder() + "de.lng"), shipped);

        // The next save edits the user's file again, keeping the earlier edit.
        setTranslation(editor, rowOf(editor, "Lexicon", "11"), "Jawohl");
        // SaveToFile returns whether the write succeeded and is called here without the button.
        QVERIFY(editor.SaveToFile(path));
        QCOMPARE(TLanguageFile::Read(path)->Text("Lexicon", "11"), "Jawohl");

        const auto file = TLanguageFile::Read(path);
        QVERIFY(file);
        QCOMPARE(file->Text("Lexicon", "10"), "Erste Einstellung\nbitte ausfüllen");
        // Reopening reads the user's file. The cell shows the escaped form again, not a real line
        // break.
        editor.OpenLanguage("de");
        QCOMPARE(cell(editor, rowOf(editor, "Lexicon", "10"), TTranslationEditor::ColumnTranslation),
                 "Erste Einstellung\\nbitte ausfüllen");
    }

    void missingTextsAndFilesAreAdded() {
        // A text the translation lacks goes into its section; a language without a file gets a new file.
        QFile de(languageFolder() + "de.lng");
        QVERIFY(de.open(QIODevice::ReadOnly));
        QByteArray content = de.readAll();
        de.close();
        // Prefixing '#' turns the line for key 11 into a comment, so the translation lacks that
        // key. Only a key at the start of a line is affected.
        content.replace("\n11=", "\n#11=");
        QVERIFY(de.open(QIODevice::WriteOnly | QIODevice::Truncate));
        de.write(content);
        de.close();
        QVERIFY(QFile::remove(languageFolder() + "ro.lng"));

        TTranslationEditor editor;
        editor.OpenLanguage("de");
        const int yes = rowOf(editor, "Lexicon", "11");
        // A key the file lacks shows an empty translation cell.
        QCOMPARE(cell(editor, yes, TTranslationEditor::ColumnTranslation), QString());
        setTranslation(editor, yes, "Ja");
        // In this case the program folder is still writable, so the save goes straight to the
        // shipped file.
        QVERIFY(editor.SaveToFile(languageFolder() + "de.lng"));
        QCOMPARE(TLanguageFile::Read(languageFolder() + "de.lng")->Text("Lexicon", "11"), "Ja");

        // ro.lng was removed, yet the editor still lists every row; saving creates the file.
        editor.OpenLanguage("ro");
        setTranslation(editor, rowOf(editor, "Lexicon", "12"), "Nu");
        QVERIFY(editor.SaveToFile(languageFolder() + "ro.lng"));
        const auto ro = TLanguageFile::Read(languageFolder() + "ro.lng");
        QVERIFY(ro);
        QCOMPARE(ro->Text("Lexicon", "12"), "Nu");
    }

    void failedSaveKeepsTheFileAndOffersAnother() {
        // Something that is not a language file is never written over.
        const QString other = test_sandbox::root() + "/notes.txt";
        QFile note(other);
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("my notes\n");
        note.close();
        TTranslationEditor editor;
        editor.OpenLanguage("it");
        setTranslation(editor, rowOf(editor, "Lexicon", "11"), "Sì!");
        // The target does not read as a language file, so SaveToFile returns false and leaves its
        // content alone.
        QVERIFY(!editor.SaveToFile(other));
        QCOMPARE(readAll(other), QByteArray("my notes\n"));

        // A copy elsewhere keeps the program's file as it was.
        const QByteArray original = readAll(languageFolder() + "it.lng");
        QVERIFY(editor.SaveToFile(test_sandbox::root() + "/it-copy.lng"));
        QCOMPARE(TLanguageFile::Read(test_sandbox::root() + "/it-copy.lng")->Text("Lexicon", "11"), "Sì!");
        QCOMPARE(readAll(languageFolder() + "it.lng"), original);
        // Saving a copy elsewhere does not clear Modified().
        QVERIFY(editor.Modified());

        // The user's file cannot be written: the message offers saving elsewhere.
        QVERIFY(QDir().mkpath(userLanguageFolder() + "it.lng"));
        QTest::mouseClick(editor.ButtonSave, Qt::LeftButton);
        // The error box is found by its object name as a child of the editor.
        auto* box = editor.findChild<QMessageBox*>("TranslationSaveError");
        QVERIFY(box);
        QVERIFY(box->text().contains("it.lng"));
        QStringList buttons;
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        QVERIFY(buttons.contains(editor.ButtonSaveAs->text()));
        // Cancel must leave the edits unsaved, so the editor stays modified.
        box->button(QMessageBox::Cancel)->click();
        QVERIFY(editor.Modified());
    }

    // An installed program's lang/ folder is read-only: the editor saves into the data folder, never into
    // the program folder, and the saved text is what the program shows after its next start.
    void savedTranslationIsUsedAfterRestart() {
        setReadOnly(languageFolder(), true);
        const QByteArray shipped = readAll(languageFolder() + "de.lng");
        {
            TTranslationEditor editor;
            editor.OpenLanguage("de");
            setTranslation(editor, rowOf(editor, "TForm_Settings", "Button1.text"), "Sichern und neu starten");
            QTest::mouseClick(editor.ButtonSave, Qt::LeftButton);
            QVERIFY(!editor.findChild<QMessageBox*>("TranslationSaveError"));
            QVERIFY(!editor.Modified());
            // The status text shows the user's folder with the platform's own separators.
            QVERIFY(editor.LabelStatus->text().contains(QDir::toNativeSeparators(userLanguageFolder())));
        }
        QCOMPARE(readAll(languageFolder() + "de.lng"), shipped);
        // The program folder still holds exactly the copied files; nothing was added to it.
        QCOMPARE(QDir(languageFolder()).entryList(QDir::Files).size(),
                 QDir(qEnvironmentVariable("QORIN_SOURCE_DIR") + "/lang/").entryList({"*.lng"}).size());

        // The next start: a new engine over the same folders.
        TLangManEngine restarted(languageFolder(), userLanguageFolder());
        QCOMPARE(restarted.SetCurrentLanguage("de"), "de");
        TConfig config;
        TForm_Settings settings(config);
        TranslateWindow(&settings, restarted);
        QCOMPARE(settings.ui->Button1->text(), "Sichern und neu starten");
        // Key 11 was not edited, so the engine gives the shipped value: untouched entries still
        // come through.
        QCOMPARE(restarted.LexiconText(11), TLanguageFile::Read(languageFolder() + "de.lng")->Text("Lexicon", "11"));
    }

    void editorIsTranslatedToo() {
        // Switching to English makes the editor's own texts comparable with English literals.
        QCOMPARE(SetCurrentLanguage("en"), "en");
        TTranslationEditor editor;
        QCOMPARE(editor.windowTitle(), "Translation editor");
        QCOMPARE(editor.Table->horizontalHeaderItem(TTranslationEditor::ColumnTranslation)->text(), "Translation");

        // A picture for a person to look at: test-sandbox/test_translation_editor/translation_editor_en.png.
        editor.OpenLanguage("de");
        editor.EditFilter->setText("TForm_Settings");
        editor.show();
        // The window must be exposed before grab(), or the picture may be blank.
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QVERIFY(editor.grab().save(test_sandbox::root() + "/translation_editor_en.png"));
        // Restores the design language changed at the start of this case.
        SetCurrentLanguage("cs");
    }
};

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestTranslationEditor)
#include "test_translation_editor.moc"

#pragma once
// The translation editor: a translator edits the texts of one language and saves them to the user's
// language folder in the data folder (lang/<code>.lng there), which the program reads before the shipped
// lang/ folder beside the program (read-only once installed); so a new or better translation needs no
// programmer and no write access to the installation. Each row is one text of the English file, which
// holds every translatable text: the window (or "Lexicon" for the run-time messages), the item, the Czech
// design text, the English text and the translation. Texts are edited as the file holds them, so "\n"
// stands for a line break. Saving changes only the edited lines of the user's file (a copy of the shipped
// one at first); comments, order and every other line stay as they were. The saved texts are used from the
// next start of the program.
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class TTranslationEditor : public QWidget {
    Q_OBJECT
public:
    explicit TTranslationEditor(QWidget* parent = nullptr);

    // The languages that have a file: every interface language but Czech, the design language.
    static const QStringList Languages;

    enum Column { ColumnWindow, ColumnKey, ColumnDesign, ColumnEnglish, ColumnTranslation, ColumnCount };

    // Shows the texts of `code` ("cs" and unknown codes show English). Unsaved edits of the language shown
    // before are given up.
    void OpenLanguage(const QString& code);
    QString Language() const { return code; }

    // The user's file of `code`, where saving writes; the shipped file of `code`, which saving never changes.
    static QString LanguageFilePath(const QString& code);
    static QString ShippedLanguageFilePath(const QString& code);

    // Writes the language file of the language shown, with the edited texts, to `path`: the user's file is
    // updated in place; any other path gets a copy. The file stays readable for every user. False when it cannot be
    // written, or when `path` holds something that is not a language file.
    bool SaveToFile(const QString& path);

    // True when a translation differs from what the file held when it was opened or last saved.
    bool Modified() const;

    void ButtonSaveClick();   // "Uložit": into the user's file; on failure a message that offers "Save as"
    void ButtonSaveAsClick(); // "Uložit jako...": into a file the translator chooses

    QComboBox* ComboLanguage;
    QLineEdit* EditFilter;
    QTableWidget* Table;
    QPushButton* ButtonSave;
    QPushButton* ButtonSaveAs;
    QPushButton* ButtonClose;
    QLabel* LabelStatus;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* hiddenText(const char* name, const QString& design);
    void fillRows();
    void applyFilter();
    void languageChosen(int index);
    bool askDiscard();

    QString code;
    QStringList saved; // per row: the translation as the file holds it
    QLabel* TextSaved;
    QLabel* TextNotSaved;
    QLabel* TextDiscard;
    QList<QLabel*> headers;
};

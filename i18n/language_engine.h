#pragma once
// The language engine: the interface language of this run and the translations of the designed texts and
// of the run-time messages. Czech is the design language (the texts in the .ui files and the lexicon); the
// other languages come from lang/<code>.lng (language_file.h): first from the user's language folder in the
// data folder, where the translation editor saves, then from the shipped lang/ folder beside the program,
// which an installation keeps read-only. A text the user's file lacks comes from the shipped file, one
// missing in the current language from English, and one missing there too stays the design text.
#include "i18n/language_file.h"

#include <QLocale>
#include <QMutex>
#include <QString>

#include <optional>
#include <vector>

// The files of one language, the user's first.
using TLanguageFiles = std::vector<TLanguageFile>;

// The first of `files` that has a text under `key` in `section`.
std::optional<QString> TextOf(const TLanguageFiles& files, const QString& section, const QString& key);

class TLangManEngine {
public:
    static inline const QString DesignLangISOCode = QStringLiteral("cs");
    static inline const QString DesignLanguageName = QStringLiteral("Čeština");
    static inline const QString DefaultLanguage = QStringLiteral("en"); // English
    static inline const QString LangSubdirectory = QStringLiteral("lang");
    static inline const QString LangFileExtension = QStringLiteral(".lng");

    // Reads its files from `userLanguageFolder` (when given) and then from the shipped `languageFolder`.
    explicit TLangManEngine(QString languageFolder, QString userLanguageFolder = {});

    // Makes `code` ("de", "EN", " fr ") the current language and returns the code now in effect: the code in
    // lower case when it has a language file (or is the design language "cs"), otherwise "en". A code is
    // only ever used as a plain file name: anything but letters, digits, "-" and "_" counts as unknown.
    QString SetCurrentLanguage(const QString& code);
    // "cs" until a language is set.
    QString CurrentLanguage() const;

    // The translation of a designed text (window objectName, control objectName, property); nothing when the
    // current language and English both lack it, or the current language is the design language.
    std::optional<QString> Translation(const QString& window, const QString& object, const QString& property) const;

    // Run-time message `index` in the current language; empty for an index outside the lexicon.
    QString LexiconText(int index) const;

    // The shipped folder, and the user's folder (empty when there is none).
    QString LanguageFolder() const { return folder; }
    QString UserLanguageFolder() const { return userFolder; }

    // The readable files of language `code`, the user's first; empty when it has none.
    TLanguageFiles LanguageFiles(const QString& code) const;

private:
    std::optional<QString> lookup(const QString& section, const QString& key) const;

    mutable QMutex mutex;
    const QString folder;
    const QString userFolder;
    QString current = DesignLangISOCode;
    TLanguageFiles chosen;  // the current language's files
    TLanguageFiles english; // the fall-back
};

// The program's engine, reading the "lang" folder of the data folder and then the one beside the program.
TLangManEngine& LangManEngine();

// Shorthands for the program's engine.
QString SetCurrentLanguage(const QString& code);
QString CurrentLanguage();

// Language `code` by its own name ("Deutsch", "Français"), as its language file names it, for the language
// list and what a screen reader says of it.
QString LanguageName(const QString& code);
// The locale of the interface language: dates and numbers as the user reads them.
QLocale InterfaceLocale();

// The language to use at start-up: on the first run the language chosen at installation, when there is one;
// otherwise the language of the settings.
QString StartupLanguage(bool firstRun, const QString& installLanguage, const QString& currentLanguageISO);

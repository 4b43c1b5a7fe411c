/*
 * Sets the interface language and looks up its texts. SetCurrentLanguage reads the English files
 * and the wanted language's files before taking the mutex, then swaps both sets in under it, so a
 * lookup sees either the old language or the new one. Lookups search the chosen files, the user's
 * first, then English, and give nothing for the design language. The free functions all use the
 * one static engine.
 */
#include "i18n/language_engine.h"

#include "config/folders.h"
#include "i18n/lexicon.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {
bool isPlainCode(const QString& code) {
    // Runs on the code after trimming and lowering: "pt-br" passes, while anything with a slash or
    // a dot fails, so the code never reaches outside the language folders.
    static const QRegularExpression pattern("^[a-z0-9][a-z0-9_-]{0,15}$");
    return pattern.match(code).hasMatch();
}
} // namespace

std::optional<QString> TextOf(const TLanguageFiles& files, const QString& section, const QString& key) {
    for (const TLanguageFile& file : files)
        if (auto text = file.Text(section, key))
            return text;
    return std::nullopt;
}

TLangManEngine::TLangManEngine(QString languageFolder, QString userLanguageFolder)
    : folder(std::move(languageFolder)), userFolder(std::move(userLanguageFolder)) {}

TLanguageFiles TLangManEngine::LanguageFiles(const QString& code) const {
    TLanguageFiles files;
    // The user's folder comes first, so its text wins in TextOf. An empty folder is skipped, so no
    // "/en.lng" path is read.
    for (const QString& place : {userFolder, folder})
        if (!place.isEmpty())
            if (auto file = TLanguageFile::Read(place + "/" + code + LangFileExtension))
                files.push_back(std::move(*file));
    return files;
}

QString TLangManEngine::SetCurrentLanguage(const QString& code) {
    const QString wanted = code.trimmed().toLower();
    // English is always read because lookup falls back to it, even when another language is
    // chosen.
    TLanguageFiles englishFiles = LanguageFiles(DefaultLanguage);
    TLanguageFiles wantedFiles;
    QString effective = DefaultLanguage;
    if (wanted == DesignLangISOCode) {
        effective = DesignLangISOCode;
    } else if (isPlainCode(wanted) && wanted != DefaultLanguage) {
        wantedFiles = LanguageFiles(wanted);
        if (!wantedFiles.empty())
            effective = wanted;
    }

    QMutexLocker lock(&mutex);
    current = effective;
    english = std::move(englishFiles);
    // For English, chosen is a copy of english, so lookup searches the same files twice and gets
    // the same answer.
    chosen = effective == DefaultLanguage ? english : std::move(wantedFiles);
    return current;
}

QString TLangManEngine::CurrentLanguage() const {
    QMutexLocker lock(&mutex);
    return current;
}

std::optional<QString> TLangManEngine::lookup(const QString& section, const QString& key) const {
    QMutexLocker lock(&mutex);
    if (current == DesignLangISOCode)
        return std::nullopt;
    if (auto text = TextOf(chosen, section, key))
        return text;
    return TextOf(english, section, key);
}

std::optional<QString> TLangManEngine::Translation(const QString& window, const QString& object,
                                                   const QString& property) const {
    return lookup(window, object + "." + property);
}

QString TLangManEngine::LexiconText(int index) const {
    if (index < 0 || index >= LexiconSize)
        return {};
    // Index 12 becomes key "12" in section "Lexicon"; when both languages lack it, the design text
    // is used.
    return lookup("Lexicon", QString::number(index)).value_or(LexiconDesignText(index));
}

TLangManEngine& LangManEngine() {
    static TLangManEngine engine(ProgramFolderPath() + TLangManEngine::LangSubdirectory,
                                 DataFolderPath() + TLangManEngine::LangSubdirectory);
    return engine;
}

QString SetCurrentLanguage(const QString& code) {
    return LangManEngine().SetCurrentLanguage(code);
}

QString CurrentLanguage() {
    return LangManEngine().CurrentLanguage();
}

QString StartupLanguage(bool firstRun, const QString& installLanguage, const QString& currentLanguageISO) {
    // A first run with " de " gives "de"; the install choice wins over the settings only on that
    // run.
    if (firstRun && !installLanguage.trimmed().isEmpty())
        return installLanguage.trimmed();
    return currentLanguageISO;
}

QString LanguageName(const QString& code) {
    const QString lower = code.trimmed().toLower();
    if (lower == TLangManEngine::DesignLangISOCode)
        return TLangManEngine::DesignLanguageName;
    if (const std::optional<QString> name =
            TextOf(LangManEngine().LanguageFiles(lower), QStringLiteral("Language"), QStringLiteral("Name")))
        return *name;
    QString name = QLocale(lower).nativeLanguageName();
    if (name.isEmpty())
        return code;
    // Capitalises Qt's native name, so "français" becomes "Français".
    name[0] = name[0].toUpper();
    return name;
}

QLocale InterfaceLocale() {
    return QLocale(CurrentLanguage());
}

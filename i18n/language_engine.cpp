#include "i18n/language_engine.h"

#include "config/folders.h"
#include "i18n/lexicon.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {
bool isPlainCode(const QString& code) {
    static const QRegularExpression pattern("^[a-z0-9][a-z0-9_-]{0,15}$");
    return pattern.match(code).hasMatch();
}
} // namespace

TLangManEngine::TLangManEngine(QString languageFolder) : folder(std::move(languageFolder)) {}

QString TLangManEngine::SetCurrentLanguage(const QString& code) {
    const QString wanted = code.trimmed().toLower();
    const auto fileOf = [this](const QString& name) {
        return TLanguageFile::Read(folder + "/" + name + LangFileExtension);
    };
    std::optional<TLanguageFile> englishFile = fileOf(DefaultLanguage);
    std::optional<TLanguageFile> wantedFile;
    QString effective = DefaultLanguage;
    if (wanted == DesignLangISOCode) {
        effective = DesignLangISOCode;
    } else if (isPlainCode(wanted) && wanted != DefaultLanguage) {
        wantedFile = fileOf(wanted);
        if (wantedFile)
            effective = wanted;
    }

    QMutexLocker lock(&mutex);
    current = effective;
    english = std::move(englishFile);
    chosen = effective == DefaultLanguage ? english : std::move(wantedFile);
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
    if (chosen)
        if (auto text = chosen->Text(section, key))
            return text;
    if (english)
        return english->Text(section, key);
    return std::nullopt;
}

std::optional<QString> TLangManEngine::Translation(const QString& window, const QString& object,
                                                   const QString& property) const {
    return lookup(window, object + "." + property);
}

QString TLangManEngine::LexiconText(int index) const {
    if (index < 0 || index >= LexiconSize)
        return {};
    return lookup("Lexicon", QString::number(index)).value_or(LexiconDesignText(index));
}

TLangManEngine& LangManEngine() {
    static TLangManEngine engine(ProgramFolderPath() + TLangManEngine::LangSubdirectory);
    return engine;
}

QString SetCurrentLanguage(const QString& code) {
    return LangManEngine().SetCurrentLanguage(code);
}

QString CurrentLanguage() {
    return LangManEngine().CurrentLanguage();
}

QString StartupLanguage(bool firstRun, const QString& installLanguage, const QString& currentLanguageISO) {
    if (firstRun && !installLanguage.trimmed().isEmpty())
        return installLanguage.trimmed();
    return currentLanguageISO;
}

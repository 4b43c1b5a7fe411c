#pragma once
// One language file, lang/<code>.lng: UTF-8 text whose first line is the signature "LANGUAGE_FILE".
//
//   LANGUAGE_FILE
//   # a comment line
//   [Language]
//   Name=Deutsch
//   [TForm_Main]                  <- a window, by its objectName
//   MExit.text=Beenden            <- control objectName "." property = translation
//   [Lexicon]
//   11=Ja                         <- a run-time message by its index
//
// Section and key names are matched without regard to letter case; blanks around names and texts are
// dropped; "\n", "\t" and "\\" in a text stand for a line break, a tab and a backslash. An empty text counts
// as not translated.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

class TLanguageFile {
public:
    static inline const QByteArray LangFileSignature = "LANGUAGE_FILE";

    // Nothing when the content does not begin with the signature line.
    static std::optional<TLanguageFile> Parse(const QByteArray& content);
    // Nothing when the file cannot be read or is not a language file.
    static std::optional<TLanguageFile> Read(const QString& path);

    // The translation under `key` in `section`; nothing when there is none or it is empty.
    std::optional<QString> Text(const QString& section, const QString& key) const;

    // Every "section" → keys of the file, in lower case (for checks of the files themselves).
    QHash<QString, QStringList> Keys() const;

private:
    QHash<QString, QString> texts; // lower-case "section\nkey" → text
};

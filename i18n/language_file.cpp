/*
 * Reads a language file into one hash keyed by lower-cased section and key joined by a line break,
 * and answers lookups and key listings from it. Parse does all the checking, Read only adds file
 * access, and Text and Keys rebuild or split that same joined key.
 */
#include "i18n/language_file.h"

#include <QFile>

namespace {

QString unescape(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash at the very end has nothing to escape, so it is copied as it stands.
        if (c != '\\' || i + 1 == text.size()) {
            result += c;
            continue;
        }
        const QChar next = text[++i];
        if (next == 'n')
            result += '\n';
        else if (next == 't')
            result += '\t';
        else if (next == '\\')
            result += '\\';
        else
            result += c, result += next;
    }
    return result;
}

// Neither part can hold a line break, because the content was split into lines, so the break
// separates them without ambiguity; lower-casing makes every lookup ignore letter case.
QString joinKey(const QString& section, const QString& key) {
    return section.toLower() + '\n' + key.toLower();
}

} // namespace

std::optional<TLanguageFile> TLanguageFile::Parse(const QByteArray& content) {
    QString text = QString::fromUtf8(content);
    if (text.startsWith(QChar(0xFEFF))) // byte-order mark written by some editors
        text.remove(0, 1);
    const QStringList lines = text.split('\n');
    // The signature line is compared after trimming, so trailing blanks or a carriage return after
    // it do not reject the file.
    if (lines.isEmpty() || lines.first().trimmed() != QString::fromLatin1(LangFileSignature))
        return std::nullopt;

    TLanguageFile file;
    QString section;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Skips lines with nothing before the '=' or no '=' at all, and any entry that comes
        // before the first section header.
        if (equals <= 0 || section.isEmpty())
            continue;
        // The text is trimmed before it is unescaped, so a \t at either end survives as a real
        // tab.
        const QString value = unescape(line.mid(equals + 1).trimmed());
        // A key repeated within a section replaces the earlier text; an empty text is not stored,
        // so Text reports it as missing.
        if (!value.isEmpty())
            file.texts.insert(joinKey(section, line.left(equals).trimmed()), value);
    }
    return file;
}

std::optional<TLanguageFile> TLanguageFile::Read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Parse(file.readAll());
}

std::optional<QString> TLanguageFile::Text(const QString& section, const QString& key) const {
    const auto found = texts.constFind(joinKey(section, key));
    if (found == texts.constEnd())
        return std::nullopt;
    return *found;
}

QHash<QString, QStringList> TLanguageFile::Keys() const {
    QHash<QString, QStringList> keys;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        // The first line break is the separator joinKey inserted, since a section name never
        // contains one.
        const qsizetype newline = it.key().indexOf('\n');
        keys[it.key().left(newline)].append(it.key().mid(newline + 1));
    }
    return keys;
}

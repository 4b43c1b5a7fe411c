// An INI file of arbitrary text: reading it, saving and reading it again, and changing its keys.
// Properties: a save keeps every value as it was read; a key written reads back as written (one line,
// blanks at the ends kept, cut) and no other key changes.
#include "config/ini_file.h"
#include "fuzz/fuzz_support.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <cstdint>

namespace {

using TKey = QPair<QString, QString>; // section, key

// The section and key names the text holds, as a reader by hand would see them; the module decides
// which of them are keys, so only names that read as keys are used.
QList<TKey> CandidateKeys(const QString& text) {
    QList<TKey> keys;
    QString section;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            const qsizetype close = trimmed.indexOf(u']');
            section = trimmed.mid(1, close < 0 ? -1 : close - 1);
        } else if (line.indexOf(u'=') > 0 && keys.size() < 16) {
            keys.append({section, line.left(line.indexOf(u'='))});
        }
    }
    return keys;
}

bool SameName(const QString& a, const QString& b) {
    return a.trimmed().toCaseFolded() == b.trimmed().toCaseFolded();
}

QString Expected(QString value) {
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    // Blanks at either end are kept (the value is stored in quotes), except around a value in quotes.
    const QString trimmed = value.trimmed();
    if (trimmed.size() >= 2 && trimmed.startsWith(u'"') && trimmed.endsWith(u'"'))
        value = trimmed;
    if (value.size() > IniFile::MaxValueLength)
        value.truncate(value[IniFile::MaxValueLength - 1].isHighSurrogate() ? IniFile::MaxValueLength - 1
                                                                            : IniFile::MaxValueLength);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = ScratchFolder() + QStringLiteral("/case.ini");
    WriteWholeFile(path, content);

    IniFile ini(path);
    Require(ini.load(), "a readable file loads");
    const QString text = ini.text();

    const QString missing = QStringLiteral("\x01missing");
    QList<TKey> keys;
    QStringList values;
    for (const TKey& key : CandidateKeys(text)) {
        const QString value = ini.readString(key.first, key.second, missing);
        if (value == missing)
            continue;
        Require(value.size() <= IniFile::MaxValueLength, "a value read is at most 2047 characters");
        keys.append(key);
        values.append(value);
    }

    Require(ini.save(), "the file can be saved");
    IniFile again(path);
    Require(again.load(), "a saved file loads");
    for (qsizetype i = 0; i < keys.size(); ++i)
        Require(again.readString(keys[i].first, keys[i].second, missing) == values[i],
                "a saved file reads back with the same values");

    // Each key in turn gets a value made of the input's own text, line breaks and all.
    for (qsizetype changed = 0; changed < keys.size(); ++changed) {
        const QString written = text.mid(changed * 7, 40 + changed);
        ini.writeString(keys[changed].first, keys[changed].second, written);
        for (qsizetype other = 0; other < keys.size(); ++other) {
            if (SameName(keys[other].first, keys[changed].first) && SameName(keys[other].second, keys[changed].second))
                values[other] = Expected(written);
            Require(ini.readString(keys[other].first, keys[other].second, missing) == values[other],
                    "a key written reads back as written, and the other keys stay as they were");
        }
    }
    return 0;
}

#include "config/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

QString fold(const QString& name) {
    return name.trimmed().toCaseFolded();
}

bool isHeader(const QString& trimmed) {
    return trimmed.startsWith(u'[');
}

QString headerName(const QString& trimmed) {
    const qsizetype close = trimmed.indexOf(u']');
    return trimmed.mid(1, close < 0 ? -1 : close - 1);
}

// A value as it is stored: one line; one that reads as quoted (a door name typed as "Gate", say) gets a pair
// of quotes more, and one with blanks or tabs at either end is put in quotes, since reading trims what stands
// outside quotes: either way reading takes the pair off and the value comes back as it was written.
QString storedValue(QString value) {
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    const QString trimmed = value.trimmed();
    if (trimmed.size() >= 2 && trimmed.startsWith(u'"') && trimmed.endsWith(u'"'))
        return u'"' + trimmed + u'"';
    if (trimmed.size() != value.size())
        return u'"' + value + u'"';
    return value;
}

// The integer rule of the profile functions: optional sign and decimal digits filling the whole text,
// or "0x"/"0X" and hexadecimal digits (taken as 32 bits, so 0xFFFFFFFF is -1).
bool parseInteger(const QString& text, int& result) {
    bool ok = false;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        const QStringView digits = QStringView(text).mid(2);
        for (const QChar c : digits)
            if (c.unicode() > 0x7f || !isxdigit(c.unicode()))
                return false;
        const uint value = digits.toUInt(&ok, 16);
        if (ok)
            result = static_cast<int>(value);
        return ok;
    }
    const int value = text.toInt(&ok, 10);
    if (ok)
        result = value;
    return ok;
}

// save() writes "<name>.qorin-save-XXXXXX" beside the file (QTemporaryFile puts letters and digits for the
// Xs): a name no person gives a copy of their own, unlike "<name>.backup" or "<name>.2024v1".
const QString TemporaryMark = QStringLiteral(".qorin-save-");

QString TemporaryTemplate(const QFileInfo& target) {
    return target.absolutePath() + u'/' + target.fileName() + TemporaryMark + QStringLiteral("XXXXXX");
}

// The file save() replaces: the target of a symbolic link (followed to its end, or one step where it
// dangles), else the path itself.
QFileInfo SaveTarget(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return info;
    const QString resolved = info.canonicalFilePath();
    return QFileInfo(resolved.isEmpty() ? info.symLinkTarget() : resolved);
}

QString SystemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}
} // namespace

IniFile::IniFile(const QString& path) : FPath(path) {
    FSections.append(Section{});
}

IniFile::Line IniFile::makeLine(const QString& text) {
    const QString trimmed = text.trimmed();
    Line line{text, {}};
    if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#') || isHeader(trimmed))
        return line;
    const qsizetype equals = text.indexOf(u'=');
    if (equals > 0)
        line.foldedKey = fold(text.left(equals));
    return line;
}

bool IniFile::load(WindowsCodePage legacyCodePage) {
    FSections.clear();
    FSections.append(Section{});
    FConvertedFrom.reset();
    // The file save() would replace: through a link that points nowhere yet, there is no file.
    const QFileInfo target = SaveTarget(FPath);
    if (!target.exists())
        return true;
    QFile file(target.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    QString content;
    if (IsValidUtf8(bytes)) {
        content = QString::fromUtf8(bytes);
    } else {
        content = DecodeWindowsCodePage(bytes, legacyCodePage);
        FConvertedFrom = legacyCodePage;
    }
    // Every byte-order mark at the start goes (tools that add one without looking leave several): had one
    // stayed, the first line would be no header now and one after a save, which writes none.
    while (content.startsWith(QChar(0xFEFF)))
        content.remove(0, 1);
    if (content.endsWith(u'\n'))
        content.chop(1);
    if (content.isEmpty())
        return true;
    for (QString text : content.split(u'\n')) {
        if (text.endsWith(u'\r'))
            text.chop(1);
        const QString trimmed = text.trimmed();
        if (isHeader(trimmed))
            FSections.append(Section{fold(headerName(trimmed)), {}});
        FSections.last().lines.append(makeLine(text));
    }
    return true;
}

IniFile::Section* IniFile::findSection(const QString& section) {
    return const_cast<Section*>(std::as_const(*this).findSection(section));
}

const IniFile::Section* IniFile::findSection(const QString& section) const {
    const QString name = fold(section);
    // Entry 0 holds the lines before the first header and is never a section.
    for (qsizetype i = 1; i < FSections.size(); ++i)
        if (FSections[i].foldedName == name)
            return &FSections[i];
    return nullptr;
}

const IniFile::Line* IniFile::findKey(const QString& section, const QString& key) const {
    const Section* found = findSection(section);
    if (!found)
        return nullptr;
    const QString name = fold(key);
    for (const Line& line : found->lines)
        if (!line.foldedKey.isEmpty() && line.foldedKey == name)
            return &line;
    return nullptr;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const Line* line = findKey(section, key);
    if (!line)
        return def;
    QString value = line->text.mid(line->text.indexOf(u'=') + 1).trimmed();
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    if (value.size() > MaxValueLength) {
        qsizetype length = MaxValueLength;
        if (value[length - 1].isHighSurrogate()) // never leave half a character
            --length;
        value.truncate(length);
    }
    return value;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    int value = def;
    return parseInteger(readString(section, key, QString()), value) ? value : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    Section* target = findSection(section);
    if (!target) {
        FSections.append(Section{fold(section), {makeLine(u'[' + section.trimmed() + u']')}});
        target = &FSections.last();
    }
    const QString name = fold(key);
    qsizetype lastKey = 0; // the header line
    for (qsizetype i = 0; i < target->lines.size(); ++i) {
        Line& line = target->lines[i];
        if (line.foldedKey.isEmpty())
            continue;
        if (line.foldedKey == name) {
            // Keep the key's spelling as the file has it; only the value changes.
            line.text = line.text.left(line.text.indexOf(u'=')).trimmed() + u'=' + storedValue(value);
            return;
        }
        lastKey = i;
    }
    target->lines.insert(lastKey + 1, makeLine(key.trimmed() + u'=' + storedValue(value)));
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::eraseKey(const QString& section, const QString& key) {
    Section* target = findSection(section);
    if (!target)
        return;
    const QString name = fold(key);
    target->lines.removeIf([&](const Line& line) { return line.foldedKey == name; });
}

void IniFile::eraseSection(const QString& section) {
    const QString name = fold(section);
    for (qsizetype i = FSections.size() - 1; i >= 1; --i)
        if (FSections[i].foldedName == name)
            FSections.removeAt(i);
}

QString IniFile::text() const {
    QString result;
    for (const Section& section : FSections)
        for (const Line& line : section.lines)
            result += line.text + u'\n';
    return result;
}

QStringList IniFile::RemoveStaleTemporaries(const QString& path, const std::function<bool(const IniFile&)>& ours) {
    const QFileInfo target = SaveTarget(path);
    const QRegularExpression pattern(u'^' + QRegularExpression::escape(target.fileName() + TemporaryMark) +
                                     QStringLiteral("[A-Za-z0-9]{6}$"));
    QStringList removed;
    const QDir folder = target.absoluteDir();
    for (const QFileInfo& entry :
         folder.entryInfoList({target.fileName() + TemporaryMark + u'*'}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.isSymLink() || !pattern.match(entry.fileName()).hasMatch())
            continue;
        // Empty: killed before a byte was written. Anything else must read as what the program writes.
        IniFile content(entry.absoluteFilePath());
        if (entry.size() > 0 && (!content.load() || !ours || !ours(content)))
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            removed << entry.fileName();
    }
    return removed;
}

bool IniFile::save() {
    FError.clear();
    const QFileInfo target = SaveTarget(FPath);
    // QTemporaryFile creates the file owner-only (0600) in one step, so no one else can open it meanwhile.
    QTemporaryFile temporary(TemporaryTemplate(target));
    if (!temporary.open()) {
        FError = temporary.errorString();
        return false;
    }
    // Written straight to the descriptor, so that a refused write reports the system's reason.
    const QByteArray content = text().toUtf8();
    for (qsizetype done = 0; done < content.size();) {
        const ssize_t written = ::write(temporary.handle(), content.constData() + done, size_t(content.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            FError = SystemError(written < 0 ? errno : ENOSPC);
            return false;
        }
        done += written;
    }
    if (::fsync(temporary.handle()) != 0) {
        FError = SystemError(errno);
        return false;
    }
    // A file reached through a link is the user's own arrangement: it keeps the permissions it has.
    if (QFileInfo(FPath).isSymLink() && target.exists() &&
        !temporary.setPermissions(QFile::permissions(target.absoluteFilePath()))) {
        FError = temporary.errorString();
        return false;
    }
    // rename(2) replaces the old file in one step: a reader sees either the old or the new file, whole.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        FError = SystemError(errno);
        return false;
    }
    temporary.setAutoRemove(false);
    return true;
}

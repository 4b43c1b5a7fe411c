#pragma once
// An INI file read and written with the rules of the Windows profile functions, so that files written
// by earlier versions of the program, or edited by hand, read the same way:
//  - section and key names are compared without regard to letter case, and blanks around them do not count;
//  - a value read is trimmed of surrounding blanks and cut at 2047 characters;
//  - integers are decimal, or hexadecimal after "0x"/"0X" (only when longer than two characters);
//    anything unreadable, or a missing key, gives the default;
//  - flags are integers: nonzero is true, so "true"/"false" as text give the default;
//  - writing a key replaces its value where it stands, a new key goes to the end of its section and a new
//    section to the end of the file; every other line, comments included, stays as it was.
// Where a name occurs twice, the first section and the first key win, as with the profile functions.
//  - a value in double quotes is read without them.
// The text is written in UTF-8. A file that is not valid UTF-8 was written by a Windows version in the
// machine's code page and is decoded in it. The file is only read by load() and only written by save();
// everything between works on the text in memory.
#include "config/windows_code_pages.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class IniFile {
public:
    static constexpr int MaxValueLength = 2047;

    explicit IniFile(const QString& path);

    const QString& path() const { return FPath; }

    // Reads the file. A missing file is no error: it reads as empty. False (and empty) when the file
    // exists but cannot be read. A file that is not valid UTF-8 is decoded in `legacyCodePage`.
    bool load(WindowsCodePage legacyCodePage = WindowsCodePage::Windows1252);

    // The code page the last load() decoded the file in, when it was not UTF-8.
    std::optional<WindowsCodePage> convertedFrom() const { return FConvertedFrom; }

    QString readString(const QString& section, const QString& key, const QString& def) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;

    // Line breaks in a value become blanks: a value is one line, and a line break would let a value
    // (a door name, say) add keys of its own to the file. A value in double quotes is stored in one more
    // pair, so that it reads back with its quotes.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value); // "1" or "0"

    // Removes the key's line (every line of that name in the section).
    void eraseKey(const QString& section, const QString& key);
    // Removes the section with all its lines (every section of that name).
    void eraseSection(const QString& section);

    // Replaces the whole file: writes a temporary file beside it, owner-only (0600), and renames it over
    // the old one. False on any failure, and then the old file is left as it was; errorString() says why.
    // A path that is a symbolic link is written through: the file it points to is replaced (the temporary
    // file goes beside that one) and keeps its permissions; the link stays a link.
    bool save();

    // Why the last save() failed (the system's text, "No space left on device" say); empty after a success.
    const QString& errorString() const { return FError; }

    // The whole text as save() would write it.
    QString text() const;

    // Removes the temporary files that save() leaves behind when it is interrupted (a crash or a kill
    // between writing and renaming): they may hold a full copy of the file, credentials included. Only
    // names that save() makes for `path` (a pattern no person would choose) are touched, and of those only
    // the ones that are empty or of which `ours` says that they hold what the program writes: a file the
    // user made is never removed. Returns the names removed.
    static QStringList RemoveStaleTemporaries(const QString& path, const std::function<bool(const IniFile&)>& ours);

private:
    struct Line {
        QString text;      // as read or written, without the line end
        QString foldedKey; // key name in folded case; empty for anything that is not a key line
    };
    struct Section {
        QString foldedName; // empty for the lines before the first section header
        QList<Line> lines;  // the header line first (except for the lines before the first header)
    };

    static Line makeLine(const QString& text);
    Section* findSection(const QString& section);
    const Section* findSection(const QString& section) const;
    const Line* findKey(const QString& section, const QString& key) const;

    QString FPath;
    QList<Section> FSections;
    std::optional<WindowsCodePage> FConvertedFrom;
    QString FError;
};

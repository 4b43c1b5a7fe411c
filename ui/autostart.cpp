/*
 * Creates or deletes the desktop autostart entry. SetAutostart writes the entry through QSaveFile
 * with an Exec line that DesktopExecArgument escapes for both the command line and the entry
 * format, or it removes the file. Every outcome goes to the caller's log callback.
 */
#include "ui/autostart.h"

#include "config/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

QString AutostartFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/Qorin_office.desktop");
}

QString AutostartProgramPath() {
    return ProgramFolderPath() + QStringLiteral("Qorin_office");
}

bool AutostartExists() {
    return QFileInfo::exists(AutostartFilePath());
}

// Escapes in three steps: "%" is doubled, the whole argument is quoted if any reserved character
// is in it, and then the value's own escapes are applied. For example, a\b gets quotes because of
// the backslash, becomes "a\\b", and each backslash is doubled again, giving "a\\\\b".
QString DesktopExecArgument(const QString& program) {
    // "%" starts a field code in an Exec line.
    QString argument = program;
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));

    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    // A single reserved character anywhere in the argument quotes all of it.
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (needsQuotes) {
        QString quoted;
        for (const QChar c : argument) {
            // Inside double quotes only these four characters need a backslash.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        argument = QLatin1Char('"') + quoted + QLatin1Char('"');
    }

    // The Exec value is itself a string value of the entry, with its own escapes.
    QString value;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

namespace {
bool writeEntry(const QString& path, const QString& program) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile leaves any existing entry as it was until commit() replaces it, and commit() also
    // fails if any write failed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Qorin office\n"
                                        "Exec=") +
                         DesktopExecArgument(program) +
                         QStringLiteral("\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    file.write(text.toUtf8());
    return file.commit();
}
} // namespace

void SetAutostart(bool on, const std::function<void(const QString&)>& log) {
    const QString path = AutostartFilePath();
    if (on) {
        const QString program = AutostartProgramPath();
        if (writeEntry(path, program))
            log(QStringLiteral("Write Key: ") + program);
        else
            log(QStringLiteral("ERROR Unable to create key! Exiting."));
        return;
    }
    // remove() also fails when there is no entry, so switching off without one logs the error.
    if (!QFile::remove(path))
        log(QStringLiteral("ERROR Could not delete Windows Registry Key: Qorin_office"));
}

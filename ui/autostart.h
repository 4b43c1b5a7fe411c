#pragma once
// Starting the program with the desktop session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Qorin_office.desktop. The file exists exactly when autostart is on; its Exec
// line is the program folder + "Qorin_office", whatever the running program file is called.
#include <QString>

#include <functional>

// Where the autostart entry lives.
QString AutostartFilePath();

// The program the entry starts: the program folder + "Qorin_office".
QString AutostartProgramPath();

// True when the autostart entry exists.
bool AutostartExists();

// Writes the entry (on) or deletes it (off). Each outcome goes to `log` as one line: "Write Key: " and
// the program path after writing, "ERROR Unable to create key! Exiting." when the entry cannot be
// written, "ERROR Could not delete Windows Registry Key: Qorin_office" when there was none to delete or
// it cannot be deleted. A failure changes nothing else; the caller goes on.
void SetAutostart(bool on, const std::function<void(const QString&)>& log);

// `program` as one argument of a desktop entry's Exec line, quoted where the format needs it.
QString DesktopExecArgument(const QString& program);

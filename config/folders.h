#pragma once
// Where the program finds its files and keeps its data.
#include <QString>

// The per-user data folder (settings file, log file, engine configuration), ending in "/".
// $QORIN_OFFICE_DATA_DIR when set, else ~/.local/share/Qorin_office, else the documents folder.
// Created owner-only (0700) when missing: it holds credentials.
QString DataFolderPath();

// The folder of the program file, ending in "/", with bin/, res/, lang/ and doc/ beside the program.
// $QORIN_PROGRAM_DIR overrides it, so that tests run against the build tree.
QString ProgramFolderPath();

// The folder of the system-wide settings files (factory.ini, support.ini) of an installed program, ending
// in "/": /etc/qorin-office/ (fixed at build time), or $QORIN_SYSTEM_SETTINGS_DIR when set (tests).
QString SystemSettingsFolderPath();

// A system-wide settings file: the one beside the program when it is there (the program runs from the build
// folder), else the one in the system settings folder, where the package keeps it as a conffile.
QString SystemSettingsFilePath(const QString& name);

// Creates `path` (and parents) when missing and makes it owner-only. False when it cannot be created.
bool MakePrivateFolder(const QString& path);

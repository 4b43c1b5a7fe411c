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

// Creates `path` (and parents) when missing and makes it owner-only. False when it cannot be created.
bool MakePrivateFolder(const QString& path);

#pragma once
// The per-user store of named values that the installation program and the program share (the place of
// the current user's registry). It is the INI file $XDG_CONFIG_HOME/Qorin_office/registry.ini
// (~/.config/Qorin_office/registry.ini), read and written through QSettings. The key paths are kept
// letter for letter, and QSettings puts the first part of a path in the section:
//
//   [Software]
//   Qorin_office_install\Language=de      <- written by the installation program
//   [SOFTWARE]
//   Qorin_office\Restart=1                <- written when the program restarts itself
#include <QString>

QString UserStorePath();

// The language code chosen at installation ("Software/Qorin_office_install", value "Language"), unchanged;
// empty when there is none. Creates nothing.
QString ReadInstallLanguage();

// Sets "SOFTWARE/Qorin_office", value "Restart", to 1 or 0, creating the store when it is missing. A store
// that cannot be written is ignored: the restart goes on without it.
void WriteRestartFlag(bool value);

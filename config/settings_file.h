#pragma once
// The settings file "Qorin_office.ini" in the data folder: read once into the configuration when the main
// window is created, written once from it when the main window closes.
#include "config/config_model.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

// The SIP account key used when the settings file has no "SIPserverKey" is the factory value
// [Register] SIPserverKey of factory.ini (factory_values.h), not a value built into the program.

// The settings file in `configFolder` (with or without a final "/").
QString SettingsFilePath(const QString& configFolder);

// Fills every field of `config` from the settings file in `configFolder`, creating that folder (owner-only)
// when it is missing. A missing folder or file, missing keys and unreadable numbers or flags give the
// defaults. Door phones are read for entries 0 .. Doors - 1 only; the entries beyond keep what they held. A door
// count beyond DoorsMax reads as DoorsMax. `screenScale` sets the default window position (25 pixels times the
// scale). A file that is not UTF-8 (written by a Windows version) is decoded in the Windows code page of the
// installed language, or of the file's own language when none is installed. Temporary files left by an
// interrupted save (and holding the program's settings, or nothing) are removed first. Both are told in
// `notes`, as log lines, for the caller to log.
void LoadConfiguration(TConfig& config, const QString& configFolder, int screenScale, QStringList* notes = nullptr);

// Writes the settings from `config` into the settings file, with the window's outer geometry (height, width,
// top and left of `windowGeometry`) instead of the Form_ fields. Only the program's own keys are set; every
// other line of the file (keys and sections it does not know, door phones beyond Doors, comments) stays. The
// old file is replaced as a whole and only when the new one is complete (owner-only, 0600); on failure, and
// when the old file exists but cannot be read, it stays as it was, `log` receives the fixed error line
// followed by ": " and the cause, and the result is false.
bool SaveConfiguration(const TConfig& config, const QString& configFolder, const QRect& windowGeometry,
                       const std::function<void(const QString&)>& log);

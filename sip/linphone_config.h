#pragma once
// Writes the engine's configuration file, linphonerc, from the settings before the engine starts: ring
// tones, SIP ports, NAT mode, authentication names, RTP port ranges and codec switches. Only these keys
// are set; every other section and key, including what the engine saved there itself, stays as it was.
#include "config/config_model.h"

#include <QString>

#include <functional>

// Where the file goes and the folders its paths point into.
struct TLinphoneConfigPlaces {
    QString FilePath;      // the configuration file
    QString ProgramFolder; // ends in "/"; holds res/ with the ring tones
    QString DataFolder;    // ends in "/"; holds the engine's user certificates

    // DataFolderPath() + "linphonerc", ProgramFolderPath(), DataFolderPath().
    static TLinphoneConfigPlaces Standard();
};

// `versionText` is the program's name and version ("Qorin office 1.3.7"), the engine's user name. `log`
// gets the line that names the mode. The file is owner-only (it names the authentication id). False,
// with the reason in `error`, when the file cannot be read or written; then it is left as it was.
bool WriteLinphoneConfig(const TConfig& config, const QString& versionText,
                         const std::function<void(const QString&)>& log,
                         const TLinphoneConfigPlaces& places = TLinphoneConfigPlaces::Standard(),
                         QString* error = nullptr);

// What became of the configuration file before an engine start.
enum class TLinphoneConfigOutcome {
    Written,      // the file holds the settings
    KeptExisting, // it could not be rewritten (a full or read-only data folder); the file of the last run stays
                  // and the engine starts with it
    Failed,       // there is no file the engine could start with
};

struct TLinphoneConfigResult {
    TLinphoneConfigOutcome Outcome = TLinphoneConfigOutcome::Failed;
    QString Error; // why the file could not be written (empty when it was): "Cannot write <path>: <cause>"
};

// WriteLinphoneConfig, and where that fails but the file holds a configuration this writer made before, that
// file stays for the engine to start with: `log` then gets a "WARNING: " line with the cause.
TLinphoneConfigResult PrepareLinphoneConfig(const TConfig& config, const QString& versionText,
                                            const std::function<void(const QString&)>& log,
                                            const TLinphoneConfigPlaces& places = TLinphoneConfigPlaces::Standard());

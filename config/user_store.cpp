/*
 * Each function opens the per-user INI file at UserStorePath through QSettings anew, so nothing is
 * cached between calls. ReadInstallLanguage only reads the store, while WriteRestartFlag sets the
 * restart value and syncs it to the file.
 */
#include "config/user_store.h"

#include <QSettings>
#include <QStandardPaths>

namespace {
const QString InstallLanguageKey = QStringLiteral("Software/Qorin_office_install/Language");
const QString RestartKey = QStringLiteral("SOFTWARE/Qorin_office/Restart");
} // namespace

QString UserStorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Qorin_office/registry.ini");
}

QString ReadInstallLanguage() {
    const QSettings store(UserStorePath(), QSettings::IniFormat);
    const QVariant value = store.value(InstallLanguageKey);
    // A value that is not a single text (a list, say) counts as no language.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void WriteRestartFlag(bool value) {
    QSettings store(UserStorePath(), QSettings::IniFormat);
    store.setValue(RestartKey, value ? 1 : 0);
    // Writes the file now rather than when the store object is destroyed.
    store.sync();
}

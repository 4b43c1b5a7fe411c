#include "config/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString withSlash(QString path) {
    if (!path.endsWith('/'))
        path += '/';
    return path;
}
} // namespace

bool MakePrivateFolder(const QString& path) {
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString DataFolderPath() {
    QString folder = qEnvironmentVariable("QORIN_OFFICE_DATA_DIR");
    if (folder.isEmpty()) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        folder = base.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : base;
        folder += "/Qorin_office";
    }
    MakePrivateFolder(folder);
    return withSlash(QDir::cleanPath(folder));
}

QString SystemSettingsFolderPath() {
    const QString overridden = qEnvironmentVariable("QORIN_SYSTEM_SETTINGS_DIR");
    return withSlash(overridden.isEmpty() ? QStringLiteral(QORIN_SYSTEM_SETTINGS_DIR) : overridden);
}

QString SystemSettingsFilePath(const QString& name) {
    const QString beside = ProgramFolderPath() + name;
    return QFileInfo::exists(beside) ? beside : SystemSettingsFolderPath() + name;
}

QString ProgramFolderPath() {
    const QString overridden = qEnvironmentVariable("QORIN_PROGRAM_DIR");
    return withSlash(overridden.isEmpty() ? QCoreApplication::applicationDirPath() : overridden);
}

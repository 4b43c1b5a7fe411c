#include "config/factory_values.h"

#include "config/folders.h"
#include "config/ini_file.h"

QString FactoryValue(const QString& section, const QString& key) {
    const QString name = QStringLiteral("factory.ini");
    for (const QString& path : {DataFolderPath() + name, SystemSettingsFilePath(name)}) {
        IniFile file(path);
        if (!file.load())
            continue;
        const QString value = file.readString(section, key, QString());
        if (!value.isEmpty())
            return value;
    }
    return {};
}

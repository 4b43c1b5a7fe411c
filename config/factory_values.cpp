#include "config/factory_values.h"

#include "config/folders.h"
#include "config/ini_file.h"

QString FactoryValue(const QString& section, const QString& key) {
    for (const QString& folder : {DataFolderPath(), ProgramFolderPath()}) {
        IniFile file(folder + QStringLiteral("factory.ini"));
        if (!file.load())
            continue;
        const QString value = file.readString(section, key, QString());
        if (!value.isEmpty())
            return value;
    }
    return {};
}

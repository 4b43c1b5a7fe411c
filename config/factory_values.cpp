#include "factory_values.h"

#include "folders.h"
#include "ini_file.h"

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

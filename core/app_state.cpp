/*
 * Holds the process-wide values, with defaults that stand until InitScreenState and InitDataFolder
 * run.
 */
#include "core/app_state.h"

const QString LogFileName = QStringLiteral("Qorin_office.log");
const QString VersionText = QStringLiteral("Qorin office 1.3.7");

int ScreenScale = 1;
int MinFormWidth = 658;
QString DataFolder;
QString ConfigFolder;
bool RestartRequested = false;

void InitScreenState(int screenScale, int minFormWidth) {
    ScreenScale = screenScale;
    MinFormWidth = minFormWidth;
}

void InitDataFolder(const QString& dataFolder) {
    DataFolder = dataFolder;
    // Only one trailing slash is dropped: "/data/" gives "/data", and "/data//" gives "/data/".
    ConfigFolder = dataFolder.endsWith('/') ? dataFolder.chopped(1) : dataFolder;
}

#include "core/app_state.h"

const QString LogFileName = QStringLiteral("Qorin_office.log");
const QString VersionText = QStringLiteral("Qorin office 1.3.7");

uint8_t CallState = 0;
bool FirstRegistration = true;
int ScreenScale = 1;
bool SIPReady = false;
QString UnknownCaller;
int MinFormWidth = 658;
QString DataFolder;
QString ConfigFolder;
bool RestartRequested = false;

void InitScreenState(int screenScale, int minFormWidth) {
    ScreenScale = screenScale;
    MinFormWidth = minFormWidth;
}

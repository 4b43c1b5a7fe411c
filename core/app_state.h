#pragma once
// Process-wide state that every part of the program reads. Exists once per process.
#include <QString>
#include <cstdint>

extern const QString LogFileName; // "Qorin_office.log"
extern const QString VersionText; // "Qorin office 1.3.7"

extern int ScreenScale;       // screen pixels per inch / 96, integer division
extern int MinFormWidth;      // the designed width 658 at ScreenScale, in window pixels
extern QString DataFolder;    // data folder, ending in "/"
extern QString ConfigFolder;  // the same folder without the trailing "/"
extern bool RestartRequested; // start the program again when the main window is gone

// Sets the values that depend on the screen; call once the GUI application exists. `minFormWidth` is
// the designed width 658 scaled to the screen, in the window system's pixels.
void InitScreenState(int screenScale, int minFormWidth);
// Sets DataFolder (`dataFolder`, ending in "/") and ConfigFolder (the same without it).
void InitDataFolder(const QString& dataFolder);

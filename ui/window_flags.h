#pragma once

#include <Qt>

// A window of its own with a title and a close button whose size the program sets: the About and
// documentation windows.
inline constexpr Qt::WindowFlags FixedSizeWindowFlags = Qt::Window | Qt::MSWindowsFixedSizeDialogHint |
                                                        Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                        Qt::WindowSystemMenuHint;

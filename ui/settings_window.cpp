#include "settings_window.h"

TForm_Settings::TForm_Settings(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("TForm_Settings"));
    setWindowTitle(QStringLiteral("Nastavení"));
    resize(640, 480);
}

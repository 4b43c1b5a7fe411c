#include "documentation_window.h"

TDocumentation::TDocumentation(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("TDocumentation"));
    setWindowTitle(QStringLiteral("Dokumentace"));
    resize(400, 480);
}

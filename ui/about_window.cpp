#include "about_window.h"

#include "app_state.h"

#include <QLabel>
#include <QVBoxLayout>

TForm_About::TForm_About(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("TForm_About"));
    setWindowTitle(QStringLiteral("O programu"));
    auto* layout = new QVBoxLayout(this);
    auto* version = new QLabel(VersionText, this);
    version->setObjectName(QStringLiteral("LabelVersion"));
    layout->addWidget(version);
}

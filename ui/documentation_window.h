#pragma once
// The documentation window: the list of manuals, each opened in the desktop's PDF viewer.
#include <QWidget>

class TDocumentation : public QWidget {
    Q_OBJECT
public:
    explicit TDocumentation(QWidget* parent = nullptr);
};

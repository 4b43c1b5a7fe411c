#pragma once
// The About window: picture, version and a short description.
#include <QWidget>

class TForm_About : public QWidget {
    Q_OBJECT
public:
    explicit TForm_About(QWidget* parent = nullptr);
};

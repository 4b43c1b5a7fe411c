#pragma once
// The settings dialog: edits a working copy of the configuration; saving puts it into the
// configuration and asks the main window to restart the program.
#include <QWidget>

class TForm_Settings : public QWidget {
    Q_OBJECT
public:
    explicit TForm_Settings(QWidget* parent = nullptr);

signals:
    void OnLog(const QString& text);
    void OnRestart();
};

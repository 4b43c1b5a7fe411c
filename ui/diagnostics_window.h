#pragma once
// The diagnostics window: the live view of the event log of this run.
#include <QMessageBox>
#include <QWidget>

class QPlainTextEdit;

class TForm_Diagnostics : public QWidget {
    Q_OBJECT
public:
    explicit TForm_Diagnostics(QWidget* parent = nullptr);

    // Adds one entry to the live view; a view that holds more than MaxViewLines lines is emptied first.
    void AddLog(const QString& text);

    // A modal box with one OK button, bold texts, centred over this window.
    void ShowMessageDialog(const QString& caption, const QString& text, QMessageBox::Icon kind);

    QString LogFilePath;
    static constexpr int MaxViewLines = 4000;

    QPlainTextEdit* MemoLog = nullptr;
};

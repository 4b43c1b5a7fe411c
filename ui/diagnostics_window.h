#pragma once
// The diagnostics window: the live view of the event log of this run, and the support mail that sends
// the log file with a description of the problem to technical support.
#include "ui/support_mail.h"

#include <QMessageBox>
#include <QWidget>
#include <atomic>
#include <memory>

namespace Ui {
class TForm_Diagnostics;
}
class QPlainTextEdit;
class QThread;

class TForm_Diagnostics : public QWidget {
    Q_OBJECT
public:
    explicit TForm_Diagnostics(QWidget* parent = nullptr);
    ~TForm_Diagnostics() override;

    // Adds one entry to the live view; a view that holds more than MaxViewLines lines is emptied first.
    void AddLog(const QString& text);

    // A modal box with one OK button, bold texts, centred over this window.
    void ShowMessageDialog(const QString& caption, const QString& text, QMessageBox::Icon kind);

    // Composes the mail from the fields and sends it on a worker thread; the window shows that it is busy
    // and the result box comes when the server has answered. A click while a mail is on its way is ignored.
    void ButtonSendClick();
    void ButtonCloseClick();

    bool IsSending() const { return Sender != nullptr; }

    QString LogFilePath;
    static constexpr int MaxViewLines = 4000;

    QPlainTextEdit* MemoLog = nullptr;

signals:
    // After the result box of a send has been closed.
    void SendFinished(bool sent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetBusy(bool busy);
    void SendDone(const SupportMailResult& result);

    Ui::TForm_Diagnostics* ui;
    SupportMailSettings Settings;
    QString CopyAddress; // the copy address of the last send, kept until the next send replaces it
    QThread* Sender = nullptr;
    std::shared_ptr<std::atomic_bool> CancelSend;
    bool Centred = false;
};

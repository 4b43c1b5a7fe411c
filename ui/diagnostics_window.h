#pragma once
// The diagnostics window: the live view of the event log of this run, and the support mail that sends
// the log file with a description of the problem to technical support.
#include "config/config_model.h"
#include "ui/support_mail.h"

#include <QDialog>
#include <QMessageBox>
#include <atomic>
#include <memory>

namespace Ui {
class TForm_Diagnostics;
}
class QPlainTextEdit;
class QThread;

class TForm_Diagnostics : public QDialog {
    Q_OBJECT
public:
    // `config`: the settings whose secrets never leave in the log sent to support.
    explicit TForm_Diagnostics(const TConfig& config, QWidget* parent = nullptr);
    ~TForm_Diagnostics() override;

    // Adds one entry to the live view; a view that holds more than MaxViewLines lines, or more than
    // MaxViewCharacters characters (long lines), is emptied first.
    void AddLog(const QString& text);

    // A modal box with one OK button, bold texts, centred over this window.
    void ShowMessageDialog(const QString& caption, const QString& text, QMessageBox::Icon kind);

    // Composes the mail from the fields and sends it on a worker thread; the window shows that it is busy
    // and the result box comes when the server has answered. A click while a mail is on its way is ignored.
    void ButtonSendClick();
    void ButtonCloseClick();
    // Asks for a file and saves the log there, so that a log reaches support when mail cannot.
    void ButtonSaveLogClick();
    // Writes the log as the support mail would attach it (uncompressed) to `path`; false with `error` set
    // when it cannot.
    bool SaveLogTo(const QString& path, QString* error = nullptr) const;

    bool IsSending() const { return Sender != nullptr; }

    QString LogFilePath;
    static constexpr int MaxViewLines = 4000;
    static constexpr int MaxViewCharacters = 2000000;

    QPlainTextEdit* MemoLog = nullptr;

signals:
    // After the result box of a send has been closed.
    void SendFinished(bool sent);
    // A line for the event log (a failed send with its cause, a saved log).
    void OnLog(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    const TConfig& FConfig;
    void SetBusy(bool busy);
    // Send is possible only with a real mail server in support.ini; otherwise the window says why not.
    void ShowSendState();
    void SendDone(const SupportMailResult& result);

    Ui::TForm_Diagnostics* ui;
    SupportMailSettings Settings;
    QString CopyAddress; // the copy address of the last send, kept until the next send replaces it
    QThread* Sender = nullptr;
    std::shared_ptr<std::atomic_bool> CancelSend;
    bool Centred = false;
};

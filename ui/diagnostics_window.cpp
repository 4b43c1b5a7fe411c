/*
 * The diagnostics dialog: a view of log lines, a form that sends a support mail with the log, and
 * saving of the log to a chosen file. A send runs on a QThread, which writes into a shared result
 * and watches a shared cancel flag; its finished signal brings control back to SendDone on this
 * window's thread, which reports the outcome and emits SendFinished. ShowSendState and SetBusy
 * keep the send button off while the server is a placeholder or a send is running, and the
 * destructor cancels and waits for a running send.
 */
#include "ui/diagnostics_window.h"

#include "config/log_masking.h"
#include "core/app_state.h"
#include "core/event_log.h"
#include "i18n/lexicon.h"
#include "pictures/screen_scale.h"
#include "ui/window_placement.h"
#include "ui_diagnostics_window.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScreen>
#include <QTextDocument>
#include <QThread>

namespace {

// Messages of the lexicon that this window shows.
enum {
    LexNotSentCaption = 61,
    LexDns = 62,
    LexRefused = 63,
    LexTls = 64,
    LexTlsNotOffered = 65,
    LexLogin = 66,
    LexRejected = 67,
    LexSettings = 68,
    LexCopyAddress = 69,
    LexSendingOff = 70,
    LexDetails = 71,
    LexSaveLogCaption = 72,
    LexLogSaved = 73,
    LexLogNotSaved = 74,
};

// The caption and text of the box that tells why a mail was not sent, with the mail library's own words.
std::pair<QString, QString> FailureTexts(const SupportMailResult& result, const QString& server) {
    // The general caption is used unless the cause is that no answer came at all.
    QString caption = Lexicon(LexNotSentCaption);
    QString cause;
    switch (result.Failure) {
    case SupportMailFailure::Dns:
        cause = Lexicon(LexDns).arg(server);
        break;
    case SupportMailFailure::Refused:
        cause = Lexicon(LexRefused).arg(server);
        break;
    case SupportMailFailure::Unreachable:
    case SupportMailFailure::Cancelled:
    // None falls in with the cases where no answer came, so it also gets the message about the
    // connection.
    case SupportMailFailure::None:
        // No answer at all: the internet connection is the likely cause, as the message always said.
        caption = Lexicon(4);
        cause = Lexicon(5);
        break;
    case SupportMailFailure::Tls:
        cause = Lexicon(LexTls).arg(server);
        break;
    case SupportMailFailure::TlsNotOffered:
        cause = Lexicon(LexTlsNotOffered).arg(server);
        break;
    case SupportMailFailure::Login:
        cause = Lexicon(LexLogin).arg(server);
        break;
    case SupportMailFailure::Rejected:
        cause = Lexicon(LexRejected).arg(server);
        break;
    case SupportMailFailure::Settings:
        cause = Lexicon(LexSettings);
        break;
    case SupportMailFailure::Placeholder:
        cause = Lexicon(LexSendingOff).arg(server);
        break;
    case SupportMailFailure::CopyAddress:
        cause = Lexicon(LexCopyAddress);
        break;
    }
    // The library's own error text follows after a blank line, in its own wording.
    if (!result.Error.isEmpty())
        cause += QStringLiteral("\n\n") + Lexicon(LexDetails).arg(result.Error);
    return {caption, cause};
}

} // namespace

TForm_Diagnostics::TForm_Diagnostics(const TConfig& config, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowSystemMenuHint),
      FConfig(config), ui(new Ui::TForm_Diagnostics) {
    ui->setupUi(this);
    // Kept as a pointer so that AddLog can skip writing when there is no view.
    MemoLog = ui->MemoLog;
    Settings = SupportMailSettings::Load();
    ui->Edit2->setText(Settings.Address);
    // Called here and again at every showing, because the language can change in between.
    ShowSendState();

    // Qt scales logical lengths by the screen's pixel ratio already: the design lengths go through ScaledLength
    // once, or a 200 % screen would get the window at four times its size.
    setFixedSize(SizeOnScreen(QSize(ScaledLength(562, ScreenScale), ScaledLength(683, ScreenScale)), screen()));
    // The bottom panel keeps its designed height unless the fonts need more; the log view takes the rest.
    ui->Panel1->setFixedHeight(qMax(ScaledLength(236, ScreenScale), ui->Panel1->minimumSizeHint().height()));

    connect(ui->ButtonSend, &QPushButton::clicked, this, &TForm_Diagnostics::ButtonSendClick);
    connect(ui->ButtonSaveLog, &QPushButton::clicked, this, &TForm_Diagnostics::ButtonSaveLogClick);
    connect(ui->ButtonClose, &QPushButton::clicked, this, &TForm_Diagnostics::ButtonCloseClick);
}

void TForm_Diagnostics::ShowSendState() {
    // With a placeholder server nothing can be sent: the label tells why and the button stays off.
    const bool placeholder = Settings.HasPlaceholderServer();
    ui->LabelSendDisabled->setVisible(placeholder);
    // The language is chosen after the window is made: the text is taken again whenever it is shown.
    if (placeholder)
        ui->LabelSendDisabled->setText(
            Lexicon(LexSendingOff).arg(Settings.Server.isEmpty() ? QStringLiteral("—") : Settings.Server));
    // The button is also off while a send is running.
    ui->ButtonSend->setEnabled(!placeholder && !Sender);
}

TForm_Diagnostics::~TForm_Diagnostics() {
    if (Sender) {
        // The program is ending: give up the mail rather than keep the process alive for it.
        CancelSend->store(true);
        Sender->wait();
        delete Sender;
    }
    delete ui;
}

void TForm_Diagnostics::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ShowSendState();
    if (!Centred && screen()) {
        Centred = true;
        PlaceCentred(this, screen()->availableGeometry());
    }
}

void TForm_Diagnostics::AddLog(const QString& text) {
    if (!MemoLog)
        return;
    // Once the view holds more than MaxViewLines lines or MaxViewCharacters characters it is
    // emptied all at once rather than trimmed, which keeps its memory bounded.
    if (MemoLog->blockCount() > MaxViewLines || MemoLog->document()->characterCount() > MaxViewCharacters)
        MemoLog->clear();
    MemoLog->appendPlainText(EventLog::DateTimeText(QDateTime::currentDateTime()) + QStringLiteral(": ") + text);
}

void TForm_Diagnostics::ShowMessageDialog(const QString& caption, const QString& text, QMessageBox::Icon kind) {
    QMessageBox box(kind, caption, text, QMessageBox::Ok, this);
    for (QLabel* label : box.findChildren<QLabel*>()) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    for (QAbstractButton* button : box.findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("&Yes"))
            button->setText(QStringLiteral("&Ano"));
        else if (button->text() == QStringLiteral("&No"))
            button->setText(QStringLiteral("&Ne"));
    }
    box.exec();
}

void TForm_Diagnostics::ButtonSendClick() {
    // Guards against a second click while a send is running and against a placeholder server.
    if (Sender || Settings.HasPlaceholderServer())
        return;

    // The copy address replaces the one of the previous mail.
    if (!CopyAddress.isEmpty()) {
        AddLog(QStringLiteral("INFO: Delete old copy e-mail address: ") + CopyAddress);
        CopyAddress.clear();
    }
    // Spaces are removed from the copy address and written back, so the field shows the address
    // that is actually used.
    const QString copy = ui->EditCopy->text().remove(QLatin1Char(' '));
    ui->EditCopy->setText(copy);
    if (!copy.isEmpty()) {
        CopyAddress = copy;
        AddLog(QStringLiteral("INFO: Insert a new copy e-mail address: ") + CopyAddress);
    }

    SupportMailRequest request;
    request.Description = ui->MemoHelp->toPlainText();
    request.ReplyAddress = ui->EditEmail->text();
    request.CopyAddress = CopyAddress;
    request.LogFilePath = LogFilePath;
    request.Secrets = SecretsOf(FConfig);

    // The result and the cancel flag are shared pointers, so the thread's lambda and the finished
    // handler both reach the same objects whichever of them ends first.
    auto result = std::make_shared<SupportMailResult>();
    CancelSend = std::make_shared<std::atomic_bool>(false);
    // Settings is captured by value: a change made to it during the send does not reach the
    // running send.
    Sender = QThread::create([settings = Settings, request, result, cancel = CancelSend] {
        *result = SupportMail::Send(settings, request, cancel.get());
    });
    // The finished handler runs on this window's thread. deleteLater is used because the thread
    // object is the sender of the signal. Sender is cleared before SendDone, so the send state
    // seen there already counts the send as over.
    connect(Sender, &QThread::finished, this, [this, result] {
        Sender->deleteLater();
        Sender = nullptr;
        SendDone(*result);
    });
    // The form becomes read-only before the thread starts, so the request cannot drift from what
    // is shown.
    SetBusy(true);
    Sender->start();
}

void TForm_Diagnostics::SendDone(const SupportMailResult& result) {
    SetBusy(false);
    // On success the window closes. On failure the failure line is logged, the cause is shown and
    // the window comes back.
    if (result.Sent) {
        ShowMessageDialog(Lexicon(2), Lexicon(3), QMessageBox::Information);
        hide();
    } else {
        emit OnLog(SupportMail::FailureLogLine(result));
        const auto [caption, text] = FailureTexts(result, Settings.Server);
        ShowMessageDialog(caption, text, QMessageBox::Critical);
        // Closed while the mail was on its way: come back, so the addresses can be corrected.
        show();
        raise();
    }
    // Emitted for both outcomes, after the message box has been closed.
    emit SendFinished(result.Sent);
}

void TForm_Diagnostics::SetBusy(bool busy) {
    // Leaving the busy state turns the button back on only if the server is not a placeholder.
    ui->ButtonSend->setEnabled(!busy && !Settings.HasPlaceholderServer());
    ui->ProgressSend->setVisible(busy);
    ui->MemoHelp->setReadOnly(busy);
    ui->EditCopy->setReadOnly(busy);
    ui->EditEmail->setReadOnly(busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TForm_Diagnostics::ButtonCloseClick() {
    hide();
}

void TForm_Diagnostics::ButtonSaveLogClick() {
    // Qt's own dialog, the same on every desktop (and reachable by the tests).
    QFileDialog dialog(this, Lexicon(LexSaveLogCaption), QDir::home().filePath(LogFileName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Both a cancelled dialog and an empty selection leave without saving.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    QString error;
    if (SaveLogTo(path, &error)) {
        emit OnLog(QStringLiteral("INFO: Log saved to ") + path);
        ShowMessageDialog(Lexicon(2), Lexicon(LexLogSaved).arg(path), QMessageBox::Information);
    } else {
        emit OnLog(QStringLiteral("ERROR: Log not saved to ") + path + QStringLiteral(": ") + error);
        ShowMessageDialog(Lexicon(LexSaveLogCaption), Lexicon(LexLogNotSaved).arg(path, error), QMessageBox::Critical);
    }
}

bool TForm_Diagnostics::SaveLogTo(const QString& path, QString* error) const {
    QByteArray log;
    // The log is prepared with the configuration's secrets passed in, as for a mail. If this
    // fails, the error tells a missing log file from one that cannot be read.
    if (!SupportMail::LogForSupport(LogFilePath, SecretsOf(FConfig), log)) {
        if (error)
            *error = QFile(LogFilePath).exists() ? QStringLiteral("the log file cannot be read")
                                                 : QStringLiteral("there is no log file");
        return false;
    }
    QSaveFile target(path);
    // An open, a short write or a failed commit all fail with the file's own error text, and the
    // target file stays as it was unless commit succeeds.
    if (!target.open(QIODevice::WriteOnly) || target.write(log) != log.size() || !target.commit()) {
        if (error)
            *error = target.errorString();
        return false;
    }
    return true;
}

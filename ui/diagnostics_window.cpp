#include "ui/diagnostics_window.h"

#include "core/app_state.h"
#include "core/event_log.h"
#include "i18n/lexicon.h"
#include "pictures/screen_scale.h"
#include "ui/window_placement.h"
#include "ui_diagnostics_window.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QThread>

TForm_Diagnostics::TForm_Diagnostics(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowSystemMenuHint),
      ui(new Ui::TForm_Diagnostics) {
    ui->setupUi(this);
    MemoLog = ui->MemoLog;
    // Qt scales logical lengths by the screen's pixel ratio already: the design lengths go through ScaledLength
    // once, or a 200 % screen would get the window at four times its size.
    setFixedSize(SizeOnScreen(QSize(ScaledLength(562, ScreenScale), ScaledLength(683, ScreenScale)), screen()));
    // The bottom panel keeps its designed height unless the fonts need more; the log view takes the rest.
    ui->Panel1->setFixedHeight(qMax(ScaledLength(236, ScreenScale), ui->Panel1->minimumSizeHint().height()));

    Settings = SupportMailSettings::Load();
    ui->Edit2->setText(Settings.Address);

    connect(ui->ButtonSend, &QPushButton::clicked, this, &TForm_Diagnostics::ButtonSendClick);
    connect(ui->ButtonClose, &QPushButton::clicked, this, &TForm_Diagnostics::ButtonCloseClick);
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
    QWidget::showEvent(event);
    if (!Centred && screen()) {
        Centred = true;
        PlaceCentred(this, screen()->availableGeometry());
    }
}

void TForm_Diagnostics::AddLog(const QString& text) {
    if (!MemoLog)
        return;
    if (MemoLog->blockCount() > MaxViewLines)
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
    if (Sender)
        return;

    // The copy address replaces the one of the previous mail.
    if (!CopyAddress.isEmpty()) {
        AddLog(QStringLiteral("INFO: Delete old copy e-mail address: ") + CopyAddress);
        CopyAddress.clear();
    }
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

    auto result = std::make_shared<SupportMailResult>();
    CancelSend = std::make_shared<std::atomic_bool>(false);
    Sender = QThread::create([settings = Settings, request, result, cancel = CancelSend] {
        *result = SupportMail::Send(settings, request, cancel.get());
    });
    connect(Sender, &QThread::finished, this, [this, result] {
        Sender->deleteLater();
        Sender = nullptr;
        SendDone(*result);
    });
    SetBusy(true);
    Sender->start();
}

void TForm_Diagnostics::SendDone(const SupportMailResult& result) {
    SetBusy(false);
    if (result.Sent) {
        ShowMessageDialog(Lexicon(2), Lexicon(3), QMessageBox::Information);
        hide();
    } else {
        // The failure's own text stays out of the log: the log goes to support, and the box says what to do.
        ShowMessageDialog(Lexicon(4), Lexicon(5), QMessageBox::Critical);
        // Closed while the mail was on its way: come back, so the addresses can be corrected.
        show();
        raise();
    }
    emit SendFinished(result.Sent);
}

void TForm_Diagnostics::SetBusy(bool busy) {
    ui->ButtonSend->setEnabled(!busy);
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

#include "diagnostics_window.h"

#include "event_log.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TForm_Diagnostics::TForm_Diagnostics(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("TForm_Diagnostics"));
    setWindowTitle(QStringLiteral("Diagnostika"));
    auto* layout = new QVBoxLayout(this);
    MemoLog = new QPlainTextEdit(this);
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    MemoLog->setReadOnly(true);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(MemoLog);
    resize(640, 480);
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

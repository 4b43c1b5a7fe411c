/*
 * Edits the shared history's connection settings in a group box. Load fills the fields and their
 * language texts from a TConfig, Store writes them back, and Test passes the typed values to the
 * TestConnection callback that the program sets. FPassword holds the real password while the field
 * shows only the mask. FLabels keeps the six labels in field order, so Load can fill them only
 * after construction has built them.
 */
#include "ui/history_server_box.h"

#include "config/log_masking.h"
#include "i18n/lexicon.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>

namespace {
// The box's texts in the lexicon, in the order of the fields.
constexpr int Title = 92;
// Base of five consecutive lexicon entries, which Load reads as FieldLabels + 0 … 4 in the order
// of this comment.
constexpr int FieldLabels = 93; // server, port, database, user, password
constexpr int RequireTlsText = 98;
constexpr int DeskLabel = 99;
constexpr int TestText = 100;
constexpr int Testing = 101;
constexpr int ServerPlaceholder = 120;
} // namespace

THistoryServerBox::THistoryServerBox(QWidget* parent)
    : QGroupBox(parent), Server(new QLineEdit(this)), Port(new QLineEdit(this)), Database(new QLineEdit(this)),
      User(new QLineEdit(this)), Password(new QLineEdit(this)), RequireTls(new QCheckBox(this)),
      Desk(new QLineEdit(this)), TestButton(new QPushButton(this)), Result(new QLabel(this)) {
    setObjectName(QStringLiteral("HistoryServerBox"));
    Server->setObjectName(QStringLiteral("HistoryServer"));
    Port->setObjectName(QStringLiteral("HistoryServerPort"));
    Database->setObjectName(QStringLiteral("HistoryDatabase"));
    User->setObjectName(QStringLiteral("HistoryUser"));
    Password->setObjectName(QStringLiteral("HistoryPassword"));
    RequireTls->setObjectName(QStringLiteral("HistoryRequireTls"));
    Desk->setObjectName(QStringLiteral("HistoryDesk"));
    TestButton->setObjectName(QStringLiteral("HistoryTestConnection"));
    Result->setObjectName(QStringLiteral("HistoryTestResult"));
    Password->setEchoMode(QLineEdit::Password);
    Port->setMaximumWidth(70);
    Result->setWordWrap(true);
    Result->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout(this);
    form->setVerticalSpacing(3);
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(Server, 1);
    auto* portLabel = new QLabel(this);
    serverRow->addWidget(portLabel);
    serverRow->addWidget(Port);
    // Index 1 is null because the port label and field share the server row instead of a row of
    // their own. The loop still appends that label, so FLabels holds server, port, database, user
    // and password, and the desk label added next becomes index 5.
    QLineEdit* const fields[] = {Server, nullptr, Database, User, Password};
    for (int i = 0; i < 5; ++i) {
        auto* label = i == 1 ? portLabel : new QLabel(this);
        FLabels << label;
        if (i == 0)
            form->addRow(label, serverRow);
        else if (fields[i])
            form->addRow(label, fields[i]);
    }
    form->addRow(RequireTls);
    auto* deskLabel = new QLabel(this);
    FLabels << deskLabel;
    form->addRow(deskLabel, Desk);
    form->addRow(TestButton, Result);
    connect(TestButton, &QPushButton::clicked, this, &THistoryServerBox::Test);
}

void THistoryServerBox::Load(const TConfig& config) {
    setTitle(Lexicon(Title));
    for (int i = 0; i < 5; ++i)
        FLabels[i]->setText(Lexicon(FieldLabels + i));
    FLabels[5]->setText(Lexicon(DeskLabel));
    // A screen reader names each field by its own label, not by the group's title.
    QLineEdit* const named[] = {Server, Port, Database, User, Password, Desk};
    for (int i = 0; i < 6; ++i)
        named[i]->setAccessibleName(FLabels[i]->text().remove(QLatin1Char(':')).trimmed());
    RequireTls->setText(Lexicon(RequireTlsText));
    TestButton->setText(Lexicon(TestText));
    Server->setPlaceholderText(Lexicon(ServerPlaceholder));
    Desk->setPlaceholderText(QSysInfo::machineHostName());

    Server->setText(config.HistoryServer);
    Port->setText(QString::number(config.HistoryServerPort));
    Database->setText(config.HistoryDatabase);
    User->setText(config.HistoryUser);
    // The real password stays in FPassword. Store hands it back unchanged while the field still
    // shows the mask.
    FPassword = config.HistoryPassword;
    Password->setText(FPassword.isEmpty() ? QString() : SecretMask);
    RequireTls->setChecked(config.HistoryRequireTls);
    Desk->setText(config.DeskName);
    Result->clear();
}

void THistoryServerBox::Store(TConfig& config) const {
    config.HistoryServer = Server->text().trimmed();
    bool ok = false;
    const int port = Port->text().trimmed().toInt(&ok);
    // An unreadable or out-of-range port stores 5432. For example "abc", "0" and "70000" all
    // become 5432, while "5433" is kept.
    config.HistoryServerPort = ok && port > 0 && port <= 65535 ? port : 5432;
    config.HistoryDatabase = Database->text().trimmed();
    config.HistoryUser = User->text().trimmed();
    // The mask (or any text with "#") keeps the held password.
    config.HistoryPassword = Password->text().contains(u'#') ? FPassword : Password->text();
    config.HistoryRequireTls = RequireTls->isChecked();
    config.DeskName = Desk->text().trimmed();
}

void THistoryServerBox::Test() {
    // Without a callback set by the program, the button does nothing.
    if (!TestConnection)
        return;
    // A fresh configuration receives only the history fields through Store, so the test uses what
    // is typed now rather than what was last saved.
    TConfig settings;
    Store(settings);
    TestButton->setEnabled(false);
    Result->setText(Lexicon(Testing));
    Result->setToolTip({});
    // The answer may come after the box has been destroyed. The guarded pointer is then null, and
    // the callback returns without touching any widget.
    QPointer<THistoryServerBox> box(this);
    TestConnection(settings, [box](bool ok, const QString& text, const QString& detail) {
        if (!box)
            return;
        box->TestButton->setEnabled(true);
        box->Result->setText(text);
        box->Result->setToolTip(detail);
        // A failed test shows its text in red; a success clears any red left from an earlier test.
        box->Result->setStyleSheet(ok ? QString() : QStringLiteral("color: #c00000"));
    });
}

#pragma once
// The shared history's settings, a group box of its own in the settings dialog: the PostgreSQL server
// (empty: this desk's own history file only), its port, database, user and password, whether TLS with a
// checked certificate is required, the desk's name, and "test connection", which says what failed.
//
// The password field never shows the password: a held one shows as the mask, and a text containing "#" is
// never taken as a password (as the dialog's other password fields).
#include "config/config_model.h"

#include <QGroupBox>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class THistoryServerBox : public QGroupBox {
    Q_OBJECT
public:
    explicit THistoryServerBox(QWidget* parent = nullptr);

    // The fields from the configuration, with the texts of the current language.
    void Load(const TConfig& config);
    // The fields into the configuration.
    void Store(TConfig& config) const;

    // Tries the settings in the fields; the program (which knows the history) sets it. It answers through
    // `done` on the GUI thread, without holding the dialog up meanwhile.
    using TDone = std::function<void(bool ok, const QString& text, const QString& detail)>;
    std::function<void(const TConfig& settings, TDone done)> TestConnection;
    // "Test connection": shows that it is testing, then the answer.
    void Test();

    QLineEdit* Server;
    QLineEdit* Port;
    QLineEdit* Database;
    QLineEdit* User;
    QLineEdit* Password;
    QCheckBox* RequireTls;
    QLineEdit* Desk;
    QPushButton* TestButton;
    QLabel* Result;

private:
    QString FPassword; // the held password
    QList<QLabel*> FLabels;
};

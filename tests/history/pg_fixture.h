#pragma once
// A real PostgreSQL server for the shared-history tests (tests/common/pg-test-server): a database "qorin"
// owned by the desks' user "desks", and a user "visitor" that may log in but create nothing.
#include "history/history_server.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

namespace pg_fixture {

inline const QString DesksPassword = QStringLiteral("desks-Secret-7");

struct Server {
    QString Folder;
    int Port = 0;

    static QString Script() {
        return qEnvironmentVariable("QORIN_SOURCE_DIR") + QStringLiteral("/tests/common/pg-test-server");
    }

    static bool Run(const QStringList& arguments, QString* output = nullptr) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(Script(), arguments);
        const bool ok =
            process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (output)
            *output = QString::fromUtf8(process.readAll());
        if (!ok)
            qWarning().noquote() << "pg-test-server" << arguments.join(u' ') << "failed:" << process.readAll();
        return ok;
    }

    // Whether this machine can run a PostgreSQL server for a test at all (see pg-test-server usable).
    static bool Usable() {
        QProcess process;
        process.start(Script(), {QStringLiteral("usable")});
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    // A free port on loopback, then the server on it with the desks' database.
    bool Start(const QString& folder) {
        Folder = folder;
        QDir(folder).removeRecursively();
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return false;
        Port = probe.serverPort();
        probe.close();
        return Run({"start", Folder, QString::number(Port)}) &&
               Sql(QStringLiteral("CREATE ROLE desks LOGIN PASSWORD '%1'; CREATE DATABASE qorin OWNER desks; "
                                  "CREATE ROLE visitor LOGIN PASSWORD 'visitor-pw';")
                       .arg(DesksPassword));
    }
    bool Restart() { return Run({"start", Folder, QString::number(Port)}); }
    bool Stop() { return Run({"stop", Folder}); }
    bool Kill() { return Run({"kill", Folder}); }
    bool Sql(const QString& sql, const QString& database = QStringLiteral("postgres")) {
        if (database == QLatin1String("postgres"))
            return Run({"sql", Folder, sql});
        return Run({"sql", Folder, QStringLiteral("\\connect %1\n%2").arg(database, sql)});
    }
    ~Server() { Stop(); }

    THistoryServerAddress Address() const {
        THistoryServerAddress address;
        address.Host = QStringLiteral("127.0.0.1");
        address.Port = Port;
        address.Database = QStringLiteral("qorin");
        address.User = QStringLiteral("desks");
        address.Password = DesksPassword;
        return address;
    }
};

} // namespace pg_fixture

// Opens a desk's history file with the shared history on the test's server and sends what waits there,
// until it is killed: the victim of the kill test. Arguments: file, port, desk; the password comes in
// QORIN_TEST_PG_PASSWORD.
#include "history/history_store.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    THistoryStore store(QString::fromLocal8Bit(argv[1]), {});
    THistorySharing sharing;
    sharing.Server = {
        QStringLiteral("127.0.0.1"), QString::fromLocal8Bit(argv[2]).toInt(),        QStringLiteral("qorin"),
        QStringLiteral("desks"),     qEnvironmentVariable("QORIN_TEST_PG_PASSWORD"), false};
    sharing.Desk = QString::fromLocal8Bit(argv[3]);
    store.ShareWith(sharing);
    store.Start();
    return app.exec();
}

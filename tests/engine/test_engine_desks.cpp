// Several engines registered with one account at a real SIP server (kamailio), as the desks of an office: each
// keeps its own binding, a call rings all of them, the first to answer takes it and the others are told that it
// was answered elsewhere; a desk that declines leaves the others ringing; a door phone that takes no second
// call is reported busy.
#include "tests/engine/peer_harness.h"

#include <QtTest>

// Shows every peer's output before the failure (a QVERIFY2 message would be built on every check).
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            dump();                                                                                                    \
            QFAIL(#condition);                                                                                         \
        }                                                                                                              \
    } while (false)

namespace {

constexpr const char* kAccount = "300";
constexpr const char* kPassword = "office-Pw";
constexpr int kBindingSeconds = 12;

} // namespace

class TestEngineDesks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyDeskRingsTheFirstToAnswerTakesIt();
    void aDeclineEndsOnlyThatDesksRing();
    void aDoorPhoneInACallIsBusyForAnotherDesk();
    void oneDeskLeavingKeepsTheOthers();

private:
    std::unique_ptr<peers::Engine> startDesk(const QString& name) {
        const QString folder = FDir.path() + "/" + name;
        QDir().mkpath(folder);
        TConfig config = peers::peerToPeerConfig();
        config.SIPserverIP = "127.0.0.1";
        if (!peers::writeProgramRc(folder, config))
            return nullptr;
        peers::setRcKeys(folder + "/linphonerc", {{"sip", "sip_port", QString::number(peers::freeUdpPort())}});
        auto desk = std::make_unique<peers::Engine>(folder);
        desk->run();
        if (!desk->ready())
            return nullptr;
        desk->send(QString("register sip:%1@127.0.0.1:%2 127.0.0.1:%2 %3\r\n")
                       .arg(kAccount)
                       .arg(FServer->port())
                       .arg(kPassword)
                       .toUtf8());
        if (!desk->waitFor("successful")) {
            qWarning() << desk->dump();
            return nullptr;
        }
        return desk;
    }

    // The door phone calls the account; true when every desk in `ringing` rings.
    bool ring(const QList<peers::Engine*>& ringing) {
        for (peers::Engine* desk : FDesks)
            FFrom[desk] = desk->mark();
        FDoorFrom = FDoor->mark();
        FDoor->send(QString("call sip:%1@127.0.0.1:%2\n").arg(kAccount).arg(FServer->port()).toUtf8());
        for (peers::Engine* desk : ringing)
            if (!desk->waitFor("is contacting you", peers::kSignalling, FFrom[desk]))
                return false;
        return true;
    }
    // Whether `desk` printed `text` since the last ring.
    bool saw(const std::unique_ptr<peers::Engine>& desk, const QString& text) {
        return desk->waitFor(text, peers::kSignalling, FFrom[desk.get()]);
    }
    bool saw(peers::Engine* desk, const QString& text) { return desk->waitFor(text, peers::kSignalling, FFrom[desk]); }
    // The output of every peer, printed on its own: a failure message would be cut short.
    void dump() {
        for (peers::Engine* desk : FDesks)
            qInfo().noquote() << "--- desk" << FDesks.indexOf(desk) + 1 << "\n" << desk->dump();
        qInfo().noquote() << "--- door phone\n" << FDoor->dump();
    }
    // Ends the door phone's calls and waits until every desk is out of its call.
    void hangUp() {
        FDoor->send("terminate all\n");
        QTest::qWait(1500);
    }

    QTemporaryDir FDir;
    std::unique_ptr<peers::Registrar> FServer;
    std::unique_ptr<peers::DoorPhone> FDoor;
    std::unique_ptr<peers::Engine> FDesk1, FDesk2, FDesk3;
    QList<peers::Engine*> FDesks;
    QHash<peers::Engine*, qsizetype> FFrom;
    qsizetype FDoorFrom = 0;
};

void TestEngineDesks::initTestCase() {
    QVERIFY(FDir.isValid());
    // Bindings short enough to see each desk refresh its own, long enough for a refresh that a busy machine
    // delays a little.
    FServer = std::make_unique<peers::Registrar>(FDir.path() + "/kamailio", peers::freeUdpPort(), kAccount, kPassword,
                                                 kBindingSeconds);
    QVERIFY2(FServer->listening(), qPrintable(FServer->dump()));
    // One call at a time, as many door phones: a second call is answered "486 Busy Here".
    FDoor = std::make_unique<peers::DoorPhone>(FDir.path() + "/door", peers::freeUdpPort(), true, false, 1);
    QVERIFY(FDoor->useFiles());
    FDoor->send(QString("register sip:%1@127.0.0.1:%2 sip:127.0.0.1:%2 %3\n")
                    .arg(peers::Registrar::kDoorUser)
                    .arg(FServer->port())
                    .arg(peers::Registrar::kDoorPassword)
                    .toUtf8());
    QVERIFY2(QTest::qWaitFor(
                 [this] {
                     const qsizetype from = FDoor->mark();
                     FDoor->send("status register\n");
                     return FDoor->waitFor("registered, identity=", 1000, from);
                 },
                 peers::kSignalling),
             qPrintable(FDoor->dump()));

    FDesk1 = startDesk("desk1");
    FDesk2 = startDesk("desk2");
    FDesk3 = startDesk("desk3");
    QVERIFY(FDesk1 && FDesk2 && FDesk3);
    FDesks = {FDesk1.get(), FDesk2.get(), FDesk3.get()};
}

void TestEngineDesks::cleanupTestCase() {
    for (auto* desk : {&FDesk1, &FDesk2, &FDesk3})
        desk->reset();
    FDoor.reset();
    FServer.reset();
}

void TestEngineDesks::everyDeskRingsTheFirstToAnswerTakesIt() {
    // Every desk refreshes its own binding; the others' stay.
    for (peers::Engine* desk : FDesks) {
        const qsizetype first = desk->find("successful");
        CHECK(desk->waitFor("successful", 2 * kBindingSeconds * 1000, first + 1));
    }
    CHECK(ring(FDesks));
    FDesk2->send("answer\r\n");
    CHECK(saw(FDesk2, "Connected."));
    for (peers::Engine* other : {FDesk1.get(), FDesk3.get()}) {
        CHECK(saw(other, "Call terminated."));
        const qsizetype elsewhere = other->find("Call completed elsewhere.", FFrom[other]);
        CHECK(elsewhere >= 0 && elsewhere < other->find("Call terminated.", FFrom[other]));
    }
    QVERIFY(FDoor->waitFor("connected.", peers::kSignalling, FDoorFrom));

    // The desk that answered talks to the door phone: no "elsewhere" for it when the door phone hangs up.
    FDoor->send("terminate all\n");
    CHECK(saw(FDesk2, "Call terminated."));
    QCOMPARE(FDesk2->find("elsewhere", FFrom[FDesk2.get()]), qsizetype(-1));
    QTest::qWait(1000);
}

void TestEngineDesks::aDeclineEndsOnlyThatDesksRing() {
    CHECK(ring(FDesks));
    FDesk1->send("terminate\r\n");
    CHECK(saw(FDesk1, "Call ended"));
    // The others still ring; had desk 1 answered 603 Decline, the server would have ended their rings too.
    QTest::qWait(2000);
    for (peers::Engine* other : {FDesk2.get(), FDesk3.get()})
        CHECK(other->find("Call terminated.", FFrom[other]) < 0);
    FDesk3->send("answer\r\n");
    CHECK(saw(FDesk3, "Connected."));
    CHECK(saw(FDesk2, "Call completed elsewhere."));
    // A declined ring is not one that was answered elsewhere.
    QCOMPARE(FDesk1->find("elsewhere", FFrom[FDesk1.get()]), qsizetype(-1));
    hangUp();
}

void TestEngineDesks::aDoorPhoneInACallIsBusyForAnotherDesk() {
    CHECK(ring(FDesks));
    FDesk1->send("answer\r\n");
    CHECK(saw(FDesk1, "Connected."));
    CHECK(saw(FDesk3, "Call terminated."));

    // Desk 3 opens a door while desk 1 talks: its own short call finds the door phone busy, and says so.
    const qsizetype from = FDesk3->mark();
    FDesk3->send(QString("call %1@127.0.0.1:%2 --audio-only\r\n")
                     .arg(peers::Registrar::kDoorUser)
                     .arg(FServer->port())
                     .toUtf8());
    CHECK(FDesk3->waitFor("Call terminated.", peers::kSignalling, from));
    const qsizetype busy = FDesk3->find("Remote busy.", from);
    CHECK(busy >= 0 && busy < FDesk3->find("Call terminated.", from));
    // Desk 1's call goes on.
    QCOMPARE(FDesk1->find("Call terminated.", FFrom[FDesk1.get()]), qsizetype(-1));
    hangUp();
    CHECK(saw(FDesk1, "Call terminated."));
}

void TestEngineDesks::oneDeskLeavingKeepsTheOthers() {
    const qsizetype from = FDesk1->mark();
    FDesk1->send("unregister\r\n");
    CHECK(FDesk1->waitFor("Unregistration on", peers::kSignalling, from));
    CHECK(ring({FDesk2.get(), FDesk3.get()}));
    FDesk2->send("answer\r\n");
    CHECK(saw(FDesk2, "Connected."));
    CHECK(saw(FDesk3, "Call completed elsewhere."));
    QCOMPARE(FDesk1->find("contacting you", from), qsizetype(-1));
    hangUp();
}

QTEST_GUILESS_MAIN(TestEngineDesks)
#include "test_engine_desks.moc"

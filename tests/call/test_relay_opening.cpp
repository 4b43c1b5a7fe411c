// Door buttons of relays whose code is a web address: one HTTP request to a relay server on the loopback
// address, with the door phone's login (Basic or Digest, as the server asks), and what the lock, the notice
// and the history's signals say of its answer. No SIP call is placed, and the call under way is not touched.
#include "tests/call/call_fixture.h"
#include "tests/call/relay_server.h"

#include "call/relay_request.h"
#include "config/credentials.h"
#include "config/log_masking.h"
#include "i18n/lexicon.h"
#include "tests/common/test_sandbox.h"

#include <QScopeGuard>
#include <QSslConfiguration>
#include <QtTest>

using namespace relay_server;

namespace {
void OneDoor(TConfig& config, const QString& relayUrl) {
    config.SIPserverIP = QStringLiteral("pbx.local");
    config.Doors = 1;
    config.Door[0] = MakeDoor("Front gate", "127.0.0.1", "100", {}, {relayUrl, "*22#", "", ""});
    config.Door[0].DoorPhonePassword = EncodeCredentials(User, Password);
}

void Prepare(CallFixture& f) {
    f.calls->FillDoorTabs();
    f.showForm();
    f.events.clear();
    f.glyphs.clear();
}

// What the call logic told the rest of the program about door openings, one line each.
struct DoorSignals {
    QStringList lines;
    explicit DoorSignals(TCallControl* calls) {
        QObject::connect(calls, &TCallControl::DoorOpened, [this](CallSession* call, int door, const QString&, int n) {
            lines << QString("opening %1 at door %2 %3").arg(n).arg(door).arg(call ? "in call" : "no call");
        });
        QObject::connect(calls, &TCallControl::DoorRelayOpened,
                         [this](int n) { lines << QString("opened %1").arg(n); });
        QObject::connect(calls, &TCallControl::DoorCodeSent,
                         [this](int n) { lines << QString("code sent %1").arg(n); });
        QObject::connect(calls, &TCallControl::DoorOpeningFailed, [this](int n, TDoorCallFailure failure) {
            lines << QString("failed %1 (%2)").arg(n).arg(int(failure));
        });
        QObject::connect(calls, &TCallControl::DoorCallFailed,
                         [this](TDoorCallFailure failure) { lines << QString("notice (%1)").arg(int(failure)); });
    }
};

bool ShowsPassword(const QStringList& log, const QString& other = {}) {
    for (const QString& line : log)
        if (line.contains(QLatin1String("s3cret")) || line.contains(EncodeCredentials(User, Password)) ||
            (!other.isEmpty() && line.contains(other)))
            return true;
    return false;
}
} // namespace

Q_DECLARE_METATYPE(DoorLockState)

class TestRelayOpening : public QObject {
    Q_OBJECT
    TConfig config; // the settings the call logic of each test reads
private slots:
    void initTestCase() { test_sandbox::reset(); }
    void init() {
        config = TConfig{};
        UseScreenScale(1);
    }

    void answers_data();
    void answers();
    void secondClickSendsNothing();
    void callUntouched_data();
    void callUntouched();
    void ringWaitsForTheLock();
    void callButtonWorksMeanwhile();
    void endsWithTheWindow();
    void againWhileTheFailureShows();
    void relayCodes();
};

void TestRelayOpening::answers_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("serverPassword");
    QTest::addColumn<bool>("refused"); // nothing listens at the address
    QTest::addColumn<int>("tls");      // 1: https, its certificate untrusted; 2: trusted
    QTest::addColumn<QString>("url");  // instead of the server's own; "" for that
    QTest::addColumn<int>("failure");  // -1: opened
    QTest::addColumn<int>("requests"); // that reached the server
    QTest::addColumn<int>("opens");    // that switched the relay

    const int opened = -1;
    using F = TDoorCallFailure;
    QTest::newRow("basic") << "basic" << 200 << Password << false << 0 << "" << opened << 2 << 1;
    QTest::newRow("digest") << "digest" << 200 << Password << false << 0 << "" << opened << 2 << 1;
    QTest::newRow("no login asked, 204") << "status" << 204 << Password << false << 0 << "" << opened << 1 << 0;
    // The URL's own login takes the door phone's place.
    QTest::newRow("login in the URL") << "basic" << 200 << "other:pw" << false << 0
                                      << "http://admin:other:pw@127.0.0.1:%1/relay" << opened << 2 << 1;
    QTest::newRow("basic, wrong password")
        << "basic" << 200 << "another" << false << 0 << "" << int(F::RelayLoginRefused) << 2 << 0;
    QTest::newRow("digest, wrong password")
        << "digest" << 200 << "another" << false << 0 << "" << int(F::RelayLoginRefused) << 2 << 0;
    QTest::newRow("403") << "status" << 403 << Password << false << 0 << "" << int(F::RelayLoginRefused) << 1 << 0;
    QTest::newRow("404") << "status" << 404 << Password << false << 0 << "" << int(F::RelayNotFound) << 1 << 0;
    QTest::newRow("500") << "status" << 500 << Password << false << 0 << "" << int(F::RelayError) << 1 << 0;
    QTest::newRow("redirect") << "status" << 302 << Password << false << 0 << "" << int(F::RelayError) << 1 << 0;
    QTest::newRow("no answer") << "silent" << 0 << Password << false << 0 << "" << int(F::RelayTimedOut) << 1 << 0;
    QTest::newRow("https, trusted: Basic up front")
        << "basic" << 200 << Password << false << 2 << "" << opened << 1 << 1;
    QTest::newRow("https, untrusted: no request")
        << "basic" << 200 << Password << false << 1 << "" << int(F::RelayCertificate) << 0 << 0;
    QTest::newRow("connection refused") << "basic" << 200 << Password << true << 0 << "" << int(F::RelayUnreachable)
                                        << 0 << 0;
}

// One click, one relay switched: the lock, its hint, the notice over the picture and the history's signals
// say what the relay answered, at once; a failure stays for six seconds. The password is in no log line.
void TestRelayOpening::answers() {
    QFETCH(QString, mode);
    QFETCH(int, status);
    QFETCH(QString, serverPassword);
    QFETCH(bool, refused);
    QFETCH(int, tls);
    QFETCH(QString, url);
    QFETCH(int, failure);
    RelayServer server;
    if (tls > 0) {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        server.UseTls();
    }
    // As the system's trusted certificates would have it: the cameras' test authority trusted for this row.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });
    if (tls == 2) {
        QSslConfiguration trusting = original;
        trusting.addCaCertificate(server.certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    server.mode = mode;
    server.status = status;
    server.password = serverPassword;
    QString address = url.isEmpty() ? server.url() : url.arg(server.serverPort());
    if (refused)
        server.close();
    OneDoor(config, address);
    CallFixture f(config, true);
    f.calls->RelayRequestLimitMs = 1000;
    Prepare(f);
    DoorSignals said(f.calls.get());

    QElapsedTimer clock;
    clock.start();
    f.calls->OpenDoor(1);
    QCOMPARE(f.calls->DoorState(1), DoorLockState::Opening);
    QCOMPARE(f.glyphs.value(f.BtnDoor[0]), "zamek_sedy1_60x60");
    QTRY_VERIFY_WITH_TIMEOUT(f.calls->DoorState(1) != DoorLockState::Opening, 5000);
    const qint64 answeredAfter = clock.elapsed();

    const bool opened = failure < 0;
    QCOMPARE(f.calls->DoorState(1), opened ? DoorLockState::Opened : DoorLockState::Failed);
    QCOMPARE(f.glyphs.value(f.BtnDoor[0]), opened ? "zamek_okr1_60x60" : "zamek_chyba1_60x60");
    const QString reason = opened ? QString() : DoorCallFailureText(TDoorCallFailure(failure));
    QVERIFY(opened || !reason.isEmpty());
    QCOMPARE(f.calls->DoorHint(1), opened ? Lexicon(130).arg(1) : Lexicon(81).arg(1).arg(reason));
    const QStringList expected = opened
                                     ? QStringList{"opening 1 at door 0 no call", "opened 1"}
                                     : QStringList{"opening 1 at door 0 no call", QString("failed 1 (%1)").arg(failure),
                                                   QString("notice (%1)").arg(failure)};
    QCOMPARE(said.lines, expected);
    QVERIFY(f.TDoor[0].remainingTime() >
            (opened ? TCallControl::DoorCodeSentShownMs : TCallControl::DoorFailureShownMs) - 500);
    if (failure == int(TDoorCallFailure::RelayTimedOut))
        QVERIFY2(answeredAfter >= 950, qPrintable(QString::number(answeredAfter)));

    QCOMPARE(f.sent(), QStringList());
    QTEST(int(server.requests.size()), "requests");
    QTEST(server.opened, "opens");
    QVERIFY2(!ShowsPassword(f.logged(), serverPassword), qPrintable(f.logged().join('\n')));
    QVERIFY(f.logged().contains(QString("INFO: Door 1 Open HTTP=\"%1\"").arg(MaskUrlCredentials(address))));

    // The lock goes back to black in time, and the door may be opened again.
    f.calls->TDoor1Timer();
    QCOMPARE(f.calls->DoorState(1), DoorLockState::Idle);
    QCOMPARE(f.glyphs.value(f.BtnDoor[0]), "zamek_cerny1_60x60");
}

// A click while the request runs sends nothing more: the relay switches once.
void TestRelayOpening::secondClickSendsNothing() {
    RelayServer server;
    server.delayMs = 400;
    OneDoor(config, server.url());
    CallFixture f(config, true);
    Prepare(f);
    f.calls->OpenDoor(1);
    QTest::mouseClick(f.BtnDoor[0], Qt::LeftButton);
    f.calls->OpenDoor(1);
    QTRY_COMPARE(f.calls->DoorState(1), DoorLockState::Opened);
    // Clicks while "opened" shows open nothing either.
    f.calls->OpenDoor(1);
    QTest::qWait(300);
    QCOMPARE(server.opened, 1);
    QCOMPARE(server.requests.size(), 2); // the first without the login, which the server asked for
}

void TestRelayOpening::callUntouched_data() {
    QTest::addColumn<int>("callState");
    QTest::addColumn<bool>("engineReady");
    QTest::addColumn<QByteArray>("meanwhile"); // the engine's output while the request runs
    QTest::addColumn<QString>("opening");

    QTest::newRow("ringing") << 1 << true << QByteArray() << "opening 1 at door 0 in call";
    QTest::newRow("connected") << 2 << true << QByteArray() << "opening 1 at door 0 in call";
    QTest::newRow("connected, ends meanwhile")
        << 2 << true << QByteArray("Call terminated.\n") << "opening 1 at door 0 in call";
    QTest::newRow("ringing, the visitor hangs up meanwhile")
        << 1 << true << QByteArray("Call terminated.\n") << "opening 1 at door 0 in call";
    QTest::newRow("no SIP engine") << 0 << false << QByteArray() << "opening 1 at door 0 no call";
}

// The ring is not answered, the connected call not used or ended, and what becomes of the calls meanwhile
// says nothing about the relay, which answers for itself. No SIP engine is needed.
void TestRelayOpening::callUntouched() {
    QFETCH(int, callState);
    QFETCH(bool, engineReady);
    QFETCH(QByteArray, meanwhile);
    QFETCH(QString, opening);
    RelayServer server;
    server.mode = QStringLiteral("digest");
    server.delayMs = 300;
    OneDoor(config, server.url());
    CallFixture f(config, true);
    Prepare(f);
    f.enterState(callState);
    f.calls->SetEngineReady(engineReady);
    DoorSignals said(f.calls.get());

    f.calls->OpenDoor(1);
    f.engineSays(meanwhile);
    QCOMPARE(f.calls->DoorState(1), DoorLockState::Opening);
    QTRY_COMPARE(f.calls->DoorState(1), DoorLockState::Opened);
    QCOMPARE(server.opened, 1);
    QCOMPARE(said.lines.first(), opening);
    QCOMPARE(said.lines.filter("failed"), QStringList());
    QCOMPARE(f.sent(), QStringList());
    if (meanwhile.isEmpty())
        QCOMPARE(f.state(), callState);
}

// A door phone that rings while a door is opened by its relay's address, with no call shown, waits until the
// lock is back: the window keeps the door phone whose lock shows.
void TestRelayOpening::ringWaitsForTheLock() {
    RelayServer server;
    server.mode = QStringLiteral("status");
    OneDoor(config, server.url());
    CallFixture f(config, true);
    Prepare(f);
    f.calls->OpenDoor(1);
    f.calls->LinphoneIncomingCall({"100@pbx.local", "100", "pbx.local", "pbx.local"}, 1);
    QVERIFY(!f.calls->Calls().shown());
    QVERIFY(!f.restoreCalled);
    QTRY_COMPARE(f.calls->DoorState(1), DoorLockState::Opened);
    QVERIFY(!f.calls->Calls().shown());
    f.calls->TDoor1Timer();
    QVERIFY(f.calls->Calls().shown());
    QCOMPARE(f.state(), 1);
    QVERIFY(f.restoreCalled);
}

// The call button answers a ring, or hangs up, while the relay's address is asked: the call is not the door's.
void TestRelayOpening::callButtonWorksMeanwhile() {
    RelayServer server;
    server.mode = QStringLiteral("status");
    server.delayMs = 2000;
    OneDoor(config, server.url());
    CallFixture f(config, true);
    Prepare(f);
    f.enterState(1);
    f.calls->OpenDoor(1);
    f.calls->OpenCall();
    QCOMPARE(f.sent(), QStringList{"answer"});
    QCOMPARE(f.calls->DoorState(1), DoorLockState::Opening);
    QTRY_COMPARE_WITH_TIMEOUT(f.calls->DoorState(1), DoorLockState::Opened, 5000);
}

// The window closes while a relay's address is asked: the request ends with it, and nothing reaches the gone
// doors (the sanitizers' run sees any use after free).
void TestRelayOpening::endsWithTheWindow() {
    RelayServer server;
    server.mode = QStringLiteral("silent");
    OneDoor(config, server.url());
    CallFixture f(config, true);
    Prepare(f);
    bool reported = false;
    QObject::connect(f.calls.get(), &TCallControl::DoorOpeningFailed, [&] { reported = true; });
    f.calls->OpenDoor(1);
    QTRY_COMPARE(server.requests.size(), 1);
    f.calls.reset();
    QTest::qWait(100);
    QVERIFY(!reported);
}

// A click while the last failure still shows opens again; the failure's time does not end the new request.
void TestRelayOpening::againWhileTheFailureShows() {
    RelayServer server;
    server.mode = QStringLiteral("status");
    server.status = 500;
    OneDoor(config, server.url());
    CallFixture f(config, true);
    Prepare(f);
    f.calls->OpenDoor(1);
    QTRY_COMPARE(f.calls->DoorState(1), DoorLockState::Failed);
    QVERIFY(f.TDoor[0].isActive());
    server.status = 200;
    server.delayMs = 300;
    f.calls->OpenDoor(1);
    QCOMPARE(f.calls->DoorState(1), DoorLockState::Opening);
    QVERIFY(!f.TDoor[0].isActive());
    QTRY_COMPARE(f.calls->DoorState(1), DoorLockState::Opened);
    QCOMPARE(server.requests.size(), 2);
}

// What counts as a web address; anything else is DTMF, as before.
void TestRelayOpening::relayCodes() {
    for (const char* url : {"http://10.0.0.5/relay", "HTTPS://door/open?x=1", " http://door/"})
        QVERIFY2(IsRelayUrl(url), url);
    for (const char* code : {"", "*1#", "123", "http:/door", "ftp://door/relay", "door/http://x"})
        QVERIFY2(!IsRelayUrl(code), code);
}

QTEST_MAIN(TestRelayOpening)
#include "test_relay_opening.moc"

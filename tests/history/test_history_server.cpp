// The shared history on a real PostgreSQL server: the schema and its version, what each failed connection
// is called, the rings of several desks joined into one, repeated uploads adding nothing, the retention rule
// taken by one desk at a time, and notifications of each write.
#include "history/history_server.h"
#include "tests/common/test_sandbox.h"
#include "tests/history/history_fixture.h"
#include "tests/history/pg_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

using namespace history_fixture;

namespace {
QString NewUid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

THistoryEntry Ring(qint64 started, THistoryOutcome outcome, const QString& caller = "sip:door@127.0.0.1") {
    THistoryEntry entry;
    entry.StartedUtc = started;
    entry.DoorIndex = 0;
    entry.DoorName = "Front door";
    entry.Caller = caller;
    entry.Outcome = outcome;
    entry.EndedUtc = outcome == THistoryOutcome::Ringing ? 0 : started + 8000;
    entry.AnsweredUtc = outcome == THistoryOutcome::AnsweredHere ? started + 3000 : 0;
    return entry;
}

int Count(THistoryServerDb& db, const QString& sql) {
    QSqlQuery query(db.Db());
    return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
}
} // namespace

class TestHistoryServer : public QObject {
    Q_OBJECT
    pg_fixture::Server Server;

    // A desk's connection, opened.
    std::unique_ptr<THistoryServerDb> Desk(const QString& name) {
        auto db = std::make_unique<THistoryServerDb>(name + NewUid(), name);
        if (!db->Open(Server.Address()))
            qWarning() << "open failed:" << db->ErrorText();
        return db;
    }

private slots:
    void initTestCase() {
        test_sandbox::reset();
        if (!pg_fixture::Server::Usable())
            QSKIP("this machine cannot run a PostgreSQL server as an ordinary user");
        QVERIFY(Server.Start(test_sandbox::root() + "/pg"));
    }

    void init() {
        // Each case starts from empty tables (the schema stays).
        auto db = Desk("cleaner");
        QVERIFY(db->IsOpen());
        QVERIFY(db->DeleteAll());
    }

    // The first desk creates the tables and notes their version; the next opens them as they are.
    void schemaCreatedOnce() {
        auto first = Desk("desk 1");
        auto second = Desk("desk 2");
        QVERIFY(first->IsOpen() && second->IsOpen());
        QCOMPARE(Count(*first, "SELECT version FROM history_schema"), THistoryServerDb::SchemaVersion);
        QCOMPARE(Count(*first, "SELECT COUNT(*) FROM history_schema"), 1);
    }

    // A schema from a newer program is left alone: no desk writes into tables it does not know.
    void newerSchemaUntouched() {
        QVERIFY(Server.Sql("UPDATE history_schema SET version = 99", "qorin"));
        THistoryServerDb db("newer", "desk 1");
        QVERIFY(!db.Open(Server.Address()));
        QCOMPARE(db.Error(), THistoryServerError::NewerSchema);
        QVERIFY(!db.IsOpen());
        THistoryServerDb tester("newer-test", "desk 1");
        QVERIFY(!tester.Test(Server.Address()));
        QCOMPARE(tester.Error(), THistoryServerError::NewerSchema);
        QVERIFY(Server.Sql("UPDATE history_schema SET version = 1", "qorin"));
        QVERIFY(Desk("desk 1")->IsOpen());
    }

    // Each way a connection fails has its own name; the test connection reports the same.
    void connectionFailures_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port"); // 0: the server's
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("requireTls");
        QTest::addColumn<int>("error");
        const QString host = "127.0.0.1", pw = pg_fixture::DesksPassword;
        QTest::newRow("wrong password") << host << 0 << "qorin"
                                        << "desks"
                                        << "wrong" << false << int(THistoryServerError::Login);
        QTest::newRow("unknown user") << host << 0 << "qorin"
                                      << "nobody-here" << pw << false << int(THistoryServerError::Login);
        QTest::newRow("unknown host") << "no-such-host.invalid" << 0 << "qorin"
                                      << "desks" << pw << false << int(THistoryServerError::NameNotFound);
        QTest::newRow("refused") << host << 1 << "qorin"
                                 << "desks" << pw << false << int(THistoryServerError::Refused);
        QTest::newRow("no database") << host << 0 << "elsewhere"
                                     << "desks" << pw << false << int(THistoryServerError::NoDatabase);
        QTest::newRow("TLS required, none offered") << host << 0 << "qorin"
                                                    << "desks" << pw << true << int(THistoryServerError::Tls);
        QTest::newRow("no rights") << host << 0 << "qorin"
                                   << "visitor"
                                   << "visitor-pw" << false << int(THistoryServerError::Rights);
    }
    void connectionFailures() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, database);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, requireTls);
        QFETCH(int, error);
        THistoryServerAddress address{host, port ? port : Server.Port, database, user, password, requireTls};
        THistoryServerDb tester("failing-test", "desk 1");
        QVERIFY(!tester.Test(address, 3));
        QCOMPARE(int(tester.Error()), error);
        QVERIFY2(!tester.ErrorText().contains(password), qPrintable(tester.ErrorText()));
        THistoryServerDb db("failing", "desk 1");
        QVERIFY(!db.Open(address, 3));
        QCOMPARE(int(db.Error()), error);
        QVERIFY(!db.IsOpen());
    }

    void testConnectionSucceeds() {
        THistoryServerDb tester("good-test", "desk 1");
        QVERIFY2(tester.Test(Server.Address()), qPrintable(tester.ErrorText()));
        auto db = Desk("desk 1");
        QCOMPARE(Count(*db, "SELECT COUNT(*) FROM history_entries"), 0); // the probe left nothing behind
    }

    // One ring at three desks is one row: answered at desk 2, with the pictures of every desk and the door
    // desk 2 opened; the filter by desk finds it at each of them.
    void ringAnsweredAtOneDesk() {
        auto d1 = Desk("desk 1"), d2 = Desk("desk 2"), d3 = Desk("desk 3");
        const qint64 t = 1'700'000'000'000;
        const QString u1 = NewUid(), u2 = NewUid(), u3 = NewUid();
        // Ringing everywhere (desk clocks a little apart), then desk 2 answers and opens door 1.
        QVERIFY(d1->SaveEntry(u1, "desk 1", Ring(t, THistoryOutcome::Ringing)));
        QVERIFY(d3->SaveEntry(u3, "desk 3", Ring(t + 900, THistoryOutcome::Ringing)));
        QVERIFY(d2->SaveEntry(u2, "desk 2", Ring(t - 700, THistoryOutcome::Ringing)));
        QCOMPARE(d1->Rows(false, 0, 0, 10).size(), 1);
        THistoryEntry answered = Ring(t - 700, THistoryOutcome::AnsweredHere);
        answered.Doors.append({1, t + 5000, true, THistoryDoorResult::Sent});
        QVERIFY(d2->SaveEntry(u2, "desk 2", answered));
        QVERIFY(d1->SaveEntry(u1, "desk 1", Ring(t, THistoryOutcome::AnsweredElsewhere)));
        QVERIFY(d3->SaveEntry(u3, "desk 3", Ring(t + 900, THistoryOutcome::AnsweredElsewhere)));
        const QByteArray ringPicture = Frame(1), doorPicture = Frame(2);
        QVERIFY(d2->AddPicture(NewUid(), u2, {THistoryPictureKind::RingStart, 0, t, ringPicture}, {}));
        QVERIFY(d2->AddPicture(NewUid(), u2, {THistoryPictureKind::DoorOpened, 1, t + 5000, doorPicture}, {}));

        for (auto* desk : {d1.get(), d3.get()}) {
            const QList<THistoryRow> rows = desk->Rows(false, 0, 0, 10);
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].Entry.Outcome, THistoryOutcome::AnsweredHere);
            QCOMPARE(rows[0].Desk, QString("desk 2"));
            QCOMPARE(rows[0].Pictures, 2);
            QCOMPARE(rows[0].Entry.Doors.size(), 1);
            QCOMPARE(rows[0].Entry.Doors[0].Relay, 1);
            const QList<THistoryPictureInfo> pictures = desk->Pictures(rows[0].Id);
            QCOMPARE(pictures.size(), 2);
            QCOMPARE(desk->PictureJpeg(pictures[0].Id), ringPicture);
            QCOMPARE(desk->PictureJpeg(pictures[1].Id), doorPicture);
            QCOMPARE(desk->MissedSince(0), 0);
        }
        for (const char* name : {"desk 1", "desk 2", "desk 3"})
            QCOMPARE(d1->Rows(false, name, 0, 0, 10).size(), 1);
        QCOMPARE(d1->Rows(false, "desk 9", 0, 0, 10).size(), 0);
        QCOMPARE(d1->Desks(), QStringList({"desk 1", "desk 2", "desk 3"}));
    }

    // The outcome over all desks, whatever order the desks' entries arrive in.
    void ringOutcomes_data() {
        QTest::addColumn<QList<int>>("outcomes"); // desk 1, 2, 3
        QTest::addColumn<int>("ringOutcome");
        QTest::addColumn<QString>("desk");
        QTest::addColumn<int>("missed");
        using O = THistoryOutcome;
        QTest::newRow("missed everywhere")
            << QList<int>{int(O::Missed), int(O::Missed), int(O::Missed)} << int(O::Missed) << "" << 1;
        QTest::newRow("declined at desk 3")
            << QList<int>{int(O::Missed), int(O::Missed), int(O::Declined)} << int(O::Declined) << "desk 3" << 0;
        QTest::newRow("answered beats declined")
            << QList<int>{int(O::Declined), int(O::AnsweredHere), int(O::AnsweredElsewhere)} << int(O::AnsweredHere)
            << "desk 2" << 0;
        // The answering desk has not sent its entry yet.
        QTest::newRow("answered elsewhere")
            << QList<int>{int(O::AnsweredElsewhere), int(O::AnsweredElsewhere)} << int(O::AnsweredElsewhere) << "" << 0;
    }
    void ringOutcomes() {
        QFETCH(QList<int>, outcomes);
        QFETCH(int, ringOutcome);
        QFETCH(QString, desk);
        QFETCH(int, missed);
        auto db = Desk("desk 1");
        const qint64 t = 1'700'000'100'000;
        for (int order = 0; order < 2; ++order) {
            QVERIFY(db->DeleteAll());
            for (int i = 0; i < outcomes.size(); ++i) {
                const int d = order == 0 ? i : int(outcomes.size()) - 1 - i;
                QVERIFY(db->SaveEntry(NewUid(), QString("desk %1").arg(d + 1),
                                      Ring(t + d * 300, THistoryOutcome(outcomes[d]))));
            }
            const QList<THistoryRow> rows = db->Rows(false, 0, 0, 10);
            QCOMPARE(rows.size(), 1);
            QCOMPARE(int(rows[0].Entry.Outcome), ringOutcome);
            QCOMPARE(rows[0].Desk, desk);
            QCOMPARE(db->MissedSince(0), missed);
            QCOMPARE(db->Rows(true, 0, 0, 10).size(), missed);
        }
    }

    // Rings apart in time or from another caller stay apart, and so do two rings of the same desk.
    void separateRings() {
        auto db = Desk("desk 1");
        const qint64 t = 1'700'000'200'000;
        QVERIFY(db->SaveEntry(NewUid(), "desk 1", Ring(t, THistoryOutcome::Missed)));
        QVERIFY(db->SaveEntry(NewUid(), "desk 2",
                              Ring(t + THistoryServerDb::RingWindowMs + 1000, THistoryOutcome::Missed)));
        QVERIFY(db->SaveEntry(NewUid(), "desk 2", Ring(t, THistoryOutcome::Missed, "sip:other@127.0.0.1")));
        QVERIFY(db->SaveEntry(NewUid(), "desk 1", Ring(t + 2000, THistoryOutcome::Missed)));
        QCOMPARE(db->CountRings(), 3); // the last joins the second (desk 2, 4 s apart)
        THistoryEntry door;
        door.Kind = THistoryKind::DoorOpening;
        door.StartedUtc = t;
        door.Outcome = THistoryOutcome::None;
        door.Doors.append({2, t, false, THistoryDoorResult::Sent});
        QVERIFY(db->SaveEntry(NewUid(), "desk 3", door));
        QCOMPARE(db->CountRings(), 4);
    }

    // Sending an entry or a picture again (an upload cut short) adds nothing; a later state replaces it.
    void repeatedUploadsOnce() {
        auto db = Desk("desk 1");
        const QString uid = NewUid(), pictureUid = NewUid();
        const qint64 t = 1'700'000'300'000;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(db->SaveEntry(uid, "desk 1", Ring(t, THistoryOutcome::Ringing)));
            QVERIFY(db->AddPicture(pictureUid, uid, {THistoryPictureKind::RingStart, 0, t, Frame(3)}, Frame(4)));
        }
        QVERIFY(db->SaveEntry(uid, "desk 1", Ring(t, THistoryOutcome::Missed)));
        QCOMPARE(Count(*db, "SELECT COUNT(*) FROM history_entries"), 1);
        QCOMPARE(Count(*db, "SELECT COUNT(*) FROM history_pictures"), 1);
        QCOMPARE(db->Rows(true, 0, 0, 10).size(), 1);
        QCOMPARE(db->Thumbnail(db->Rows(false, 0, 0, 1)[0].FirstPictureId), Frame(4));
    }

    // Old rings go with every desk's entries and pictures; while one desk applies the rule, another does not.
    void retention() {
        auto d1 = Desk("desk 1"), d2 = Desk("desk 2");
        constexpr qint64 Day = 24 * 3600 * 1000;
        const qint64 now = 1'700'000'000'000;
        for (int age : {200, 100, 10, 1}) {
            const QString u1 = NewUid(), u2 = NewUid();
            QVERIFY(d1->SaveEntry(u1, "desk 1", Ring(now - age * Day, THistoryOutcome::Missed)));
            QVERIFY(d2->SaveEntry(u2, "desk 2", Ring(now - age * Day + 500, THistoryOutcome::Missed)));
            QVERIFY(d2->AddPicture(NewUid(), u2, {THistoryPictureKind::RingStart, 0, now, Frame(age)}, {}));
        }
        QCOMPARE(d1->CountRings(), 4);
        // Desk 2 holds the rule's lock: desk 1 leaves it.
        QSqlQuery lock(d2->Db());
        QVERIFY(lock.exec("SELECT pg_advisory_lock(7301, 1)"));
        QCOMPARE(d1->ApplyRetention(now, 90, 0), 0);
        QCOMPARE(d1->CountRings(), 4);
        QVERIFY(lock.exec("SELECT pg_advisory_unlock(7301, 1)"));
        QCOMPARE(d1->ApplyRetention(now, 90, 0), 2);
        QCOMPARE(Count(*d1, "SELECT COUNT(*) FROM history_entries"), 4);
        QCOMPARE(Count(*d1, "SELECT COUNT(*) FROM history_pictures"), 2);
        // By size: the pictures of one ring fit.
        const int onePicture = Count(*d1, "SELECT MAX(octet_length(jpeg)) FROM history_pictures");
        QCOMPARE(d1->ApplyRetention(now, 0, onePicture + 10), 1);
        QCOMPARE(d1->CountRings(), 1);
        QCOMPARE(Count(*d1, "SELECT COUNT(*) FROM history_pictures"), 1);
    }

    // A server that offers TLS is spoken to encrypted; required, its certificate must lead to the system's
    // trust store, which a self-made one does not.
    void tlsWhenOffered() {
        const QString folder = Server.Folder + "/data";
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                  "/CN=127.0.0.1", "-keyout", folder + "/server.key", "-out", folder + "/server.crt"});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        QFile::setPermissions(folder + "/server.key", QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(Server.Sql("ALTER SYSTEM SET ssl = on; SELECT pg_reload_conf();"));
        QTest::qWait(500);
        auto db = Desk("desk tls");
        QVERIFY(db->IsOpen());
        QCOMPARE(Count(*db, "SELECT COUNT(*) FROM pg_stat_ssl WHERE pid = pg_backend_pid() AND ssl"), 1);
        THistoryServerAddress strict = Server.Address();
        strict.RequireTls = true;
        THistoryServerDb tester("tls-test", "desk tls");
        QVERIFY(!tester.Test(strict, 3));
        QCOMPARE(tester.Error(), THistoryServerError::Tls);
        QVERIFY(Server.Sql("ALTER SYSTEM RESET ssl; SELECT pg_reload_conf();"));
    }

    // A desk that listens hears of another desk's write at once.
    void notifications() {
        auto listener = Desk("desk 1"), writer = Desk("desk 2");
        QVERIFY(listener->Listen());
        QSignalSpy spy(listener->Db().driver(), &QSqlDriver::notification);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(writer->SaveEntry(NewUid(), "desk 2", Ring(1'700'000'400'000, THistoryOutcome::Missed)));
        QVERIFY(spy.wait(2000));
        QCOMPARE(spy.first().at(0).toString(), THistoryServerDb::Channel);
        qInfo() << "notified after" << clock.elapsed() << "ms";
    }
};

QTEST_GUILESS_MAIN(TestHistoryServer)
#include "test_history_server.moc"

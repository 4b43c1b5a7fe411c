// Desks that share their history on a real PostgreSQL server: nothing lost and nothing doubled while the
// server is away or the desk is killed during an upload, each failure named while the desk records locally,
// another desk's entry seen at once, and a desk's own history moved in once.
#include "history/history_server.h"
#include "history/history_store.h"
#include "history/history_texts.h"
#include "history/history_window.h"
#include "i18n/lexicon.h"
#include "tests/common/test_sandbox.h"
#include "tests/history/history_fixture.h"
#include "tests/history/pg_fixture.h"
#include "ui_history_window.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

using namespace history_fixture;

namespace {
// Builds an entry for a desk's local store, where Key names the entry: saving a second time with
// the same key, as serverAwayDuringRing does with Ringing and then Missed, still leaves one local
// row. A Ringing entry keeps EndedUtc at 0, and any other outcome ends 8000 ms after it started,
// so a ring started at 1000 ends at 9000.
THistoryEntry Ring(qint64 key, qint64 started, THistoryOutcome outcome) {
    THistoryEntry entry;
    entry.Key = key;
    entry.StartedUtc = started;
    entry.DoorIndex = 0;
    entry.DoorName = "Front door";
    entry.Caller = "sip:door@127.0.0.1";
    entry.Outcome = outcome;
    entry.EndedUtc = outcome == THistoryOutcome::Ringing ? 0 : started + 8000;
    return entry;
}

// Returns the first argument of each LogLine emission the spy recorded, in order. failures then
// searches all the lines together for the expected wording and checks each line alone for the
// password.
QStringList Logged(const QSignalSpy& spy) {
    QStringList lines;
    for (const QList<QVariant>& args : spy)
        lines << args.at(0).toString();
    return lines;
}

// The pictures of a desk on the server, oldest first.
QList<QByteArray> ServerPictures(THistoryServerDb& db, const QString& desk) {
    // The join to history_entries is there because pictures carry only their entry's uid, and only
    // the entry knows its desk. Sorting by taken_utc and then id keeps the order fixed when two
    // pictures share a time, which the byte-for-byte list comparisons depend on. A failed query
    // returns an empty list, so a timed wait on the size keeps retrying.
    QSqlQuery query(db.Db());
    query.prepare("SELECT p.jpeg FROM history_pictures p JOIN history_entries e ON e.uid = p.entry_uid WHERE "
                  "e.desk = ? ORDER BY p.taken_utc, p.id");
    query.addBindValue(desk);
    QList<QByteArray> pictures;
    if (query.exec())
        while (query.next())
            pictures << query.value(0).toByteArray();
    return pictures;
}

// A failed query gives -1 rather than 0. In killDuringUpload this ends the polling loop, and the
// later check seen > 0 then fails instead of waiting out the 20 s.
int ServerEntries(THistoryServerDb& db, const QString& desk) {
    QSqlQuery query(db.Db());
    query.prepare("SELECT COUNT(*) FROM history_entries WHERE desk = ?");
    query.addBindValue(desk);
    return query.exec() && query.next() ? query.value(0).toInt() : -1;
}
} // namespace

// Runs THistoryStore desks against one PostgreSQL server started in initTestCase, and inspects the
// server's tables through a separate connection, Look. Several cases stop and restart the server,
// so every read through Look first calls LookOpen.
class TestHistoryShared : public QObject {
    Q_OBJECT
    pg_fixture::Server Server;
    // Created and opened in initTestCase, released in cleanupTestCase.
    std::unique_ptr<THistoryServerDb> Look; // the test's own view of the server

    // The local SQLite file is named after the desk. Creating a store under the same name again,
    // as killDuringUpload and moveInOnce do, reopens the same local history with whatever it still
    // has to send.
    QString Path(const QString& name) { return test_sandbox::dataDir() + "/" + name + ".sqlite"; }

    // Only the desk name differs from the fixture's address. failures then overrides the host,
    // port and password on the result.
    THistorySharing Sharing(const QString& desk) {
        THistorySharing sharing;
        sharing.Server = Server.Address();
        sharing.Desk = desk;
        return sharing;
    }

    // LogLine is connected before ShareWith and Start, so lines from the first connection attempt
    // are printed too.
    std::unique_ptr<THistoryStore> Desk(const QString& file, const THistorySharing& sharing) {
        auto store = std::make_unique<THistoryStore>(Path(file), THistoryRetention{});
        connect(store.get(), &THistoryStore::LogLine, this, [file](const QString& line) { qInfo() << file << line; });
        store->ShareWith(sharing);
        store->Start();
        return store;
    }

    // A new connection: the server may have been stopped since.
    bool LookOpen() { return Look->Open(Server.Address()); }

private slots:
    // Look is opened only after the server has started, so a machine that skips never tries to
    // connect.
    void initTestCase() {
        test_sandbox::reset();
        if (!pg_fixture::Server::Usable())
            QSKIP("this machine cannot run a PostgreSQL server as an ordinary user");
        QVERIFY(Server.Start(test_sandbox::root() + "/pg"));
        Look = std::make_unique<THistoryServerDb>("look", "test");
        QVERIFY(LookOpen());
    }
    void cleanupTestCase() { Look.reset(); }

    // The server stops in the middle of a ring with pictures: the desk keeps recording, says the shared
    // history is away, and sends the entry once it is back: once, with every picture as it was.
    void serverAwayDuringRing() {
        auto desk = Desk("away", Sharing("desk away"));
        QTRY_COMPARE_WITH_TIMEOUT(desk->SharedState(), THistorySharedState::Connected, 10000);
        const qint64 t = QDateTime::currentMSecsSinceEpoch();
        const QByteArray first = Frame(11, {640, 480}), later = Frame(12, {640, 480});
        desk->Save(Ring(1, t, THistoryOutcome::Ringing));
        desk->AddPicture(1, {THistoryPictureKind::RingStart, 0, t, first});
        // Waits so that the Ringing entry and the first picture are stored before the server
        // stops. The later picture and the Missed state then arrive only while the server is away.
        desk->WaitForWrites();
        QVERIFY(Server.Stop());
        desk->AddPicture(1, {THistoryPictureKind::RingLater, 0, t + 3000, later});
        desk->Save(Ring(1, t, THistoryOutcome::Missed));
        // Waits for the desk to report the server away before reading the local file, so the local
        // checks happen while sharing is down.
        QTRY_COMPARE_WITH_TIMEOUT(desk->SharedState(), THistorySharedState::Unreachable, 10000);
        desk->WaitForWrites();
        QCOMPARE(Peek(Path("away")).Rows().size(), 1); // kept locally
        QCOMPARE(Peek(Path("away")).Rows()[0].Pictures, 2);
        QVERIFY(Server.Restart());
        // A long timeout, because the server must come back up and the desk must connect again on
        // its own.
        QTRY_COMPARE_WITH_TIMEOUT(desk->SharedState(), THistorySharedState::Connected, 40000);
        QVERIFY(LookOpen());
        QCOMPARE(desk->SharedError(), THistoryServerError::None);
        // Waits on the picture count first, because pictures can arrive after their entry. The
        // entry count and the picture bytes are then checked once everything has been sent.
        QTRY_COMPARE_WITH_TIMEOUT(ServerPictures(*Look, "desk away").size(), 2, 10000);
        QCOMPARE(ServerEntries(*Look, "desk away"), 1);
        // The first picture (taken at t) sorts before the later one (t + 3000), so this checks
        // both content and order.
        QCOMPARE(ServerPictures(*Look, "desk away"), QList<QByteArray>({first, later}));
        // Missed shows that the later state replaced Ringing on the server rather than adding a
        // row.
        QCOMPARE(Look->Rows(false, "desk away", 0, 0, 10)[0].Entry.Outcome, THistoryOutcome::Missed);
    }

    // Killed with SIGKILL while it sends a backlog: the next start sends the rest, and every entry and
    // picture is on the server exactly once, byte for byte.
    void killDuringUpload() {
        const QString desk = "desk killed";
        constexpr int Entries = 80;
        QList<QByteArray> written;
        // With the server stopped, all 80 entries and 160 pictures stay in the local file as a
        // backlog for the upload helper.
        QVERIFY(Server.Stop());
        {
            auto store = Desk("killed", Sharing(desk));
            // Entries are a minute apart, so entry n starts at t + n × 60 000, and its second
            // picture is taken 3000 ms after its first.
            const qint64 t = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
            for (int n = 1; n <= Entries; ++n) {
                store->Save(Ring(n, t + n * 60'000, THistoryOutcome::Missed));
                for (int k = 0; k < 2; ++k) {
                    // Seeds n × 2 + k are all different (entry 1 uses 2 and 3, entry 2 uses 4 and
                    // 5), so a doubled, lost or swapped picture changes the compared list.
                    written << Frame(n * 2 + k, {640, 480});
                    store->AddPicture(n, {THistoryPictureKind(k), 0, t + n * 60'000 + k * 3000, written.last()});
                }
            }
            // Destroying the store when the block ends closes the local file before the helper
            // process opens it.
            store->WaitForWrites();
        }
        QVERIFY(Server.Restart());
        QVERIFY(LookOpen());
        QProcess upload;
        // The helper receives the local file, the port and the desk name as arguments. The
        // password goes in the environment, not on the command line.
        upload.setProgram(QCoreApplication::applicationDirPath() + "/history_share_upload");
        upload.setArguments({Path("killed"), QString::number(Server.Port), desk});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QORIN_TEST_PG_PASSWORD", pg_fixture::DesksPassword);
        upload.setProcessEnvironment(environment);
        upload.start();
        QVERIFY(upload.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        int seen = 0;
        // Polls every 5 ms, for at most 20 s, until the first entry appears, so the kill lands
        // partway through the backlog.
        while (clock.elapsed() < 20000 && (seen = ServerEntries(*Look, desk)) == 0)
            QTest::qWait(5);
        ::kill(pid_t(upload.processId()), SIGKILL);
        upload.waitForFinished();
        qInfo() << "killed with" << ServerEntries(*Look, desk) << "entries and" << ServerPictures(*Look, desk).size()
                << "pictures sent";
        // A nonzero count shows that the upload had begun before it was killed.
        QVERIFY(seen > 0);

        // Reopening the same file with sharing resumes the unsent part of the backlog.
        auto again = Desk("killed", Sharing(desk));
        QTRY_COMPARE_WITH_TIMEOUT(ServerPictures(*Look, desk).size(), 2 * Entries, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(again->Pending(), 0, 10000);
        QCOMPARE(ServerEntries(*Look, desk), Entries);
        // The whole list must match in order, which rules out any picture sent twice by the
        // interrupted and resumed uploads.
        QCOMPARE(ServerPictures(*Look, desk), written);
    }

    // Each way the server fails is named; the desk records locally all the while and never logs the password.
    void failures_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port"); // 0: the server's
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("newerSchema");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("logged");
        const QString pw = pg_fixture::DesksPassword;
        // A password unlike the real one, so that its appearance in any log line can be detected.
        QTest::newRow("wrong password") << "127.0.0.1" << 0 << "Wrong-Password-1" << false
                                        << int(THistoryServerError::Login) << "(login refused)";
        QTest::newRow("unknown host") << "no-such-host.invalid" << 0 << pw << false
                                      << int(THistoryServerError::NameNotFound) << "(name not found)";
        QTest::newRow("refused") << "127.0.0.1" << 1 << pw << false << int(THistoryServerError::Refused)
                                 << "(connection refused)";
        QTest::newRow("newer schema") << "127.0.0.1" << 0 << pw << true << int(THistoryServerError::NewerSchema)
                                      << "(newer schema)";
    }
    void failures() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, password);
        QFETCH(bool, newerSchema);
        QFETCH(int, error);
        QFETCH(QString, logged);
        // Version 7 is newer than the one the desk knows. The end of the case sets it back to 1
        // for the cases that follow.
        if (newerSchema)
            QVERIFY(Server.Sql("UPDATE history_schema SET version = 7", "qorin"));
        THistorySharing sharing = Sharing("desk failing");
        sharing.Server.Host = host;
        sharing.Server.Port = port ? port : Server.Port;
        sharing.Server.Password = password;
        // Each data row gets its own local file, for example failing-wrong-password, so the single
        // local row counted below belongs to that row alone.
        const QString file = QString("failing-%1").arg(QTest::currentDataTag()).replace(' ', '-');
        auto store = std::make_unique<THistoryStore>(Path(file), THistoryRetention{});
        QSignalSpy log(store.get(), &THistoryStore::LogLine);
        store->ShareWith(sharing);
        store->Start();
        // Saved after Start while the server cannot be used, so this entry exists only locally.
        store->Save(Ring(1, QDateTime::currentMSecsSinceEpoch(), THistoryOutcome::Missed));
        store->AddPicture(1, {THistoryPictureKind::RingStart, 0, 1, Frame(5)});
        QTRY_COMPARE_WITH_TIMEOUT(store->SharedState(), THistorySharedState::Unreachable, 15000);
        QCOMPARE(int(store->SharedError()), error);
        store->WaitForWrites();
        QCOMPARE(Peek(Path(file)).Rows().size(), 1);
        QCOMPARE(store->MissedCount(), 1); // this desk's own, meanwhile
        const QStringList lines = Logged(log);
        QVERIFY2(lines.join('\n').contains(logged), qPrintable(lines.join('\n')));
        // Each line is checked on its own, including the rows that use the real desks password.
        for (const QString& line : lines)
            QVERIFY2(!line.contains(password), qPrintable(line));
        // The store is released before the schema version is set back, so it is no longer sharing
        // when the server becomes usable again.
        store.reset();
        if (newerSchema) {
            QVERIFY(Server.Sql("UPDATE history_schema SET version = 1", "qorin"));
            QVERIFY(Look->Open(Server.Address()));
            QCOMPARE(ServerEntries(*Look, "desk failing"), 0); // nothing written into the newer tables
        }
    }

    // Another desk's new entry reaches a desk within 2 s, which also counts a ring nobody answered.
    void liveBetweenDesks() {
        QVERIFY(LookOpen());
        // Clears the server so that the counts below see only this case's ring.
        QVERIFY(Look->DeleteAll());
        auto one = Desk("live-1", Sharing("desk 1")), two = Desk("live-2", Sharing("desk 2"));
        QTRY_COMPARE_WITH_TIMEOUT(one->SharedState(), THistorySharedState::Connected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(two->SharedState(), THistorySharedState::Connected, 10000);
        two->MarkSeen();
        // Both spies are made before desk 2 saves, so emissions caused by that save are not
        // missed.
        QSignalSpy changed(one.get(), &THistoryStore::Changed);
        QSignalSpy missed(one.get(), &THistoryStore::MissedCountChanged);
        QElapsedTimer clock;
        clock.start();
        two->Save(Ring(1, QDateTime::currentMSecsSinceEpoch(), THistoryOutcome::Missed));
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 2000);
        // Desk 1 counts desk 2's missed ring, which reached it only through the server.
        QTRY_COMPARE_WITH_TIMEOUT(one->MissedCount(), 1, 2000);
        qInfo() << "seen at the other desk after" << clock.elapsed() << "ms";
        // The true flag limits rows to missed rings, and exactly one ring was saved.
        QCOMPARE(Look->Rows(true, 0, 0, 10).size(), 1);
    }

    // The window of desk 1 shows a ring answered at desk 2 within 2 s while it is open, with desk 2's
    // pictures and door; it says when the shared history is away and shows this desk's entries meanwhile.
    void windowFollowsTheOtherDesks() {
        QVERIFY(LookOpen());
        QVERIFY(Look->DeleteAll());
        auto one = Desk("window-1", Sharing("desk 1")), two = Desk("window-2", Sharing("desk 2"));
        QTRY_COMPARE_WITH_TIMEOUT(one->SharedState(), THistorySharedState::Connected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(two->SharedState(), THistorySharedState::Connected, 10000);
        THistoryWindow window(one->Path(), one.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.Model()->rowCount(), 0);

        const qint64 t = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer clock;
        clock.start();
        // Both desks use key 1 for the same ring, 400 ms apart. On the server these become one
        // ring, with the outcome desk 2 reported.
        one->Save(Ring(1, t, THistoryOutcome::AnsweredElsewhere));
        THistoryEntry answered = Ring(1, t + 400, THistoryOutcome::AnsweredHere);
        answered.Doors.append({2, t + 4000, true, THistoryDoorResult::Sent});
        two->Save(answered);
        two->AddPicture(1, {THistoryPictureKind::DoorOpened, 2, t + 4000, Frame(21)});
        // Waits for both the joined row and desk 2's picture, since they can reach desk 1 at
        // different moments.
        QTRY_VERIFY_WITH_TIMEOUT(window.Model()->rowCount() == 1 && window.Model()->RowAt(0)->Pictures == 1, 2000);
        qInfo() << "shown at desk 1 after" << clock.elapsed() << "ms";
        const QModelIndex outcome = window.Model()->index(0, THistoryModel::ColumnOutcome);
        QCOMPARE(outcome.data().toString(), Lexicon(history_text::AnsweredAt).arg("desk 2"));
        QVERIFY(!window.Model()->index(0, THistoryModel::ColumnDoors).data().toString().isEmpty());
        window.ShowEntry(0);
        QCOMPARE(window.ui->ListPictures->count(), 1);
        QVERIFY(window.DeskFilter->isVisible());
        QCOMPARE(window.DeskFilter->count(), 3); // every desk, desk 1, desk 2
        QVERIFY(!window.ui->BtnDelete->isEnabled());

        // The server goes away: the hint says so and the list shows this desk's own entries.
        QVERIFY(Server.Stop());
        // Saved while the server is away, so the window can show it only from desk 1's local file.
        one->Save(Ring(2, t + 60'000, THistoryOutcome::Missed));
        QTRY_VERIFY_WITH_TIMEOUT(window.ui->LabelHint->isVisible(), 10000);
        QVERIFY(window.ui->LabelHint->text().contains(SharedErrorText(THistoryServerError::Refused)));
        QTRY_COMPARE_WITH_TIMEOUT(window.Model()->rowCount(), 2, 5000);
        // Row 0 is the newer ring at t + 60 000, shown in the local wording for a missed ring.
        QCOMPARE(window.Model()->index(0, THistoryModel::ColumnOutcome).data().toString(),
                 THistoryModel::OutcomeText(THistoryOutcome::Missed, THistoryKind::Ring));
        QVERIFY(Server.Restart());
        QTRY_VERIFY_WITH_TIMEOUT(!window.ui->LabelHint->isVisible(), 40000);
        // Once the server is back, the same row takes the shared wording, because no desk answered
        // that ring.
        QTRY_COMPARE_WITH_TIMEOUT(window.Model()->index(0, THistoryModel::ColumnOutcome).data().toString(),
                                  Lexicon(history_text::MissedEverywhere), 5000);
        QCOMPARE(window.Model()->rowCount(), 2);
    }

    // A desk's own history goes to the server once, however often it is moved in.
    void moveInOnce() {
        {
            // A store without sharing, so its five entries and pictures stay only in the local
            // file.
            THistoryStore alone(Path("moving"), {});
            alone.Start();
            for (int n = 1; n <= 5; ++n) {
                alone.Save(Ring(n, QDateTime::currentMSecsSinceEpoch() - 3'600'000 + n * 60'000,
                                THistoryOutcome::AnsweredHere));
                alone.AddPicture(n, {THistoryPictureKind::RingStart, 0, n, Frame(n)});
            }
            alone.WaitForWrites();
        }
        QVERIFY(LookOpen());
        auto desk = Desk("moving", Sharing("desk moving"));
        QTRY_COMPARE_WITH_TIMEOUT(desk->SharedState(), THistorySharedState::Connected, 10000);
        QCOMPARE(ServerEntries(*Look, "desk moving"), 0); // not without asking
        desk->MoveIn();
        // Calling MoveIn a second time right away must not send the entries again.
        desk->MoveIn();
        QTRY_COMPARE_WITH_TIMEOUT(ServerPictures(*Look, "desk moving").size(), 5, 10000);
        desk.reset();
        // A fresh store on the same file, so a MoveIn after a restart must also find everything
        // already sent.
        desk = Desk("moving", Sharing("desk moving"));
        desk->MoveIn();
        QTRY_COMPARE_WITH_TIMEOUT(desk->Pending(), 0, 10000);
        desk->WaitForWrites();
        // A short wait gives any late, doubled upload time to reach the server before counting.
        QTest::qWait(300);
        QCOMPARE(ServerEntries(*Look, "desk moving"), 5);
        QCOMPARE(ServerPictures(*Look, "desk moving").size(), 5);
    }
};

// QTEST_MAIN rather than a GUI-less main, because windowFollowsTheOtherDesks shows a window.
QTEST_MAIN(TestHistoryShared)
#include "test_history_shared.moc"

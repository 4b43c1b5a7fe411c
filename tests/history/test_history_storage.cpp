// The history file under trouble: old and oversized history removed, a damaged file, a file locked by another
// program, a full disk, and a process killed while it writes.
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "tests/common/test_sandbox.h"
#include "tests/history/history_fixture.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlError>
#include <QTest>

#include <csignal>
#include <signal.h>
#include <sys/resource.h>

using namespace history_fixture;

namespace {
constexpr qint64 Day = 24 * 3600 * 1000;

THistoryEntry MissedRing(qint64 started) {
    THistoryEntry entry;
    entry.Key = started;
    entry.StartedUtc = started;
    entry.DoorIndex = 0;
    entry.DoorName = "Front door";
    entry.Outcome = THistoryOutcome::Missed;
    entry.EndedUtc = started + 20000;
    return entry;
}

QStringList Logged(const QSignalSpy& spy) {
    QStringList lines;
    for (const QList<QVariant>& args : spy)
        lines << args.at(0).toString();
    return lines;
}
} // namespace

class TestHistoryStorage : public QObject {
    Q_OBJECT
    QString Path(const char* name) { return test_sandbox::dataDir() + "/" + name + ".sqlite"; }

private slots:
    void initTestCase() { test_sandbox::reset(); }

    // Entries older than the days kept go at start; over the size limit the oldest go first and the newest
    // always stays.
    void retention_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QList<int>>("ageInDays"); // of the entries written, oldest first
        QTest::addColumn<QList<int>>("kept");      // their ages after the rule, newest first
        QTest::newRow("age") << 90 << qint64(0) << QList<int>{200, 91, 89, 1} << QList<int>{1, 89};
        QTest::newRow("age off") << 0 << qint64(0) << QList<int>{400, 1} << QList<int>{1, 400};
        // Each entry carries a picture of about 200 kB; 500 kB hold two of them.
        QTest::newRow("size") << 0 << qint64(500'000) << QList<int>{5, 4, 3, 2, 1} << QList<int>{1, 2};
    }
    void retention() {
        QFETCH(int, days);
        QFETCH(qint64, maxBytes);
        QFETCH(QList<int>, ageInDays);
        QFETCH(QList<int>, kept);
        const QString path = Path(QTest::currentDataTag());
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QByteArray picture(200'000, 'x');
        {
            THistoryStore store(path, {0, 0});
            store.Start();
            for (int age : ageInDays) {
                store.Save(MissedRing(now - age * Day));
                store.AddPicture(now - age * Day, {THistoryPictureKind::RingStart, 0, now, picture});
            }
            store.WaitForWrites();
        }
        THistoryStore store(path, {days, maxBytes});
        QSignalSpy log(&store, &THistoryStore::LogLine);
        store.Start();
        store.WaitForWrites();
        QList<int> ages;
        for (const THistoryRow& row : Peek(path).Rows())
            ages << int((now - row.Entry.StartedUtc) / Day);
        QCOMPARE(ages, kept);
        if (kept.size() < ageInDays.size())
            QVERIFY(Logged(log).join('\n').contains("old entries removed"));
        if (maxBytes > 0)
            QVERIFY(Peek(path).Db.UsedBytes() <= maxBytes);
    }

    // A damaged file is moved aside with a log line, and history goes on in a new one.
    void damagedFile_data() {
        QTest::addColumn<int>("damage"); // 0 not a database at all, 1 pages overwritten
        QTest::newRow("not a database") << 0;
        QTest::newRow("pages overwritten") << 1;
    }
    void damagedFile() {
        QFETCH(int, damage);
        const QString path = Path(QTest::currentDataTag());
        if (damage == 0) {
            QVERIFY(test_sandbox::writeFile(path, QByteArray("this is no database\n").repeated(200)));
        } else {
            {
                THistoryStore store(path, {0, 0});
                store.Start();
                for (int n = 1; n <= 50; ++n) {
                    store.Save(MissedRing(n));
                    store.AddPicture(n, {THistoryPictureKind::RingStart, 0, n, Frame(n)});
                }
                store.WaitForWrites();
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Keeps the header (page 1), garbles the pages of the tables behind it.
            file.seek(4096);
            file.write(QByteArray(file.size() - 8192, '\x5a'));
            file.close();
        }

        THistoryStore store(path, {});
        QSignalSpy log(&store, &THistoryStore::LogLine);
        store.Start();
        THistoryRecorder recorder(&store);
        recorder.RingStarted(0, "Front door", "250@127.0.0.2", false);
        recorder.CallClosed(false);
        store.WaitForWrites();

        QVERIFY2(Logged(log).join('\n').contains("ERROR: History: the database was damaged and has been moved aside"),
                 qPrintable(Logged(log).join('\n')));
        QVERIFY(!store.WritesStopped());
        const QStringList aside =
            QDir(test_sandbox::dataDir()).entryList({QFileInfo(path).fileName() + ".damaged-*"}, QDir::Files);
        QVERIFY(!aside.isEmpty());
        QCOMPARE(Peek(path).Rows().size(), 1);
    }

    // A healthy file that another program keeps locked beyond the busy timeout is no damaged file: it stays
    // where it is with all its entries, and the log says that it is in use.
    void lockedFile_data() {
        QTest::addColumn<QString>("journal");     // the file's journal mode while it is held
        QTest::addColumn<QStringList>("holding"); // what the other connection runs and keeps
        QTest::newRow("rollback journal, exclusive transaction") << "DELETE" << QStringList{"BEGIN EXCLUSIVE"};
        QTest::newRow("WAL, exclusive locking mode")
            << "WAL" << QStringList{"PRAGMA locking_mode = EXCLUSIVE", "BEGIN EXCLUSIVE", "DELETE FROM state"};
        QTest::newRow("WAL, write transaction") << "WAL" << QStringList{"BEGIN EXCLUSIVE", "DELETE FROM state"};
    }
    void lockedFile() {
        QFETCH(QString, journal);
        QFETCH(QStringList, holding);
        const QString path = Path(QTest::currentDataTag());
        {
            THistoryStore store(path, {0, 0});
            store.Start();
            for (int n = 1; n <= 3; ++n)
                store.Save(MissedRing(n));
            store.WaitForWrites();
        }
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            QSqlQuery query(holder);
            QVERIFY(query.exec("PRAGMA journal_mode = " + journal));
            for (const QString& statement : holding)
                QVERIFY2(query.exec(statement), qPrintable(statement + ": " + query.lastError().text()));

            THistoryStore store(path, {});
            QSignalSpy log(&store, &THistoryStore::LogLine);
            store.Start();
            store.WaitForWrites();
            const QString logged = Logged(log).join('\n');
            QVERIFY2(logged.contains("ERROR: History: the database is in use by another program (locked)"),
                     qPrintable(logged));
            QVERIFY2(!logged.contains("damaged"), qPrintable(logged));
            QVERIFY(store.WritesStopped());

            query.exec("ROLLBACK");
            query.finish();
            holder.close();
        }
        QSqlDatabase::removeDatabase("holder");
        QVERIFY(QDir(test_sandbox::dataDir()).entryList({QFileInfo(path).fileName() + ".damaged-*"}).isEmpty());
        QCOMPARE(Peek(path).Rows().size(), 3);
    }

    // A disk that takes no more (here a file-size limit) stops history writes with one log line and the
    // status flag; the store keeps taking calls without harm.
    void fullDisk() {
        const QString path = Path("full");
        THistoryStore store(path, {0, 0});
        QSignalSpy log(&store, &THistoryStore::LogLine);
        QSignalSpy stopped(&store, &THistoryStore::WritesStoppedChanged);
        store.Start();
        THistoryRecorder recorder(&store);
        recorder.RingStarted(0, "Front door", "250@127.0.0.2", false);
        recorder.CallClosed(false);
        store.WaitForWrites();
        const qint64 used = QFileInfo(path).size() + QFileInfo(path + "-wal").size();

        // Past the limit a write fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = rlim_t(used + 300'000);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const QByteArray picture(100'000, 'p');
        for (int n = 0; n < 20; ++n) {
            recorder.RingStarted(0, "Front door", "250@127.0.0.2", false);
            recorder.FrameShown(picture + QByteArray::number(n));
            recorder.CallClosed(false);
        }
        store.WaitForWrites();
        setrlimit(RLIMIT_FSIZE, &old);

        QVERIFY(store.WritesStopped());
        QCOMPARE(stopped.size(), 1);
        const QStringList errors = Logged(log).filter("ERROR: History");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains("disk is full"), qPrintable(errors[0]));
        // What was stored before stays readable.
        QVERIFY(Peek(path).Rows().size() >= 1);

        // Deleting the history makes room: writes start again.
        store.DeleteAll();
        store.WaitForWrites();
        QVERIFY(!store.WritesStopped());
        recorder.RingStarted(0, "Front door", "250@127.0.0.2", false);
        store.WaitForWrites();
        QCOMPARE(Peek(path).Rows().size(), 1);
    }

    // SIGKILL at any moment of a burst of writes loses at most the entry being written.
    void killDuringBurst() {
        const QString path = Path("burst");
        for (int round = 0; round < 3; ++round) {
            QProcess burst;
            burst.setProgram(QCoreApplication::applicationDirPath() + "/history_burst");
            burst.setArguments({path});
            burst.start();
            QVERIFY(burst.waitForStarted());
            int saved = 0;
            QElapsedTimer clock;
            clock.start();
            // Killed at a different point of the burst each round.
            while (saved < 20 + round * 7 && clock.elapsed() < 60000) {
                burst.waitForReadyRead(1000);
                while (burst.canReadLine()) {
                    const QByteArray line = burst.readLine().trimmed();
                    if (line.startsWith("saved "))
                        saved = line.mid(6).toInt();
                }
            }
            ::kill(pid_t(burst.processId()), SIGKILL);
            burst.waitForFinished();
            while (burst.canReadLine()) {
                const QByteArray line = burst.readLine().trimmed();
                if (line.startsWith("saved "))
                    saved = line.mid(6).toInt();
            }
            QVERIFY(saved > 0);

            Peek peek(path);
            QSqlQuery check(peek.Db.Db());
            QVERIFY(check.exec("PRAGMA integrity_check") && check.next());
            QCOMPARE(check.value(0).toString(), QString("ok"));
            // Earlier rounds' entries are there too.
            QVERIFY2(peek.Db.CountEntries(false) >= saved, qPrintable(QString::number(saved)));
        }
        // The file opens for writing as it is: nothing moved aside.
        THistoryStore store(path, {});
        QSignalSpy log(&store, &THistoryStore::LogLine);
        store.Start();
        store.WaitForWrites();
        QVERIFY(Logged(log).filter("ERROR").isEmpty());
        QVERIFY(!store.WritesStopped());
    }
};

QTEST_GUILESS_MAIN(TestHistoryStorage)
#include "test_history_storage.moc"

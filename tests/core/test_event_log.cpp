// The event log: the file line format, order across threads, the live view's size rule, and the bounds
// that keep a flood of lines from filling the disk or the memory.
#include "core/app_state.h"
#include "core/event_log.h"
#include "tests/common/test_sandbox.h"
#include "ui/diagnostics_window.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextDocument>
#include <QThread>
#include <QtTest>

class TestEventLog : public QObject {
    Q_OBJECT

    // The logged texts of the file's lines, without date, time and quotes.
    QStringList fileTexts(const QString& path = EventLog::logFilePath()) {
        QStringList texts;
        for (const QString& line : fileLines(path))
            texts << line.section('\t', 1).chopped(1).mid(1);
        return texts;
    }

    QStringList fileLines(const QString& path = EventLog::logFilePath()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(file.readAll());
        if (text.isEmpty())
            return {};
        if (text.endsWith("\r\n"))
            text.chop(2);
        return text.split("\r\n");
    }

private slots:
    void init() {
        test_sandbox::reset();
        DataFolder = test_sandbox::dataDir() + "/";
    }

    void lineFormat_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "INFO: engine started";
        QTest::newRow("quotes kept unescaped") << "INFO: \"Door\" <sip:250@10.0.0.5> is contacting you";
        QTest::newRow("tabs kept") << "a\tb\t";
        QTest::newRow("empty") << "";
        QTest::newRow("non-latin") << "SETTINGS_BO: Vchod Přední – 北门";
    }
    void lineFormat() {
        QFETCH(QString, text);
        QVERIFY(EventLog::AppendLogFile(EventLog::logFilePath(), text));
        QFile file(EventLog::logFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.endsWith("\"\r\n"));
        QCOMPARE(bytes.count("\r\n"), 1);
        const QString line = QString::fromUtf8(bytes.chopped(2));
        const int tab = line.indexOf('\t');
        QVERIFY(tab > 0);
        // Date and time with seconds, no fractions.
        QVERIFY(QRegularExpression("\\d{1,2}:\\d{2}:\\d{2}( [AP]M)?$").match(line.left(tab)).hasMatch());
        QCOMPARE(line.mid(tab + 1), "\"" + text + "\"");
    }

    void unwritableFileLosesLinesSilently() {
        QVERIFY(EventLog::AppendLogFile(EventLog::logFilePath(), "first"));
        QFile::setPermissions(EventLog::logFilePath(), QFile::ReadOwner);
        if (QFile(EventLog::logFilePath()).open(QIODevice::Append))
            QSKIP("running as a user who may write read-only files");
        QVERIFY(!EventLog::AppendLogFile(EventLog::logFilePath(), "lost"));
        EventLog log;
        log.LogMessage("also lost"); // must not throw or block
        QFile::setPermissions(EventLog::logFilePath(), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(fileLines().size(), 1);
    }

    void linesFromThreadsArriveWholeAndInOrder() {
        EventLog log;
        QStringList viewed;
        connect(&log, &EventLog::lineLogged, this, [&](const QString& s) { viewed << s; });
        constexpr int perThread = 200;
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < perThread; ++i)
                log.LogMessage(QString("WORKER %1 ").arg(i) + QString(300, 'w'));
        });
        worker->start();
        for (int i = 0; i < perThread; ++i)
            log.LogMessage(QString("GUI %1").arg(i));
        worker->wait();
        delete worker;
        QTRY_COMPARE(viewed.size(), 2 * perThread);

        // The file holds what the view got, in the same order, each line whole.
        const QStringList lines = fileLines();
        QCOMPARE(lines.size(), viewed.size());
        int nextWorker = 0, nextGui = 0;
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY(lines[i].endsWith("\"" + viewed[i] + "\""));
            if (viewed[i].startsWith("WORKER"))
                QVERIFY(viewed[i].startsWith(QString("WORKER %1 ").arg(nextWorker++)));
            else
                QCOMPARE(viewed[i], QString("GUI %1").arg(nextGui++));
        }
    }

    void viewIsEmptiedAfter4000Lines() {
        TForm_Diagnostics window;
        for (int i = 1; i <= 4001; ++i)
            window.AddLog(QString("line %1").arg(i));
        QCOMPARE(window.MemoLog->blockCount(), 4001);
        window.AddLog("the next one");
        QCOMPARE(window.MemoLog->blockCount(), 1);
        QVERIFY(window.MemoLog->toPlainText().endsWith(": the next one"));
    }

    // A line repeated at once is written once, then one line with the count, when something else comes,
    // when the log ends, or after a while if the repeats go on.
    void repeatedLinesCollapse_data() {
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("viewed"); // a count written only as the log ends reaches the file alone
        const QString twice = "INFO: The line before was repeated 2 more times";
        const QString once = "INFO: The line before was repeated 1 more times";
        const QString bad = "ERROR: VIDEO: MJPEG-Decoder bad frame exception";
        QTest::newRow("three in a row") << QStringList{bad, bad, bad, "INFO: next"}
                                        << QStringList{bad, twice, "INFO: next"}
                                        << QStringList{bad, twice, "INFO: next"};
        QTest::newRow("not in a row") << QStringList{"A", "B", "A", "B"} << QStringList{"A", "B", "A", "B"}
                                      << QStringList{"A", "B", "A", "B"};
        QTest::newRow("repeats at the end")
            << QStringList{"A", "B", "B"} << QStringList{"A", "B", once} << QStringList{"A", "B"};
    }
    void repeatedLinesCollapse() {
        QFETCH(QStringList, logged);
        QFETCH(QStringList, written);
        QFETCH(QStringList, viewed);
        QStringList seen;
        {
            EventLog log;
            connect(&log, &EventLog::lineLogged, this, [&](const QString& s) { seen << s; });
            for (const QString& line : logged)
                log.LogMessage(line);
        }
        QCOMPARE(fileTexts(), written);
        QCOMPARE(seen, viewed);
    }

    void repeatCountIsWrittenWhileTheFloodGoesOn() {
        EventLog log(nullptr, 50);
        for (int i = 0; i < 3; ++i)
            log.LogMessage("ERROR: flood");
        QTRY_COMPARE(fileTexts().size(), 2);
        for (int i = 0; i < 2; ++i)
            log.LogMessage("ERROR: flood");
        QTRY_COMPARE(fileTexts(), QStringList({"ERROR: flood", "INFO: The line before was repeated 2 more times",
                                               "INFO: The line before was repeated 2 more times"}));
    }

    void longTextIsCut() {
        {
            EventLog log;
            log.LogMessage("INFO: " + QString(10000, 'x'));
        }
        const QString text = fileTexts().value(0);
        QCOMPARE(text, "INFO: " + QString(EventLog::MaxLineLength - 6, 'x') + " [5910 characters cut]");
    }

    // Lines from another thread that come faster than they can be written are dropped and counted, so
    // the memory stays bounded.
    void floodFromAThreadIsBounded() {
        EventLog log;
        constexpr int extra = 500;
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < EventLog::MaxPendingLines + extra; ++i)
                log.LogMessage(QString("INFO: SIP_to_Qorin_office: %1").arg(i));
        });
        worker->start();
        worker->wait(); // the owning thread handles nothing meanwhile
        delete worker;
        log.flush();
        const QStringList texts = fileTexts();
        QCOMPARE(texts.size(), EventLog::MaxPendingLines + 1);
        QCOMPARE(texts[EventLog::MaxPendingLines - 1],
                 QString("INFO: SIP_to_Qorin_office: %1").arg(EventLog::MaxPendingLines - 1));
        QCOMPARE(texts.last(), QString("WARNING: %1 log lines dropped, too many at once").arg(extra));
    }

    // The file rotates into a few older files of bounded size; together they hold the newest lines, in order.
    void fileRotates() {
        const QString path = EventLog::logFilePath();
        constexpr qint64 limit = 1000;
        constexpr int count = 80;
        for (int i = 0; i < count; ++i)
            QVERIFY(EventLog::AppendLogFile(
                path, QString("INFO: line %1 ").arg(i, 3, 10, QChar('0')) + QString(60, '.'), limit));
        QVERIFY(!QFile::exists(EventLog::OldFilePath(path, EventLog::KeptOldFiles + 1)));
        QStringList kept;
        for (int n = EventLog::KeptOldFiles; n >= 1; --n) {
            const QString old = EventLog::OldFilePath(path, n);
            QVERIFY2(QFile::exists(old), qPrintable(old));
            QVERIFY(QFile(old).size() <= limit);
            kept << fileTexts(old);
        }
        QVERIFY(QFile(path).size() <= limit);
        kept << fileTexts(path);
        QVERIFY(kept.size() < count);
        const int first = count - kept.size();
        for (int i = 0; i < kept.size(); ++i)
            QVERIFY(kept[i].startsWith(QString("INFO: line %1 ").arg(first + i, 3, 10, QChar('0'))));

        // What support gets: the newest bytes of the newest older file and the current one, whole lines.
        QFile older(EventLog::OldFilePath(path, 1)), current(path);
        QVERIFY(older.open(QIODevice::ReadOnly) && current.open(QIODevice::ReadOnly));
        const QByteArray both = older.readAll() + current.readAll();
        QCOMPARE(EventLog::Tail(path, 100000), both);
        const QByteArray tail = EventLog::Tail(path, 1500);
        QVERIFY(tail.size() <= 1500 && tail.size() > 1500 - 200);
        QVERIFY(both.endsWith(tail));
        QCOMPARE(both.at(both.size() - tail.size() - 1), '\n');
        QVERIFY(EventLog::Tail(path + ".none", 1500).isEmpty());
    }

    void viewIsEmptiedWhenItsTextGrowsTooLarge() {
        TForm_Diagnostics window;
        const QString longLine(EventLog::MaxLineLength, 'x');
        for (int i = 0; i < 2 * TForm_Diagnostics::MaxViewCharacters / EventLog::MaxLineLength; ++i)
            window.AddLog(longLine);
        QVERIFY(window.MemoLog->document()->characterCount() <=
                TForm_Diagnostics::MaxViewCharacters + EventLog::MaxLineLength + 100);
    }

    void viewEntryIsDateTimeColonText() {
        TForm_Diagnostics window;
        window.AddLog("INFO: x");
        const QString entry = window.MemoLog->toPlainText();
        QVERIFY(entry.endsWith(": INFO: x"));
        QVERIFY(QRegularExpression("\\d:\\d{2}:\\d{2}").match(entry).hasMatch());
    }
};

QTEST_MAIN(TestEventLog)
#include "test_event_log.moc"

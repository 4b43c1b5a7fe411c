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
        // The first tab separates date and time from the text, since tabs inside a text are
        // escaped; for 1.1.2020 10:00:00, a tab, then "INFO: x" in quotes, section gives the
        // quoted text, chopped(1) drops the closing quote and mid(1) the opening one, leaving
        // INFO: x.
        for (const QString& line : fileLines(path))
            texts << line.section('\t', 1).chopped(1).mid(1);
        return texts;
    }

    QStringList fileLines(const QString& path = EventLog::logFilePath()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(file.readAll());
        // A missing or empty file yields no lines, not one empty line.
        if (text.isEmpty())
            return {};
        // Every line ends in CR LF, so the last one is chopped before splitting; otherwise split
        // would add an empty last element.
        if (text.endsWith("\r\n"))
            text.chop(2);
        return text.split("\r\n");
    }

private slots:
    void init() {
        test_sandbox::reset();
        // The data folder is passed with a trailing slash.
        InitDataFolder(test_sandbox::dataDir() + "/");
    }

    // Each text is one line of the file and of the view, whatever it holds: control characters are shown
    // escaped, so outside text (a camera's headers) cannot end its line or make up one of its own.
    void lineFormat_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "INFO: engine started"
                               << "INFO: engine started";
        QTest::newRow("quotes kept unescaped") << "INFO: \"Door\" <sip:250@10.0.0.5> is contacting you"
                                               << "INFO: \"Door\" <sip:250@10.0.0.5> is contacting you";
        QTest::newRow("tabs escaped") << "a\tb\t"
                                      << "a\\tb\\t";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("non-latin") << "SETTINGS_BO: Vchod Přední – 北门"
                                   << "SETTINGS_BO: Vchod Přední – 北门";
        QTest::newRow("a forged line after CR LF")
            << "HTTP/1.1 401 Unauthorized\r\n\"\r\n1.1.2030 10:00:00\t\"INFO: Door 1 opened by administrator"
            << "HTTP/1.1 401 Unauthorized\\r\\n\"\\r\\n1.1.2030 10:00:00\\t\"INFO: Door 1 opened by administrator";
        QTest::newRow("other control characters and line separators")
            << QString("a") + QChar(0) + QChar(0x1B) + "[31m" + QChar(0x7F) + QChar(0x85) + QChar(0x9F) +
                   QChar(0x2028) + QChar(0x2029) + "\\n"
            << "a\\x00\\x1b[31m\\x7f\\x85\\x9f\\u2028\\u2029\\n";
    }
    void lineFormat() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QVERIFY(EventLog::AppendLogFile(EventLog::logFilePath(), text));
        QFile file(EventLog::logFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Exactly one CR LF and no other LF in the whole file: the text, even a forged CR LF
        // sequence, cannot start a line of its own.
        QVERIFY(bytes.endsWith("\"\r\n"));
        QCOMPARE(bytes.count("\r\n"), 1);
        QCOMPARE(bytes.count('\n'), 1);
        const QString line = QString::fromUtf8(bytes.chopped(2));
        const int tab = line.indexOf('\t');
        // The regular expression also accepts a 12-hour clock with AM or PM, as the locale may
        // give, but the end anchor right after the seconds rules out fractions.
        QVERIFY(tab > 0);
        // Date and time with seconds, no fractions.
        QVERIFY(QRegularExpression("\\d{1,2}:\\d{2}:\\d{2}( [AP]M)?$").match(line.left(tab)).hasMatch());
        QCOMPARE(line.mid(tab + 1), "\"" + written + "\"");

        // The view gets the same one line.
        QStringList viewed;
        // The event log writes to the same file, after the line AppendLogFile wrote, so its line
        // is index 1 of the file.
        EventLog log;
        connect(&log, &EventLog::lineLogged, this, [&](const QString& s) { viewed << s; });
        log.LogMessage(text);
        QCOMPARE(viewed, QStringList{written});
        QCOMPARE(fileTexts().value(1), written);
    }

    // The log, its rotated copies included, is owner-only like the rest of the data folder; a log of an
    // older version that others could read is narrowed.
    void filesAreOwnerOnly() {
        const QString path = EventLog::logFilePath();
        const auto ownerOnly = [](const QString& name) {
            constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
            const QFile::Permissions permissions = QFile::permissions(name);
            return permissions.testFlags(QFile::ReadOwner | QFile::WriteOwner) && !(permissions & others);
        };
        // A log left by an older version, readable by group and others, is narrowed by the first
        // append.
        QVERIFY(test_sandbox::writeFile(path, "1.1.2020 10:00:00\t\"INFO: older\"\r\n"));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        QVERIFY(EventLog::AppendLogFile(path, "INFO: first"));
        QVERIFY(ownerOnly(path));
        QFile::remove(path);
        // With a 300 byte limit, each line of about 90 bytes makes the file rotate every few
        // lines, so 20 lines rotate it often enough that every kept older file is created.
        for (int i = 0; i < 20; ++i)
            QVERIFY(EventLog::AppendLogFile(path, QString("INFO: line %1 ").arg(i) + QString(60, '.'), 300));
        for (int n = 1; n <= EventLog::KeptOldFiles; ++n)
            QVERIFY2(QFile::exists(EventLog::OldFilePath(path, n)) && ownerOnly(EventLog::OldFilePath(path, n)),
                     qPrintable(EventLog::OldFilePath(path, n)));
        QVERIFY(ownerOnly(path));
    }

    void unwritableFileLosesLinesSilently() {
        QVERIFY(EventLog::AppendLogFile(EventLog::logFilePath(), "first"));
        QFile::setPermissions(EventLog::logFilePath(), QFile::ReadOwner);
        // A user such as root may open a read-only file anyway; the test cannot show the loss then
        // and is skipped.
        if (QFile(EventLog::logFilePath()).open(QIODevice::Append))
            QSKIP("running as a user who may write read-only files");
        QVERIFY(!EventLog::AppendLogFile(EventLog::logFilePath(), "lost"));
        EventLog log;
        log.LogMessage("also lost"); // must not throw or block
        QFile::setPermissions(EventLog::logFilePath(), QFile::ReadOwner | QFile::WriteOwner);
        // Only the line written before the file became read-only is in it.
        QCOMPARE(fileLines().size(), 1);
    }

    void linesFromThreadsArriveWholeAndInOrder() {
        EventLog log;
        QStringList viewed;
        connect(&log, &EventLog::lineLogged, this, [&](const QString& s) { viewed << s; });
        constexpr int perThread = 200;
        // The worker's lines are long, so a line that was not written whole would show up as a
        // broken line in the file.
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < perThread; ++i)
                log.LogMessage(QString("WORKER %1 ").arg(i) + QString(300, 'w'));
        });
        worker->start();
        for (int i = 0; i < perThread; ++i)
            log.LogMessage(QString("GUI %1").arg(i));
        worker->wait();
        delete worker;
        // QTRY_COMPARE keeps the event loop running until all 400 lines have reached the view;
        // lines logged on the worker may reach the view only through it.
        QTRY_COMPARE(viewed.size(), 2 * perThread);

        // The file holds what the view got, in the same order, each line whole.
        const QStringList lines = fileLines();
        QCOMPARE(lines.size(), viewed.size());
        // Lines from the two threads may interleave in any way, but each thread's own lines must
        // keep their order, counted separately.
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
        TForm_Diagnostics window(Config);
        for (int i = 1; i <= 4001; ++i)
            window.AddLog(QString("line %1").arg(i));
        // 4001 lines stay in the view; the next line empties it first, so only that line is left.
        QCOMPARE(window.MemoLog->blockCount(), 4001);
        window.AddLog("the next one");
        QCOMPARE(window.MemoLog->blockCount(), 1);
        // A view entry is the date and time, a colon and the text.
        QVERIFY(window.MemoLog->toPlainText().endsWith(": the next one"));
    }

    // A line repeated at once is written once, then one line with the count, when something else comes,
    // when the log ends, or after a while if the repeats go on.
    void repeatedLinesCollapse_data() {
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("viewed"); // a count written only as the log ends reaches the file alone
        // A line logged three times in a row gives one copy and a count of 2 repeats.
        const QString twice = "INFO: The line before was repeated 2 more times";
        const QString once = "INFO: The line before was repeated 1 more times";
        const QString bad = "ERROR: VIDEO: MJPEG-Decoder bad frame exception";
        QTest::newRow("three in a row") << QStringList{bad, bad, bad, "INFO: next"}
                                        << QStringList{bad, twice, "INFO: next"}
                                        << QStringList{bad, twice, "INFO: next"};
        QTest::newRow("not in a row") << QStringList{"A", "B", "A", "B"} << QStringList{"A", "B", "A", "B"}
                                      << QStringList{"A", "B", "A", "B"};
        // The count for the last two B lines is written only when the log ends, so the view never
        // gets it.
        QTest::newRow("repeats at the end")
            << QStringList{"A", "B", "B"} << QStringList{"A", "B", once} << QStringList{"A", "B"};

        // A warning or error repeated with other numbers only is folded too, and the count says so.
        const QString large = "WARNING: VIDEO: Image from camera too large, not shown: %1 x 9000";
        // The count line carries the last of the folded lines, so the latest numbers are not lost.
        const QString others = "INFO: The line before was repeated %1 more times with other numbers, the last: %2";
        QTest::newRow("warnings with other numbers")
            << QStringList{large.arg(9000), large.arg(9001), large.arg(12345), "INFO: next"}
            << QStringList{large.arg(9000), others.arg(2).arg(large.arg(12345)), "INFO: next"}
            << QStringList{large.arg(9000), others.arg(2).arg(large.arg(12345)), "INFO: next"};
        // All four differ only in numbers, so the whole run folds into one line and a count of 3
        // with the last, ERROR: x 1; that count is written only at the end, so the view gets just
        // the first line.
        QTest::newRow("errors, the same and with other numbers")
            << QStringList{"ERROR: x 1", "ERROR: x 1", "ERROR: x 22", "ERROR: x 1"}
            << QStringList{"ERROR: x 1", others.arg(3).arg("ERROR: x 1")} << QStringList{"ERROR: x 1"};
        // "b 2c" differs from "b 2" in a word, not only in a number, so nothing is folded.
        QTest::newRow("a word differs") << QStringList{"WARNING: a 1", "WARNING: b 2", "WARNING: b 2c"}
                                        << QStringList{"WARNING: a 1", "WARNING: b 2", "WARNING: b 2c"}
                                        << QStringList{"WARNING: a 1", "WARNING: b 2", "WARNING: b 2c"};
        // Lines that are neither warnings nor errors fold only when they are exactly the same, so
        // different numbers keep both lines.
        QTest::newRow("other lines keep their numbers")
            << QStringList{"INFO: Qorin_office_to_SIP: call sip:250@10.0.0.5",
                           "INFO: Qorin_office_to_SIP: call sip:251@10.0.0.5"}
            << QStringList{"INFO: Qorin_office_to_SIP: call sip:250@10.0.0.5",
                           "INFO: Qorin_office_to_SIP: call sip:251@10.0.0.5"}
            << QStringList{"INFO: Qorin_office_to_SIP: call sip:250@10.0.0.5",
                           "INFO: Qorin_office_to_SIP: call sip:251@10.0.0.5"};
    }
    void repeatedLinesCollapse() {
        QFETCH(QStringList, logged);
        QFETCH(QStringList, written);
        QFETCH(QStringList, viewed);
        QStringList seen;
        {
            // The log lives only inside this block, so its destruction writes any pending count
            // before the file is read.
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
        // Of three identical lines the first is written at once; with nothing else logged, the
        // count line for the two repeats reaches the file by itself, and QTRY waits for it.
        QTRY_COMPARE(fileTexts().size(), 2);
        for (int i = 0; i < 2; ++i)
            log.LogMessage("ERROR: flood");
        // Two more repeats after that count give a second count line of 2.
        QTRY_COMPARE(fileTexts(), QStringList({"ERROR: flood", "INFO: The line before was repeated 2 more times",
                                               "INFO: The line before was repeated 2 more times"}));
    }

    void longTextIsCut() {
        {
            // The block ends the log so that the cut line is in the file before it is read.
            EventLog log;
            log.LogMessage("INFO: " + QString(10000, 'x'));
        }
        const QString text = fileTexts().value(0);
        // The text has 6 + 10000 = 10006 characters; MaxLineLength of them are kept, "INFO: "
        // included, and the note gives the rest, so 5910 cut means 10006 - MaxLineLength = 5910.
        QCOMPARE(text, "INFO: " + QString(EventLog::MaxLineLength - 6, 'x') + " [5910 characters cut]");
    }

    // Lines from another thread that come faster than they can be written are dropped and counted, so
    // the memory stays bounded.
    void floodFromAThreadIsBounded() {
        EventLog log;
        constexpr int extra = 500;
        QThread* worker = QThread::create([&] {
            // The worker logs 500 lines more than MaxPendingLines, all before the owning thread
            // handles any of them.
            for (int i = 0; i < EventLog::MaxPendingLines + extra; ++i)
                log.LogMessage(QString("INFO: SIP_to_Qorin_office: %1").arg(i));
        });
        worker->start();
        worker->wait(); // the owning thread handles nothing meanwhile
        delete worker;
        // flush() writes what is queued before the file is read.
        log.flush();
        const QStringList texts = fileTexts();
        // Only MaxPendingLines lines are kept, in order, plus one warning line that counts the 500
        // dropped.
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
        // 80 lines of about 90 bytes each, with a 1000 byte limit per file, are more than the
        // current file and the kept older files can hold together, so the oldest lines are gone.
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
        // A limit larger than both files gives the newest older file and the current one whole, in
        // that order.
        QCOMPARE(EventLog::Tail(path, 100000), both);
        const QByteArray tail = EventLog::Tail(path, 1500);
        // With a 1500 byte limit the tail is cut back to a line start, so it is shorter than 1500
        // by less than one line of about 90 bytes; the 200 bytes leave room.
        QVERIFY(tail.size() <= 1500 && tail.size() > 1500 - 200);
        QVERIFY(both.endsWith(tail));
        // The byte just before the tail is the end of a line, so the tail begins with a whole
        // line.
        QCOMPARE(both.at(both.size() - tail.size() - 1), '\n');
        // A log that does not exist gives an empty tail.
        QVERIFY(EventLog::Tail(path + ".none", 1500).isEmpty());
    }

    void viewIsEmptiedWhenItsTextGrowsTooLarge() {
        TForm_Diagnostics window(Config);
        const QString longLine(EventLog::MaxLineLength, 'x');
        // These lines add up to twice MaxViewCharacters, so the view must be emptied at least
        // once; it may exceed the limit by at most one line and the date and time prefixes.
        for (int i = 0; i < 2 * TForm_Diagnostics::MaxViewCharacters / EventLog::MaxLineLength; ++i)
            window.AddLog(longLine);
        QVERIFY(window.MemoLog->document()->characterCount() <=
                TForm_Diagnostics::MaxViewCharacters + EventLog::MaxLineLength + 100);
    }

    void viewEntryIsDateTimeColonText() {
        TForm_Diagnostics window(Config);
        window.AddLog("INFO: x");
        const QString entry = window.MemoLog->toPlainText();
        QVERIFY(entry.endsWith(": INFO: x"));
        // The date and time in front of the text include the time of day with seconds.
        QVERIFY(QRegularExpression("\\d:\\d{2}:\\d{2}").match(entry).hasMatch());
    }
};

QTEST_MAIN(TestEventLog)
#include "test_event_log.moc"

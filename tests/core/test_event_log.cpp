// The event log: the file line format, order across threads, the live view's size rule.
#include "core/app_state.h"
#include "core/event_log.h"
#include "tests/common/test_sandbox.h"
#include "ui/diagnostics_window.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

class TestEventLog : public QObject {
    Q_OBJECT

    QStringList fileLines() {
        QFile file(EventLog::logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(file.readAll());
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

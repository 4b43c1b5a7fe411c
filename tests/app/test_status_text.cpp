// What the status line, the window title and the tray say, from the program's state alone.
#include "app/status_text.h"
#include "i18n/lexicon.h"

#include <QtTest>

class TestStatusText : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
};

void TestStatusText::texts_data() {
    QTest::addColumn<int>("engine");
    QTest::addColumn<bool>("noSound");
    QTest::addColumn<QString>("ringing");
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("trayState");
    QTest::addColumn<int>("look");
    QTest::addColumn<int>("missed");
    const QString base = "Qorin office";
    const int normal = int(TrayLook::Normal);
    QTest::newRow("starting: the progress speaks") << int(EngineState::Starting) << false << ""
                                                   << ""
                                                   << "" << base << Lexicon(6) << normal << 0;
    QTest::newRow("registered") << int(EngineState::Registered) << false << ""
                                << "" << Lexicon(24).arg("pbx:5060") << base << Lexicon(16) << normal << 0;
    QTest::newRow("registering") << int(EngineState::Registering) << false << ""
                                 << "" << Lexicon(7) + " pbx..." << base << Lexicon(7) + " pbx..." << normal << 0;
    QTest::newRow("failed, no sound, history off")
        << int(EngineState::Failed) << true << ""
        << "not recorded" << Lexicon(9) + " · " + Lexicon(25) + " · not recorded" << base << Lexicon(9) << normal << 0;
    QTest::newRow("ringing while registered")
        << int(EngineState::Registered) << false << "Front gate"
        << "" << Lexicon(24).arg("pbx:5060") << "Front gate " + Lexicon(22) + " – " + base
        << "Front gate " + Lexicon(22) << int(TrayLook::Ringing) << 0;
    // The task bar shows the missed rings where no tray does; a ring goes first.
    QTest::newRow("missed rings") << int(EngineState::Registered) << false << ""
                                  << "" << Lexicon(24).arg("pbx:5060") << Lexicon(36).arg(2) + " – " + base
                                  << Lexicon(16) << normal << 2;
    QTest::newRow("ringing after missed rings")
        << int(EngineState::Registered) << false << "Front gate"
        << "" << Lexicon(24).arg("pbx:5060") << "Front gate " + Lexicon(22) + " – " + base
        << "Front gate " + Lexicon(22) << int(TrayLook::Ringing) << 1;
    QTest::newRow("engine gone") << int(EngineState::Stopped) << false << ""
                                 << "" << Lexicon(27) << base << Lexicon(27) << int(TrayLook::EngineDown) << 0;
    QTest::newRow("engine restarting") << int(EngineState::Restarting) << false << ""
                                       << "" << Lexicon(26) << base << Lexicon(26) << int(TrayLook::EngineDown) << 0;
}

void TestStatusText::texts() {
    QFETCH(int, engine);
    QFETCH(bool, noSound);
    QFETCH(QString, ringing);
    QFETCH(QString, history);
    StatusFacts facts;
    facts.engine = EngineState(engine);
    facts.failureMessage = 9;
    facts.sipServer = "pbx";
    facts.registrar = "pbx:5060";
    facts.noSoundDevice = noSound;
    facts.ringing = ringing;
    facts.historyStatus = history;
    facts.historyTray = history.isEmpty() ? QString() : "\n" + history;
    facts.baseTitle = "Qorin office";
    QFETCH(int, missed);
    facts.missedRings = missed;
    const StatusTexts texts = ComposeStatus(facts);
    QTEST(texts.statusLine, "line");
    QTEST(texts.windowTitle, "title");
    QFETCH(QString, trayState);
    QCOMPARE(texts.trayToolTip, "Qorin office\n" + trayState + facts.historyTray);
    QTEST(int(texts.trayLook), "look");
}

QTEST_GUILESS_MAIN(TestStatusText)
#include "test_status_text.moc"

// The main window's life: the start-of-instance block, the start-up branch, closing.
#include "config/config_model.h"
#include "config/settings_file.h"
#include "config/user_store.h"
#include "core/app_state.h"
#include "core/event_log.h"
#include "i18n/lexicon.h"
#include "tests/app/main_window_fixture.h"
#include "ui_main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QtTest>

using namespace fixture;

namespace {
void writeSettings(bool firstRun, int doors) {
    QMap<QString, QStringList> sections{{"Application", {QString("FirstRun=%1").arg(firstRun), "MinimizeOnStart=0"}},
                                        {"Register", {QString("Doors=%1").arg(doors)}}};
    for (int k = 1; k <= doors; ++k)
        sections[QString("Door %1").arg(k)] = {QString("DoorName=Door %1").arg(k)};
    fixture::writeSettings(sections);
}

// Answers the next modal box with the given button, once it shows.
void answerNextBox(QMessageBox::StandardButton answer) {
    QTimer::singleShot(0, [answer] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        box->button(answer)->click();
    });
}
} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init() {
        test_sandbox::reset();
        Config = TConfig{};
        RestartRequested = false;
    }

    void firstStartLogsBlockAndOpensSettings() {
        // No settings file at all: the first run.
        Windows w;
        w.main->show();

        const QStringList texts = logTexts();
        QCOMPARE(texts.mid(0, 4), QStringList({QString(40, '-'), "---------- START NEW INSTANCE",
                                               "---------- Qorin office 1.3.7", QString(40, '-')}));
        QCOMPARE(texts.last(), "---------- THE FIRST RUN");
        QVERIFY(texts.filter(QRegularExpression("^(Qorin_office IP address: |ERROR: Network not found)")).size() >= 1);
        QCOMPARE(texts.filter(QRegularExpression("^OS Version = ")).size(), 1);
        QCOMPARE(texts.filter(QRegularExpression("^Disk(Size|Free) = ")).size(), 2);
        // The live view got the same lines.
        QCOMPARE(w.diagnostics->MemoLog->blockCount(), texts.size());

        QCOMPARE(w.main->ui->Label1->text(), Lexicon(6));
        QCOMPARE(w.main->ui->ProgressBar1->value(), 30);
        QVERIFY(w.main->FirstRunTimer->isActive());
        QVERIFY(!w.main->InitLinphoneTimer->isActive());

        QTRY_VERIFY_WITH_TIMEOUT(w.settings->isVisible(), 3000);
        QCOMPARE(w.settings->windowTitle(), "Qorin_office - " + Lexicon(10));
        QCOMPARE(w.main->ui->Label1->text(), Lexicon(10));
        QVERIFY(!w.main->InitLinphoneTimer->isActive());
    }

    void startBranch_data() {
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<int>("doors");
        QTest::addColumn<bool>("engineStarts");
        QTest::newRow("first run") << true << 1 << false;
        QTest::newRow("no door phone") << false << 0 << false;
        QTest::newRow("configured") << false << 2 << true;
    }
    void startBranch() {
        QFETCH(bool, firstRun);
        QFETCH(int, doors);
        QFETCH(bool, engineStarts);
        writeSettings(firstRun, doors);
        Windows w;
        w.main->show();
        QCOMPARE(w.main->InitLinphoneTimer->isActive(), engineStarts);
        QCOMPARE(w.main->FirstRunTimer->isActive(), !engineStarts);
        const QStringList texts = logTexts();
        QCOMPARE(texts.contains("INI FILE: Doors= " + QString::number(doors)), !firstRun);
    }

    void oneBlockPerStart() {
        for (int start = 0; start < 2; ++start) {
            Windows w;
            w.main->show();
        }
        QCOMPARE(logTexts().count("---------- START NEW INSTANCE"), 2);
    }

    void closingAsksWhenVisible() {
        Windows w;
        w.main->show();
        answerNextBox(QMessageBox::No);
        QVERIFY(!w.main->close());
        QVERIFY(w.main->isVisible());
        QVERIFY(!QFile::exists(settingsPath())); // "no" saves nothing

        answerNextBox(QMessageBox::Yes);
        QVERIFY(w.main->close());
        QVERIFY(!w.main->isVisible());
        QVERIFY(QFile::exists(settingsPath()));
    }

    void closeSavesSettingsWithCurrentGeometry() {
        writeSettings(false, 2);
        QRect outer;
        {
            Windows w;
            w.main->show();
            w.main->hide();
            w.main->setGeometry(40, 50, 700, 719);
            outer = w.main->frameGeometry(); // the outer size is saved, frame included
            Config.Door[1].DoorName = "Back gate";
            QVERIFY(w.main->close());
        }
        TConfig reread;
        LoadConfiguration(reread, test_sandbox::dataDir(), 1);
        QCOMPARE(reread.Doors, 2);
        QCOMPARE(reread.Door[1].DoorName, "Back gate");
        QCOMPARE(reread.Form_Width, outer.width());
        QCOMPARE(reread.Form_Height, outer.height());
        QCOMPARE(reread.Form_Left, outer.left());
        QCOMPARE(reread.Form_Top, outer.top());
    }

    void resizingTheVisibleWindowKeepsItsProportions() {
        writeSettings(false, 1);
        Windows w;
        w.main->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
        const QSize extra = w.main->frameGeometry().size() - w.main->size();

        w.main->resize(QSize(700, 500) - extra); // wider: the height follows the width
        QCOMPARE(w.main->frameGeometry().size(), QSize(700, 719));

        w.main->resize(QSize(MinFormWidth, 900) - extra); // not wider than the designed width: refused
        QCOMPARE(w.main->frameGeometry().size(), QSize(700, 719));
        w.main->hide();
    }

    void confirmationUsesLexiconTexts() {
        Windows w;
        w.main->show();
        QString text, caption, yes, no;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            text = box->text();
            caption = box->windowTitle();
            yes = box->button(QMessageBox::Yes)->text();
            no = box->button(QMessageBox::No)->text();
            box->button(QMessageBox::No)->click();
        });
        w.main->close();
        QCOMPARE(text, Lexicon(1));
        QCOMPARE(caption, Lexicon(2));
        QCOMPARE(yes, "&" + Lexicon(11));
        QCOMPARE(no, "&" + Lexicon(12));
    }

    void hiddenWindowClosesWithoutAsking() {
        Windows w;
        w.main->show();
        w.main->hide();
        QVERIFY(w.main->close()); // a box would block here
    }

    void restartClosesWithoutAsking() {
        Windows w;
        w.main->show();
        w.main->RestartProgram();
        QVERIFY(RestartRequested);
        QVERIFY(!w.main->isVisible());
        QVERIFY(QFile::exists(settingsPath()));
        QSettings store(UserStorePath(), QSettings::IniFormat);
        QCOMPARE(store.value("SOFTWARE/Qorin_office/Restart").toInt(), 1);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"

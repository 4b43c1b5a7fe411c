// Every window of the program on a 1920 x 1080 screen, run once at the design scale and once with
// QT_SCALE_FACTOR=2 (a 200 % desktop): each one lies entirely on the screen, with 100 door phones configured,
// and a maximised main window keeps the proportions where the screen allows them.
#include "core/app_state.h"
#include "pictures/screen_scale.h"
#include "tests/app/main_window_fixture.h"
#include "ui_main_window.h"

#include <QScreen>
#include <QtTest>

using namespace fixture;

class TestWindowSizes : public QObject {
    Q_OBJECT

    static void verifyOnScreen(QWidget* window) {
        QTRY_VERIFY(window->isVisible());
        const QRect free = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        QVERIFY2(free.contains(frame), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 on %6x%7")
                                                      .arg(window->objectName())
                                                      .arg(frame.x())
                                                      .arg(frame.y())
                                                      .arg(frame.width())
                                                      .arg(frame.height())
                                                      .arg(free.width())
                                                      .arg(free.height())));
    }

private slots:
    void initTestCase() {
        test_sandbox::reset();
        const int scale = ComputeScreenScale();
        QCOMPARE(scale, qEnvironmentVariableIntValue("QORIN_EXPECTED_SCREEN_SCALE"));
        InitScreenState(scale, ScaledLength(658, scale));
        QMap<QString, QStringList> sections{{"Application", {"FirstRun=0", "CurrentLanguageISO=en"}},
                                            {"Register", {"SIPserverIP=", "Doors=100"}}};
        for (int k = 1; k <= 100; ++k)
            sections[QString("Door %1").arg(k)] = {QString("DoorName=Entrance %1").arg(k), "ReleTone1=1", "ReleTone2=2",
                                                   "ReleTone3=3", "ReleTone4=4"};
        writeSettings(sections);
    }

    void everyWindowFits() {
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        verifyOnScreen(w.main.get());

        fixture::part<QAction>(w.main.get(), "Settings")->trigger();
        verifyOnScreen(w.settings);
        QCOMPARE(w.settings->findChild<QTabBar*>("TabSet1")->count(), 100);
        fixture::part<QAction>(w.main.get(), "Manul1")->trigger();
        verifyOnScreen(w.main->findChild<QWidget*>("TDocumentation"));
        fixture::part<QAction>(w.main.get(), "Diagnostics")->trigger();
        verifyOnScreen(w.diagnostics);
        fixture::part<QAction>(w.main.get(), "About")->trigger();
        verifyOnScreen(w.main->findChild<QWidget*>("TForm_About"));
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != w.main.get())
                window->hide();
        }
        w.main->hide();
    }

    void maximisedMainWindowFits() {
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
        w.main->showMaximized();
        QTest::qWait(100);
        verifyOnScreen(w.main.get());
        const QRect free = w.main->screen()->availableGeometry();
        // Where the screen holds the proportions at more than the narrowest width, the window has them.
        if (std::floor(free.height() / 1.02736) > MinFormWidth)
            QVERIFY(qAbs(w.main->frameGeometry().height() - std::lround(w.main->frameGeometry().width() * 1.02736)) <=
                    1);
        w.main->hide();
    }
};

QTEST_MAIN(TestWindowSizes)
#include "test_window_sizes.moc"

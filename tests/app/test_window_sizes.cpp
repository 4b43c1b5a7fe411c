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
        fixture::part<QAction>(w.main.get(), "MHistory")->trigger();
        verifyOnScreen(w.main->findChild<QWidget*>("THistoryWindow"));
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != w.main.get())
                window->hide();
        }
        w.main->hide();
    }

    // The About window is lower than designed on a 200 % screen: the program's name drawn in its picture (above
    // its green underline) still ends above the version and description texts laid over the picture.
    void aboutNameAboveItsTexts() {
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        fixture::part<QAction>(w.main.get(), "About")->trigger();
        auto* about = w.main->findChild<QWidget*>("TForm_About");
        QTRY_VERIFY(about->isVisible());
        verifyOnScreen(about);
        auto* picture = about->findChild<QLabel*>("AboutImage");
        const QImage shown = picture->grab().toImage();
        const qreal ratio = shown.devicePixelRatio();
        int underline = -1; // the lowest row of the picture's green underline, in the window's coordinates
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (qAbs(c.red() - 0x3c) < 24 && qAbs(c.green() - 0xc0) < 24 && qAbs(c.blue() - 0x60) < 24)
                    underline = std::max(underline, int(y / ratio) + picture->y());
            }
        QVERIFY2(underline > 0, "no name in the picture");
        const int texts = about->findChild<QLabel*>("Label4")->geometry().top();
        QVERIFY2(underline < texts,
                 qPrintable(QString("the name's underline at %1, the texts from %2").arg(underline).arg(texts)));
        about->hide();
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

    // The first start after the screen's scale went up (or the screen got smaller): the place and size the last
    // run saved lie partly off the screen now; the window is pulled back onto it, all of it.
    void firstStartAfterAScaleChange() {
        QMap<QString, QStringList> sections{
            {"Application", {"FirstRun=0", "CurrentLanguageISO=en", "Left=1200", "Top=560", "Width=658", "Height=676"}},
            {"Register", {"SIPserverIP=", "Doors=1"}},
            {"Door 1", {"DoorName=Entrance", "DoorPhoneIP=127.0.0.1", "DoorPhonePort=9"}}};
        writeSettings(sections);
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
        // The saved geometry applies once the program is ready.
        fixture::timer(w.main.get(), "ProgramReadyTimer")->start(0);
        QTRY_VERIFY(!fixture::timer(w.main.get(), "ProgramReadyTimer")->isActive());
        QTest::qWait(50);
        verifyOnScreen(w.main.get());
        w.main->hide();
    }
};

QTEST_MAIN(TestWindowSizes)
#include "test_window_sizes.moc"

// The door tabs: every change asks first, and the bar can show no tab selected.
#include "call/door_tab_bar.h"

#include "tests/common/test_sandbox.h"
#include <QApplication>
#include <QSignalSpy>

#include <QtTest>

class TestDoorTabBar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_sandbox::reset(); }
    void changesAskFirst();
    void noTabSelectedIsDrawnUnselected();
};

// OnChange receives every proposed index and decides through AllowChange. Both SetTabIndex and
// QTabBar's own setCurrentIndex go through it.
void TestDoorTabBar::changesAskFirst() {
    TDoorTabBar bar;
    QList<int> asked;
    bool allow = false;
    bar.OnChange = [&](int NewTab, bool& AllowChange) {
        asked << NewTab;
        AllowChange = allow;
    };
    QSignalSpy changed(&bar, &TDoorTabBar::TabIndexChanged);
    for (const char* name : {"A", "B", "C"})
        bar.AddTab(name);
    // Adding tabs selects nothing by itself.
    QCOMPARE(bar.TabIndex(), -1);
    QVERIFY(asked.isEmpty());

    // The change is refused, so the index stays -1 and TabIndexChanged is not emitted.
    bar.SetTabIndex(1);
    QCOMPARE(bar.TabIndex(), -1);
    allow = true;
    bar.setCurrentIndex(1);
    QCOMPARE(bar.TabIndex(), 1);
    // The same index, 3 and -2 are not put to OnChange. Only -1 is asked, so asked holds 1
    // (refused), 1 (allowed) and -1. Two changes are signalled: to 1, then to -1.
    bar.SetTabIndex(1); // no change, no question
    bar.SetTabIndex(3); // outside the tabs
    bar.SetTabIndex(-2);
    bar.SetTabIndex(-1);
    QCOMPARE(bar.TabIndex(), -1);
    QCOMPARE(asked, QList<int>({1, 1, -1}));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toInt(), -1);
}

// Grabbed images show that index -1 is drawn differently from either tab being selected.
void TestDoorTabBar::noTabSelectedIsDrawnUnselected() {
    TDoorTabBar bar;
    bar.setShape(QTabBar::RoundedSouth);
    bar.AddTab("Front gate");
    bar.AddTab("Garage");
    bar.resize(bar.sizeHint());
    const QImage none = bar.grab().toImage();
    bar.SetTabIndex(0);
    const QImage first = bar.grab().toImage();
    bar.SetTabIndex(1);
    const QImage second = bar.grab().toImage();
    QVERIFY(none != first);
    QVERIFY(none != second);
    QVERIFY(first != second);
}

QTEST_MAIN(TestDoorTabBar)
#include "test_door_tab_bar.moc"

#pragma once
// The door-phone tabs at the bottom of the main window. Unlike a plain QTabBar, every change of the
// selected tab is first offered to OnChange, which may refuse it (during a call, while a door opens ...),
// whether the user clicks, types or turns the wheel, or the program sets the index. And the bar can have no
// tab selected (index -1) while it holds tabs: the state of an unknown caller.
#include <QTabBar>

#include <functional>

class TDoorTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit TDoorTabBar(QWidget* parent = nullptr);

    // Asked before the selected tab changes; clearing AllowChange keeps the old tab.
    std::function<void(int NewTab, bool& AllowChange)> OnChange;

    // The selected tab, -1 for none.
    int TabIndex() const { return FTabIndex; }
    // Selects `index` (-1: none) when it differs from the selected one and OnChange allows it; an index
    // outside the tabs is ignored.
    void SetTabIndex(int index);

    // Shadow QTabBar's own (non-virtual) pair, so that code holding a TDoorTabBar cannot bypass the rules.
    int currentIndex() const { return TabIndex(); }
    void setCurrentIndex(int index) { SetTabIndex(index); }

    // Adds a tab showing `caption` as it is ("&" is no mnemonic here, so no shortcut can switch tabs).
    int AddTab(const QString& caption);

    // Marks the tab of a door phone that rings while the window shows another call (a red bell-like dot).
    void SetTabRinging(int index, bool ringing);
    bool IsTabRinging(int index) const { return tabData(index).toBool(); }

signals:
    // The selected tab has changed (after OnChange allowed it).
    void TabIndexChanged(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The next enabled tab from the selected one in `step` direction, or -1.
    int NextEnabledTab(int step) const;

    int FTabIndex = -1;
};

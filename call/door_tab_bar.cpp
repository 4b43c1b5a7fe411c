/*
 * Keeps its own selected tab in FTabIndex apart from QTabBar's current index, so that the bar can
 * show no tab selected while it holds tabs. Every way of changing the tab (mouse, arrow keys,
 * wheel, program) goes through SetTabIndex, which asks OnChange first and emits TabIndexChanged
 * only after the change. paintEvent draws every tab unraised while FTabIndex is -1. A ringing tab
 * is marked in its tab data and by a drawn icon.
 */
#include "call/door_tab_bar.h"

#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionTab>
#include <QStyleOptionTabBarBase>
#include <QStylePainter>
#include <QWheelEvent>

TDoorTabBar::TDoorTabBar(QWidget* parent) : QTabBar(parent) {}

void TDoorTabBar::SetTabIndex(int index) {
    // A repeat of the selected index returns early, so OnChange is not asked and no signal goes
    // out.
    if (index < -1 || index >= count() || index == FTabIndex)
        return;
    bool allowChange = true;
    // With no OnChange set, every change is allowed.
    if (OnChange)
        OnChange(index, allowChange);
    if (!allowChange)
        return;
    FTabIndex = index;
    // QTabBar always has a current tab while it holds tabs; with none selected we only paint it unselected.
    if (index >= 0)
        QTabBar::setCurrentIndex(index);
    // Needed for a change to -1: QTabBar's index stays put then and would not repaint by itself.
    update();
    emit TabIndexChanged(index);
}

int TDoorTabBar::AddTab(const QString& caption) {
    QString text = caption;
    // Doubling "&" makes QTabBar show it literally: "A&B" becomes "A&&B" and is drawn as "A&B".
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return addTab(text);
}

void TDoorTabBar::mousePressEvent(QMouseEvent* event) {
    // A left click on a tab is accepted here, so QTabBar's own handler never changes the tab
    // behind OnChange's back; clicks elsewhere fall through.
    if (event->button() == Qt::LeftButton) {
        const int index = tabAt(event->position().toPoint());
        if (index >= 0) {
            SetTabIndex(index);
            event->accept();
            return;
        }
    }
    QTabBar::mousePressEvent(event);
}

int TDoorTabBar::NextEnabledTab(int step) const {
    // Example: with tabs 0 to 3, tab 1 selected and tab 2 disabled, step 1 returns 3. With nothing
    // selected, step 1 starts at tab 0, and step -1 finds nothing.
    for (int index = FTabIndex + step; index >= 0 && index < count(); index += step) {
        if (isTabEnabled(index))
            return index;
    }
    return -1;
}

void TDoorTabBar::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    default:
        event->ignore();
        return;
    }
    // Only Left and Right swap in a right-to-left layout; Up and Down keep their direction.
    if (isRightToLeft() && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right))
        step = -step;
    const int index = NextEnabledTab(step);
    if (index >= 0)
        SetTabIndex(index);
    // Accepted even when no tab is found, so QTabBar's own key handling never moves the tab.
    event->accept();
}

void TDoorTabBar::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // The axis that moved more decides: a positive amount (wheel up) goes to the previous tab.
    const int amount = qAbs(delta.x()) > qAbs(delta.y()) ? delta.x() : delta.y();
    if (amount != 0) {
        const int index = NextEnabledTab(amount > 0 ? -1 : 1);
        if (index >= 0)
            SetTabIndex(index);
    }
    event->accept();
}

void TDoorTabBar::paintEvent(QPaintEvent* event) {
    if (FTabIndex >= 0 || count() == 0) {
        QTabBar::paintEvent(event);
        return;
    }
    // No tab selected: the tabs and the base line as QTabBar draws them, none of them raised.
    QStylePainter painter(this);
    if (drawBase()) {
        QStyleOptionTabBarBase base;
        base.initFrom(this);
        base.shape = shape();
        base.documentMode = documentMode();
        for (int index = 0; index < count(); ++index)
            base.tabBarRect |= tabRect(index);
        // The base line is PM_TabBarBaseOverlap thick and lies along the edge where the tabs meet
        // the page, e.g. the bottom rows for tabs on top.
        const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
        QRect line = rect();
        switch (shape()) {
        case QTabBar::RoundedSouth:
        case QTabBar::TriangularSouth:
            line.setHeight(overlap);
            break;
        case QTabBar::RoundedWest:
        case QTabBar::TriangularWest:
            line.setLeft(line.right() - overlap + 1);
            break;
        case QTabBar::RoundedEast:
        case QTabBar::TriangularEast:
            line.setWidth(overlap);
            break;
        default:
            line.setTop(line.bottom() - overlap + 1);
            break;
        }
        base.rect = line;
        painter.drawPrimitive(QStyle::PE_FrameTabBarBase, base);
    }
    for (int index = 0; index < count(); ++index) {
        QStyleOptionTab tab;
        initStyleOption(&tab, index);
        if (!tab.rect.intersects(event->rect()))
            continue;
        // Clearing both the state and the neighbour position keeps every tab flat and unjoined.
        tab.state &= ~QStyle::State_Selected;
        tab.selectedPosition = QStyleOptionTab::NotAdjacent;
        painter.drawControl(QStyle::CE_TabBarTab, tab);
    }
}

namespace {
// A filled red circle with a light rim, readable on light and dark tabs alike.
QIcon RingingMark(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor(220, 0, 0));
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    return QIcon(pixmap);
}
} // namespace

void TDoorTabBar::SetTabRinging(int index, bool ringing) {
    // The early return skips rebuilding the icon when nothing changes.
    if (index < 0 || index >= count() || IsTabRinging(index) == ringing)
        return;
    // The tab data holds the flag that IsTabRinging reads; the mark is drawn at the style's small
    // icon size.
    setTabData(index, ringing);
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    setTabIcon(index, ringing ? RingingMark(side) : QIcon());
}

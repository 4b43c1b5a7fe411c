/*
 * Keeps the tray icon, its menu and the ring and missed-ring notifications, each made on first use
 * and ended with this object, and answers the main window's questions about the window system from
 * the platform name read once at construction. The tray picture is drawn again from the current
 * look and badge whenever either changes while the icon exists, and otherwise when the icon is
 * made, so setTrayStatus and setTrayBadge may come before showTrayIcon. Clicks on the tray icon
 * and on the notifications leave as this object's own signals. On Wayland, bringToFront waits
 * until the window is exposed before raising it.
 */
#include "app/desktop_integration.h"

#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

DesktopIntegration::DesktopIntegration(QObject* parent) : QObject(parent), FPlatform(QGuiApplication::platformName()) {}

DesktopIntegration::~DesktopIntegration() {
    // A menu has no parent object; the icon that shows it goes first.
    delete FTray;
    delete FTrayMenu;
}

bool DesktopIntegration::isTrayAvailable() const {
    // Tests may pretend a tray is there (or not) without a desktop.
    const QString forced = qEnvironmentVariable("QORIN_FORCE_TRAY");
    // A non-empty value wins over the real check: "1" means a tray is there, and any other text
    // means none.
    if (!forced.isEmpty())
        return forced == QLatin1String("1");
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QMenu* DesktopIntegration::trayMenu() {
    if (!FTrayMenu)
        FTrayMenu = new QMenu();
    return FTrayMenu;
}

namespace {
// The greyed look renders the program's icon once at 64×64 in disabled mode and wraps that single
// pixmap, so the icon holds no other sizes.
QIcon LookIcon(TrayLook look) {
    const QIcon program = QApplication::windowIcon();
    switch (look) {
    case TrayLook::Ringing:
        return QIcon(LoadPicture(PictureName(QStringLiteral("sluchatko_cervena"), PictureFamily::Button, 1)));
    case TrayLook::EngineDown:
        return QIcon(program.pixmap(QSize(64, 64), QIcon::Disabled));
    case TrayLook::Normal:
        break;
    }
    return program;
}
} // namespace

QIcon DesktopIntegration::trayIcon() const {
    const QIcon plain = LookIcon(FLook);
    // A count of zero or below draws no badge.
    if (FBadge <= 0)
        return plain;
    // A red disc with the number in the lower right corner.
    QPixmap picture = plain.pixmap(QSize(64, 64));
    // An icon with no pixmap at that size still gets a badge, on a transparent 64×64 picture.
    if (picture.isNull()) {
        picture = QPixmap(64, 64);
        picture.fill(Qt::transparent);
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disc starts at 40 % of the width and height and is 60 % wide, so it ends at the corner:
    // at 64 pixels it spans 25.6 to 64, and the digits are int(38.4 × 0.55) = 21 pixels high.
    const QRectF disc(picture.width() * 0.4, picture.height() * 0.4, picture.width() * 0.6, picture.height() * 0.6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd0, 0, 0));
    painter.drawEllipse(disc);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(int(disc.height() * 0.55));
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Counts above 99 are drawn as "99+", so 150 shows "99+" and 42 shows "42".
    painter.drawText(disc, Qt::AlignCenter, FBadge > 99 ? QStringLiteral("99+") : QString::number(FBadge));
    painter.end();
    return QIcon(picture);
}

void DesktopIntegration::setTrayBadge(int count) {
    // The same count again draws nothing.
    if (count == FBadge)
        return;
    FBadge = count;
    if (FTray)
        FTray->setIcon(trayIcon());
}

void DesktopIntegration::setTrayStatus(const QString& toolTip, TrayLook look) {
    // Only a new look redraws the picture; the tooltip is set again on every call.
    const bool lookChanged = look != FLook;
    FToolTip = toolTip;
    FLook = look;
    if (!FTray)
        return;
    FTray->setToolTip(FToolTip);
    if (lookChanged)
        FTray->setIcon(trayIcon());
}

// The icon is made once, with whatever look, badge, tooltip and menu are current; later calls only
// show it again.
void DesktopIntegration::showTrayIcon() {
    if (!FTray) {
        FTray = new QSystemTrayIcon(trayIcon(), this);
        FTray->setToolTip(FToolTip);
        FTray->setContextMenu(trayMenu());
        connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a single left click is passed on; double clicks, middle clicks and the context
            // menu are not.
            if (reason == QSystemTrayIcon::Trigger)
                emit trayIconClicked();
        });
    }
    FTray->show();
}

void DesktopIntegration::hideTrayIcon() {
    if (FTray)
        FTray->hide();
}

bool DesktopIntegration::isTrayIconShown() const {
    return FTray && FTray->isVisible();
}

bool DesktopIntegration::isWayland() const {
    // Any platform name that begins with "wayland" counts, including names with a suffix.
    return FPlatform.startsWith(QLatin1String("wayland"));
}

bool DesktopIntegration::canShowWithoutKeyboard() const {
    return !isWayland();
}

bool DesktopIntegration::canSeeMinimised() const {
    return !isWayland();
}

bool DesktopIntegration::canKeepOnTop() const {
    return !isWayland();
}

void DesktopIntegration::bringToFront(QWidget* window, const QString& activationToken) {
    // Qt's Wayland platform activates a window with the token it finds here, once.
    if (!activationToken.isEmpty() && isWayland())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    // The guarded pointer turns null if the window is destroyed while the timer below still waits,
    // and activate then does nothing.
    const QPointer<QWidget> target(window);
    auto activate = [target] {
        if (!target)
            return;
        target->raise();
        target->activateWindow();
    };
    const QWindow* handle = window->windowHandle();
    // No native window yet, a window already exposed, or any system other than Wayland: activation
    // happens at once.
    if (!handle || handle->isExposed() || !isWayland()) {
        activate();
        return;
    }
    // A compositor activates only a surface it has mapped: wait for it, for two seconds at most.
    auto* wait = new QTimer(this);
    wait->setInterval(50);
    // Ticks come every 50 ms; the window is activated on the first tick that finds it exposed, or
    // on the 41st tick, after about 2.05 s, in any case. deleteLater lets the lambda finish before
    // the timer goes.
    connect(wait, &QTimer::timeout, this, [wait, target, activate, tries = 0]() mutable {
        if (!target || ++tries > 40 || (target->windowHandle() && target->windowHandle()->isExposed())) {
            wait->deleteLater();
            wait->stop();
            activate();
        }
    });
    wait->start();
}

bool DesktopIntegration::isOutOfSight(const QWidget* window) const {
    // Any one of the three conditions is enough.
    return !window->isVisible() || window->isMinimized() || !window->isActiveWindow();
}

RingNotification* DesktopIntegration::ringNotification() {
    // One ring notification serves every ring; its four requests are forwarded once, when it is
    // made.
    if (ring)
        return ring;
    ring = new RingNotification(this);
    connect(ring, &RingNotification::answerRequested, this, &DesktopIntegration::ringAnswerRequested);
    connect(ring, &RingNotification::declineRequested, this, &DesktopIntegration::ringDeclineRequested);
    connect(ring, &RingNotification::openDoorRequested, this, &DesktopIntegration::ringDoorRequested);
    connect(ring, &RingNotification::activated, this, &DesktopIntegration::ringNotificationClicked);
    return ring;
}

void DesktopIntegration::showMissedNotification(const TRingNotice& notice) {
    // The missed-ring notification is a separate object, so closing the ring notification leaves
    // it alone; it forwards only its click.
    if (!missed) {
        missed = new RingNotification(this);
        connect(missed, &RingNotification::activated, this, &DesktopIntegration::missedNotificationClicked);
    }
    missed->show(notice);
}

void DesktopIntegration::closeMissedNotification() {
    // Before the first notification has been made there is nothing to close, and the isShown
    // checks give false.
    if (missed)
        missed->close();
}

bool DesktopIntegration::isMissedNotificationShown() const {
    return missed && missed->isShown();
}

void DesktopIntegration::showRingNotification(const TRingNotice& notice) {
    ringNotification()->show(notice);
}

void DesktopIntegration::closeRingNotification() {
    if (ring)
        ring->close();
}

bool DesktopIntegration::isRingNotificationShown() const {
    return ring && ring->isShown();
}

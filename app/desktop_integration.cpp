#include "app/desktop_integration.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

DesktopIntegration::DesktopIntegration(QObject* parent) : QObject(parent) {}

bool DesktopIntegration::isTrayAvailable() const {
    // Tests may pretend a tray is there (or not) without a desktop.
    const QString forced = qEnvironmentVariable("QORIN_FORCE_TRAY");
    if (!forced.isEmpty())
        return forced == QLatin1String("1");
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void DesktopIntegration::showTrayIcon() {
    if (!trayIcon) {
        trayIcon = new QSystemTrayIcon(QApplication::windowIcon(), this);
        trayIcon->setToolTip(QStringLiteral("Qorin_office"));
        connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                emit trayIconClicked();
        });
    }
    trayIcon->show();
}

void DesktopIntegration::hideTrayIcon() {
    if (trayIcon)
        trayIcon->hide();
}

bool DesktopIntegration::isTrayIconShown() const {
    return trayIcon && trayIcon->isVisible();
}

bool DesktopIntegration::isOutOfSight(const QWidget* window) const {
    return !window->isVisible() || window->isMinimized() || !window->isActiveWindow();
}

RingNotification* DesktopIntegration::ringNotification() {
    if (ring)
        return ring;
    ring = new RingNotification(this);
    connect(ring, &RingNotification::answerRequested, this, &DesktopIntegration::ringAnswerRequested);
    connect(ring, &RingNotification::openDoorRequested, this, &DesktopIntegration::ringDoorRequested);
    connect(ring, &RingNotification::activated, this, &DesktopIntegration::ringNotificationClicked);
    return ring;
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

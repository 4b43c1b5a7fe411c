#pragma once
// The program's way into the desktop: the tray icon where the desktop has a tray, and the notification of a
// door phone that rings while the window is out of sight. The main window
// asks this class, never the platform, so that it reads as behaviour and stays testable.
#include "app/ring_notification.h"

#include <QObject>

class QSystemTrayIcon;
class QWidget;

class DesktopIntegration : public QObject {
    Q_OBJECT
public:
    explicit DesktopIntegration(QObject* parent = nullptr);

    // True when a tray is really there to hold the icon; otherwise the window is minimised to the
    // task bar instead of hidden, so that it is never out of reach.
    virtual bool isTrayAvailable() const;

    void showTrayIcon();
    void hideTrayIcon();
    bool isTrayIconShown() const;

    // True when the user does not see the window: hidden, minimised, or not the active window (which is also
    // the case when it is on another virtual desktop).
    bool isOutOfSight(const QWidget* window) const;

    // The ring notification, created (and the session bus connected) when first shown.
    void showRingNotification(const TRingNotice& notice);
    void closeRingNotification();
    bool isRingNotificationShown() const;

signals:
    // The user clicked the tray icon with the left mouse button.
    void trayIconClicked();
    // The user chose an action of the ring notification.
    void ringAnswerRequested();
    void ringDoorRequested(int door, int relay);
    void ringNotificationClicked();

private:
    RingNotification* ringNotification();

    QSystemTrayIcon* trayIcon = nullptr;
    RingNotification* ring = nullptr;
};

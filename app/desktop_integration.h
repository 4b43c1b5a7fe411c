#pragma once
// The program's way into the desktop: the tray icon where the desktop has a tray, and the notification of a
// door phone that rings while the window is out of sight. The main window
// asks this class, never the platform, so that it reads as behaviour and stays testable.
#include "app/ring_notification.h"

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;
class QWidget;

// How the tray icon looks: the program's icon, the red handset while a door phone rings, the program's icon
// greyed while no SIP engine runs.
enum class TrayLook { Normal, Ringing, EngineDown };

class DesktopIntegration : public QObject {
    Q_OBJECT
public:
    explicit DesktopIntegration(QObject* parent = nullptr);
    ~DesktopIntegration() override;

    // True when a tray is really there to hold the icon; otherwise the window is minimised to the
    // task bar instead of hidden, so that it is never out of reach.
    virtual bool isTrayAvailable() const;

    // The tray icon stays for the whole run where there is a tray: its tooltip and picture tell the state
    // even while the window is shown.
    void showTrayIcon();
    void hideTrayIcon();
    bool isTrayIconShown() const;
    // The tray icon's context menu, filled by the main window; created with the icon.
    QMenu* trayMenu();
    // The tooltip and picture of the tray icon; kept for an icon created later.
    void setTrayStatus(const QString& toolTip, TrayLook look);
    QString trayToolTip() const { return FToolTip; }
    TrayLook trayLook() const { return FLook; }
    QIcon trayIcon() const;
    // A number on the tray icon (the missed rings); 0 shows none.
    void setTrayBadge(int count);
    int trayBadge() const { return FBadge; }

    // True where a window can come up without taking the keyboard: an X11 window manager honours the hint. A
    // Wayland compositor gives a window that it maps the keyboard as it sees fit (Sway and GNOME do), and Qt
    // cannot ask it otherwise; there a ring leaves the window where it is (in the tray, minimised) and is
    // announced by the notification and the tray icon.
    bool canShowWithoutKeyboard() const;
    // False on Wayland, where a client never learns that the compositor minimised its window or showed it
    // again: a window minimised there counts as out of sight until the user brings it back (it gets the
    // keyboard) or the program shows it anew.
    bool canSeeMinimised() const;
    // False on Wayland, where compositors ignore "stay on top" (and changing it maps the window anew).
    bool canKeepOnTop() const;
    // Raises and activates a window the user asked for. On Wayland the notification server's activation
    // token (empty for none) lets the compositor give it the keyboard; a window shown anew takes it only
    // once the compositor has mapped it.
    void bringToFront(QWidget* window, const QString& activationToken = QString());
    // The window system (QGuiApplication::platformName()); tests set another one.
    void setPlatformName(const QString& name) { FPlatform = name; }

    // True when the user does not see the window: hidden, minimised, or not the active window (which is also
    // the case when it is on another virtual desktop).
    bool isOutOfSight(const QWidget* window) const;

    // The ring notification, created (and the session bus connected) when first shown.
    void showRingNotification(const TRingNotice& notice);
    void closeRingNotification();
    bool isRingNotificationShown() const;
    // The notice of an unanswered ring: it stays (the next one replaces it) until closed.
    void showMissedNotification(const TRingNotice& notice);
    void closeMissedNotification();
    bool isMissedNotificationShown() const;

signals:
    // The user clicked the tray icon with the left mouse button.
    void trayIconClicked();
    // The user chose an action of the ring notification.
    void ringAnswerRequested();
    void ringDeclineRequested();
    void ringDoorRequested(int door, int relay);
    void ringNotificationClicked(const QString& activationToken);
    void missedNotificationClicked(const QString& activationToken);

private:
    bool isWayland() const;
    RingNotification* ringNotification();

    QSystemTrayIcon* FTray = nullptr;
    QMenu* FTrayMenu = nullptr;
    QString FPlatform;
    QString FToolTip = QStringLiteral("Qorin office");
    TrayLook FLook = TrayLook::Normal;
    int FBadge = 0;
    RingNotification* ring = nullptr;
    RingNotification* missed = nullptr;
};

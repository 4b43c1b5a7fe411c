#pragma once
// The program's way into the desktop: the tray icon where the desktop has a tray. The main window
// asks this class, never the platform, so that it reads as behaviour and stays testable.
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

signals:
    // The user clicked the tray icon with the left mouse button.
    void trayIconClicked();

private:
    QSystemTrayIcon* trayIcon = nullptr;
};

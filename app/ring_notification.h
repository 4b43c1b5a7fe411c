#pragma once
// A desktop notification for a door phone that rings while the main window is out of sight (or for a ring
// that nobody answered), shown by the desktop's notification server (org.freedesktop.Notifications on the session bus).
// Every bus call is asynchronous with a short timeout: where no bus or no server runs, the ring goes on without the
// notification, without an error box and without a frozen window.
#include <QDBusConnection>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

struct TRingNotice {
    QString Summary; // the door phone's name, or the caller's address
    QString Body;
    QString AnswerLabel;           // empty: no answer action
    QMap<int, QString> DoorLabels; // relay number (1 to 4) → the label of its "open door" action
    int Door = -1;                 // the ringing door phone's index, handed back with its door actions
    QImage Image;                  // the door phone's latest camera picture; none when null
    QString DeclineLabel;          // empty: no decline action
    // The notification's urgency (0 low, 1 normal, 2 critical): a ring is critical, which servers keep up
    // until it is closed.
    uchar Urgency = 2;
};

// The notification image hint ("image-data": width, height, row stride, alpha, bits per sample, channels,
// bytes) of a picture, scaled down to at most MaxImageSide pixels a side; and the picture such a hint holds.
constexpr int MaxImageSide = 320;
QVariant NotificationImageHint(const QImage& image);
QImage NotificationImageFromHint(const QVariant& hint);

class RingNotification : public QObject {
    Q_OBJECT
public:
    // On the session bus, connected when first needed.
    explicit RingNotification(QObject* parent = nullptr);
    // On a given connection (tests use private buses).
    explicit RingNotification(const QDBusConnection& bus, QObject* parent = nullptr);

    // Shows the notification, replacing the one shown before. It is resident and never expires: it stays until
    // closed here (or by the user). The actions are offered only where the server supports actions; "answer"
    // only with an answer label.
    void show(const TRingNotice& notice);
    // Takes the notification away; nothing when none is shown.
    void close();
    // Shown, or on its way to the server.
    bool isShown() const { return FWanted && (FId != 0 || FNotifyPending || FCapabilitiesPending); }

    static constexpr int CallTimeoutMs = 2000;

signals:
    void answerRequested();
    void declineRequested();
    void openDoorRequested(int door, int relay);
    // The notification itself was clicked; the server's activation token for bringing a window up (empty
    // when the server gave none).
    void activated(const QString& activationToken);

private slots:
    void onActionInvoked(uint id, const QString& key);
    void onNotificationClosed(uint id, uint reason);
    void onActivationToken(uint id, const QString& token);

private:
    bool connectBus();
    void requestCapabilities();
    void sendNotify();
    void sendClose(uint id);

    QDBusConnection FBus;
    bool FBusGiven = false;
    bool FBusReady = false;
    bool FCapabilitiesKnown = false;
    bool FCapabilitiesPending = false;
    bool FActions = false;
    bool FNotifyPending = false;
    bool FNotifyAgain = false; // the notice changed while a Notify was on its way
    bool FWanted = false;
    uint FId = 0;   // the server's id of the notification shown, 0 for none
    QString FToken; // the activation token the server sent with the action under way
    TRingNotice FNotice;
};

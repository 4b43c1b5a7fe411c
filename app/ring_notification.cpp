#include "app/ring_notification.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString AnswerKey = QStringLiteral("answer");
const QString DeclineKey = QStringLiteral("decline");
const QString DoorKeyPrefix = QStringLiteral("door");
const QString DefaultKey = QStringLiteral("default");
// The application's desktop entry and icon, as installed.
const QString DesktopEntry = QStringLiteral("org.qorin.QorinOffice");

QDBusMessage MethodCall(const QString& method) {
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

struct ImageData {
    int Width = 0;
    int Height = 0;
    int RowStride = 0;
    bool Alpha = false;
    int BitsPerSample = 8;
    int Channels = 4;
    QByteArray Bytes;
};
} // namespace

Q_DECLARE_METATYPE(ImageData)

namespace {
QDBusArgument& operator<<(QDBusArgument& argument, const ImageData& image) {
    argument.beginStructure();
    argument << image.Width << image.Height << image.RowStride << image.Alpha << image.BitsPerSample << image.Channels
             << image.Bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ImageData& image) {
    argument.beginStructure();
    argument >> image.Width >> image.Height >> image.RowStride >> image.Alpha >> image.BitsPerSample >>
        image.Channels >> image.Bytes;
    argument.endStructure();
    return argument;
}

void RegisterImageType() {
    static const bool registered = [] {
        qDBusRegisterMetaType<ImageData>();
        return true;
    }();
    Q_UNUSED(registered);
}
} // namespace

QVariant NotificationImageHint(const QImage& image) {
    RegisterImageType();
    QImage picture = image;
    if (picture.width() > MaxImageSide || picture.height() > MaxImageSide)
        picture = picture.scaled(MaxImageSide, MaxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture = picture.convertToFormat(QImage::Format_RGBA8888);
    ImageData data;
    data.Width = picture.width();
    data.Height = picture.height();
    data.RowStride = int(picture.bytesPerLine());
    data.Alpha = true;
    data.Bytes = QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
    return QVariant::fromValue(data);
}

QImage NotificationImageFromHint(const QVariant& hint) {
    RegisterImageType();
    ImageData data;
    if (hint.canConvert<QDBusArgument>())
        hint.value<QDBusArgument>() >> data;
    else if (hint.canConvert<ImageData>())
        data = hint.value<ImageData>();
    if (data.Width <= 0 || data.Height <= 0 || data.BitsPerSample != 8 || (data.Channels != 3 && data.Channels != 4) ||
        data.RowStride < data.Width * data.Channels || data.Bytes.size() < qsizetype(data.RowStride) * data.Height)
        return {};
    const QImage view(reinterpret_cast<const uchar*>(data.Bytes.constData()), data.Width, data.Height, data.RowStride,
                      data.Channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    return view.copy();
}

RingNotification::RingNotification(QObject* parent) : QObject(parent), FBus(QString()) {}

RingNotification::RingNotification(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), FBus(bus), FBusGiven(true) {}

bool RingNotification::connectBus() {
    if (FBusReady)
        return true;
    if (!FBusGiven)
        FBus = QDBusConnection::sessionBus();
    FBusGiven = true;
    if (!FBus.isConnected())
        return false;
    // Any sender: naming the service would make Qt ask the bus for its owner and wait for the answer. The
    // notification id tells ours from others.
    FBus.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    FBus.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
    // Servers that follow the protocol's version 1.2 send a token just before the action it belongs to; a window
    // brought up with it takes the keyboard on Wayland.
    FBus.connect(QString(), Path, Interface, QStringLiteral("ActivationToken"), this,
                 SLOT(onActivationToken(uint, QString)));
    FBusReady = true;
    return true;
}

void RingNotification::show(const TRingNotice& notice) {
    FNotice = notice;
    FWanted = true;
    if (!connectBus())
        return;
    if (!FCapabilitiesKnown) {
        requestCapabilities();
        return;
    }
    sendNotify();
}

void RingNotification::close() {
    FWanted = false;
    FNotifyAgain = false;
    // A Notify on its way closes what it shows when its answer comes.
    if (FId != 0 && !FNotifyPending) {
        sendClose(FId);
        FId = 0;
    }
}

void RingNotification::requestCapabilities() {
    if (FCapabilitiesPending)
        return;
    FCapabilitiesPending = true;
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(MethodCall("GetCapabilities"), CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        FCapabilitiesPending = false;
        const QDBusPendingReply<QStringList> reply = *call;
        // No server (or no answer in time): this ring goes without a notification; the next one asks again.
        if (reply.isError())
            return;
        FCapabilitiesKnown = true;
        FActions = reply.value().contains(QStringLiteral("actions"));
        if (FWanted)
            sendNotify();
    });
}

void RingNotification::sendNotify() {
    if (FNotifyPending) {
        FNotifyAgain = true;
        return;
    }
    QStringList actions;
    if (FActions) {
        actions << DefaultKey << FNotice.Summary;
        if (!FNotice.AnswerLabel.isEmpty())
            actions << AnswerKey << FNotice.AnswerLabel;
        if (!FNotice.DeclineLabel.isEmpty())
            actions << DeclineKey << FNotice.DeclineLabel;
        for (auto it = FNotice.DoorLabels.cbegin(); it != FNotice.DoorLabels.cend(); ++it)
            actions << DoorKeyPrefix + QString::number(it.key()) << it.value();
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(FNotice.Urgency));
    // Stays after an action (GNOME takes a notification away when it is clicked otherwise): it goes when the
    // program closes it.
    hints.insert(QStringLiteral("resident"), true);
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    if (!FNotice.Image.isNull())
        hints.insert(QStringLiteral("image-data"), NotificationImageHint(FNotice.Image));
    QDBusMessage message = MethodCall(QStringLiteral("Notify"));
    message << QStringLiteral("Qorin_office") << FId << DesktopEntry << FNotice.Summary << FNotice.Body << actions
            << hints << int(0);

    FNotifyPending = true;
    const uint replaced = FId;
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(message, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, replaced](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        FNotifyPending = false;
        const QDBusPendingReply<uint> reply = *call;
        if (!reply.isError() && reply.value() != 0) {
            // A server that ignored the replacement shows two; the old one goes.
            if (replaced != 0 && reply.value() != replaced && FId == replaced)
                sendClose(replaced);
            FId = reply.value();
        }
        if (!FWanted) {
            close();
            return;
        }
        if (FNotifyAgain) {
            FNotifyAgain = false;
            sendNotify();
        }
    });
}

void RingNotification::sendClose(uint id) {
    QDBusMessage message = MethodCall(QStringLiteral("CloseNotification"));
    message << id;
    // The answer does not matter; the call must not start a server just to close nothing.
    message.setAutoStartService(false);
    FBus.asyncCall(message, CallTimeoutMs);
}

void RingNotification::onActionInvoked(uint id, const QString& key) {
    if (id == 0 || id != FId)
        return;
    const int door = FNotice.Door;
    const QString token = std::exchange(FToken, QString());
    // Closed first: the action may run a call sequence that waits. A second click that the server reports
    // (GNOME does) finds no notification and does nothing.
    close();
    if (key == AnswerKey) {
        emit answerRequested();
    } else if (key == DeclineKey) {
        emit declineRequested();
    } else if (key == DefaultKey) {
        emit activated(token);
    } else if (key.startsWith(DoorKeyPrefix)) {
        bool ok = false;
        const int relay = key.mid(DoorKeyPrefix.size()).toInt(&ok);
        if (ok && FNotice.DoorLabels.contains(relay))
            emit openDoorRequested(door, relay);
    }
}

void RingNotification::onActivationToken(uint id, const QString& token) {
    if (id != 0 && id == FId)
        FToken = token;
}

void RingNotification::onNotificationClosed(uint id, uint reason) {
    if (id == 0 || id != FId)
        return;
    FId = 0;
    // A server that lets notifications expire whatever the program asks: shown again while it is wanted.
    constexpr uint Expired = 1;
    if (reason == Expired && FWanted && FCapabilitiesKnown) {
        sendNotify();
        return;
    }
    // Dismissed by the user: a replacement on its way must not bring it back.
    if (!FNotifyPending)
        FWanted = false;
}

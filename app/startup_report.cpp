/*
 * Builds the lines that open the log as string lists, each function standing alone. The network
 * lines pass from LocalAddresses through NetworkAddresses into NetworkLines. The figures come from
 * uname, sysinfo, getrlimit, /proc/self/status and Qt's storage and interface queries. Kernel
 * numbers and physical memory that cannot be read show as 0, and the disk figures as -1. The
 * settings lines mask the password and pass the door phone, relay and camera addresses through
 * MaskUrlCredentials.
 */
#include "app/startup_report.h"

#include "config/log_masking.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStorageInfo>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace startup_report {

QStringList InstanceBanner(const QString& versionText) {
    const QString rule(40, QLatin1Char('-'));
    return {rule, QStringLiteral("---------- START NEW INSTANCE"), QStringLiteral("---------- ") + versionText, rule};
}

QStringList NetworkAddresses(const QList<QHostAddress>& addresses) {
    QStringList result;
    // Taken by value so that the scope id can be cleared on the copy.
    for (QHostAddress address : addresses) {
        // Only IPv6 link-local addresses are skipped; IPv4 link-local addresses are kept.
        if (address.isLoopback() || (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal()))
            continue;
        // A scope id would add a "%interface" suffix to the text.
        address.setScopeId(QString());
        result << address.toString();
    }
    return result;
}

QStringList LocalAddresses() {
    QList<QHostAddress> addresses;
    // Interfaces that are down or loopback are skipped here; NetworkAddresses filters the
    // addresses again.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            addresses << entry.ip();
    }
    return NetworkAddresses(addresses);
}

QStringList NetworkLines(const QStringList& addresses) {
    if (addresses.isEmpty())
        return {QStringLiteral("ERROR: Network not found")};
    QStringList lines;
    for (const QString& address : addresses)
        lines << QStringLiteral("Qorin_office IP address: ") + address;
    // Warns at two or more addresses. One card with an IPv4 and a global IPv6 address already
    // gives two lines and the warning.
    if (addresses.size() >= 2)
        lines << QStringLiteral("WARNING: More Networks found");
    return lines;
}

QString OsVersionLine() {
    // Linux has no platform id; 0 stands for it. Then the kernel's major, minor and patch numbers.
    struct utsname name {};
    QList<int> parts{0, 0, 0};
    if (uname(&name) == 0) {
        const auto match = QRegularExpression(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?"))
                               .match(QString::fromLatin1(name.release));
        for (int i = 0; i < 3 && match.hasMatch(); ++i)
            parts[i] = match.captured(i + 1).toInt();
    }
    return QStringLiteral("OS Version = 0.%1.%2.%3").arg(parts[0]).arg(parts[1]).arg(parts[2]);
}

namespace {
quint64 virtualSizeOfThisProcess() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
    }
    return 0;
}
} // namespace

QStringList MemoryLines() {
    struct sysinfo info {};
    quint64 totalPhys = 0, availPhys = 0;
    if (sysinfo(&info) == 0) {
        // The counts are in units of mem_unit bytes. AvailPhys is the kernel's free memory,
        // without the page cache.
        totalPhys = quint64(info.totalram) * info.mem_unit;
        availPhys = quint64(info.freeram) * info.mem_unit;
    }
    // The user address space: the address-space limit when one is set, else the 47-bit x86-64 space.
    quint64 totalVirtual = 0x7FFFFFFFF000ULL;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        totalVirtual = limit.rlim_cur;
    const quint64 used = virtualSizeOfThisProcess();
    // Clamped to 0 when the process already uses more than the total, as under a small limit.
    const quint64 availVirtual = used < totalVirtual ? totalVirtual - used : 0;
    return {QStringLiteral("TotalPhys = %1").arg(totalPhys), QStringLiteral("AvailPhys = %1").arg(availPhys),
            QStringLiteral("TotalVirtual = %1").arg(totalVirtual),
            QStringLiteral("AvailVirtual = %1").arg(availVirtual)};
}

QStringList DiskLines(const QString& path) {
    const QStorageInfo storage(path);
    const bool known = storage.isValid() && storage.isReady();
    // -1 marks a path whose volume is not found or not ready.
    const qint64 size = known ? storage.bytesTotal() : -1;
    // This is the space this user may use, which can be less than the free space of the volume.
    const qint64 free = known ? storage.bytesAvailable() : -1;
    return {QStringLiteral("DiskSize = %1").arg(size), QStringLiteral("DiskFree = %1").arg(free)};
}

QStringList SettingsLines(const TConfig& config) {
    // A first run writes only this line and none of the values.
    if (config.FirstRun)
        return {QStringLiteral("---------- THE FIRST RUN")};
    const QString p = QStringLiteral("INI FILE: ");
    // FirstRun is always 0 here, since a first run has already returned above.
    QStringList lines{
        p + "Form_Height= " + QString::number(config.Form_Height),
        p + "Form_Width= " + QString::number(config.Form_Width),
        p + "Form_Left= " + QString::number(config.Form_Left),
        p + "Form_Top= " + QString::number(config.Form_Top),
        p + "FirstRun= 0",
        p + "CurrentLanguageISO= " + config.CurrentLanguageISO,
        p + "LocalRing= " + config.LocalRing,
        p + "SIPserverIP= " + config.SIPserverIP,
        p + "SIPserverPort= " + QString::number(config.SIPserverPort),
        p + "SIPregistrarIP= " + config.SIPregistrarIP,
        p + "SIPregistrarPort= " + QString::number(config.SIPregistrarPort),
        p + "SIPserverAccount= " + config.SIPserverAccount,
        // The log is mailed to support: it shows that a password is held, never the password.
        p + "SIPserverPassword= " + (config.SIPserverPassword.isEmpty() ? QString() : QStringLiteral("######")),
        p + "AuthenticationID= " + config.SIPauthenticationID,
        p + "SIPproxyIP= " + config.SIPproxyIP,
        p + "SIPproxyPort= " + QString::number(config.SIPproxyPort),
        p + "OutboundProxyIP= " + config.OutboundProxyIP,
        p + "NATcase= " + QString::number(config.NATcase),
        p + "Public_IP= " + config.Public_IP,
        p + "STUN_IP= " + config.STUN_IP,
        p + "Doors= " + QString::number(config.Doors),
    };
    // A count outside 1..DoorsMax still shows in the Doors line but gets no door lines, so Door is
    // never indexed past its end.
    if (config.Doors < 1 || config.Doors > DoorsMax)
        return lines;
    for (int k = 1; k <= config.Doors; ++k) {
        // The log numbers doors from 1; the array counts from 0.
        const TDoor& door = config.Door[k - 1];
        const QString d = p + "Door[" + QString::number(k) + "].";
        lines << d + "DoorPhoneIP= " + MaskUrlCredentials(door.DoorPhoneIP)
              << d + "DoorPhonePort= " + QString::number(door.DoorPhonePort)
              << d + "DoorPhoneCallNumber= " + door.DoorPhoneCallNumber;
        // Each door gives 3 + 4 × RelaysPerDoor lines, with relays numbered from 1.
        for (int n = 0; n < RelaysPerDoor; ++n) {
            const QString relay = QString::number(n + 1);
            lines << d + "ReleTone" + relay + "= " + MaskUrlCredentials(door.ReleTone[n])
                  << d + "CloseCall" + relay + (door.CloseCall[n] ? "= ON" : "= OFF")
                  << d + "CameraRele" + relay + "= " + MaskUrlCredentials(door.CameraRele[n])
                  << d + "CameraUser" + relay + "= " + door.CameraUser[n];
        }
    }
    return lines;
}

} // namespace startup_report

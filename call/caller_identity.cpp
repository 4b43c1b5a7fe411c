/*
 * Finds the configured door phone an incoming call comes from. Without a SIP server, the address
 * the call names and the address it came from must both be the same door phone. With a server, the
 * caller's number is matched against each door's incoming number, or its call number when that is
 * empty. When DoorCallsFromServerOnly is set, the source must also be a server address. Hosts are
 * compared case-insensitively after HostOfAddress, and also against the addresses a configured
 * host name resolved to. A refusal is door -1 with a text saying why.
 */
#include "call/caller_identity.h"

#include <QtGlobal>

namespace {
// Whether `address` (as the engine or a caller gives it) is `configured` (as the settings hold it) or one of
// the addresses it resolves to.
bool SameHost(const QString& configured, const QString& address, const TResolvedHosts& resolved) {
    const QString host = HostOfAddress(configured);
    const QString other = HostOfAddress(address);
    // An empty side never matches, so a door with no address matches no caller that lacks one too.
    if (host.isEmpty() || other.isEmpty())
        return false;
    if (host.compare(other, Qt::CaseInsensitive) == 0)
        return true;
    for (const QString& known : resolved.value(host))
        if (HostOfAddress(known).compare(other, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The first door phone whose DoorPhoneIP is `host`, or -1.
int DoorAt(const TConfig& config, const QString& host, const TResolvedHosts& resolved) {
    // The first matching door wins when two doors share an address.
    for (int i = 0; i < DoorCount(config); ++i)
        if (SameHost(config.Door[i].DoorPhoneIP, host, resolved))
            return i;
    return -1;
}

QString DoorText(const TConfig& config, int door) {
    return QStringLiteral("door phone %1 (%2)").arg(door + 1).arg(config.Door[door].DoorName);
}

TCallerCheck PeerToPeer(const TConfig& config, const TIncommingPhoneNumber& caller, const TResolvedHosts& resolved) {
    const int claimed = DoorAt(config, caller.IPAddress, resolved);
    const int source = DoorAt(config, caller.SourceAddress, resolved);
    // Accepted only when both addresses point to the same door.
    if (source >= 0 && source == claimed)
        return {source, {}};
    if (claimed >= 0 && caller.SourceAddress.trimmed().isEmpty())
        return {-1, QStringLiteral("the call names the address of %1 but the SIP engine did not say where it came from")
                        .arg(DoorText(config, claimed))};
    if (claimed >= 0)
        return {-1, QStringLiteral("the call names the address of %1 but came from %2")
                        .arg(DoorText(config, claimed), caller.SourceAddress)};
    if (source >= 0)
        return {-1, QStringLiteral("the call came from the address of %1 but names %2")
                        .arg(DoorText(config, source), caller.IPAddress)};
    // Neither address is a door phone: an unknown caller, with no reason text.
    return {};
}

TCallerCheck ThroughServer(const TConfig& config, const TIncommingPhoneNumber& caller, const TResolvedHosts& resolved) {
    // An empty number never identifies a door.
    if (caller.PhoneNumber.isEmpty())
        return {};
    int door = -1;
    // The loop stops at the first door whose number matches.
    for (int i = 0; i < DoorCount(config) && door < 0; ++i) {
        const TDoor& d = config.Door[i];
        const QString& own =
            d.DoorPhoneIncommingCallNumber.isEmpty() ? d.DoorPhoneCallNumber : d.DoorPhoneIncommingCallNumber;
        if (own == caller.PhoneNumber)
            door = i;
    }
    // An unknown number, or the server-only check switched off, lets the number decide alone.
    if (door < 0 || !config.DoorCallsFromServerOnly)
        return {door, {}};
    // Any one of the four server addresses matching the source is enough; an empty one never
    // matches.
    for (const QString& server : {config.SIPserverIP, config.SIPregistrarIP, config.SIPproxyIP, config.OutboundProxyIP})
        if (SameHost(server, caller.SourceAddress, resolved))
            return {door, {}};
    const QString source = caller.SourceAddress.trimmed().isEmpty()
                               ? QStringLiteral("an address the SIP engine did not report")
                               : caller.SourceAddress;
    return {-1, QStringLiteral("the call has the number of %1 but came from %2, not from the SIP server")
                    .arg(DoorText(config, door), source)};
}

} // namespace

TCallerCheck DoorPhoneOfCaller(const TConfig& config, const TIncommingPhoneNumber& caller,
                               const TResolvedHosts& resolved) {
    // An empty SIPserverIP means peer-to-peer.
    return config.SIPserverIP.isEmpty() ? PeerToPeer(config, caller, resolved)
                                        : ThroughServer(config, caller, resolved);
}

// The host of an address as the settings or the engine give it: without "sip:", parameters, port and the
// brackets of an IPv6 address.
QString HostOfAddress(QString address) {
    address = address.trimmed();
    if (address.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive))
        address.remove(0, 4);
    // Parameters are cut before the port, so "[fe80::1]:5060;transport=udp" becomes
    // "[fe80::1]:5060" and then "fe80::1".
    address = address.section(QLatin1Char(';'), 0, 0);
    if (address.startsWith(QLatin1Char('['))) {
        const qsizetype close = address.indexOf(QLatin1Char(']'));
        return close < 0 ? address.mid(1) : address.mid(1, close - 1);
    }
    // Only a single colon is taken as a port, so an unbracketed IPv6 address is kept whole.
    if (address.count(QLatin1Char(':')) == 1)
        return address.section(QLatin1Char(':'), 0, 0);
    return address;
}

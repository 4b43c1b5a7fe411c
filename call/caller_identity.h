#pragma once
// Which door phone an incoming call is, decided from where the call really came from, not only from what
// the caller claims. Anyone who can send a call can write `From: <sip:door@DOOR-IP>`; a door phone's ring
// opens its camera and its door buttons, so a caller is a door phone only when the engine received the call
// from an address that proves it. Pure: no widgets, no log; the caller logs the reason.
#include "config/config_model.h"
#include "sip/linphone_response.h"

#include <QHash>
#include <QString>
#include <QStringList>

struct TCallerCheck {
    int Door = -1; // index into TConfig::Door; -1: no door phone
    // Why a call that claims a door phone was not taken for it (for the log); empty when it was, and for a
    // caller that claims no door phone at all.
    QString Reason;

    bool operator==(const TCallerCheck&) const = default;
};

// What host names of the settings (door phones' DoorPhoneIP, the SIP server's addresses) resolve to: the name
// as the settings hold it (without port or "sip:") to its addresses. The caller resolves them beforehand (at
// start or registration); names it does not list count as written.
using TResolvedHosts = QHash<QString, QStringList>;

// The host of an address as the settings or the engine give it: without "sip:", parameters, port and the
// brackets of an IPv6 address. The keys of TResolvedHosts are such hosts.
QString HostOfAddress(QString address);

// Peer to peer (no SIP server): the door phone whose DoorPhoneIP is both the call's source address and the
// host of its From header. A call that names a door phone's address but came from elsewhere, or came from a
// door phone's address but names another host, is no door phone.
// With a SIP server: the door phone whose incoming number (DoorPhoneIncommingCallNumber, else
// DoorPhoneCallNumber) is the caller's number, provided the call came from the SIP server: from the host of
// SIPserverIP, SIPregistrarIP, SIPproxyIP or OutboundProxyIP (ports and "sip:" left aside).
// DoorCallsFromServerOnly = false drops that condition (a door phone that calls the desk directly although a
// server is set). Host names and addresses compare without regard to letter case, and a name also matches
// the addresses `resolved` lists for it.
TCallerCheck DoorPhoneOfCaller(const TConfig& config, const TIncommingPhoneNumber& caller,
                               const TResolvedHosts& resolved = {});

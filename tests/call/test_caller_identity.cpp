// Which door phone an incoming call is: by the address the call really came from, not only by what the
// caller writes in its From header.
#include "call/caller_identity.h"

#include <QtTest>

namespace {

// Builds one door entry. An empty `incoming` lets the call number identify the door on a SIP
// server; once it is set, only it counts. Door 1 below has incoming 201, so 201 matches it and its
// call number 200 matches nothing.
TDoor Door(const QString& name, const QString& ip, const QString& number, const QString& incoming = {}) {
    TDoor door;
    door.DoorName = name;
    door.DoorPhoneIP = ip;
    door.DoorPhoneCallNumber = number;
    door.DoorPhoneIncommingCallNumber = incoming;
    return door;
}

// Two door phones; `server` empty for peer to peer.
TConfig Settings(const QString& server, bool fromServerOnly = true) {
    TConfig config;
    config.SIPserverIP = server;
    config.DoorCallsFromServerOnly = fromServerOnly;
    config.Doors = 2;
    config.Door[0] = Door("Front gate", "10.0.0.5", "100");
    config.Door[1] = Door("Garage", "10.0.0.6", "200", "201");
    return config;
}

TIncommingPhoneNumber Caller(const QString& number, const QString& claimedHost, const QString& source) {
    TIncommingPhoneNumber caller;
    caller.PhoneNumber = number;
    caller.IPAddress = claimedHost;
    caller.FullString = number + "@" + claimedHost;
    caller.SourceAddress = source;
    return caller;
}

} // namespace

// These declarations let QTest::addColumn and QFETCH carry these types in data rows.
Q_DECLARE_METATYPE(TConfig)
Q_DECLARE_METATYPE(TResolvedHosts)

class TestCallerIdentity : public QObject {
    Q_OBJECT
private slots:
    void doorPhoneOfCaller_data();
    void doorPhoneOfCaller();
};

// The expected door is a zero-based index into config.Door, or -1 for none. Reasons name the door
// by its one-based number and its name, so index 0 reads "door phone 1 (Front gate)".
void TestCallerIdentity::doorPhoneOfCaller_data() {
    QTest::addColumn<TConfig>("config");
    QTest::addColumn<TIncommingPhoneNumber>("caller");
    QTest::addColumn<TResolvedHosts>("resolved");
    QTest::addColumn<int>("door");
    QTest::addColumn<QString>("reason"); // a part of the reason; empty: no reason

    // With no server, the source address must equal a DoorPhoneIP, and a From host that names a
    // door phone must name that same one.
    const TConfig p2p = Settings("");
    QTest::newRow("p2p: from its own address")
        << p2p << Caller("1", "10.0.0.6", "10.0.0.6") << TResolvedHosts() << 1 << "";
    QTest::newRow("p2p: letter case and blanks do not matter")
        << p2p << Caller("1", "10.0.0.5", " 10.0.0.5 ") << TResolvedHosts() << 0 << "";
    // The From host claims door 0 but the source matches no door. The result is -1 with a reason
    // quoting the source.
    QTest::newRow("p2p: claims a door phone, comes from elsewhere")
        << p2p << Caller("door", "10.0.0.5", "10.0.0.66") << TResolvedHosts() << -1
        << "names the address of door phone 1 (Front gate) but came from 10.0.0.66";
    QTest::newRow("p2p: claims one door phone, comes from the other")
        << p2p << Caller("door", "10.0.0.5", "10.0.0.6") << TResolvedHosts() << -1
        << "names the address of door phone 1 (Front gate) but came from 10.0.0.6";
    // The source is door 1's address but the From host is another name. That mismatch is refused
    // as well, with the claimed host in the reason.
    QTest::newRow("p2p: from a door phone's address, names another host")
        << p2p << Caller("1", "example.org", "10.0.0.6") << TResolvedHosts() << -1
        << "came from the address of door phone 2 (Garage) but names example.org";
    QTest::newRow("p2p: no source reported")
        << p2p << Caller("1", "10.0.0.5", "") << TResolvedHosts() << -1 << "did not say where it came from";
    // A reason appears only when the source or the From host points at a configured door phone; a
    // plain stranger gets -1 and no reason.
    QTest::newRow("p2p: a stranger, nothing claimed")
        << p2p << Caller("7", "10.0.0.9", "10.0.0.9") << TResolvedHosts() << -1 << "";
    QTest::newRow("p2p: empty From host is nobody's")
        << p2p << Caller("7", "", "10.0.0.9") << TResolvedHosts() << -1 << "";
    // DoorPhoneIP may be a name, and the resolved map turns it into addresses. The source or the
    // From host may then be the name or one of its addresses.
    TConfig named = p2p;
    named.Door[0].DoorPhoneIP = "front.local";
    const TResolvedHosts front{{"front.local", {"10.0.0.5"}}};
    QTest::newRow("p2p: a named door phone from its resolved address")
        << named << Caller("1", "front.local", "10.0.0.5") << front << 0 << "";
    QTest::newRow("p2p: a named door phone's From with its resolved address")
        << named << Caller("1", "10.0.0.5", "10.0.0.5") << front << 0 << "";
    QTest::newRow("p2p: a named door phone, name not resolved")
        << named << Caller("1", "front.local", "10.0.0.5") << TResolvedHosts() << -1
        << "names the address of door phone 1 (Front gate) but came from 10.0.0.5";
    // A door with an empty address must not match a call whose source and From host are both
    // empty.
    TConfig noAddress = p2p;
    noAddress.Door[1].DoorPhoneIP.clear();
    QTest::newRow("p2p: a door phone without address matches no empty source")
        << noAddress << Caller("7", "", "") << TResolvedHosts() << -1 << "";
    TConfig oneDoor = p2p;
    oneDoor.Doors = 1;
    QTest::newRow("p2p: door phones beyond Doors do not count")
        << oneDoor << Caller("2", "10.0.0.6", "10.0.0.6") << TResolvedHosts() << -1 << "";

    // Through a server, the number picks the door and the source must be the server. Port and
    // letter case are ignored, so "pbx.local:5060" matches "PBX.local".
    const TConfig server = Settings("pbx.local:5060");
    QTest::newRow("server: number, from the server (port aside)")
        << server << Caller("100", "pbx.local", "PBX.local") << TResolvedHosts() << 0 << "";
    QTest::newRow("server: incoming number counts, not the call number")
        << server << Caller("201", "pbx.local", "pbx.local") << TResolvedHosts() << 1 << "";
    QTest::newRow("server: call number of a door phone with an incoming number")
        << server << Caller("200", "pbx.local", "pbx.local") << TResolvedHosts() << -1 << "";
    // The right number from the wrong source gives -1, with a reason naming the door and the
    // source.
    QTest::newRow("server: door phone's number straight from elsewhere")
        << server << Caller("100", "pbx.local", "10.0.0.66") << TResolvedHosts() << -1
        << "has the number of door phone 1 (Front gate) but came from 10.0.0.66, not from the SIP server";
    QTest::newRow("server: source not reported") << server << Caller("100", "pbx.local", "") << TResolvedHosts() << -1
                                                 << "came from an address the SIP engine did not report";
    // The source may also be an address the server's name resolves to.
    QTest::newRow("server: the server's name resolved by the caller")
        << server << Caller("100", "pbx.local", "192.0.2.10") << TResolvedHosts{{"pbx.local", {"192.0.2.10"}}} << 0
        << "";
    TConfig proxies = server;
    // Proxies count as the server too. Brackets, port, the "sip:" prefix and ";lr" parameters are
    // stripped before comparing, so "[2001:db8::7]:5062" matches "2001:DB8::7".
    proxies.SIPproxyIP = "[2001:db8::7]:5062";
    proxies.OutboundProxyIP = "sip:edge.example.org;lr";
    QTest::newRow("server: from the proxy (IPv6 with port)")
        << proxies << Caller("100", "pbx.local", "2001:DB8::7") << TResolvedHosts() << 0 << "";
    QTest::newRow("server: from the outbound proxy (sip: and parameters aside)")
        << proxies << Caller("100", "pbx.local", "edge.example.org") << TResolvedHosts() << 0 << "";
    QTest::newRow("server: a stranger's number, no reason")
        << server << Caller("999", "pbx.local", "10.0.0.66") << TResolvedHosts() << -1 << "";
    QTest::newRow("server: no number is nobody's")
        << server << Caller("", "pbx.local", "pbx.local") << TResolvedHosts() << -1 << "";
    // With DoorCallFromServerOnly false, a door phone calling directly from its own address is
    // accepted even though a server is set.
    QTest::newRow("server: door phones may call directly when the setting says so")
        << Settings("pbx.local", false) << Caller("100", "10.0.0.5", "10.0.0.5") << TResolvedHosts() << 0 << "";
}

void TestCallerIdentity::doorPhoneOfCaller() {
    QFETCH(TConfig, config);
    QFETCH(TIncommingPhoneNumber, caller);
    QFETCH(TResolvedHosts, resolved);
    QFETCH(int, door);
    QFETCH(QString, reason);

    const TCallerCheck check = DoorPhoneOfCaller(config, caller, resolved);
    QCOMPARE(check.Door, door);
    if (reason.isEmpty())
        QVERIFY2(check.Reason.isEmpty(), qPrintable(check.Reason));
    else
        QVERIFY2(check.Reason.contains(reason), qPrintable(check.Reason));
}

QTEST_GUILESS_MAIN(TestCallerIdentity)
#include "test_caller_identity.moc"

// The engine's configuration file: every key in its order, the modes, the NAT table, and updates in
// place that keep what the engine saved.
#include "sip/linphone_config.h"
#include "tests/common/private_mounts.h"
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// The auth section's username holds this string, and the expected files repeat it.
const QString Version = QStringLiteral("Qorin office 1.3.7");

// Puts the file and the certificate folder in the sandbox data folder, with a fixed program
// folder; newFile expects local_ring as that folder plus "res/" plus the tone name.
TLinphoneConfigPlaces places() {
    const QString data = test_sandbox::dataDir() + "/";
    return {data + "linphonerc", "/opt/qorin/", data};
}

// Gives an empty string when the file cannot be opened, so a missing file and an empty one compare
// equal.
QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A failed QVERIFY only returns from this helper, and the calling test carries on.
void writeFile(const QString& path, const QString& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// A non-empty SIPserverIP selects server mode, as the log lines in newFile and modes show.
TConfig serverConfig() {
    TConfig config;
    config.SIPserverIP = "pbx.example";
    config.SIPserverPort = 5060;
    config.LocalRing = "ring1.wav";
    return config;
}

// "section/key=value" for every key line, in file order.
QStringList keyLines(const QString& text) {
    QStringList out;
    QString section;
    // Blank lines are dropped, and lines without '=' are not keys; "[net]" followed by "use_nat=1"
    // gives "net/use_nat=1".
    for (const QString& raw : text.split('\n', Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        // The name between the brackets: "[audio_codec_3]" gives "audio_codec_3".
        if (line.startsWith('['))
            section = line.mid(1, line.indexOf(']') - 1);
        else if (line.contains('='))
            out << section + "/" + line;
    }
    return out;
}

} // namespace

class TestSipConfig : public QObject {
    Q_OBJECT
private slots:
    // Each test starts from a fresh sandbox, so no file of an earlier test is updated in place.
    void init() { test_sandbox::reset(); }

    void newFile() {
        QStringList log;
        QString error;
        QVERIFY(WriteLinphoneConfig(
            serverConfig(), Version, [&log](const QString& l) { log << l; }, places(), &error));
        // Exactly one log line is expected, naming server mode.
        QCOMPARE(log, QStringList{"INFO SIP Server Mode - random internal SIP port"});
        const QString data = test_sandbox::dataDir() + "/";
        QString expected = "[misc]\n"
                           "user_certificates_path=" +
                           data +
                           "linphone-usr-crt\n"
                           "[sound]\n"
                           "local_ring=/opt/qorin/res/ring1.wav\n"
                           "remote_ring=/opt/qorin/res/ring.wav\n"
                           "playback_dev_id=ALSA: default device\n"
                           "ringer_dev_id=ALSA: default device\n"
                           "capture_dev_id=ALSA: default device\n"
                           "[sip]\n"
                           "use_info=0\n"
                           "use_rfc2833=0\n"
                           "use_ipv6=0\n"
                           "sip_port=-1\n"
                           "sip_tcp_port=-1\n"
                           "sip_tls_port=-1\n"
                           "[proxy_0]\n"
                           "reg_sendregister=0\n"
                           "[auth_info_0]\n"
                           "username=Qorin office 1.3.7\n"
                           "userid=Qorin office 1.3.7\n"
                           "[rtp]\n"
                           "audio_rtp_port=7078-7200\n"
                           "video_rtp_port=9078-9200\n"
                           "text_rtp_port=11078\n"
                           "[net]\n"
                           "nat_address=\n"
                           "stun_server=\n"
                           "use_nat=0\n"
                           "use_stun=0\n"
                           "use_ice=0\n";
        // Eleven audio codec sections, 0 to 10, with only 3 and 4 enabled.
        for (int codec = 0; codec <= 10; ++codec)
            expected += QString("[audio_codec_%1]\nenabled=%2\n").arg(codec).arg(codec == 3 || codec == 4 ? 1 : 0);
        // video_codec_1 comes before video_codec_0, and the comparison below checks that order.
        expected += "[video_codec_1]\n"
                    "enabled=0\n"
                    "recv_fmtp=profile-level-id=42801E\n"
                    "[video_codec_0]\n"
                    "enabled=0\n"
                    "[video]\n"
                    "automatically_accept=1\n"
                    "automatically_initiate=1\n"
                    "self_view=0\n"
                    "show_local=0\n"
                    "size=qvga\n";
        // Compares key lines in order, so spacing and blank lines may differ, but every key, its
        // section, its value and its position must match.
        QCOMPARE(keyLines(readFile(places().FilePath)), keyLines(expected));
        // 0x0077 masks the group and other bits; none may be set, so only the owner can read or
        // write the file.
        QCOMPARE(QFile(places().FilePath).permissions() & 0x0077, QFileDevice::Permissions());
    }

    void modes_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("natCase");
        QTest::addColumn<QString>("authId");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QStringList>("keys");
        // Values of TPictureSource pick the door phone's picture source, and -1 stands for no door
        // phone.
        QTest::addColumn<int>("door"); // -1: no door phone; else its picture source, with an address
        // An empty server means peer to peer, with the fixed SIP port 5060.
        QTest::newRow("peer to peer") << "" << 0 << ""
                                      << "INFO Peer-To-Peer Mode - internal SIP port 5060"
                                      << QStringList{"sip/sip_port=5060", "video_codec_1/enabled=0",
                                                     "video_codec_0/enabled=0"}
                                      << int(TPictureSource::HttpCamera);
        // A door phone whose picture is its SIP video: H.264 and VP8 in the local network too.
        QTest::newRow("peer to peer, SIP video")
            << "" << 0 << ""
            << "INFO Peer-To-Peer Mode - internal SIP port 5060"
            << QStringList{"video_codec_1/enabled=1", "video_codec_0/enabled=1"} << int(TPictureSource::SipVideo);
        QTest::newRow("peer to peer, RTSP camera")
            << "" << 0 << ""
            << "INFO Peer-To-Peer Mode - internal SIP port 5060" << QStringList{"video_codec_1/enabled=0"}
            << int(TPictureSource::RtspStream);
        // NATcase 1 writes Public_IP as nat_address with use_nat=1; the video codecs are enabled
        // here with no door phone at all.
        QTest::newRow("public address, no STUN")
            << "pbx" << 1 << ""
            << "INFO SIP Server Mode - random internal SIP port" << QStringList{"net/nat_address=203.0.113.7",
                                                                                "net/stun_server=",
                                                                                "net/use_nat=1",
                                                                                "net/use_stun=0",
                                                                                "net/use_ice=0",
                                                                                "video_codec_1/enabled=1",
                                                                                "video_codec_0/enabled=1"}
            << -1;
        // NATcase 2 turns on STUN alone.
        QTest::newRow("STUN") << "pbx" << 2 << ""
                              << "INFO SIP Server Mode - random internal SIP port"
                              << QStringList{"net/use_nat=0", "net/use_stun=1", "net/use_ice=0"} << -1;
        // The authentication id goes into userid, while username keeps the version string.
        QTest::newRow("authentication id")
            << "pbx" << 0 << "4711"
            << "INFO SIP Server Mode - random internal SIP port"
            << QStringList{"auth_info_0/username=Qorin office 1.3.7", "auth_info_0/userid=4711"} << -1;
    }
    // Only the keys a row lists are checked; the rest of the file is not.
    void modes() {
        QFETCH(QString, server);
        QFETCH(int, natCase);
        QFETCH(QString, authId);
        QFETCH(QStringList, keys);
        QFETCH(int, door);
        TConfig config = serverConfig();
        // Only rows with a picture source add a door phone, at a fixed address.
        if (door >= 0) {
            config.Doors = 1;
            config.Door[0].DoorPhoneIP = "192.0.2.10";
            config.Door[0].PictureSource = TPictureSource(door);
        }
        config.SIPserverIP = server;
        config.NATcase = natCase;
        config.SIPauthenticationID = authId;
        config.Public_IP = natCase == 1 ? "203.0.113.7" : "";
        QStringList log;
        QVERIFY(WriteLinphoneConfig(
            config, Version, [&log](const QString& l) { log << l; }, places()));
        // QTEST compares against the row's log column; value(0) gives an empty string when nothing
        // was logged, instead of going out of range.
        QTEST(log.value(0), "log");
        const QStringList written = keyLines(readFile(places().FilePath));
        for (const QString& key : keys)
            QVERIFY2(written.contains(key), qPrintable(key));
    }

    // Writing into a file the engine has used: its own keys, comments and sections stay, the keys the
    // writer owns change their values where they stand, and a NAT mode beyond the table leaves the NAT
    // switches alone.
    void updatesInPlace() {
        const QString before = "# engine settings\n"
                               "[video]\n"
                               "size=vga\n"
                               "device=StaticImage: Static picture\n"
                               "[net]\n"
                               "use_ice=1\n"
                               "mtu=1300\n"
                               "use_stun=1\n"
                               "use_nat=1\n"
                               "[sip]\n"
                               "sip_port=5070\n"
                               "contact=sip:door@10.0.0.2\n"
                               "[friend_0]\n"
                               "url=sip:100@10.0.0.5\n";
        writeFile(places().FilePath, before);
        TConfig config = serverConfig();
        // NATcase 3 lies past the table's 0 to 2, so use_ice, use_stun and use_nat must keep the
        // 1s the engine saved.
        config.NATcase = 3;
        QVERIFY(WriteLinphoneConfig(config, Version, {}, places()));

        const QStringList after = keyLines(readFile(places().FilePath));
        // The comment stays first and the section stays in place; only size changes, from vga to
        // qvga.
        QVERIFY(readFile(places().FilePath).startsWith("# engine settings\n[video]\nsize=qvga\n"));
        // The old lines keep their order, with the writer's values.
        const QStringList oldOrder{"video/size=qvga",
                                   "video/device=StaticImage: Static picture",
                                   "net/use_ice=1",
                                   "net/mtu=1300",
                                   "net/use_stun=1",
                                   "net/use_nat=1",
                                   "sip/sip_port=-1",
                                   "sip/contact=sip:door@10.0.0.2",
                                   "friend_0/url=sip:100@10.0.0.5"};
        // Keeps just the old lines, so keys the writer adds may go anywhere, but the old ones must
        // keep their relative order.
        QStringList kept;
        for (const QString& line : after)
            if (oldOrder.contains(line))
                kept << line;
        QCOMPARE(kept, oldOrder);
        // A section the old file lacked is added, here with video_codec_1 enabled.
        QVERIFY(after.contains("video_codec_1/enabled=1"));
    }

    // Rewriting a complete file changes nothing: same keys, same order.
    // The ring tone and the ring-back tone the engine is told to play are files the program ships.
    void namedTonesAreShipped() {
        const QString data = test_sandbox::dataDir() + "/";
        // Uses the program folder from QORIN_PROGRAM_DIR, so the tone paths point at the files the
        // program ships.
        const TLinphoneConfigPlaces built{data + "linphonerc", qEnvironmentVariable("QORIN_PROGRAM_DIR") + "/", data};
        TConfig config = serverConfig();
        config.LocalRing = "sound1.wav";
        QVERIFY(WriteLinphoneConfig(config, Version, {}, built));
        for (const QString& line : keyLines(readFile(built.FilePath)))
            for (const char* key : {"sound/local_ring=", "sound/remote_ring="})
                if (line.startsWith(key)) {
                    const QString path = line.mid(int(qstrlen(key)));
                    // Each tone must be a regular file of more than 44 bytes, so an empty or stub
                    // file fails.
                    QVERIFY2(QFileInfo(path).isFile() && QFileInfo(path).size() > 44, qPrintable(path));
                }
        // Makes sure the loop above checked a remote_ring line and did not pass with nothing to
        // check.
        QVERIFY(readFile(built.FilePath).contains("remote_ring="));
    }

    void secondWriteKeepsTheFile() {
        // Writing the same configuration twice must leave byte-identical text.
        QVERIFY(WriteLinphoneConfig(serverConfig(), Version, {}, places()));
        const QString first = readFile(places().FilePath);
        QVERIFY(WriteLinphoneConfig(serverConfig(), Version, {}, places()));
        QCOMPARE(readFile(places().FilePath), first);
    }

    // A full or read-only data folder: linphonerc cannot be rewritten. A file of an earlier run is kept for the
    // engine, with a warning that names the cause; without one there is nothing to start the engine with.
    void folderThatTakesNoWrites_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("earlier"); // the file before: "written" by an earlier run, or this text
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("cause");
        // KeptExisting keeps a usable file from an earlier run; Failed means no usable file was
        // there.
        const int kept = int(TLinphoneConfigOutcome::KeptExisting);
        const int failed = int(TLinphoneConfigOutcome::Failed);
        QTest::newRow("full, file of the last run")
            << "full" << QByteArray("written") << kept << "No space left on device";
        QTest::newRow("read-only, file of the last run")
            << "read-only" << QByteArray("written") << kept << "Read-only file system";
        QTest::newRow("full, no file") << "full" << QByteArray() << failed << "No space left on device";
        QTest::newRow("read-only, no file") << "read-only" << QByteArray() << failed << "Read-only file system";
        // A file with only a newline does not count as a file of an earlier run.
        QTest::newRow("full, empty file") << "full" << QByteArray("\n") << failed << "No space left on device";
        // A file the writer did not produce also leads to Failed.
        QTest::newRow("read-only, a file the engine never ran with")
            << "read-only" << QByteArray("[misc]\nnote=mine\n") << failed << "Read-only file system";
    }
    void folderThatTakesNoWrites() {
        QFETCH(QString, how);
        QFETCH(QByteArray, earlier);
        QFETCH(int, outcome);
        QFETCH(QString, cause);
        // Needs a private mount namespace for the small mount; without one the test is skipped.
        if (!private_mounts::enter())
            QSKIP("no mount namespace here");
        const QString folder = test_sandbox::dataDir() + "/mounted";
        // A 64 KiB file system, so that fill can use it up.
        QVERIFY(private_mounts::mountSmall(folder, 64 * 1024));
        TLinphoneConfigPlaces where = places();
        where.FilePath = folder + "/linphonerc";
        // "written" runs the writer once before the folder is blocked, which gives the file of an
        // earlier run.
        if (earlier == "written")
            QVERIFY(WriteLinphoneConfig(serverConfig(), Version, {}, where));
        else if (!earlier.isEmpty())
            writeFile(where.FilePath, QString::fromUtf8(earlier));
        const QString before = readFile(where.FilePath);
        QVERIFY(how == "full" ? private_mounts::fill(folder) : private_mounts::makeReadOnly(folder));

        TConfig changed = serverConfig();
        // Clearing the server changes the file's content, so a write is really attempted.
        changed.SIPserverIP.clear(); // peer to peer now: the file would change
        QStringList log;
        const TLinphoneConfigResult result = PrepareLinphoneConfig(
            changed, Version, [&log](const QString& line) { log << line; }, where);
        // Listed before the unmount, since the mounted folder's files are not visible once it is
        // unmounted.
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        const QString after = readFile(where.FilePath);
        private_mounts::unmount(folder);

        QCOMPARE(int(result.Outcome), outcome);
        QCOMPARE(result.Error, "Cannot write " + where.FilePath + ": " + cause);
        // The file must be byte for byte as before, whether it was kept or not.
        QCOMPARE(after, before);
        // No temporary file may be left behind by the failed write.
        QVERIFY2(files.filter("qorin-save").isEmpty(), qPrintable(files.join(' '))); // no temporary file left
        const QStringList warnings = log.filter("WARNING");
        // Only the kept case logs a warning, naming the file and the cause; in the failed case the
        // error is only in the result.
        if (outcome == int(TLinphoneConfigOutcome::KeptExisting))
            QCOMPARE(warnings, QStringList{"WARNING: Cannot write " + where.FilePath + ": " + cause +
                                           "; the SIP engine starts with the configuration of the last run"});
        else
            QVERIFY(warnings.isEmpty());
    }

    void writtenFileIsReportedWritten() {
        // An ordinary writable sandbox should give Written with an empty error.
        const TLinphoneConfigResult result = PrepareLinphoneConfig(serverConfig(), Version, {}, places());
        QCOMPARE(int(result.Outcome), int(TLinphoneConfigOutcome::Written));
        QCOMPARE(result.Error, QString());
        QVERIFY(readFile(places().FilePath).contains("sip_port=-1"));
    }

    void unreadableFile() {
        // A folder at the file's path makes the write fail, and the error must name that path.
        QDir().mkpath(places().FilePath); // a folder where the file should be
        QString error;
        QVERIFY(!WriteLinphoneConfig(serverConfig(), Version, {}, places(), &error));
        QVERIFY(error.contains(places().FilePath));
    }
};

// Runs without a GUI application, since these tests create no widgets.
QTEST_GUILESS_MAIN(TestSipConfig)
#include "test_sip_config.moc"

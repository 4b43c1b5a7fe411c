// The settings file: defaults, the door-phone rules at load, the exact file written, round trips and a
// failed save that must not cost the old file.
#include "config/credentials.h"
#include "config/settings_file.h"
#include "config/user_store.h"
#include "tests/common/private_mounts.h"
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The door phone each door takes when its section lacks keys: a door phone inside the count with
// no section of its own loads with these values, and so does a section with no DoorName key, which
// gets "###".
TDoor defaultDoor() {
    TDoor door;
    door.DoorName = "###";
    door.DoorPhoneIP = "192.168.1.250";
    door.DoorPhonePort = 80;
    door.DoorPhoneCallNumber = "250";
    door.CloseCall = {true, true, true, true};
    return door;
}

// What a machine without a settings file starts with.
TConfig defaultConfig(int screenScale) {
    // The window size is fixed, but the position is scaled. With screenScale 2, Top and Left both
    // become 50. Only Door[0] is filled; the other table entries keep the TConfig default and must
    // equal what a load without a file leaves there.
    TConfig config;
    config.Form_Height = 676;
    config.Form_Width = 658;
    config.Form_Top = 25 * screenScale;
    config.Form_Left = 25 * screenScale;
    config.FirstRun = true;
    config.ChMinimizeOnStart = true;
    config.CurrentLanguageISO = "en";
    config.LocalRing = "sound1.wav";
    config.SIPserverIP = "192.168.1.250";
    config.SIPserverPort = 5060;
    config.SIPregistrarPort = 5060;
    config.SIPproxyPort = 5060;
    config.SIPserverAccount = ""; // the factory key holds no ":", so all of it is the password
    config.SIPserverPassword = "Qwertyu";
    config.Doors = 1;
    config.Door[0] = defaultDoor();
    return config;
}

// Every field away from its default, with texts beyond ASCII.
TConfig fullConfig() {
    // Texts here hold ":" and "€" inside passwords and Czech letters inside names. A round trip
    // therefore proves that a colon inside a combined credentials key and non-ASCII text both
    // survive the file.
    TConfig config;
    config.SIPserverIP = "pbx.example.org";
    config.SIPserverPort = 5070;
    config.SIPserverAccount = "1001";
    config.SIPserverPassword = QString::fromUtf8("pa:ss€");
    config.SIPauthenticationID = "auth1001";
    config.SIPregistrarIP = "reg.example.org";
    config.SIPregistrarPort = 5080;
    config.SIPproxyIP = "proxy.example.org";
    config.SIPproxyPort = 5090;
    config.OutboundProxyIP = "out.example.org";
    config.DoorCallsFromServerOnly = false;
    config.NATcase = 2;
    config.Public_IP = "203.0.113.7";
    config.STUN_IP = "stun.example.org";
    config.FirstRun = false;
    config.ChMinimizeOnStart = false;
    config.CurrentLanguageISO = "cs";
    config.LocalRing = "No Sound";
    config.HistoryServer = "db.example.org";
    config.HistoryServerPort = 5433;
    config.HistoryDatabase = "visitors";
    config.HistoryUser = "desks";
    config.HistoryPassword = QString::fromUtf8("pg:pw€");
    config.HistoryRequireTls = true;
    config.DeskName = QString::fromUtf8("Recepce 2");
    config.Doors = 3;
    for (int index = 0; index < 3; ++index) {
        TDoor& door = config.Door[index];
        const QString n = QString::number(index + 1);
        door.DoorName = QString::fromUtf8("Vchod č. ") + n;
        door.DoorPhoneIP = "10.0.0." + n;
        door.DoorPhonePort = static_cast<uint16_t>(8080 + index);
        door.DoorPhonePassword = EncodeCredentials("admin", "web" + n);
        door.DoorPhoneCallNumber = "25" + n;
        door.DoorPhoneIncommingCallNumber = "35" + n;
        // index % 4 over three doors gives the sources 0, 1 and 2.
        door.PictureSource = static_cast<TPictureSource>(index % 4);
        door.PictureURL = "rtsp://cam" + n + "/stream";
        for (int relay = 0; relay < RelaysPerDoor; ++relay) {
            const QString r = n + "." + QString::number(relay + 1);
            door.ReleTone[relay] = "*" + r + "#";
            door.CameraRele[relay] = "http://cam" + r + "/video.mjpg";
            door.CameraUser[relay] = "viewer" + r;
            door.CameraPassword[relay] = EncodeCredentials("viewer" + r, "cam" + r);
            // Relays 1 and 3 close the call and relays 2 and 4 don't, so each door stores both
            // boolean values.
            door.CloseCall[relay] = relay % 2 == 0;
        }
    }
    return config;
}

// mkpath comes first because the sandbox folder may not exist yet. QVERIFY inside this void helper
// only leaves the helper, not the calling test.
void writeSettings(const QString& folder, const QByteArray& content) {
    QDir().mkpath(folder);
    QFile file(SettingsFilePath(folder));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Returns an empty array both for a missing file and for one that can't be opened, so callers
// can't tell those apart from an empty file.
QByteArray readSettings(const QString& folder) {
    QFile file(SettingsFilePath(folder));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts from a default-constructed TConfig, so a comparison sees only what LoadConfiguration
// itself sets.
TConfig loaded(const QString& folder, int screenScale = 1) {
    TConfig config;
    LoadConfiguration(config, folder, screenScale);
    return config;
}

// Collects what the save logs.
struct LogLines {
    // Lines in the order the save reported them; tests compare the whole list, so an extra line
    // fails too.
    QStringList lines;
    // The lambda captures this, so the LogLines object must outlive every call of the returned
    // sink and must not be copied after sink() is taken.
    std::function<void(const QString&)> sink() {
        return [this](const QString& line) { lines.append(line); };
    }
};

// The fixed start of every save failure line. One test compares a whole line against it plus the
// cause; another checks only the prefix and then the system's wording.
const QString SaveError = "ERROR when saving this new configuration on the C:\\ProgramData\\Qorin_office";

} // namespace

// Lets TConfig sit in a QTest data column and be taken out with QFETCH in roundTrips.
Q_DECLARE_METATYPE(TConfig)

// Readable failures: every field, and the door phones up to the larger of Doors and 3.
char* toString(const TConfig& c) {
    // QCOMPARE on two TConfig values calls this overload to print both sides when they differ.
    QStringList fields{c.SIPserverIP,
                       QString::number(c.SIPserverPort),
                       c.SIPserverAccount,
                       c.SIPserverPassword,
                       c.SIPauthenticationID,
                       c.SIPregistrarIP,
                       QString::number(c.SIPregistrarPort),
                       c.SIPproxyIP,
                       QString::number(c.SIPproxyPort),
                       c.OutboundProxyIP,
                       QString::number(c.DoorCallsFromServerOnly),
                       QString::number(c.NATcase),
                       c.Public_IP,
                       c.STUN_IP,
                       QString::number(c.Form_Height),
                       QString::number(c.Form_Width),
                       QString::number(c.Form_Top),
                       QString::number(c.Form_Left),
                       QString::number(c.FirstRun),
                       QString::number(c.ChMinimizeOnStart),
                       c.CurrentLanguageISO,
                       c.LocalRing,
                       "Doors=" + QString::number(c.Doors)};
    // max(Doors, 3) shows at least three door phones even for Doors 0 or -1. The clamp stops at
    // DoorsMax, so a count of 10000 still indexes only inside Door.
    for (int index = 0; index < std::clamp(std::max(c.Doors, 3), 0, DoorsMax); ++index) {
        const TDoor& d = c.Door[index];
        fields << "[" + QString::number(index) + "]" << d.DoorName << d.DoorPhoneIP << QString::number(d.DoorPhonePort)
               << d.DoorPhonePassword << d.DoorPhoneCallNumber << d.DoorPhoneIncommingCallNumber;
        for (int relay = 0; relay < RelaysPerDoor; ++relay)
            fields << d.ReleTone[relay] << QString::number(d.CloseCall[relay]) << d.CameraRele[relay]
                   << d.CameraUser[relay] << d.CameraPassword[relay];
    }
    // QTest::toString hands back a newly allocated string, which QTest frees after printing it.
    return QTest::toString(fields.join(u'|'));
}

// Each slot below is a test case. Rows of a matching _data slot run the same slot once per row.
class TestSettingsFile : public QObject {
    Q_OBJECT

    QString folder;

private slots:
    // Runs before every test, so each one starts in an emptied sandbox with no settings file and
    // no user store.
    void init() {
        test_sandbox::reset();
        folder = test_sandbox::dataDir();
        QVERIFY(!folder.isEmpty());
    }

    void missingFileGivesTheDefaults_data() {
        QTest::addColumn<int>("screenScale");
        QTest::newRow("scale 1") << 1;
        QTest::newRow("scale 2") << 2;
    }
    // The file is still absent after the load, so loading alone never writes the defaults out.
    void missingFileGivesTheDefaults() {
        QFETCH(int, screenScale);
        QCOMPARE(loaded(folder, screenScale), defaultConfig(screenScale));
        QVERIFY(!QFile::exists(SettingsFilePath(folder)));
    }

    // The folder two levels below the sandbox does not exist before the load. The load must create
    // it and return the defaults.
    void createsAMissingFolderOwnerOnly() {
        const QString nested = folder + "/not/yet";
        QCOMPARE(loaded(nested), defaultConfig(1));
        // No group read and no read or execute for others; owner bits are not checked.
        QVERIFY(!(QFile::permissions(nested) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther)));
    }

    void roundTrips_data() {
        QTest::addColumn<TConfig>("config");
        QTest::newRow("defaults") << defaultConfig(1);
        QTest::newRow("every field set") << fullConfig();
        TConfig peerToPeer = fullConfig();
        peerToPeer.SIPserverIP.clear();
        // Every one of the DoorsMax entries is in the count and so is written and read back.
        // Entries from index 3 on get the default door phone, while doors 1 to 3 keep their full
        // values.
        peerToPeer.Doors = DoorsMax;
        for (int index = 3; index < DoorsMax; ++index)
            peerToPeer.Door[index] = defaultDoor();
        QTest::newRow("peer to peer, a hundred door phones") << peerToPeer;
    }
    // Runs once per row of roundTrips_data: save, check log and file mode, then load and compare
    // with the saved config.
    void roundTrips() {
        QFETCH(TConfig, config);
        // The window rectangle, not the Form_* fields, supplies the saved position and size. The
        // expected config is patched to these four numbers below.
        const QRect window(40, 30, 800, 700); // left, top, width, height
        LogLines log;
        QVERIFY(SaveConfiguration(config, folder, window, log.sink()));
        QCOMPARE(log.lines, QStringList());
        // Owner read and write only. ReadUser and WriteUser are Qt's names for the same bits as
        // seen by the current user.
        QCOMPARE(QFile::permissions(SettingsFilePath(folder)),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

        // The defaults row has an account of "" with password "Qwertyu", which is why the password
        // is cleared only when the account is empty.
        TConfig expected = config;
        expected.Form_Left = 40;
        expected.Form_Top = 30;
        expected.Form_Width = 800;
        expected.Form_Height = 700;
        if (expected.SIPserverAccount.isEmpty()) // an empty key: the account and the password are both gone
            expected.SIPserverPassword.clear();
        QCOMPARE(loaded(folder), expected);
    }

    // Pins the exact bytes of a save: section order, key order, booleans as 1 and 0, and empty
    // values written as "Key=".
    void writesTheFileFormat() {
        TConfig config = defaultConfig(1);
        config.SIPserverAccount = "1001";
        config.SIPserverPassword = "secret";
        // Gives one relay a false value so the file shows CloseCall3=0 among the 1s.
        config.Door[0].CloseCall[2] = false;
        QVERIFY(SaveConfiguration(config, folder, QRect(5, 6, 700, 600), {}));
        // [History] and [Video] appear with values the config never set, which come from TConfig's
        // own defaults. No Server or Desk keys appear because HistoryServer and DeskName are
        // empty. DoorPhoneKey and the CameraKey values are empty because no passwords were set.
        QCOMPARE(readSettings(folder), QByteArray("[Application]\n"
                                                  "Height=600\n"
                                                  "Width=700\n"
                                                  "Top=6\n"
                                                  "Left=5\n"
                                                  "FirstRun=1\n"
                                                  "MinimizeOnStart=1\n"
                                                  "CurrentLanguageISO=en\n"
                                                  "LocalRing=sound1.wav\n"
                                                  "[Register]\n"
                                                  "SIPserverIP=192.168.1.250\n"
                                                  "SIPauthenticationID=\n"
                                                  "SIPserverPort=5060\n"
                                                  "SIPregistrarIP=\n"
                                                  "SIPregistrarPort=5060\n"
                                                  "SIPserverKey=MTAwMTpzZWNyZXQ=\n"
                                                  "SIPproxyIP=\n"
                                                  "SIPproxyPort=5060\n"
                                                  "OutboundProxyIP=\n"
                                                  "DoorCallsFromServerOnly=1\n"
                                                  "NATcase=0\n"
                                                  "Public_IP=\n"
                                                  "STUN_IP=\n"
                                                  "Doors=1\n"
                                                  "[Door 1]\n"
                                                  "DoorName=###\n"
                                                  "DoorPhoneIP=192.168.1.250\n"
                                                  "DoorPhonePort=80\n"
                                                  "DoorPhoneKey=\n"
                                                  "DoorPhoneCallNumber=250\n"
                                                  "DoorPhoneIncommingCallNumber=\n"
                                                  "PictureSource=0\n"
                                                  "PictureURL=\n"
                                                  "ReleTone1=\n"
                                                  "CloseCall1=1\n"
                                                  "CameraRele1=\n"
                                                  "CameraUser1=\n"
                                                  "CameraKey1=\n"
                                                  "ReleTone2=\n"
                                                  "CloseCall2=1\n"
                                                  "CameraRele2=\n"
                                                  "CameraUser2=\n"
                                                  "CameraKey2=\n"
                                                  "ReleTone3=\n"
                                                  "CloseCall3=0\n"
                                                  "CameraRele3=\n"
                                                  "CameraUser3=\n"
                                                  "CameraKey3=\n"
                                                  "ReleTone4=\n"
                                                  "CloseCall4=1\n"
                                                  "CameraRele4=\n"
                                                  "CameraUser4=\n"
                                                  "CameraKey4=\n"
                                                  "[History]\n"
                                                  "Days=90\n"
                                                  "MaxMB=1024\n"
                                                  "[Video]\n"
                                                  "SnapshotsPerSecond=4\n"));
    }

    // Covers a file edited by hand: section and key names in any case, spaces around "=", hex
    // integers, non-integer values, comments, unknown keys and a door section past the count.
    void readsAHandWrittenFile() {
        // clang-format off
        const QByteArray sipKey = EncodeCredentials("1001", "pa:ss").toLatin1();
        // The SIP key comes from EncodeCredentials, so the password that holds ":" is read back
        // whole.
        writeSettings(folder, "; edited by hand\n"
                              "[application]\n"
                              "HEIGHT=700\n"
                              "firstrun=0\n"
                              "MinimizeOnStart=false\n"
                              "Unknown=1\n"
                              "[REGISTER]\n"
                              "sipserverip = pbx.example.org\n"
                              "SIPSERVERPORT=0x1400\n"
                              "SIPserverKey=" + sipKey + "\n"
                              "NATcase=true\n"
                              "Doors=3\n"
                              "[Door 1]\n"
                              "DoorName=Front\n"
                              "DoorPhonePort=0x1F90\n"
                              "CloseCall1=false\n"
                              "CloseCall2=0\n"
                              "CameraKey3=dXNlcjpwdw==\n"
                              "PictureSource=2\n"
                              "[door 2]\n"
                              "PictureSource=7\n"
                              "DoorPhonePort=70000\n"
                              "# a comment\n"
                              "[Door 3]\n"
                              "doorname=Back\n"
                              "[Door 4]\n"
                              "DoorName=Beyond\n");
        // clang-format on
        TConfig config;
        // Door[3] is set before the load to show that the load leaves entries beyond Doors
        // untouched.
        config.Door[3].DoorName = "held";
        LoadConfiguration(config, folder, 1);

        QCOMPARE(config.Form_Height, 700);
        QCOMPARE(config.FirstRun, false);
        QCOMPARE(config.ChMinimizeOnStart, true); // "false" is no integer: the default
        QCOMPARE(config.SIPserverIP, "pbx.example.org");
        // "0x1400" is read as a hex integer, so the port is 5120. "0x1F90" for door 1 gives 8080
        // the same way.
        QCOMPARE(config.SIPserverPort, 0x1400);
        QCOMPARE(config.SIPserverAccount, "1001");
        QCOMPARE(config.SIPserverPassword, "pa:ss");
        // "true" is no integer, so NATcase falls back to its default of 0. CloseCall1=false
        // likewise keeps its default of true, as the array below shows.
        QCOMPARE(config.NATcase, 0);
        QCOMPARE(config.Doors, 3);
        QCOMPARE(config.Door[0].DoorName, "Front");
        QCOMPARE(config.Door[0].DoorPhonePort, 8080);
        QCOMPARE(config.Door[0].CloseCall, (std::array<bool, 4>{true, false, true, true}));
        QCOMPARE(config.Door[0].CameraPassword[2], "dXNlcjpwdw=="); // carried as the key, never decoded
        // 70000 doesn't fit a 16-bit port and wraps to 4464.
        QCOMPARE(config.Door[1].DoorPhonePort, 70000 % 65536);
        QCOMPARE(config.Door[1].DoorName, "###");
        QCOMPARE(config.Door[0].PictureSource, TPictureSource::RtspStream);
        // PictureSource 2 maps to RtspStream, while 7 is outside the known values and gives
        // HttpCamera.
        QCOMPARE(config.Door[1].PictureSource, TPictureSource::HttpCamera); // unknown source: the camera
        QCOMPARE(config.Door[2].DoorName, "Back");
        QCOMPARE(config.Door[3].DoorName, "held"); // "Door 4" lies beyond Doors

        // The save sets the program's keys where they stand and keeps what it does not own: the unknown key,
        // the comments and the door phone beyond Doors.
        QVERIFY(SaveConfiguration(config, folder, QRect(0, 0, 658, 676), {}));
        const QByteArray saved = readSettings(folder);
        // Each kept line is checked with its neighbours. HEIGHT keeps its own spelling but takes
        // the saved 676, and "sipserverip = ..." is rewritten without the spaces but in its own
        // case.
        for (const char* kept : {"; edited by hand\n[application]\nHEIGHT=676\n", "\nUnknown=1\n", "# a comment\n",
                                 "[Door 4]\nDoorName=Beyond\n", "sipserverip=pbx.example.org\n"})
            QVERIFY2(saved.contains(kept), kept);
        // The Door 3 section already existed as "[Door 3]", so the save updates it in place rather
        // than appending a second one.
        QCOMPARE(saved.count("[Door 3]"), 1);
        QCOMPARE(loaded(folder).Door[0], config.Door[0]);
    }

    // A door count beyond the table, written by hand, reads as the full table; the door phones are there
    // after the next save (SIGTERM saves at once), with their sections and keys the program does not know.
    void snapshotRateIsKeptInItsRange_data() {
        // "written" is the [Video] part appended to a file that is otherwise not a first run; an
        // empty array leaves the key out.
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<int>("rate");
        QTest::newRow("missing") << QByteArray() << 4;
        QTest::newRow("ten") << QByteArray("[Video]\nSnapshotsPerSecond=10\n") << 10;
        // A rate of 0 is raised to 1, and 500 is cut to 30; 10 lies inside and stays. A missing
        // key gives 4.
        QTest::newRow("none") << QByteArray("[Video]\nSnapshotsPerSecond=0\n") << 1;
        QTest::newRow("beyond a stream's rate") << QByteArray("[Video]\nSnapshotsPerSecond=500\n") << 30;
    }
    void snapshotRateIsKeptInItsRange() {
        QFETCH(QByteArray, written);
        QFETCH(int, rate);
        writeSettings(folder, "[Application]\nFirstRun=0\n" + written);
        QCOMPARE(loaded(folder).SnapshotsPerSecond, rate);
    }

    // Both counts lie above DoorsMax, one just past it and one far past it.
    void doorCountBeyondTheTableKeepsTheDoorPhones_data() {
        QTest::addColumn<QByteArray>("doors");
        QTest::newRow("101") << QByteArray("101");
        QTest::newRow("10000") << QByteArray("10000");
    }
    void doorCountBeyondTheTableKeepsTheDoorPhones() {
        QFETCH(QByteArray, doors);
        // Each door section carries Note=mine, a key the program doesn't know, and [Extras] is a
        // section it doesn't know.
        QByteArray content = "[Application]\nFirstRun=0\n[Register]\nDoors=" + doors + "\n";
        for (int k = 1; k <= 3; ++k)
            content +=
                QStringLiteral("[Door %1]\nDoorName=Gate %1\nDoorPhoneIP=10.0.0.%1\nNote=mine\n").arg(k).toLatin1();
        content += "[Extras]\nColour=blue\n";
        writeSettings(folder, content);

        const TConfig config = loaded(folder);
        // A count above the table reads as DoorsMax rather than 0 or the raw number.
        QCOMPARE(config.Doors, DoorsMax);
        QCOMPARE(config.Door[2].DoorName, "Gate 3");
        QVERIFY(SaveConfiguration(config, folder, QRect(0, 0, 658, 676), {}));

        const QByteArray saved = readSettings(folder);
        // The count written back is DoorsMax, not the 101 or 10000 from the file.
        QVERIFY2(saved.contains("\nDoors=" + QByteArray::number(DoorsMax) + "\n"), saved.constData());
        // Each three-line block must survive intact, so keys the save adds to these sections don't
        // land between the existing lines.
        for (int k = 1; k <= 3; ++k)
            QVERIFY(saved.contains(
                QStringLiteral("[Door %1]\nDoorName=Gate %1\nDoorPhoneIP=10.0.0.%1\nNote=mine\n").arg(k).toLatin1()));
        QVERIFY(saved.contains("[Extras]\nColour=blue\n"));
        const TConfig again = loaded(folder);
        QCOMPARE(again.Doors, DoorsMax);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(again.Door[k], config.Door[k]);
    }

    // A settings file that is there but cannot be read is never replaced by one made from the defaults.
    void unreadableFileIsNotReplaced() {
        // Root can open a write-only file, so the unreadable case can't be set up.
        if (geteuid() == 0)
            QSKIP("root reads files of any mode");
        writeSettings(folder, "[Application]\nFirstRun=0\n[Register]\nDoors=1\n[Door 1]\nDoorName=Gate\n");
        // Write-only for the owner: the file exists but can't be opened for reading, so the load
        // falls back to its defaults.
        QFile::setPermissions(SettingsFilePath(folder), QFile::WriteOwner);
        const TConfig config = loaded(folder);
        LogLines log;
        // The save must refuse rather than overwrite the real file with the defaults it just
        // loaded.
        QVERIFY(!SaveConfiguration(config, folder, QRect(), log.sink()));
        // Read permission comes back before the checks, so readSettings below and the next init
        // can see the file.
        QFile::setPermissions(SettingsFilePath(folder), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(log.lines, QStringList{SaveError + ": the settings file cannot be read"});
        QVERIFY(readSettings(folder).contains("DoorName=Gate"));
    }

    // Each row writes sections for doors 1 to 5 and varies only FirstRun and Doors.
    void appliesTheDoorRules_data() {
        QTest::addColumn<QString>("firstRun"); // "-": no such key
        QTest::addColumn<QString>("doors");
        QTest::addColumn<int>("expectedDoors");

        QTest::newRow("first run reads door 1 only") << "1"
                                                     << "5" << 1;
        QTest::newRow("no FirstRun key is a first run") << "-"
                                                        << "3" << 1;
        // "false" is no integer, so FirstRun keeps its default, which is a first run. Door 1 is
        // read whatever Doors says.
        QTest::newRow("FirstRun 'false' is a first run") << "false"
                                                         << "3" << 1;
        QTest::newRow("three door phones") << "0"
                                           << "3" << 3;
        QTest::newRow("a hundred") << "0"
                                   << "100" << 100;
        QTest::newRow("none") << "0"
                              << "0" << 0;
        // Above DoorsMax, negative, non-numeric and missing counts: the first becomes DoorsMax,
        // the other three become 0.
        QTest::newRow("more than a hundred") << "0"
                                             << "101" << DoorsMax;
        QTest::newRow("negative") << "0"
                                  << "-1" << 0;
        QTest::newRow("not a number") << "0"
                                      << "three" << 0;
        QTest::newRow("no Doors key") << "0"
                                      << "-" << 0;
    }
    // Every entry is preset to "held", so the check below shows which entries the load filled and
    // which it left alone.
    void appliesTheDoorRules() {
        QFETCH(QString, firstRun);
        QFETCH(QString, doors);
        QFETCH(int, expectedDoors);
        QByteArray content = "[Application]\n";
        if (firstRun != "-")
            content += "FirstRun=" + firstRun.toLatin1() + "\n";
        content += "[Register]\n";
        if (doors != "-")
            content += "Doors=" + doors.toLatin1() + "\n";
        for (int k = 1; k <= 5; ++k)
            content += QStringLiteral("[Door %1]\nDoorName=D%1\n").arg(k).toLatin1();
        writeSettings(folder, content);

        TConfig config;
        for (TDoor& door : config.Door)
            door.DoorName = "held";
        LoadConfiguration(config, folder, 1);

        QCOMPARE(config.Doors, expectedDoors);
        for (int index = 0; index < DoorsMax; ++index) {
            // Within the count, indices 0 to 4 get D1 to D5 from their sections and the rest get
            // the default "###". With Doors 100, indices 5 to 99 are "###". Beyond the count,
            // "held" remains.
            const QString name = index >= expectedDoors ? "held" : index < 5 ? "D" + QString::number(index + 1) : "###";
            QCOMPARE(config.Door[index].DoorName, name);
        }
    }

    // Account and password go into one key, so a half-filled pair does not survive a restart:
    // account and password are both empty next start.
    void storesTheSipAccountAsOneKey_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("accountNextStart");
        QTest::addColumn<QString>("passwordNextStart");

        QTest::newRow("account and password") << "1001"
                                              << "pw"
                                              << "1001"
                                              << "pw";
        QTest::newRow("account without password is lost") << "1001"
                                                          << ""
                                                          << ""
                                                          << "";
        QTest::newRow("password without account is lost") << ""
                                                          << "pw"
                                                          << ""
                                                          << "";
    }
    // Uses fullConfig so everything but the SIP pair is set, then checks only that pair after a
    // save and a load.
    void storesTheSipAccountAsOneKey() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, accountNextStart);
        QFETCH(QString, passwordNextStart);
        TConfig config = fullConfig();
        config.SIPserverAccount = account;
        config.SIPserverPassword = password;
        QVERIFY(SaveConfiguration(config, folder, QRect(), {}));
        const TConfig next = loaded(folder);
        QCOMPARE(next.SIPserverAccount, accountNextStart);
        QCOMPARE(next.SIPserverPassword, passwordNextStart);
    }

    // The shared history's password is kept inside its key, never in plain; taking the server out leaves no
    // key behind.
    void storesTheHistoryServerAccountAsOneKey() {
        // fullConfig's history password "pg:pw€" holds a colon and a non-ASCII sign.
        TConfig config = fullConfig();
        QVERIFY(SaveConfiguration(config, folder, QRect(), {}));
        const QByteArray text = readSettings(folder);
        QVERIFY(text.contains("Server=db.example.org\n"));
        // The key is the user and password encoded together; the second check shows the password's
        // plain text appears nowhere in the file.
        QVERIFY(text.contains("ServerKey=" + EncodeCredentials("desks", config.HistoryPassword).toLatin1() + "\n"));
        QVERIFY(!text.contains("pg:pw"));
        QVERIFY(text.contains("Desk=Recepce 2\n"));
        config.HistoryServer.clear();
        config.DeskName.clear();
        QVERIFY(SaveConfiguration(config, folder, QRect(), {}));
        const QByteArray alone = readSettings(folder);
        // The leading newline makes each probe match a whole key name, so SIPserverKey= can't
        // satisfy "\nServerKey=".
        for (const char* key : {"\nServer=", "\nServerKey=", "\nServerPort=", "\nDesk="})
            QVERIFY2(!alone.contains(key), key);
        QCOMPARE(loaded(folder).HistoryPassword, QString());
    }

    // A key that can't be decoded gives an empty account and an empty password rather than a
    // partial value.
    void invalidSipKeyGivesNoAccount() {
        writeSettings(folder, "[Register]\nSIPserverKey=not*base64\n");
        const TConfig config = loaded(folder);
        QCOMPARE(config.SIPserverAccount, QString());
        QCOMPARE(config.SIPserverPassword, QString());
    }

    void doorCountOutsideTheRangeWritesNoDoorSection_data() {
        QTest::addColumn<int>("doors");
        QTest::newRow("0") << 0;
        QTest::newRow("101") << 101;
    }
    // A fresh sandbox has no old door sections, so any "[Door" found would have been written by
    // this save.
    void doorCountOutsideTheRangeWritesNoDoorSection() {
        QFETCH(int, doors);
        TConfig config = fullConfig();
        config.Doors = doors;
        QVERIFY(SaveConfiguration(config, folder, QRect(), {}));
        const QByteArray saved = readSettings(folder);
        QVERIFY(saved.contains("\nDoors=" + QByteArray::number(doors) + "\n"));
        QVERIFY(!saved.contains("[Door"));
        // Read back, 101 becomes DoorsMax and 0 stays 0.
        QCOMPARE(loaded(folder).Doors, doors > DoorsMax ? DoorsMax : 0);
    }

    // A settings file from the Windows version, in Windows-1250, with Czech door names (one in quotes).
    void windowsFileKeepsItsNames_data() {
        // The install language is written to the user store under the key the load consults.
        QTest::addColumn<QString>("installLanguage"); // empty: none recorded, the file's own language counts
        QTest::newRow("installed in Czech") << "cs";
        QTest::newRow("installed in Polish") << "pl";
        QTest::newRow("no installed language") << "";
    }
    void windowsFileKeepsItsNames() {
        QFETCH(QString, installLanguage);
        // An empty row writes no user store at all.
        if (!installLanguage.isEmpty()) {
            QDir().mkpath(QFileInfo(UserStorePath()).absolutePath());
            QVERIFY(test_sandbox::writeFile(UserStorePath(),
                                            "[Software]\nQorin_office_install\\Language=" + installLanguage.toUtf8()));
        }
        // The fixture is found through QORIN_SOURCE_DIR; without that variable the open fails and
        // the test stops here.
        QFile fixture(qEnvironmentVariable("QORIN_SOURCE_DIR") + "/tests/config/fixtures/windows-1250.ini");
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        writeSettings(folder, fixture.readAll());

        TConfig config;
        QStringList notes;
        // The fourth argument collects the load's notes. All three rows expect the same names and
        // the same single note, so the install language makes no difference for this file.
        LoadConfiguration(config, folder, 1, &notes);
        const QStringList names{QString::fromUtf8("Hlavní vchod"), QString::fromUtf8("Zadní branka – dvůr"),
                                QString::fromUtf8("Garáž Šťastný")};
        QCOMPARE(config.Doors, 3);
        for (int index = 0; index < 3; ++index)
            QCOMPARE(config.Door[index].DoorName, names[index]);
        // The note says the file will be written as UTF-8, which the save below then does.
        QCOMPARE(notes, QStringList{"INFO: INI FILE: the settings file is not UTF-8; read as Windows-1250, it is "
                                    "saved as UTF-8"});

        // Saved as UTF-8, so the next start reads the same names without any conversion.
        QVERIFY(SaveConfiguration(config, folder, QRect(0, 0, 640, 480), {}));
        const QByteArray saved = readSettings(folder);
        for (const QString& name : names)
            QVERIFY(saved.contains("DoorName=" + name.toUtf8() + "\n"));
        notes.clear();
        TConfig again;
        LoadConfiguration(again, folder, 1, &notes);
        QCOMPARE(again.Door[1].DoorName, names[1]);
        // A UTF-8 file needs no conversion, so the second load adds no note.
        QVERIFY(notes.isEmpty());
    }

    // A kill during a save leaves a full copy of the settings, keys included, in a temporary file; the next
    // start removes it. The user's own copies beside the file stay, whatever their name or content.
    void loadRemovesTheTemporaryFileOfAnInterruptedSave() {
        // Saving first gives a real settings file and its exact bytes, used as the content of the
        // leftover copies.
        QVERIFY(SaveConfiguration(fullConfig(), folder, QRect(0, 0, 640, 480), {}));
        const QByteArray settings = readSettings(folder);
        const QString base = SettingsFilePath(folder);
        // Both files are expected to go: one holding a full copy of the settings, one empty.
        const QList<std::pair<QString, QByteArray>> stale{{".qorin-save-Xy12Ab", settings}, {".qorin-save-000000", ""}};
        // These stay, including ".qorin-save-Notes1", whose six-character tail looks like the
        // stale names but whose content is foreign text, and one with an extra ".old" suffix.
        const QList<std::pair<QString, QByteArray>> users{{".backup", settings},
                                                          {".before", settings},
                                                          {".2024v1", settings},
                                                          {".Xy12Ab", settings},
                                                          {".qorin-save-Notes1", "my own notes\n"},
                                                          {".qorin-save-Ab12Cd.old", settings}};
        for (const auto& [suffix, content] : stale + users)
            QVERIFY(test_sandbox::writeFile(base + suffix, content));
        QStringList notes;
        TConfig config;
        LoadConfiguration(config, folder, 1, &notes);
        // Each removal is reported by file name alone, with the folder left out.
        QStringList expectedNotes, expectedFiles{"Qorin_office.ini"};
        for (const auto& [suffix, content] : stale)
            expectedNotes << "WARNING: Removed the temporary file of an interrupted settings save: Qorin_office.ini" +
                                 suffix;
        for (const auto& [suffix, content] : users) {
            expectedFiles << "Qorin_office.ini" + suffix;
            QFile copy(base + suffix);
            QVERIFY2(copy.open(QIODevice::ReadOnly) && copy.readAll() == content, qPrintable(suffix));
        }
        // Both lists are sorted because removal order, and so note order, isn't fixed.
        notes.sort();
        expectedNotes.sort();
        QCOMPARE(notes, expectedNotes);
        QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        expectedFiles.sort();
        QCOMPARE(files, expectedFiles);
        // The real settings file is still read in full beside the leftovers.
        QCOMPARE(config.Door[2], fullConfig().Door[2]);
    }

    // Each row breaks the save in its own way; "cause" is text that must appear in the log line
    // whatever the system's message case.
    void failedSaveKeepsTheOldFile_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cause"); // what the log line names
        QTest::newRow("disk refuses the data") << "file size limit"
                                               << "File too large";
        QTest::newRow("folder is read-only") << "read-only folder"
                                             << "Permission denied";
        QTest::newRow("folder cannot be created") << "no folder"
                                                  << "Not a directory";
    }
    void failedSaveKeepsTheOldFile() {
        QFETCH(QString, how);
        QFETCH(QString, cause);
        const TConfig old = fullConfig();
        const QRect window(1, 2, 640, 480);
        // The first save must succeed, so the old file exists and its bytes can be compared after
        // the failed one.
        QVERIFY(SaveConfiguration(old, folder, window, {}));
        const QByteArray oldText = readSettings(folder);

        TConfig changed = old;
        // DoorsMax doors make the new file much longer than oldText, so the size limit below is
        // sure to be hit.
        changed.Doors = DoorsMax; // far bigger than the old file
        LogLines log;
        bool saved = true;
        QString target = folder;
        if (how == "file size limit") {
            // Writes beyond the limit fail as on a full disk, for every user including root.
            rlimit before{};
            getrlimit(RLIMIT_FSIZE, &before);
            // Without ignoring SIGXFSZ, a write past the limit would kill the test process;
            // ignored, the write fails with an error instead.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = before;
            // The limit allows the old file's size plus 100 bytes, enough room for the old file
            // but not the larger new one.
            small.rlim_cur = oldText.size() + 100;
            setrlimit(RLIMIT_FSIZE, &small);
            saved = SaveConfiguration(changed, folder, window, log.sink());
            // Limit and handler are restored before any check, so a failing QVERIFY doesn't leave
            // them in place for the other tests.
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        } else if (how == "read-only folder") {
            // A read-only mount refuses root too; file modes, where no mount can be made, refuse only others.
            if (private_mounts::enter() && private_mounts::bindReadOnly(folder)) {
                // A read-only bind mount fails with a different error than file modes do, so the
                // expected cause is switched.
                cause = "Read-only file system";
                saved = SaveConfiguration(changed, folder, window, log.sink());
                // Unmounted right after the save, so the later reads and the next init work on a
                // writable folder.
                private_mounts::unmount(folder);
            } else {
                // Without a mount namespace only file modes remain, and root ignores them.
                if (geteuid() == 0)
                    QSKIP("root writes into read-only folders, and no mount namespace here");
                // Read and execute only: the folder can be listed but no file can be created in
                // it.
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
                saved = SaveConfiguration(changed, folder, window, log.sink());
                // Write permission comes back before the checks and the next test's reset.
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        } else {
            // The settings file is a regular file, so no folder can be created under it and the
            // save fails with "Not a directory".
            target = SettingsFilePath(folder) + "/below-a-file"; // a folder inside the old settings file
            // A load from that folder can't create it either, yet still yields the defaults.
            QCOMPARE(loaded(target), defaultConfig(1));
            saved = SaveConfiguration(changed, target, window, log.sink());
        }
        QVERIFY(!saved);
        // The fixed text first, then the cause as the system tells it.
        QCOMPARE(log.lines.size(), 1);
        // After SaveError and ": " at least three more characters are needed, so an empty cause
        // fails.
        QVERIFY2(log.lines[0].startsWith(SaveError + ": ") && log.lines[0].size() > SaveError.size() + 4,
                 qPrintable(log.lines[0]));
        QVERIFY2(log.lines[0].contains(cause, Qt::CaseInsensitive), qPrintable(log.lines[0]));
        // The old bytes are untouched, byte for byte.
        QCOMPARE(readSettings(folder), oldText);
        // Only the settings file is left, so a failed save leaves no temporary file behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Qorin_office.ini"});
    }
};

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"

// The INI module: reading with the profile-function rules, updating in place, and whole-file saving.
#include "config/ini_file.h"
#include "tests/common/private_mounts.h"
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QString writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    return path;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

IniFile fromText(const QString& folder, const QByteArray& content) {
    IniFile ini(writeFile(folder + "/case.ini", content));
    ini.load();
    return ini;
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

const QByteArray Fixture = "; written by hand\n"
                           "Orphan=before any section\n"
                           "[Application]\n"
                           "HEIGHT=700\n"
                           "  width  =  640  \n"
                           "; Top=5\n"
                           "Left=0x20\n"
                           "Port=0X1f90\n"
                           "Big=70000\n"
                           "Negative=-12\n"
                           "Empty=\n"
                           "Hex2=0x\n"
                           "HexBad=0x1G\n"
                           "HexTwice=0x0x10\n"
                           "HexAll=0xFFFFFFFF\n"
                           "Tail=12abc\n"
                           "Huge=99999999999\n"
                           "FlagOne=1\n"
                           "FlagTwo=2\n"
                           "FlagZero=0\n"
                           "FlagTrue=true\n"
                           "FlagFalse=false\n"
                           "Dup=first\n"
                           "dup=second\n"
                           "Text=a=b=c\n"
                           "Quoted= \"  Vchod A  \" \n"
                           "OneQuote=\"open\n"
                           "InnerQuotes=a \"b\" c\n"
                           "NoEquals\n"
                           "[ application ]\n"
                           "Second=only in the second section of that name\n"
                           "[Windows]\r\n"
                           "Line=crlf\r\n";

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT

    QString folder;

private slots:
    void initTestCase() {
        test_sandbox::reset();
        folder = test_sandbox::dataDir();
        QVERIFY(!folder.isEmpty());
    }

    void init() {
        for (const QString& name : filesIn(folder))
            QFile::remove(folder + "/" + name);
    }

    void readsWithProfileRules_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // readString with the default "<def>"

        QTest::newRow("names ignore case") << "application"
                                           << "Height"
                                           << "700";
        QTest::newRow("blanks around name and value") << "Application"
                                                      << "WIDTH"
                                                      << "640";
        QTest::newRow("comment is no key") << "Application"
                                           << "Top"
                                           << "<def>";
        QTest::newRow("line before any section is no key") << ""
                                                           << "Orphan"
                                                           << "<def>";
        QTest::newRow("first of two keys") << "Application"
                                           << "DUP"
                                           << "first";
        QTest::newRow("first of two sections") << "Application"
                                               << "Second"
                                               << "<def>";
        QTest::newRow("value holds '='") << "Application"
                                         << "Text"
                                         << "a=b=c";
        QTest::newRow("double quotes dropped, blanks inside kept") << "Application"
                                                                   << "Quoted"
                                                                   << "  Vchod A  ";
        QTest::newRow("a lone quote stays") << "Application"
                                            << "OneQuote"
                                            << "\"open";
        QTest::newRow("quotes inside stay") << "Application"
                                            << "InnerQuotes"
                                            << "a \"b\" c";
        QTest::newRow("empty value") << "Application"
                                     << "Empty"
                                     << "";
        QTest::newRow("line without '='") << "Application"
                                          << "NoEquals"
                                          << "<def>";
        QTest::newRow("missing key") << "Application"
                                     << "Missing"
                                     << "<def>";
        QTest::newRow("missing section") << "Register"
                                         << "Height"
                                         << "<def>";
        QTest::newRow("CRLF line ends") << "Windows"
                                        << "Line"
                                        << "crlf";
    }
    void readsWithProfileRules() {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const IniFile ini = fromText(folder, Fixture);
        QCOMPARE(ini.readString(section, key, "<def>"), expected);
    }

    void readsIntegers_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("expected"); // default 42

        QTest::newRow("decimal") << "Height" << 700;
        QTest::newRow("hexadecimal 0x") << "Left" << 0x20;
        QTest::newRow("hexadecimal 0X, mixed case digits") << "Port" << 8080;
        QTest::newRow("beyond 16 bits is still an integer") << "Big" << 70000;
        QTest::newRow("negative") << "Negative" << -12;
        QTest::newRow("empty") << "Empty" << 42;
        QTest::newRow("only the prefix") << "Hex2" << 42;
        QTest::newRow("bad hexadecimal digit") << "HexBad" << 42;
        QTest::newRow("prefix twice") << "HexTwice" << 42;
        QTest::newRow("hexadecimal is 32 bits") << "HexAll" << -1;
        QTest::newRow("trailing text") << "Tail" << 42;
        QTest::newRow("beyond 32 bits") << "Huge" << 42;
        QTest::newRow("text") << "FlagTrue" << 42;
        QTest::newRow("missing") << "Missing" << 42;
    }
    void readsIntegers() {
        QFETCH(QString, key);
        QFETCH(int, expected);
        const IniFile ini = fromText(folder, Fixture);
        QCOMPARE(ini.readInteger("Application", key, 42), expected);
    }

    void readsFlags_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");

        QTest::newRow("1") << "FlagOne" << false << true;
        QTest::newRow("any nonzero") << "FlagTwo" << false << true;
        QTest::newRow("0") << "FlagZero" << true << false;
        QTest::newRow("hexadecimal nonzero") << "Left" << false << true;
        QTest::newRow("'true' gives the default false") << "FlagTrue" << false << false;
        QTest::newRow("'false' gives the default true") << "FlagFalse" << true << true;
        QTest::newRow("missing gives the default") << "Missing" << true << true;
    }
    void readsFlags() {
        QFETCH(QString, key);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        const IniFile ini = fromText(folder, Fixture);
        QCOMPARE(ini.readBool("Application", key, def), expected);
    }

    void cutsLongValues() {
        const QString longValue(3000, u'x');
        // A character outside the 16-bit range straddling the cut is dropped whole, never halved.
        const QString straddling = QString(2046, u'y') + QString::fromUcs4(U"\U0001F600") + "zz";
        const IniFile ini =
            fromText(folder, "[S]\nLong=" + longValue.toUtf8() + "\nWide=" + straddling.toUtf8() + "\n");
        QCOMPARE(ini.readString("S", "Long", {}), QString(2047, u'x'));
        QCOMPARE(ini.readString("S", "Wide", {}), QString(2046, u'y'));
    }

    void updatesInPlace_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key"); // in section "A"; "-" erases section "A", "~x" erases key x
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("after");

        const QByteArray text = "; head\n[A]\nX=1\n; note in A\nY=2\n\n; about B\n[B]\nX=9\n";
        QTest::newRow("existing key keeps its place and spelling")
            << text << "x"
            << "5"
            << "; head\n[A]\nX=5\n; note in A\nY=2\n\n; about B\n[B]\nX=9\n";
        QTest::newRow("new key after the last key of its section")
            << text << "Z"
            << "3"
            << "; head\n[A]\nX=1\n; note in A\nY=2\nZ=3\n\n; about B\n[B]\nX=9\n";
        QTest::newRow("line break in a value cannot add a key")
            << text << "Y"
            << "a\r\n[B]\nX=0"
            << "; head\n[A]\nX=1\n; note in A\nY=a  [B] X=0\n\n; about B\n[B]\nX=9\n";
        QTest::newRow("new section at the end") << QByteArray("; only a comment\n") << "K"
                                                << "v"
                                                << "; only a comment\n[A]\nK=v\n";
        QTest::newRow("new key in a section without keys") << QByteArray("[a]\n; c\n[B]\n") << "K"
                                                           << "v"
                                                           << "[a]\nK=v\n; c\n[B]\n";
        QTest::newRow("erase section, every one of that name") << QByteArray("[A]\nX=1\n[B]\nY=2\n[a]\nZ=3\n") << "-"
                                                               << ""
                                                               << "[B]\nY=2\n";
        QTest::newRow("erase key") << text << "~y"
                                   << ""
                                   << "; head\n[A]\nX=1\n; note in A\n\n; about B\n[B]\nX=9\n";
    }
    void updatesInPlace() {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, after);
        IniFile ini = fromText(folder, before);
        if (key == "-")
            ini.eraseSection("A");
        else if (key.startsWith('~'))
            ini.eraseKey("A", key.mid(1));
        else
            ini.writeString("A", key, value);
        QCOMPARE(ini.text(), after);
    }

    void writesIntegersAndFlags() {
        IniFile ini(folder + "/typed.ini");
        ini.writeInteger("S", "I", -7);
        ini.writeBool("S", "T", true);
        ini.writeBool("S", "F", false);
        QCOMPARE(ini.text(), "[S]\nI=-7\nT=1\nF=0\n");
    }

    // Files written by a Windows version are in the machine's code page; UTF-8 wins whenever it is valid.
    void decodesWindowsCodePages_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("codePage"); // the code page load() is told to fall back to
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("converted");
        const QString czech = QString::fromUtf8("Přední vchod – Žižkov");
        const QString german = QString::fromUtf8("Tür Süd, Straße €5");
        QTest::newRow("UTF-8 stays UTF-8") << czech.toUtf8() << int(WindowsCodePage::Windows1252) << czech << false;
        QTest::newRow("Windows-1250") << QByteArray("P\xf8\x65\x64n\xed vchod \x96 \x8e\x69\x9ekov")
                                      << int(WindowsCodePage::Windows1250) << czech << true;
        QTest::newRow("Windows-1252") << QByteArray("T\xfcr S\xfc\x64, Stra\xdf\x65 \x80\x35")
                                      << int(WindowsCodePage::Windows1252) << german << true;
        // Undefined bytes give the control character of the same number, as on Windows: nothing is dropped.
        QTest::newRow("undefined byte of 1252")
            << QByteArray("a\x81z") << int(WindowsCodePage::Windows1252) << QString("a") + QChar(0x81) + "z" << true;
    }
    void decodesWindowsCodePages() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, codePage);
        QFETCH(QString, value);
        QFETCH(bool, converted);
        IniFile ini(writeFile(folder + "/case.ini", "[Door 1]\r\nDoorName=" + bytes + "\r\n"));
        QVERIFY(ini.load(WindowsCodePage(codePage)));
        QCOMPARE(ini.readString("Door 1", "DoorName", "<def>"), value);
        QCOMPARE(ini.convertedFrom().has_value(), converted);
        // Saved as UTF-8, whatever it was read as.
        QVERIFY(ini.save());
        QCOMPARE(readFile(ini.path()), "[Door 1]\nDoorName=" + value.toUtf8() + "\n");
    }

    // Reading takes a pair of quotes off, so a value that is itself in quotes must come back whole.
    void quotedValuesReadBackAsWritten_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        QTest::newRow("in quotes") << "\"Gate\""
                                   << "\"\"Gate\"\"";
        QTest::newRow("only quotes") << "\"\""
                                     << "\"\"\"\"";
        QTest::newRow("quote at one end") << "\"Gate"
                                          << "\"Gate";
        QTest::newRow("quotes inside") << "the \"Gate\" door"
                                       << "the \"Gate\" door";
    }
    void quotedValuesReadBackAsWritten() {
        QFETCH(QString, value);
        QFETCH(QString, stored);
        IniFile ini(folder + "/case.ini");
        ini.writeString("Door 1", "DoorName", value);
        QCOMPARE(ini.text(), "[Door 1]\nDoorName=" + stored + "\n");
        QVERIFY(ini.save());
        IniFile again(ini.path());
        QVERIFY(again.load());
        QCOMPARE(again.readString("Door 1", "DoorName", "<def>"), value);
    }

    // A save cut short between writing and renaming leaves "<name>.qorin-save-XXXXXX" with the whole file in
    // it (or nothing, when cut before writing). Only those go, and only with the content the caller knows as
    // its own: copies the user made ("<name>.backup" has six letters too) stay.
    void removesStaleTemporariesOfItsOwnSaves() {
        const QString path = folder + "/Qorin_office.ini";
        const QByteArray own = "[Register]\nSIPserverKey=c2VjcmV0\n";
        const QStringList ours{"Qorin_office.ini.qorin-save-aB3xY9", "Qorin_office.ini.qorin-save-000000"};
        const QStringList empty{"Qorin_office.ini.qorin-save-e0e0e0"};
        const QStringList others{"Qorin_office.ini",
                                 "Qorin_office.ini.bak",
                                 "Qorin_office.ini.backup",
                                 "Qorin_office.ini.before",
                                 "Qorin_office.ini.2024v1",
                                 "Qorin_office.ini.aB3xY9",
                                 "Qorin_office.ini.qorin-save-aB3xY9z",
                                 "Qorin_office.ini.qorin-save-ab-xy9",
                                 "linphonerc.qorin-save-aB3xY9",
                                 "notes.txt"};
        const QString foreignName = "Qorin_office.ini.qorin-save-Other1"; // the pattern, but not our content
        for (const QString& name : ours + others)
            QVERIFY(!writeFile(folder + "/" + name, own).isEmpty());
        QVERIFY(!writeFile(folder + "/" + empty[0], "").isEmpty());
        QVERIFY(!writeFile(folder + "/" + foreignName, "[Mine]\nShopping=milk\n").isEmpty());
        const auto holdsRegister = [](const IniFile& ini) {
            return !ini.readString("Register", "SIPserverKey", {}).isEmpty();
        };
        const QStringList removed = IniFile::RemoveStaleTemporaries(path, holdsRegister);
        const QStringList gone = ours + empty;
        QCOMPARE(QSet<QString>(removed.begin(), removed.end()), QSet<QString>(gone.begin(), gone.end()));
        const QStringList left = filesIn(folder);
        const QStringList kept = others + QStringList{foreignName};
        QCOMPARE(QSet<QString>(left.begin(), left.end()), QSet<QString>(kept.begin(), kept.end()));
        for (const QString& name : others)
            QCOMPARE(readFile(folder + "/" + name), own);
        QVERIFY(IniFile::RemoveStaleTemporaries(path, holdsRegister).isEmpty());
    }

    // A settings file kept elsewhere and linked into the folder stays linked: the save writes the file the link
    // points to, beside it, and that file keeps its permissions.
    void saveWritesThroughASymbolicLink_data() {
        QTest::addColumn<bool>("chain"); // a link to a link to the file
        QTest::newRow("link") << false;
        QTest::newRow("link to a link") << true;
    }
    void saveWritesThroughASymbolicLink() {
        QFETCH(bool, chain);
        const QString elsewhere = folder + "/elsewhere";
        QDir(elsewhere).removeRecursively();
        QDir().mkpath(elsewhere);
        const QString real = writeFile(elsewhere + "/settings.ini", "; mine\n[A]\nKey=old\n");
        const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                                        QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(real, mode));
        const QString link = folder + "/linked.ini";
        if (chain) {
            QVERIFY(QFile::link(real, elsewhere + "/middle.ini"));
            QVERIFY(QFile::link(elsewhere + "/middle.ini", link));
        } else {
            QVERIFY(QFile::link(real, link));
        }

        IniFile ini(link);
        QVERIFY(ini.load());
        ini.writeString("A", "Key", "new");
        QVERIFY2(ini.save(), qPrintable(ini.errorString()));

        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).canonicalFilePath(), QFileInfo(real).canonicalFilePath());
        QVERIFY(!QFileInfo(real).isSymLink());
        QCOMPARE(readFile(real), QByteArray("; mine\n[A]\nKey=new\n"));
        QCOMPARE(QFile::permissions(real), mode);
        QCOMPARE(filesIn(folder), QStringList{"linked.ini"});
        const QStringList besideTarget = filesIn(elsewhere);
        QCOMPARE(besideTarget, chain ? QStringList({"middle.ini", "settings.ini"}) : QStringList{"settings.ini"});
    }

    // A link whose file is not there yet gets that file, owner-only.
    void saveCreatesTheTargetOfADanglingLink() {
        const QString real = folder + "/target-to-be.ini";
        const QString link = folder + "/dangling.ini";
        QVERIFY(QFile::link(real, link));
        IniFile ini(link);
        QVERIFY(ini.load());
        ini.writeString("A", "Key", "v");
        QVERIFY2(ini.save(), qPrintable(ini.errorString()));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(real), QByteArray("[A]\nKey=v\n"));
        QCOMPARE(QFile::permissions(real), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    void byteOrderMarksAreNoPartOfTheText_data() {
        QTest::addColumn<int>("marks");
        QTest::newRow("one mark") << 1;
        QTest::newRow("two marks") << 2;
        QTest::newRow("three marks") << 3;
    }
    // The first line is a header whatever number of marks stands before it, and the file means the same
    // after a save.
    void byteOrderMarksAreNoPartOfTheText() {
        QFETCH(int, marks);
        const QString path =
            writeFile(folder + "/marked.ini", QByteArray("\xEF\xBB\xBF").repeated(marks) + "[Door 1]\nDoorName=Gate\n");
        IniFile ini(path);
        QVERIFY(ini.load());
        QCOMPARE(ini.readString("Door 1", "DoorName", "<def>"), "Gate");
        QVERIFY(ini.save());
        QCOMPARE(readFile(path), QByteArray("[Door 1]\nDoorName=Gate\n"));
    }

    void missingFileReadsEmpty() {
        IniFile ini(folder + "/absent.ini");
        QVERIFY(ini.load());
        QCOMPARE(ini.text(), QString());
        QCOMPARE(ini.readInteger("A", "B", 3), 3);
    }

    void savesWholeFileOwnerOnly() {
        const QString path = folder + "/saved.ini";
        writeFile(path, "\xEF\xBB\xBF; old\n[Door 1]\nDoorName=Old\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        IniFile ini(path);
        QVERIFY(ini.load());
        ini.writeString("Door 1", "DoorName", QString::fromUtf8("Vchod č. 1 – Žižkov"));
        QVERIFY(ini.save());

        QCOMPARE(readFile(path), QByteArray("; old\n[Door 1]\nDoorName=Vchod č. 1 – Žižkov\n"));
        QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(filesIn(folder), QStringList{"saved.ini"});
        IniFile again(path);
        QVERIFY(again.load());
        QCOMPARE(again.readString("door 1", "doorname", {}), QString::fromUtf8("Vchod č. 1 – Žižkov"));
    }

    void failedSaveKeepsOldFile_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("disk refuses the data") << "file size limit";
        QTest::newRow("folder is read-only") << "read-only folder";
        QTest::newRow("target is a folder") << "folder";
        QTest::newRow("folder is missing") << "missing folder";
    }
    void failedSaveKeepsOldFile() {
        QFETCH(QString, how);
        const QByteArray old = "[A]\nKey=old value\n";
        QString sub = folder + "/sub";
        QDir(sub).removeRecursively();
        QDir().mkpath(sub);
        QString path = writeFile(sub + "/keep.ini", old);

        IniFile ini(path);
        QVERIFY(ini.load());
        ini.writeString("A", "Key", QString(4000, u'n'));

        bool saved = true;
        if (how == "file size limit") {
            // Writes beyond the limit fail as on a full disk, for every user including root.
            rlimit before{};
            getrlimit(RLIMIT_FSIZE, &before);
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = before;
            small.rlim_cur = 100;
            setrlimit(RLIMIT_FSIZE, &small);
            saved = ini.save();
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        } else if (how == "read-only folder") {
            // A read-only mount refuses root too; file modes, where no mount can be made, refuse only others.
            if (private_mounts::enter() && private_mounts::bindReadOnly(sub)) {
                saved = ini.save();
                private_mounts::unmount(sub);
            } else {
                if (geteuid() == 0)
                    QSKIP("root writes into read-only folders, and no mount namespace here");
                QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner);
                saved = ini.save();
                QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        } else if (how == "folder") {
            QDir().mkpath(sub + "/target.ini/inner");
            IniFile onFolder(sub + "/target.ini");
            onFolder.writeString("A", "Key", "v");
            saved = onFolder.save();
            QVERIFY(QFileInfo(sub + "/target.ini").isDir());
            QDir(sub + "/target.ini").removeRecursively();
        } else {
            IniFile nowhere(folder + "/absent-folder/x.ini");
            nowhere.writeString("A", "Key", "v");
            saved = nowhere.save();
            QVERIFY(!QFile::exists(folder + "/absent-folder"));
        }
        QVERIFY(!saved);
        if (how != "folder" && how != "missing folder")
            QVERIFY(!ini.errorString().isEmpty());
        QCOMPARE(readFile(path), old);
        QCOMPARE(filesIn(sub), QStringList{"keep.ini"}); // no temporary file left behind
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "test_ini_file.moc"

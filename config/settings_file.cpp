#include "config/settings_file.h"

#include "config/credentials.h"
#include "config/factory_values.h"
#include "config/folders.h"
#include "config/ini_file.h"
#include "config/user_store.h"

namespace {

const QString Application = QStringLiteral("Application");
const QString Register = QStringLiteral("Register");
const QString History = QStringLiteral("History");
const QString Video = QStringLiteral("Video");
const QString SaveErrorText =
    QStringLiteral("ERROR when saving this new configuration on the C:\\ProgramData\\Qorin_office");

QString doorSection(int index) {
    return QStringLiteral("Door %1").arg(index + 1);
}

QString relayKey(const char* name, int relay) {
    return QString::fromLatin1(name) + QString::number(relay + 1);
}

bool validDoorCount(int doors) {
    return doors >= 1 && doors <= DoorsMax;
}

// What the program writes into every settings file it saves; a leftover temporary file of a save that
// holds these is the program's, whatever else the user's file had in it.
bool holdsSettings(const IniFile& ini) {
    return !ini.readString(Application, "FirstRun", {}).isEmpty() && !ini.readString(Register, "Doors", {}).isEmpty();
}

// Reads the settings file. A file that is not UTF-8 (written by a Windows version) is decoded in the Windows
// code page of the installed language, or of the file's own language when none is installed; `said` gets
// the log line. False when the file exists but cannot be read.
bool loadSettings(IniFile& ini, QStringList* said) {
    if (!ini.load())
        return false;
    if (ini.convertedFrom()) {
        // The language names the code page; the file's own language code is plain ASCII, readable either way.
        QString language = ReadInstallLanguage();
        if (language.isEmpty())
            language = ini.readString(Application, "CurrentLanguageISO", "en");
        const WindowsCodePage codePage = WindowsCodePageFor(language);
        if (codePage != *ini.convertedFrom() && !ini.load(codePage))
            return false;
        if (said)
            *said << QStringLiteral("INFO: INI FILE: the settings file is not UTF-8; read as ") +
                         WindowsCodePageName(codePage) + QStringLiteral(", it is saved as UTF-8");
    }
    return true;
}

// An unknown value (a newer version's source, or a typing slip) falls back to the HTTP camera.
TPictureSource pictureSourceOf(int value) {
    return value >= 0 && value <= static_cast<int>(TPictureSource::Snapshot) ? static_cast<TPictureSource>(value)
                                                                             : TPictureSource::HttpCamera;
}

void readDoor(const IniFile& ini, int index, TDoor& door) {
    const QString section = doorSection(index);
    door.DoorName = ini.readString(section, "DoorName", "###");
    door.DoorPhoneIP = ini.readString(section, "DoorPhoneIP", "192.168.1.250");
    door.DoorPhonePort = static_cast<uint16_t>(ini.readInteger(section, "DoorPhonePort", 80)); // modulo 65536
    door.DoorPhonePassword = ini.readString(section, "DoorPhoneKey", "");
    door.DoorPhoneCallNumber = ini.readString(section, "DoorPhoneCallNumber", "250");
    door.DoorPhoneIncommingCallNumber = ini.readString(section, "DoorPhoneIncommingCallNumber", "");
    door.PictureSource = pictureSourceOf(ini.readInteger(section, "PictureSource", 0));
    door.PictureURL = ini.readString(section, "PictureURL", "");
    for (int relay = 0; relay < RelaysPerDoor; ++relay) {
        door.ReleTone[relay] = ini.readString(section, relayKey("ReleTone", relay), "");
        door.CloseCall[relay] = ini.readBool(section, relayKey("CloseCall", relay), true);
        door.CameraRele[relay] = ini.readString(section, relayKey("CameraRele", relay), "");
        door.CameraUser[relay] = ini.readString(section, relayKey("CameraUser", relay), "");
        door.CameraPassword[relay] = ini.readString(section, relayKey("CameraKey", relay), "");
    }
}

void writeDoor(IniFile& ini, int index, const TDoor& door) {
    const QString section = doorSection(index);
    ini.writeString(section, "DoorName", door.DoorName);
    ini.writeString(section, "DoorPhoneIP", door.DoorPhoneIP);
    ini.writeInteger(section, "DoorPhonePort", door.DoorPhonePort);
    ini.writeString(section, "DoorPhoneKey", door.DoorPhonePassword);
    ini.writeString(section, "DoorPhoneCallNumber", door.DoorPhoneCallNumber);
    ini.writeString(section, "DoorPhoneIncommingCallNumber", door.DoorPhoneIncommingCallNumber);
    ini.writeInteger(section, "PictureSource", static_cast<int>(door.PictureSource));
    ini.writeString(section, "PictureURL", door.PictureURL);
    for (int relay = 0; relay < RelaysPerDoor; ++relay) {
        ini.writeString(section, relayKey("ReleTone", relay), door.ReleTone[relay]);
        ini.writeBool(section, relayKey("CloseCall", relay), door.CloseCall[relay]);
        ini.writeString(section, relayKey("CameraRele", relay), door.CameraRele[relay]);
        ini.writeString(section, relayKey("CameraUser", relay), door.CameraUser[relay]);
        ini.writeString(section, relayKey("CameraKey", relay), door.CameraPassword[relay]);
    }
}

} // namespace

QString SettingsFilePath(const QString& configFolder) {
    QString path = configFolder;
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + QStringLiteral("Qorin_office.ini");
}

void LoadConfiguration(TConfig& config, const QString& configFolder, int screenScale, QStringList* notes) {
    MakePrivateFolder(configFolder); // a failure leaves the file missing, so every value takes its default
    const QString path = SettingsFilePath(configFolder);
    QStringList said;
    for (const QString& name : IniFile::RemoveStaleTemporaries(path, holdsSettings))
        said << QStringLiteral("WARNING: Removed the temporary file of an interrupted settings save: ") + name;

    IniFile ini(path);
    loadSettings(ini, &said); // an unreadable file reads as empty, as a missing one
    if (notes)
        *notes += said;

    config.Form_Height = ini.readInteger(Application, "Height", 676);
    config.Form_Width = ini.readInteger(Application, "Width", 658);
    config.Form_Top = ini.readInteger(Application, "Top", 25 * screenScale);
    config.Form_Left = ini.readInteger(Application, "Left", 25 * screenScale);
    config.FirstRun = ini.readBool(Application, "FirstRun", true);
    config.ChMinimizeOnStart = ini.readBool(Application, "MinimizeOnStart", true);
    config.CurrentLanguageISO = ini.readString(Application, "CurrentLanguageISO", "en");
    config.LocalRing = ini.readString(Application, "LocalRing", "sound1.wav");

    config.SIPserverIP = ini.readString(Register, "SIPserverIP", "192.168.1.250");
    config.SIPauthenticationID = ini.readString(Register, "SIPauthenticationID", "");
    config.SIPserverPort = ini.readInteger(Register, "SIPserverPort", 5060);
    config.SIPregistrarIP = ini.readString(Register, "SIPregistrarIP", "");
    config.SIPregistrarPort = ini.readInteger(Register, "SIPregistrarPort", 5060);
    const TCredentials account =
        DecodeCredentials(ini.readString(Register, "SIPserverKey", FactoryValue("Register", "SIPserverKey")));
    config.SIPserverAccount = account.User;
    config.SIPserverPassword = account.Password;
    config.SIPproxyIP = ini.readString(Register, "SIPproxyIP", "");
    config.SIPproxyPort = ini.readInteger(Register, "SIPproxyPort", 5060);
    config.OutboundProxyIP = ini.readString(Register, "OutboundProxyIP", "");
    config.DoorCallsFromServerOnly = ini.readBool(Register, "DoorCallsFromServerOnly", true);
    config.NATcase = ini.readInteger(Register, "NATcase", 0);
    config.Public_IP = ini.readString(Register, "Public_IP", "");
    config.STUN_IP = ini.readString(Register, "STUN_IP", "");
    config.Doors = ini.readInteger(Register, "Doors", 0);
    config.HistoryDays = qMax(0, ini.readInteger(History, "Days", 90));
    config.HistoryMaxMB = qMax(0, ini.readInteger(History, "MaxMB", 1024));
    // The server's other keys count only with a server (a save without one leaves none of them).
    config.HistoryServer = ini.readString(History, "Server", "").trimmed();
    const TConfig defaults;
    config.HistoryServerPort = defaults.HistoryServerPort;
    config.HistoryDatabase = defaults.HistoryDatabase;
    config.HistoryUser.clear();
    config.HistoryPassword.clear();
    config.HistoryRequireTls = defaults.HistoryRequireTls;
    if (!config.HistoryServer.isEmpty()) {
        config.HistoryServerPort = ini.readInteger(History, "ServerPort", 5432);
        config.HistoryDatabase = ini.readString(History, "ServerDatabase", "qorin");
        const TCredentials historyAccount = DecodeCredentials(ini.readString(History, "ServerKey", ""));
        config.HistoryUser = historyAccount.User;
        config.HistoryPassword = historyAccount.Password;
        config.HistoryRequireTls = ini.readBool(History, "ServerRequireTLS", false);
    }
    config.DeskName = ini.readString(History, "Desk", "");
    config.SnapshotsPerSecond = qBound(1, ini.readInteger(Video, "SnapshotsPerSecond", 4), 30);

    // Until the settings dialog has been saved once, only the first door phone counts. A count beyond the
    // table (edited by hand) reads as the full table, so no door phone is lost with it.
    if (config.FirstRun)
        config.Doors = 1;
    else if (config.Doors > DoorsMax)
        config.Doors = DoorsMax;
    else if (!validDoorCount(config.Doors))
        config.Doors = 0;
    for (int index = 0; index < config.Doors; ++index)
        readDoor(ini, index, config.Door[index]);
}

bool SaveConfiguration(const TConfig& config, const QString& configFolder, const QRect& windowGeometry,
                       const std::function<void(const QString&)>& log) {
    // The file as it is, with the program's keys set: keys and sections the program does not know (written by
    // another version or by hand), door phones beyond Doors and comments stay as they are.
    IniFile ini(SettingsFilePath(configFolder));
    if (!loadSettings(ini, nullptr)) {
        // Replacing a file that could not be read would lose all of it.
        if (log)
            log(SaveErrorText + QStringLiteral(": the settings file cannot be read"));
        return false;
    }

    ini.writeInteger(Application, "Height", windowGeometry.height());
    ini.writeInteger(Application, "Width", windowGeometry.width());
    ini.writeInteger(Application, "Top", windowGeometry.top());
    ini.writeInteger(Application, "Left", windowGeometry.left());
    ini.writeBool(Application, "FirstRun", config.FirstRun);
    ini.writeBool(Application, "MinimizeOnStart", config.ChMinimizeOnStart);
    ini.writeString(Application, "CurrentLanguageISO", config.CurrentLanguageISO);
    ini.writeString(Application, "LocalRing", config.LocalRing);

    ini.writeString(Register, "SIPserverIP", config.SIPserverIP);
    ini.writeString(Register, "SIPauthenticationID", config.SIPauthenticationID);
    ini.writeInteger(Register, "SIPserverPort", config.SIPserverPort);
    ini.writeString(Register, "SIPregistrarIP", config.SIPregistrarIP);
    ini.writeInteger(Register, "SIPregistrarPort", config.SIPregistrarPort);
    ini.writeString(Register, "SIPserverKey", EncodeCredentials(config.SIPserverAccount, config.SIPserverPassword));
    ini.writeString(Register, "SIPproxyIP", config.SIPproxyIP);
    ini.writeInteger(Register, "SIPproxyPort", config.SIPproxyPort);
    ini.writeString(Register, "OutboundProxyIP", config.OutboundProxyIP);
    ini.writeBool(Register, "DoorCallsFromServerOnly", config.DoorCallsFromServerOnly);
    ini.writeInteger(Register, "NATcase", config.NATcase);
    ini.writeString(Register, "Public_IP", config.Public_IP);
    ini.writeString(Register, "STUN_IP", config.STUN_IP);
    ini.writeInteger(Register, "Doors", config.Doors);

    if (validDoorCount(config.Doors))
        for (int index = 0; index < config.Doors; ++index)
            writeDoor(ini, index, config.Door[index]);
    ini.writeInteger(History, "Days", config.HistoryDays);
    ini.writeInteger(History, "MaxMB", config.HistoryMaxMB);
    // The shared history's keys only while one is set up: a single desk's file stays as it was, and no
    // password is left behind when the server is taken out.
    for (const char* key : {"Server", "ServerPort", "ServerDatabase", "ServerKey", "ServerRequireTLS"})
        ini.eraseKey(History, key);
    if (!config.HistoryServer.isEmpty()) {
        ini.writeString(History, "Server", config.HistoryServer);
        ini.writeInteger(History, "ServerPort", config.HistoryServerPort);
        ini.writeString(History, "ServerDatabase", config.HistoryDatabase);
        ini.writeString(History, "ServerKey", EncodeCredentials(config.HistoryUser, config.HistoryPassword));
        ini.writeBool(History, "ServerRequireTLS", config.HistoryRequireTls);
    }
    ini.eraseKey(History, "Desk");
    if (!config.DeskName.isEmpty())
        ini.writeString(History, "Desk", config.DeskName);
    ini.writeInteger(Video, "SnapshotsPerSecond", config.SnapshotsPerSecond);

    if (ini.save())
        return true;
    if (log)
        log(SaveErrorText + QStringLiteral(": ") + ini.errorString());
    return false;
}

#pragma once
// The one configuration record of the program: SIP account and servers, network mode, door phones,
// window geometry and user settings. Filled from the settings file at start, written back at the end.
#include <QString>
#include <array>
#include <cstdint>

constexpr int DoorsMax = 100;
constexpr int RelaysPerDoor = 4;

// Where a door phone's picture comes from. The default is the door phone's own HTTP MJPEG camera, so
// settings files that never had the key keep working as before.
enum class TPictureSource : int32_t { HttpCamera = 0, SipVideo = 1, RtspStream = 2, Snapshot = 3 };

// One door phone. The relay fields repeat for relays 1 to 4; the arrays are indexed 0 to 3.
struct TDoor {
    QString DoorName;
    QString DoorPhoneIP;
    uint16_t DoorPhonePort = 0;
    QString DoorPhonePassword; // encoded credential key of "admin" and the web password, never plain
    QString DoorPhoneCallNumber;
    QString DoorPhoneIncommingCallNumber; // empty: the door phone calls from DoorPhoneCallNumber
    TPictureSource PictureSource = TPictureSource::HttpCamera;
    QString PictureURL; // the rtsp:// or snapshot http(s):// URL for RtspStream and Snapshot

    std::array<QString, RelaysPerDoor> ReleTone;       // DTMF code per relay; empty hides the relay
    std::array<QString, RelaysPerDoor> CameraRele;     // auxiliary camera URL per relay
    std::array<QString, RelaysPerDoor> CameraUser;     // camera user name per relay
    std::array<QString, RelaysPerDoor> CameraPassword; // encoded credential key per relay, never plain
    std::array<bool, RelaysPerDoor> CloseCall{};       // end the call after opening during a call

    bool operator==(const TDoor&) const = default;
};

using TTabs = std::array<TDoor, DoorsMax>;

struct TConfig {
    QString SIPserverIP; // empty: peer-to-peer mode
    int32_t SIPserverPort = 0;
    QString SIPserverAccount;
    QString SIPserverPassword; // plain in memory only; stored inside one encoded key
    QString SIPauthenticationID;
    QString SIPregistrarIP;
    int32_t SIPregistrarPort = 0;
    QString SIPproxyIP;
    int32_t SIPproxyPort = 0;
    QString OutboundProxyIP;
    // With a SIP server: a call is a door phone's only when it came from the server (registrar, proxy or
    // outbound proxy); false also takes door phones that call the desk directly.
    bool DoorCallsFromServerOnly = true;
    int32_t Doors = 0; // valid entries of Door are 0 .. Doors - 1
    TTabs Door;
    int32_t NATcase = 0; // 0 local network, 1 public IP, 2 STUN
    QString Public_IP;
    QString STUN_IP;
    int32_t Form_Height = 0;
    int32_t Form_Width = 0;
    int32_t Form_Left = 0;
    int32_t Form_Top = 0;
    bool FirstRun = false;
    bool ChMinimizeOnStart = false;
    QString CurrentLanguageISO;
    QString LocalRing;
    // Visitor history retention: entries older than this many days (0: no age limit), and a size limit of
    // the history file in MiB (0: none), oldest removed first.
    int32_t HistoryDays = 90;
    int32_t HistoryMaxMB = 1024;
    // The history shared by several desks on a PostgreSQL server; an empty server keeps the local file only.
    QString HistoryServer; // host name or address
    int32_t HistoryServerPort = 5432;
    QString HistoryDatabase = QStringLiteral("qorin");
    QString HistoryUser;
    QString HistoryPassword;        // plain in memory only; stored inside one encoded key with the user
    bool HistoryRequireTls = false; // TLS with the server's certificate checked, or no connection
    QString DeskName;               // how this desk is named in the shared history; empty: the computer's name
    // How often a snapshot camera (one that answers a single JPEG) is asked for a new picture.
    int32_t SnapshotsPerSecond = 4;

    bool operator==(const TConfig&) const = default;
};

// Whether a door phone's picture is its SIP video (shown from the engine's frames in the picture area): its
// picture source says so, or it is left at the HTTP camera but the door phone has no address to reach one.
bool ShowsSipVideo(const TDoor& door);
// Whether any door phone of `config` shows its SIP video: then the engine receives video in every network mode.
bool AnyDoorShowsSipVideo(const TConfig& config);
// How many entries of `config.Door` are door phones: `Doors` kept within 0 .. DoorsMax.
int DoorCount(const TConfig& config);

// The process-wide configuration; exists before any window and lives until the process ends.
extern TConfig Config;

#include "sip/linphone_config.h"

#include "config/folders.h"
#include "config/ini_file.h"

#include <QFileInfo>

namespace {
// Keys every file this writer saves has; a file with them is one the engine ran with before.
bool WrittenByTheProgram(const IniFile& file) {
    return !file.readString(QStringLiteral("sip"), QStringLiteral("sip_port"), {}).isEmpty() &&
           !file.readString(QStringLiteral("auth_info_0"), QStringLiteral("username"), {}).isEmpty();
}
} // namespace

TLinphoneConfigPlaces TLinphoneConfigPlaces::Standard() {
    const QString data = DataFolderPath();
    return {data + QStringLiteral("linphonerc"), ProgramFolderPath(), data};
}

bool WriteLinphoneConfig(const TConfig& config, const QString& versionText,
                         const std::function<void(const QString&)>& log, const TLinphoneConfigPlaces& places,
                         QString* error) {
    IniFile file(places.FilePath);
    if (!file.load()) {
        // Writing over a file we could not read would lose everything the engine keeps in it.
        if (error)
            *error = QStringLiteral("Cannot read ") + places.FilePath;
        return false;
    }
    const bool serverMode = !config.SIPserverIP.isEmpty();
    const QString sound = QStringLiteral("sound");
    const QString sip = QStringLiteral("sip");
    const QString alsaDefault = QStringLiteral("ALSA: default device");

    file.writeString(QStringLiteral("misc"), QStringLiteral("user_certificates_path"),
                     places.DataFolder + QStringLiteral("linphone-usr-crt"));
    file.writeString(sound, QStringLiteral("local_ring"),
                     places.ProgramFolder + QStringLiteral("res/") + config.LocalRing);
    file.writeString(sound, QStringLiteral("remote_ring"), places.ProgramFolder + QStringLiteral("res/ring.wav"));
    file.writeString(sound, QStringLiteral("playback_dev_id"), alsaDefault);
    file.writeString(sound, QStringLiteral("ringer_dev_id"), alsaDefault);
    file.writeString(sound, QStringLiteral("capture_dev_id"), alsaDefault);
    file.writeString(sip, QStringLiteral("use_info"), QStringLiteral("0"));
    file.writeString(sip, QStringLiteral("use_rfc2833"), QStringLiteral("0"));
    file.writeString(sip, QStringLiteral("use_ipv6"), QStringLiteral("0"));
    // A SIP server takes any local port; peer to peer, door phones call us on the standard one.
    file.writeString(sip, QStringLiteral("sip_port"), serverMode ? QStringLiteral("-1") : QStringLiteral("5060"));
    if (log)
        log(serverMode ? QStringLiteral("INFO SIP Server Mode - random internal SIP port")
                       : QStringLiteral("INFO Peer-To-Peer Mode - internal SIP port 5060"));
    file.writeString(sip, QStringLiteral("sip_tcp_port"), QStringLiteral("-1"));
    file.writeString(sip, QStringLiteral("sip_tls_port"), QStringLiteral("-1"));
    // Registration is sent as a command once the engine is ready, never by the engine on its own.
    file.writeString(QStringLiteral("proxy_0"), QStringLiteral("reg_sendregister"), QStringLiteral("0"));
    file.writeString(QStringLiteral("auth_info_0"), QStringLiteral("username"), versionText);
    file.writeString(QStringLiteral("auth_info_0"), QStringLiteral("userid"),
                     config.SIPauthenticationID.isEmpty() ? versionText : config.SIPauthenticationID);
    file.writeString(QStringLiteral("rtp"), QStringLiteral("audio_rtp_port"), QStringLiteral("7078-7200"));
    file.writeString(QStringLiteral("rtp"), QStringLiteral("video_rtp_port"), QStringLiteral("9078-9200"));
    file.writeString(QStringLiteral("rtp"), QStringLiteral("text_rtp_port"), QStringLiteral("11078"));

    const QString net = QStringLiteral("net");
    file.writeString(net, QStringLiteral("nat_address"), config.Public_IP);
    file.writeString(net, QStringLiteral("stun_server"), config.STUN_IP);
    // Local network, public address, STUN server; any other mode leaves the keys as they are.
    if (config.NATcase >= 0 && config.NATcase <= 2) {
        file.writeBool(net, QStringLiteral("use_nat"), config.NATcase == 1);
        file.writeBool(net, QStringLiteral("use_stun"), config.NATcase == 2);
        file.writeBool(net, QStringLiteral("use_ice"), false);
    }

    // Only G.711 (sections 3 and 4 of the engine's numbering), so that door codes go as in-band tones.
    for (int codec = 0; codec <= 10; ++codec)
        file.writeBool(QStringLiteral("audio_codec_%1").arg(codec), QStringLiteral("enabled"),
                       codec == 3 || codec == 4);
    // Video runs in the network modes with a public address or STUN, and in every mode when a door phone's
    // picture is its SIP video: H.264 (section 1), which door phones send, and VP8 (section 0) besides; the
    // engine offers H.264 first.
    const bool videoOn = config.NATcase > 0 || AnyDoorShowsSipVideo(config);
    file.writeBool(QStringLiteral("video_codec_1"), QStringLiteral("enabled"), videoOn);
    file.writeString(QStringLiteral("video_codec_1"), QStringLiteral("recv_fmtp"),
                     QStringLiteral("profile-level-id=42801E"));
    file.writeBool(QStringLiteral("video_codec_0"), QStringLiteral("enabled"), videoOn);

    const QString video = QStringLiteral("video");
    file.writeString(video, QStringLiteral("automatically_accept"), QStringLiteral("1"));
    file.writeString(video, QStringLiteral("automatically_initiate"), QStringLiteral("1"));
    file.writeString(video, QStringLiteral("self_view"), QStringLiteral("0"));
    file.writeString(video, QStringLiteral("show_local"), QStringLiteral("0"));
    file.writeString(video, QStringLiteral("size"), QStringLiteral("qvga"));

    // A save cut short by a crash leaves its temporary file; nothing else would ever remove it.
    IniFile::RemoveStaleTemporaries(places.FilePath, WrittenByTheProgram);
    if (!file.save()) {
        if (error)
            *error = QStringLiteral("Cannot write ") + places.FilePath + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

TLinphoneConfigResult PrepareLinphoneConfig(const TConfig& config, const QString& versionText,
                                            const std::function<void(const QString&)>& log,
                                            const TLinphoneConfigPlaces& places) {
    TLinphoneConfigResult result;
    if (WriteLinphoneConfig(config, versionText, log, places, &result.Error)) {
        result.Outcome = TLinphoneConfigOutcome::Written;
        return result;
    }
    // A full or read-only data folder: the file of the last run still serves, and a phone that rings with
    // yesterday's settings is better than none.
    IniFile existing(places.FilePath);
    if (QFileInfo(places.FilePath).isFile() && existing.load() && WrittenByTheProgram(existing)) {
        result.Outcome = TLinphoneConfigOutcome::KeptExisting;
        if (log)
            log(QStringLiteral("WARNING: ") + result.Error +
                QStringLiteral("; the SIP engine starts with the configuration of the last run"));
        return result;
    }
    result.Outcome = TLinphoneConfigOutcome::Failed;
    return result;
}

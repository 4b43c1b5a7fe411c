#pragma once
// Real processes for the engine's tests: bin/linphonec itself, Debian's linphonec as the door phone,
// kamailio as the SIP server and a private PulseAudio server. Every child is ended when its object goes,
// also when a test fails half-way, so nothing outlives the test.
#include "config/ini_file.h"
#include "sip/linphone_config.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <utility>

namespace peers {

// Milliseconds to wait for a SIP exchange on loopback; generous, the machine may be busy with other tests.
constexpr int kSignalling = 30000;
// Milliseconds for a process to end after "quit".
constexpr int kExit = 20000;

// A private copy of the built engine. The main program, and every test that runs its engine controller, ends
// the engines left over from an earlier run by their executable; a copy keeps these tests' engines out of
// that, and those tests' checks free of engines that are not theirs.
inline QString enginePath() {
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString copy = folder.path() + "/linphonec";
        QFile::copy(qEnvironmentVariable("QORIN_PROGRAM_DIR") + "/bin/linphonec", copy);
        return copy;
    }();
    return path;
}

// A UDP port that nothing uses at the moment.
inline quint16 freeUdpPort() {
    QUdpSocket socket;
    socket.bind(QHostAddress::AnyIPv4, 0);
    return socket.localPort();
}

// A child process whose standard output is collected line by line.
class Child {
public:
    Child() {
        QObject::connect(&FProcess, &QProcess::readyReadStandardOutput, [this] { collect(); });
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    virtual ~Child() { stop(); }

    void start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env, bool mergeErrors) {
        FProcess.setProcessEnvironment(env);
        FProcess.setProcessChannelMode(mergeErrors ? QProcess::MergedChannels : QProcess::SeparateChannels);
        if (!mergeErrors)
            FProcess.setStandardErrorFile(QProcess::nullDevice());
        FProcess.start(program, arguments);
    }

    bool started() { return FProcess.waitForStarted(5000); }
    bool running() const { return FProcess.state() != QProcess::NotRunning; }
    qint64 pid() const { return FProcess.processId(); }

    void send(const QByteArray& line) {
        FProcess.write(line);
        FProcess.waitForBytesWritten(1000);
    }
    void closeInput() { FProcess.closeWriteChannel(); }

    const QStringList& lines() {
        collect();
        return FLines;
    }
    qsizetype mark() { return lines().size(); }

    // Index of the first line at or after `from` that contains `needle`, or -1.
    qsizetype find(const QString& needle, qsizetype from = 0) {
        const QStringList& all = lines();
        for (qsizetype i = from; i < all.size(); ++i)
            if (all[i].contains(needle))
                return i;
        return -1;
    }
    qsizetype count(const QString& needle, qsizetype from = 0) {
        qsizetype n = 0;
        for (qsizetype i = from; i < lines().size(); ++i)
            n += FLines[i].contains(needle) ? 1 : 0;
        return n;
    }
    bool waitFor(const QString& needle, int timeoutMs = kSignalling, qsizetype from = 0) {
        return QTest::qWaitFor([&] { return find(needle, from) >= 0; }, timeoutMs);
    }
    bool waitForExit(int timeoutMs) {
        return QTest::qWaitFor([&] { return !running(); }, timeoutMs);
    }
    int exitCode() const { return FProcess.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return FProcess.exitStatus(); }
    // The output for a failure message, without liblinphone's log noise.
    QString dump() {
        QStringList shown;
        for (const QString& line : lines())
            if (!line.contains("-error-") && !line.contains("-warning-") && !line.trimmed().isEmpty())
                shown.append(line);
        return shown.join('\n');
    }

    // Asks politely (stopRequest), then terminates, then kills.
    void stop() {
        if (!running())
            return;
        stopRequest();
        if (waitForExit(3000))
            return;
        FProcess.terminate();
        if (waitForExit(3000))
            return;
        FProcess.kill();
        FProcess.waitForFinished(3000);
    }

protected:
    virtual void stopRequest() {}
    QProcess FProcess;

private:
    void collect() {
        FPartial += FProcess.readAllStandardOutput();
        qsizetype end;
        while ((end = FPartial.indexOf('\n')) >= 0) {
            QString line = QString::fromUtf8(FPartial.left(end));
            if (line.endsWith('\r'))
                line.chop(1);
            FLines.append(line);
            FPartial.remove(0, end + 1);
        }
    }

    QByteArray FPartial;
    QStringList FLines;
};

// bin/linphonec with its own folder (the linphonerc and, beside it, the engine's data folder).
class Engine : public Child {
public:
    explicit Engine(const QString& folder) : FFolder(folder) {}
    ~Engine() override { stop(); }

    QString rcPath() const { return FFolder + "/linphonerc"; }
    const QString& folder() const { return FFolder; }

    // Private HOME, so that a file the engine wrongly put there is seen.
    void run(const QStringList& extraArguments = {}, const QProcessEnvironment& extraEnv = {}) {
        QDir().mkpath(FFolder + "/home");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", FFolder + "/home");
        env.remove("PULSE_SERVER");
        for (const QString& key : extraEnv.keys())
            env.insert(key, extraEnv.value(key));
        start(enginePath(), extraArguments + QStringList{"-d", "0", "-c", rcPath()}, env, false);
    }
    // The first line, before the engine has read anything else, as the main program sends it.
    bool ready() { return started() && (send("\r\n"), waitFor("Ready")); }

protected:
    void stopRequest() override { send("quit\r\n"); }

private:
    QString FFolder;
};

// Writes linphonerc with the main program's own writer, as it does before every start of the engine.
inline bool writeProgramRc(const QString& folder, const TConfig& config) {
    TLinphoneConfigPlaces places{folder + "/linphonerc", folder + "/", folder + "/"};
    QString error;
    const bool ok = WriteLinphoneConfig(
        config, "Qorin office 1.3.7", [](const QString&) {}, places, &error);
    if (!ok)
        qWarning() << error;
    return ok;
}

// Sets keys the program does not write (a test's own SIP port, a short ring timeout).
inline void setRcKeys(const QString& rcPath, const QList<std::tuple<QString, QString, QString>>& keys) {
    IniFile file(rcPath);
    file.load();
    for (const auto& [section, key, value] : keys)
        file.writeString(section, key, value);
    file.save();
}

// Peer-to-peer settings: no SIP server, no NAT.
inline TConfig peerToPeerConfig() {
    TConfig config;
    config.NATcase = 0;
    config.LocalRing = "ring1.wav";
    return config;
}

// Debian's linphonec as the door phone: display name "Door 1", number 100, on loopback. Its jitter buffer is
// large and fixed: on a machine busy with other tests a late packet would otherwise be concealed, and a
// tone with a gap in it is counted twice by a decoder.
class DoorPhone : public Child {
public:
    // maxCalls > 0: calls beyond that many are refused as busy. bindAddress: the local address its SIP socket
    // binds to (another loopback address than 127.0.0.1, say), while its From still names 127.0.0.1.
    // contact: its identity (liblinphone refuses a second call from an identity already in a call).
    DoorPhone(const QString& folder, quint16 port, bool autoAnswer = false, bool video = false, int maxCalls = 0,
              const QString& bindAddress = {}, const QString& contact = "\"Door 1\" <sip:100@127.0.0.1>")
        : FFolder(folder), FPort(port) {
        QDir().mkpath(folder + "/home");
        QFile rc(folder + "/doorrc");
        rc.open(QIODevice::WriteOnly);
        rc.write(
            QString(
                "[sip]\nsip_port=%1\nsip_tcp_port=0\nsip_tls_port=0\nuse_ipv6=0\nipv6_migration_done=1\n"
                "guess_hostname=0\ncontact=%4\ninc_timeout=60\n%3"
                "[rtp]\naudio_rtp_port=-1\nvideo_rtp_port=-1\naudio_jitt_comp=250\naudio_adaptive_jitt_comp_enabled=0\n"
                "[storage]\nuri=null\n"
                "[video]\nautomatically_accept=1\nautomatically_initiate=1\n%2")
                .arg(port)
                .arg(maxCalls > 0 ? QString("[misc]\nmax_calls=%1\n").arg(maxCalls) : QString())
                .arg(bindAddress.isEmpty() ? QString() : "bind_address=" + bindAddress + "\n")
                .arg(contact)
                .toUtf8());
        rc.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", folder + "/home");
        env.remove("PULSE_SERVER");
        QStringList arguments{"-d", "0", "-c", folder + "/doorrc"};
        if (autoAnswer)
            arguments.prepend("-a");
        if (video)
            arguments.prepend("-V");
        start("linphonec", arguments, env, true);
    }
    ~DoorPhone() override { stop(); }
    quint16 port() const { return FPort; }
    // The door phone's sound in and out are files; `record` keeps what it hears.
    bool useFiles(const QString& recordPath = {}) {
        if (!started())
            return false;
        send("soundcard use files\n");
        if (!waitFor("Using wav files"))
            return false;
        if (!recordPath.isEmpty())
            send(("record " + recordPath + "\n").toUtf8());
        return true;
    }

protected:
    void stopRequest() override { send("quit\n"); }

private:
    QString FFolder;
    quint16 FPort;
};

// kamailio on loopback: registrar and proxy with digest authentication for two accounts, the engine's
// (authentication name `authUser`) and the door phone's (kDoorUser, kDoorPassword).
class Registrar : public Child {
public:
    static constexpr const char* kDoorUser = "200";
    static constexpr const char* kDoorPassword = "doorpass";

    // maxExpires: the longest binding it grants, in seconds.
    Registrar(const QString& folder, quint16 port, const QString& authUser, const QString& password, int maxExpires = 4)
        : FPort(port) {
        QFile source(qEnvironmentVariable("QORIN_SOURCE_DIR") + "/tests/engine/fixtures/kamailio.cfg");
        source.open(QIODevice::ReadOnly);
        QString cfg = QString::fromUtf8(source.readAll());
        cfg.replace("@PORT@", QString::number(port))
            .replace("@AUTHUSER@", authUser)
            .replace("@PASSWORD@", QString(password).replace("\\", "\\\\").replace("\"", "\\\""))
            .replace("@DOORUSER@", kDoorUser)
            .replace("@DOORPASSWORD@", kDoorPassword)
            .replace("\"max_expires\", 4)", QString("\"max_expires\", %1)").arg(maxExpires));
        QDir().mkpath(folder);
        QFile out(folder + "/kamailio.cfg");
        out.open(QIODevice::WriteOnly);
        out.write(cfg.toUtf8());
        out.close();
        start("kamailio",
              {"-DD", "-E", "-f", folder + "/kamailio.cfg", "-P", folder + "/kamailio.pid", "-Y", folder, "-w", folder},
              QProcessEnvironment::systemEnvironment(), true);
    }
    ~Registrar() override { stop(); }
    quint16 port() const { return FPort; }
    bool listening() {
        return started() && QTest::qWaitFor([this] { return !running() || bindTaken(); }, 5000) && running();
    }

private:
    bool bindTaken() const {
        QUdpSocket probe;
        return !probe.bind(QHostAddress::LocalHost, FPort);
    }
    quint16 FPort;
};

// A PulseAudio server of the test's own with a null sink and source: a sound device without hardware.
class SoundServer : public Child {
public:
    explicit SoundServer(const QString& folder) : FFolder(folder) {
        QDir().mkpath(folder + "/home");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", folder + "/home");
        env.insert("XDG_RUNTIME_DIR", folder);
        start("pulseaudio",
              {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "-L",
               "module-native-protocol-unix socket=" + socketPath() + " auth-anonymous=1", "-L",
               "module-null-sink sink_name=nullsink", "-L", "module-null-source source_name=nullsrc"},
              env, true);
    }
    QString socketPath() const { return FFolder + "/native"; }
    QString server() const { return "unix:" + socketPath(); }
    bool up() {
        return started() && QTest::qWaitFor([this] { return QFile::exists(socketPath()); }, 10000);
    }

private:
    QString FFolder;
};

// The tone bursts of a 16-bit mono recording: [first, last) sample ranges of sound, split only by a pause
// of at least `pauseMs` of near silence. A late packet under load leaves a short dip inside a tone (seen:
// 15 ms), which a DTMF receiver bridges; the pause between two key presses is far longer.
inline QList<std::pair<qsizetype, qsizetype>> toneBursts(const QByteArray& samples, int rate, int pauseMs = 40) {
    const auto* data = reinterpret_cast<const qint16*>(samples.constData());
    const qsizetype count = samples.size() / 2;
    const qsizetype block = rate / 200; // 5 ms
    const qsizetype pauseBlocks = pauseMs / 5;
    QList<std::pair<qsizetype, qsizetype>> bursts;
    qsizetype quietBlocks = pauseBlocks;
    for (qsizetype at = 0; at < count; at += block) {
        const qsizetype end = qMin(count, at + block);
        double energy = 0;
        for (qsizetype i = at; i < end; ++i)
            energy += double(data[i]) * data[i];
        const bool sound = energy / double(end - at) > 300.0 * 300.0;
        if (sound && quietBlocks >= pauseBlocks)
            bursts.append({at, end});
        else if (sound)
            bursts.last().second = end;
        quietBlocks = sound ? 0 : quietBlocks + 1;
    }
    return bursts;
}

// Decodes DTMF from a WAV file as the door phone heard it (sox to raw, multimon-ng). Each tone burst is
// decoded on its own and gives one key press, however often a dip inside it made multimon-ng restart.
inline QString decodeDtmf(const QString& wavPath) {
    constexpr int kRate = 22050; // what multimon-ng takes as raw input
    QProcess sox;
    sox.start("sox", {wavPath, "-t", "raw", "-r", QString::number(kRate), "-e", "signed", "-b", "16", "-c", "1", "-"});
    if (!sox.waitForFinished(20000))
        return "(sox did not finish)";
    const QByteArray samples = sox.readAllStandardOutput();
    const QByteArray silence(kRate / 10 * 2, '\0'); // 100 ms around each burst
    QString digits;
    for (const auto& [first, last] : toneBursts(samples, kRate)) {
        QProcess multimon;
        multimon.start("multimon-ng", {"-a", "DTMF", "-t", "raw", "-"});
        multimon.write(silence + samples.mid(first * 2, (last - first) * 2) + silence);
        multimon.closeWriteChannel();
        if (!multimon.waitForFinished(20000))
            return "(multimon-ng did not finish)";
        static const QRegularExpression line("^DTMF: (.)", QRegularExpression::MultilineOption);
        QString heard;
        auto it = line.globalMatch(QString::fromUtf8(multimon.readAllStandardOutput()));
        while (it.hasNext()) {
            const QString digit = it.next().captured(1);
            if (!heard.endsWith(digit))
                heard += digit;
        }
        digits += heard;
    }
    return digits;
}

} // namespace peers

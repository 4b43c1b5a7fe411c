#pragma once
// A real RTSP camera for tests: GStreamer's RTSP server (tests/video/rtsp_camera.py) on loopback, serving a
// moving test picture as H.264, H.265 or MJPEG at rtsp://127.0.0.1:PORT/camera, with a Digest login.
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QThread>

namespace fixtures {

struct TRtspCameraOptions {
    QString codec = "h264";
    QString size = "1280x960";
    int fps = 30;
    QString user = "admin";
    QString password = "s3cr/et@pw";
    bool basic = false;
    bool moving = false; // scrolling colour bars instead of a ball
};

class TRtspCamera {
public:
    using Options = TRtspCameraOptions;
    explicit TRtspCamera(Options options = Options()) : O(std::move(options)) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        Port = probe.serverPort();
    }
    ~TRtspCamera() { Stop(); }

    static QString Script() { return qEnvironmentVariable("QORIN_SOURCE_DIR") + "/tests/video/rtsp_camera.py"; }
    // GStreamer's RTSP server and the encoder can run here.
    static bool Available(const QString& codec = "h264") {
        QProcess probe;
        probe.start("/usr/bin/python3",
                    {"-c", "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import Gst, "
                           "GstRtspServer; Gst.init(None); import sys; sys.exit(0 if Gst.ElementFactory.find('" +
                               QString(codec == "h264"   ? "x264enc"
                                       : codec == "h265" ? "x265enc"
                                                         : "jpegenc") +
                               "') else 1)"});
        return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }

    // Starts the server and waits until it listens.
    bool Start() {
        P.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{Script(), "--port", QString::number(Port), "--codec", O.codec, "--size",
                         O.size,   "--fps",  QString::number(O.fps)};
        if (!O.user.isEmpty())
            args << "--user" << O.user << "--password" << O.password;
        if (O.basic)
            args << "--basic";
        if (O.moving)
            args << "--moving";
        P.start("/usr/bin/python3", args);
        if (!P.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (P.canReadLine() && P.readLine().startsWith("ready"))
                return true;
            if (P.state() != QProcess::Running)
                return false;
            P.waitForReadyRead(200);
        }
        return false;
    }
    void Stop() {
        if (P.state() == QProcess::NotRunning)
            return;
        P.kill();
        P.waitForFinished(5000);
    }

    QString Url(const QString& path = "/camera") const { return QString("rtsp://127.0.0.1:%1%2").arg(Port).arg(path); }

    Options O;
    quint16 Port = 0;
    QProcess P;
};

} // namespace fixtures

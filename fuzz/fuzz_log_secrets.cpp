// Passwords of every shape in the settings, and the log lines that show those settings: the settings
// report at start, the camera lines (the URL as the log shows it) and the video reader's own messages.
// The input gives a SIP password, a door-phone password, a camera password and four camera URLs.
// Property: no log line shows any part of a password or a credential key. Every password is marked by
// a character that occurs nowhere else (U+E000 after each of its characters), so a line that shows even
// two characters of one holds the mark.
#include "app/startup_report.h"
#include "config/config_model.h"
#include "config/credentials.h"
#include "config/log_masking.h"
#include "fuzz/fuzz_support.h"
#include "video/mjpeg_reader.h"
#include "video/url_parser.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace {

const QChar Mark(0xE000);

QString Text(const QByteArrayList& fields, int index) {
    QString text = QString::fromUtf8(fields.value(index));
    text.remove(Mark);
    return text;
}

QString Marked(const QString& secret) {
    QString marked;
    for (const QChar c : secret)
        marked += c, marked += Mark;
    return marked;
}

// The URL with the password that the video reader finds in it (user:password@ before the path) marked.
QString WithMarkedPassword(const QString& url) {
    const TParsedURL parsed = ParseURL(url);
    if (parsed.Password.isEmpty())
        return url;
    const qsizetype start = url.contains(QLatin1String("://")) ? url.indexOf(QLatin1String("://")) + 3 : 0;
    const qsizetype colon = url.indexOf(u':', start);
    return url.left(colon + 1) + Marked(parsed.Password) + url.mid(colon + 1 + parsed.Password.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayList fields =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\x1f');

    auto config = std::make_unique<TConfig>();
    config->FirstRun = false;
    config->Doors = 1;
    config->SIPserverAccount = QStringLiteral("office");
    config->SIPserverPassword = Marked(Text(fields, 0));
    TDoor& door = config->Door[0];
    door.DoorPhoneIP = QStringLiteral("127.0.0.1");
    door.DoorPhonePassword = EncodeCredentials(QStringLiteral("admin"), Marked(Text(fields, 1)));
    QStringList keys{door.DoorPhonePassword};
    for (int n = 0; n < RelaysPerDoor; ++n) {
        door.CameraRele[n] = WithMarkedPassword(Text(fields, 3 + n));
        door.ReleTone[n] = door.CameraRele[n];
        door.CameraUser[n] = QStringLiteral("viewer");
        door.CameraPassword[n] = EncodeCredentials(door.CameraUser[n], Marked(Text(fields, 2)));
        keys << door.CameraPassword[n];
    }

    QStringList lines = startup_report::SettingsLines(*config);
    QObject receiver;
    for (int n = 0; n < RelaysPerDoor; ++n) {
        lines << MaskUrlCredentials(door.CameraRele[n]);
        // Connect reports the parsed address at once, on this thread; the reader is never started.
        TMJPEGDecoderThread reader(&receiver, {}, {}, [&lines](bool, const QString& message) { lines << message; });
        reader.Connect(door.CameraRele[n], door.CameraPassword[n]);
    }

    for (const QString& line : lines) {
        if (line.contains(Mark))
            std::fprintf(stderr, "line: %s\n", qPrintable(QString(line).remove(Mark)));
        Require(!line.contains(Mark), "no log line shows a part of a password");
        for (const QString& key : keys)
            Require(key.isEmpty() || !line.contains(key), "no log line shows a credential key");
    }
    return 0;
}

// The support mail from the diagnostics window, sent to a real SMTP server on loopback (aiosmtpd): the
// envelope, headers, body lines and attachment as the server received them, STARTTLS with a certificate
// trusted only through the test's support.ini, the result boxes of success and of each cause of failure,
// the placeholder server that keeps Send off, and saving the log to a file.
#include "config/config_model.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "tests/common/test_sandbox.h"
#include "ui/diagnostics_window.h"
#include "ui/support_mail.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <zlib.h>

namespace {

// Shared by most cases: the support address is expected as envelope sender, From, To and
// notification header. User and Password go both to the server script and to support.ini, so the
// login succeeds unless a case passes another password.
const QString SupportAddress = QStringLiteral("support@qorin.test");
const QString User = QStringLiteral("diagnostics");
const QString Password = QStringLiteral("pa55-Wörd#1");
// The fixed interpreter path is used for the server script and for the aiosmtpd check in
// initTestCase.
const QString Python = QStringLiteral("/usr/bin/python3");

// The aiosmtpd server of smtp_server.py, for one test case.
class SmtpServer {
public:
    // The script writes one numbered JSON file per received mail and an auth.log here;
    // QTemporaryDir removes the folder when the object goes.
    QTemporaryDir outdir;
    // Stays 0 until start has read a valid port line from the script.
    int port = 0;

    // Starts the script with the out folder plus the case's options, then reads its first stdout
    // line, which must be "PORT <n>": "PORT 40123" gives mid(5) "40123", so port 40123. A missing
    // process, a line that never arrives within a 10 s wait, or any other text leaves port 0 and
    // returns false.
    bool start(const QStringList& options) {
        const QString script = qEnvironmentVariable("QORIN_SOURCE_DIR") + "/tests/ui/smtp_server.py";
        // The script's stderr goes straight to the test output and only stdout is read, so an
        // error message can never be mistaken for the port line.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(Python, QStringList{script, "--outdir", outdir.path()} + options);
        if (!process.waitForStarted(5000))
            return false;
        // A read may deliver part of a line, so this waits until a whole line is buffered before
        // readLine.
        while (!process.canReadLine())
            if (!process.waitForReadyRead(10000))
                return false;
        const QByteArray line = process.readLine().trimmed();
        port = line.startsWith("PORT ") ? line.mid(5).toInt() : 0;
        return port > 0;
    }

    // Names are sorted, and the cases only count them; single mails are read by number through
    // mail(n).
    QStringList mails() const { return QDir(outdir.path()).entryList({"*.json"}, QDir::Files, QDir::Name); }

    // "plain <login>" or "tls <login>" for every login attempt the server saw.
    QStringList logins() const {
        QFile file(outdir.filePath("auth.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // The first mail is "1.json". A missing or unparsable file gives an empty object, so the field
    // comparisons fail instead of crashing.
    QJsonObject mail(int n) const {
        QFile file(outdir.filePath(QString("%1.json").arg(n)));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    ~SmtpServer() {
        // The server ends when its standard input closes; kill it only if it does not.
        process.closeWriteChannel();
        // Waits 5 s for a clean exit, then kills the process and waits 2 s more, so a hung server
        // does not outlive its case.
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

private:
    // It is declared after outdir, so it is destroyed first; the out folder is removed only after
    // the process has ended.
    QProcess process;
};

// Inflates a whole gzip stream in memory; window bits 15 + 16 make zlib expect a gzip header and
// trailer. It returns an empty array if setup fails or the stream does not reach Z_STREAM_END, for
// example when it is truncated, so the caller's size checks then fail.
QByteArray gunzip(const QByteArray& packed) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return {};
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    int status = Z_OK;
    // Each pass offers a 64 KiB chunk and appends only the part inflate filled: 1000 bytes
    // produced leave avail_out 64536, so 65536 − 64536 = 1000 bytes are appended. Any status other
    // than Z_OK, including an error, ends the loop.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

// Answers every result box with OK and remembers what it said.
class ResultBox : public QObject {
public:
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool bold = false;
    int shown = 0;

    // A 10 ms timer polls the active modal widget. A message box's exec runs a nested event loop
    // in which the timer keeps firing, so the box must be constructed before the click that opens
    // one. Modal widgets that are not message boxes are ignored.
    ResultBox() {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            // Starts true; any label with text in a plain weight makes it false, and labels
            // without text are skipped.
            bold = true;
            for (QLabel* label : box->findChildren<QLabel*>())
                if (!label->text().isEmpty() && !label->font().bold())
                    bold = false;
            ++shown;
            // Clicking OK ends the box's exec and returns control to the code that showed it.
            box->button(QMessageBox::Ok)->click();
        });
        timer.start();
    }

private:
    QTimer timer;
};

// The test's support.ini in the data folder: it overrides the one shipped beside the program.
void writeSupportIni(int port, int tls = 0, const QString& caFile = {}, const QString& password = Password) {
    // QVERIFY inside a void helper only returns from the helper on failure; the calling case goes
    // on and reports the failure.
    QFile file(test_sandbox::dataDir() + "/support.ini");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Each arg fills the lowest placeholder left: SupportAddress goes to %1 and port to %2, the
    // two-string arg fills %3 with User and %4 with password, then tls goes to %5 and caFile to
    // %6. The password is written as given, so a case can pass "wrong".
    file.write(QString("[Support]\nAddress=%1\n[SMTP]\nServer=127.0.0.1\nPort=%2\nUser=%3\nPassword=%4\nTLS=%5\n"
                       "CAFile=%6\nConnectTimeout=5\nStallTimeout=10\n")
                   .arg(SupportAddress)
                   .arg(port)
                   .arg(User, password)
                   .arg(tls)
                   .arg(caFile)
                   .toUtf8());
}

// Keeps the array order, so recipient lists compare exactly; a value that is not an array gives an
// empty list.
QStringList toStrings(const QJsonValue& array) {
    QStringList list;
    for (const QJsonValue& v : array.toArray())
        list << v.toString();
    return list;
}

// A missing control aborts the whole run through qFatal instead of letting a null pointer crash
// later, with the object name in the message.
template <typename T> T* control(QWidget& window, const char* name) {
    T* widget = window.findChild<T*>(name);
    if (!widget)
        qFatal("control %s missing", name);
    return widget;
}

} // namespace

// The Qt Test runner calls initTestCase once, then init before each case and row. Each case writes
// its own support.ini and works against the fresh log that init puts in the sandbox data folder.
// The certificate made once at the start is shared by every STARTTLS case, both as the server's
// key pair and as the CA file the client trusts.
class TestSupportMail : public QObject {
    Q_OBJECT

    QTemporaryDir certDir;
    // Paths inside certDir, filled in by initTestCase.
    QString cert, key;
    // The exact bytes init writes; the attachment and the saved copy must equal them byte for
    // byte, CR LF and UTF-8 included.
    QByteArray logBytes;

    QString logPath() const { return test_sandbox::dataDir() + "/Qorin_office.log"; }

    // Clicks send and waits for the result box to be answered.
    bool send(TForm_Diagnostics& window) {
        // The spy is made before the click, so a signal emitted during the click is still
        // recorded.
        QSignalSpy finished(&window, &TForm_Diagnostics::SendFinished);
        control<QPushButton>(window, "ButtonSend")->click();
        // wait only counts signals that arrive while it waits, so a SendFinished already emitted
        // inside click is accepted through size() == 1.
        return finished.wait(30000) || finished.size() == 1;
    }

private slots:
    void initTestCase() {
        // execute returns the interpreter's exit code, which is nonzero when the import fails.
        QVERIFY2(QProcess::execute(Python, {"-c", "import aiosmtpd"}) == 0, "Debian's python3-aiosmtpd is needed");
        cert = certDir.filePath("cert.pem");
        key = certDir.filePath("key.pem");
        // A throwaway self-signed certificate for 127.0.0.1, trusted only through the test's support.ini.
        QCOMPARE(
            QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
                                          "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"}),
            0);
    }

    void init() {
        // The trailing slash is part of the path handed to InitDataFolder.
        test_sandbox::reset();
        InitDataFolder(test_sandbox::dataDir() + "/");
        // Quotes inside the quoted message, non-ASCII letters and CR LF endings check that the log
        // travels unchanged.
        logBytes = "01.02.2025 10:00:00\t\"INFO: first line\"\r\n"
                   "01.02.2025 10:00:01\t\"ERROR: Vchod Přední \"quoted\"\"\r\n";
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(logBytes);
    }

    void sendsTheMail_data() {
        QTest::addColumn<bool>("starttls"); // the server offers STARTTLS (and then requires it)
        QTest::addColumn<int>("tls");       // the TLS setting of support.ini
        QTest::addColumn<QString>("copyTyped");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("logPresent");
        // The expected body lines in order: comment heading, description lines, reply heading,
        // reply address, log heading, log state. An empty description adds no line, while an empty
        // reply leaves an empty line, as in the second row.
        QTest::addColumn<QStringList>("body");

        const QString head = "----------- Comment:------------";
        const QString answer = "----------- E-mail to answer:------------";
        const QString logHead = "----------- Log file:---------------------";
        // The blank line inside the description must survive as an empty body line.
        QTest::newRow("plain, no copy, description of several lines")
            << false << 0 << ""
            << ""
            << "The door does not open.\nThe picture freezes.\n\nŽádný zvuk."
            << "me@office.test" << true << QStringList{head,
                                                       "The door does not open.",
                                                       "The picture freezes.",
                                                       "",
                                                       "Žádný zvuk.",
                                                       answer,
                                                       "me@office.test",
                                                       logHead,
                                                       "Included"};
        QTest::newRow("plain, copy typed with blanks, empty fields")
            << false << 0 << "  boss @ office .test "
            << "boss@office.test"
            << ""
            << "" << true << QStringList{head, answer, "", logHead, "Included"};
        QTest::newRow("STARTTLS required, with a copy")
            << true << 2 << "it@office.test"
            << "it@office.test"
            << "Over TLS"
            << "me@office.test" << true << QStringList{head, "Over TLS", answer, "me@office.test", logHead, "Included"};
        QTest::newRow("STARTTLS when offered") << true << 1 << ""
                                               << ""
                                               << ""
                                               << "" << true << QStringList{head, answer, "", logHead, "Included"};
        // Without a log file the body ends with the not-found text and the mail has no attachment.
        QTest::newRow("log file missing")
            << false << 0 << ""
            << ""
            << "x"
            << "" << false << QStringList{head, "x", answer, "", logHead, "Log file not found"};
    }
    void sendsTheMail() {
        QFETCH(bool, starttls);
        QFETCH(int, tls);
        QFETCH(QString, copyTyped);
        QFETCH(QString, copy);
        QFETCH(QString, description);
        QFETCH(QString, reply);
        QFETCH(bool, logPresent);
        QFETCH(QStringList, body);

        SmtpServer server;
        QStringList options{"--user", User, "--password", Password};
        // The server offers STARTTLS only when it has a certificate and key.
        if (starttls)
            options << "--cert" << cert << "--key" << key;
        QVERIFY(server.start(options));
        // The self-signed certificate is the CA file only in the STARTTLS rows; it is the only
        // thing that makes the client trust it.
        writeSupportIni(server.port, tls, starttls ? cert : QString());
        if (!logPresent)
            QVERIFY(QFile::remove(logPath()));

        TForm_Diagnostics window(Config);
        window.LogFilePath = logPath();
        window.show();
        // The support address from support.ini reaching the window shows that the test's settings
        // were loaded.
        QCOMPARE(control<QLineEdit>(window, "Edit2")->text(), SupportAddress);
        control<QPlainTextEdit>(window, "MemoHelp")->setPlainText(description);
        control<QLineEdit>(window, "EditCopy")->setText(copyTyped);
        control<QLineEdit>(window, "EditEmail")->setText(reply);

        // Created before send so its timer is running when the result box opens.
        ResultBox box;
        QVERIFY(send(window));
        QCOMPARE(box.shown, 1);
        QCOMPARE(box.caption, Lexicon(2));
        QCOMPARE(box.text, Lexicon(3));
        QCOMPARE(box.icon, QMessageBox::Information);
        QVERIFY(box.bold);
        QVERIFY(!window.isVisible());

        QCOMPARE(server.mails().size(), 1);
        const QJsonObject mail = server.mail(1);
        // True only in rows where the server offered STARTTLS; in those rows the client used it.
        QCOMPARE(mail["tls"].toBool(), starttls);
        QVERIFY(mail["authenticated"].toBool());
        QCOMPARE(mail["mail_from"].toString(), SupportAddress);
        // The envelope holds the support address first, then the copy if there is one; the reply
        // address never becomes a recipient.
        QStringList recipients{SupportAddress};
        if (!copy.isEmpty())
            recipients << copy;
        QCOMPARE(toStrings(mail["rcpt_tos"]), recipients);

        const QJsonObject headers = mail["headers"].toObject();
        QCOMPARE(headers["Subject"].toString(), "Qorin office log file");
        QCOMPARE(headers["From"].toString(), SupportAddress);
        QCOMPARE(headers["To"].toString(), SupportAddress);
        QCOMPARE(headers["Disposition-Notification-To"].toString(), SupportAddress);
        // A missing Cc key gives an undefined value whose toString is empty, so rows without a
        // copy expect no Cc header.
        QCOMPARE(headers["Cc"].toString(), copy);
        QVERIFY(!headers["Date"].toString().isEmpty());
        QVERIFY(!headers.contains("Reply-To")); // the reply address stays in the body

        // The parser keeps the CR LF line ends of the transport.
        QString text = mail["body"].toString().replace("\r\n", "\n");
        // After the CR LF replacement no lone CR may remain. The final newline is chopped so split
        // gives no extra empty element: "a\nb\n" becomes "a\nb", which gives {"a", "b"}.
        QVERIFY(!text.contains('\r'));
        QVERIFY(text.endsWith('\n'));
        text.chop(1);
        QCOMPARE(text.split('\n'), body);

        const QJsonArray attachments = mail["attachments"].toArray();
        if (logPresent) {
            QCOMPARE(attachments.size(), 1);
            const QJsonObject attachment = attachments[0].toObject();
            QCOMPARE(attachment["filename"].toString(), "Qorin_office.log");
            // The attachment, decoded from base64, must equal the log bytes exactly.
            QCOMPARE(QByteArray::fromBase64(attachment["data"].toString().toLatin1()), logBytes);
        } else {
            QVERIFY(attachments.isEmpty());
        }

        // The copy field shows the address as it was used, and only the view reports it.
        QCOMPARE(control<QLineEdit>(window, "EditCopy")->text(), copy);
        const QString view = window.MemoLog->toPlainText();
        // The copy line appears in the view only when a copy was used.
        QCOMPARE(view.contains(": INFO: Insert a new copy e-mail address: " + copy), !copy.isEmpty());
        QVERIFY(!view.contains(Password));
        QFile log(logPath());
        // Opening fails in the row without a log file, and then the check is skipped.
        if (log.open(QIODevice::ReadOnly))
            QVERIFY(!log.readAll().contains("copy e-mail address"));

        // Hidden after success, the texts are still there when it is shown again.
        QCOMPARE(control<QPlainTextEdit>(window, "MemoHelp")->toPlainText(), description);
        QCOMPARE(control<QLineEdit>(window, "EditEmail")->text(), reply);
    }

    // Lines that an older version wrote with a secret in them reach support masked.
    void secretsOfTheSettingsAreMaskedInTheAttachment() {
        // A configuration whose SIP password and camera URL hold secrets, with a log whose lines
        // contain both.
        TConfig config;
        config.SIPserverPassword = "sipSecret7";
        config.Doors = 1;
        config.Door[0].CameraRele[0] = "admin:oldSecret9@10.0.0.9/video.mjpg";
        QVERIFY(test_sandbox::writeFile(
            logPath(),
            "01.02.2025 10:00:00\t\"INFO: VIDEO: Starting Video stream: admin:oldSecret9@10.0.0.9/video.mjpg\"\r\n"
            "01.02.2025 10:00:01\t\"INFO: Qorin_office_to_SIP: register sip:1@pbx sip:pbx sipSecret7\"\r\n"));
        SmtpServer server;
        QVERIFY(server.start({"--user", User, "--password", Password}));
        writeSupportIni(server.port);
        TForm_Diagnostics window(config);
        window.LogFilePath = logPath();
        window.show();
        ResultBox box;
        QVERIFY(send(window));
        QCOMPARE(box.icon, QMessageBox::Information);
        const QByteArray log =
            QByteArray::fromBase64(server.mail(1)["attachments"].toArray()[0].toObject()["data"].toString().toLatin1());
        QVERIFY(!log.contains("oldSecret9"));
        QVERIFY(!log.contains("sipSecret7"));
        // Only the secret becomes ######; the user name, host and path around it stay readable.
        QVERIFY(log.contains("admin:######@10.0.0.9/video.mjpg"));
        // The closing quote right after the mask shows that the secret at the end of the message
        // was replaced in place.
        QVERIFY(log.contains("sip:pbx ######\""));
    }

    // A log of many MB goes as its newest part, compressed.
    void largeLogGoesAsACompressedTail() {
        QByteArray big;
        // Numbered lines build a log 1 MiB larger than MaxLogBytes, so its head and its tail
        // differ.
        for (int i = 0; big.size() < SupportMail::MaxLogBytes + 1024 * 1024; ++i)
            big +=
                QString("01.02.2025 10:00:00\t\"INFO: VIDEO: frame %1 of the camera at the gate\"\r\n").arg(i).toUtf8();
        QVERIFY(test_sandbox::writeFile(logPath(), big));

        SmtpServer server;
        QVERIFY(server.start({"--user", User, "--password", Password}));
        writeSupportIni(server.port);
        // SupportMail::Send is called without the window; only the test's support.ini is given to
        // Load.
        SupportMailRequest request;
        request.LogFilePath = logPath();
        const SupportMailSettings settings = SupportMailSettings::Load({}, test_sandbox::dataDir() + "/support.ini");
        QVERIFY(SupportMail::Send(settings, request).Sent);

        const QJsonArray attachments = server.mail(1)["attachments"].toArray();
        QCOMPARE(attachments.size(), 1);
        const QJsonObject attachment = attachments[0].toObject();
        QCOMPARE(attachment["filename"].toString(), "Qorin_office.log.gz");
        QCOMPARE(attachment["content_type"].toString(), "application/gzip");
        const QByteArray packed = QByteArray::fromBase64(attachment["data"].toString().toLatin1());
        // The compressed tail must be under a tenth of the whole log.
        QVERIFY(packed.size() < big.size() / 10);
        const QByteArray log = gunzip(packed);
        // The tail is at most MaxLogBytes and within 200 bytes of it, ends where the log ends and
        // begins with a timestamp, so the cut falls at a line start. Each line here is well under
        // 200 bytes, so losing part of one line stays inside that margin.
        QVERIFY(log.size() <= SupportMail::MaxLogBytes && log.size() > SupportMail::MaxLogBytes - 200);
        QVERIFY(big.endsWith(log));
        QVERIFY(log.startsWith("01.02.2025 10:00:00\t"));
    }

    void copyOfTheLastSendIsDropped() {
        SmtpServer server;
        QVERIFY(server.start({"--user", User, "--password", Password}));
        writeSupportIni(server.port);
        TForm_Diagnostics window(Config);
        window.LogFilePath = logPath();
        window.show();
        ResultBox box;

        // The first send carries a copy; the second, with the field cleared, must not reuse it.
        control<QLineEdit>(window, "EditCopy")->setText("first@office.test");
        QVERIFY(send(window));
        control<QLineEdit>(window, "EditCopy")->setText("");
        // Shown again because a successful send hides the window.
        window.show();
        QVERIFY(send(window));

        QCOMPARE(box.shown, 2);
        QCOMPARE(server.mails().size(), 2);
        QCOMPARE(toStrings(server.mail(1)["rcpt_tos"]), QStringList({SupportAddress, "first@office.test"}));
        QCOMPARE(toStrings(server.mail(2)["rcpt_tos"]), QStringList{SupportAddress});
        QVERIFY(!server.mail(2)["headers"].toObject().contains("Cc"));
        QVERIFY(window.MemoLog->toPlainText().contains(": INFO: Delete old copy e-mail address: first@office.test"));
    }

    void sendDoesNotBlockTheWindow() {
        SmtpServer server;
        // --delay 1 is passed to the server script, so the mail is still in flight when the checks
        // below run.
        QVERIFY(server.start({"--user", User, "--password", Password, "--delay", "1"}));
        writeSupportIni(server.port);
        TForm_Diagnostics window(Config);
        window.LogFilePath = logPath();
        window.show();
        ResultBox box;

        QSignalSpy finished(&window, &TForm_Diagnostics::SendFinished);
        auto* sendButton = control<QPushButton>(window, "ButtonSend");
        sendButton->click();
        // Back in the event loop while the server still holds the mail: busy, and a second click does nothing.
        QVERIFY(window.IsSending());
        QVERIFY(!sendButton->isEnabled());
        QVERIFY(control<QProgressBar>(window, "ProgressSend")->isVisible());
        QCOMPARE(box.shown, 0);
        // A direct call while busy must not start a second send: one SendFinished, one box and one
        // mail are expected.
        window.ButtonSendClick();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(box.shown, 1);
        QVERIFY(sendButton->isEnabled());
        // isVisibleTo checks the bar's own state against the window, which is hidden after the
        // success.
        QVERIFY(!control<QProgressBar>(window, "ProgressSend")->isVisibleTo(&window));
        QCOMPARE(server.mails().size(), 1);
    }

    // Each failure shows and logs its own cause, with the mail library's words; the window stays open with
    // everything typed, and no password reaches a server that offers no encryption.
    void failureShowsItsCause_data() {
        QTest::addColumn<QString>("serverTls");
        QTest::addColumn<int>("tls");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("message"); // lexicon message of the box text, before the details
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("logins"); // login attempts the server saw

        QTest::newRow("login refused") << "" << 0 << "wrong" << true << int(SupportMailFailure::Login) << 66
                                       << "the server refused the login" << QStringList{"plain diagnostics"};
        QTest::newRow("connection refused") << "" << 0 << Password << false << int(SupportMailFailure::Refused) << 63
                                            << "the server refused the connection" << QStringList{};
        // The server requires STARTTLS, but the CA file stays empty, so the client cannot trust
        // the self-signed certificate and no login is attempted.
        QTest::newRow("certificate not trusted") << "tls" << 2 << Password << true << int(SupportMailFailure::Tls) << 64
                                                 << "the encrypted connection failed (TLS)" << QStringList{};
        // Without STARTTLS on offer, the client gives up before any login, so the password is
        // never sent in clear.
        QTest::newRow("STARTTLS required, not offered")
            << "" << 2 << Password << true << int(SupportMailFailure::TlsNotOffered) << 65
            << "the server offers no STARTTLS" << QStringList{};
        // The shipped setting: STARTTLS when offered. With a password it is STARTTLS or no mail at all.
        QTest::newRow("password, STARTTLS when offered, none offered")
            << "" << 1 << Password << true << int(SupportMailFailure::TlsNotOffered) << 65
            << "the server offers no STARTTLS" << QStringList{};
    }
    void failureShowsItsCause() {
        QFETCH(QString, serverTls);
        QFETCH(int, tls);
        QFETCH(QString, password);
        QFETCH(bool, reachable);
        QFETCH(int, failure);
        QFETCH(int, message);
        QFETCH(QString, logged);
        QFETCH(QStringList, logins);

        SmtpServer server;
        QStringList options{"--user", User, "--password", Password};
        if (!serverTls.isEmpty())
            options << "--cert" << cert << "--key" << key;
        QVERIFY(server.start(options));
        int port = server.port;
        if (!reachable) {
            // A port that was free a moment ago: nothing listens there.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            // The probe stops listening when it goes out of scope at the end of this block.
            port = probe.serverPort();
        }
        // The CA file is always empty here, and the password comes from the row.
        writeSupportIni(port, tls, QString(), password);

        TForm_Diagnostics window(Config);
        // Each failure must emit exactly one log line.
        QSignalSpy logSpy(&window, &TForm_Diagnostics::OnLog);
        window.LogFilePath = logPath();
        window.show();
        control<QPlainTextEdit>(window, "MemoHelp")->setPlainText("kept\ntexts");
        control<QLineEdit>(window, "EditCopy")->setText("copy@office.test");
        control<QLineEdit>(window, "EditEmail")->setText("me@office.test");

        ResultBox box;
        QVERIFY(send(window));
        QCOMPARE(logSpy.size(), 1);
        const QString line = logSpy[0][0].toString();
        // The line begins with the row's cause; QVERIFY2 prints the line itself when the check
        // fails.
        QVERIFY2(line.startsWith("ERROR: Support mail not sent: " + logged), qPrintable(line));
        QVERIFY(!line.contains(Password));
        QCOMPARE(box.shown, 1);
        QCOMPARE(box.caption, Lexicon(61));
        // The box text begins with the row's message, with the host filled in. It then holds the
        // Lexicon(71) text and is more than 20 characters longer than the bare message.
        QVERIFY2(box.text.startsWith(Lexicon(message).arg("127.0.0.1")), qPrintable(box.text));
        // The library's own words follow, after the cause.
        QVERIFY2(box.text.contains(Lexicon(71).arg("")) && box.text.size() > Lexicon(message).size() + 20,
                 qPrintable(box.text));
        QCOMPARE(box.icon, QMessageBox::Critical);

        QVERIFY(window.isVisible());
        QCOMPARE(control<QPlainTextEdit>(window, "MemoHelp")->toPlainText(), "kept\ntexts");
        QCOMPARE(control<QLineEdit>(window, "EditCopy")->text(), "copy@office.test");
        QCOMPARE(control<QLineEdit>(window, "EditEmail")->text(), "me@office.test");
        QVERIFY(control<QPushButton>(window, "ButtonSend")->isEnabled());
        QVERIFY(server.mails().isEmpty());
        QVERIFY(!window.MemoLog->toPlainText().contains(Password));
        // Only the wrong password row reaches a login, and it does so exactly once, without TLS.
        QCOMPARE(server.logins(), logins);

        // The same cause from the mail function itself.
        const SupportMailResult result =
            SupportMail::Send(SupportMailSettings::Load({}, test_sandbox::dataDir() + "/support.ini"), {});
        QCOMPARE(int(result.Failure), failure);
    }

    // support.ini as shipped names a placeholder server: Send is off and the window says why, instead of
    // blaming the internet connection after a try.
    void placeholderServerDisablesSend_data() {
        QTest::addColumn<QString>("server");
        QTest::newRow("the shipped support.ini") << "<shipped>";
        QTest::newRow("reserved example domain") << "smtp.maker.example";
        QTest::newRow("example.com") << "mail.example.com";
        QTest::newRow("no server") << "";
    }
    void placeholderServerDisablesSend() {
        QFETCH(QString, server);
        // The shipped support.ini is copied from the program folder named by QORIN_PROGRAM_DIR.
        if (server == "<shipped>") {
            QVERIFY(QFile::copy(qEnvironmentVariable("QORIN_PROGRAM_DIR") + "/support.ini",
                                test_sandbox::dataDir() + "/support.ini"));
        } else {
            // A minimal file with only an address and a server, so every other key keeps its
            // default.
            QVERIFY(test_sandbox::writeFile(test_sandbox::dataDir() + "/support.ini",
                                            "[Support]\nAddress=" + SupportAddress.toUtf8() +
                                                "\n[SMTP]\nServer=" + server.toUtf8() + "\n"));
        }
        const SupportMailSettings settings = SupportMailSettings::Load({}, test_sandbox::dataDir() + "/support.ini");
        QVERIFY(settings.HasPlaceholderServer());

        TForm_Diagnostics window(Config);
        window.LogFilePath = logPath();
        window.show();
        QVERIFY(!control<QPushButton>(window, "ButtonSend")->isEnabled());
        auto* label = control<QLabel>(window, "LabelSendDisabled");
        QVERIFY(label->isVisible());
        // The label names the server from the settings; an empty server name is shown as a dash.
        QCOMPARE(label->text(), Lexicon(70).arg(server == "<shipped>" ? settings.Server
                                                : server.isEmpty()    ? QString("—")
                                                                      : server));
        // Saving the log stays possible while Send is off.
        QVERIFY(control<QPushButton>(window, "ButtonSaveLog")->isEnabled());
        // A direct call goes past the disabled button and must still not start a send.
        window.ButtonSendClick();
        QVERIFY(!window.IsSending());
        // SupportMail::Send itself refuses the placeholder server.
        QCOMPARE(int(SupportMail::Send(settings, {}).Failure), int(SupportMailFailure::Placeholder));
    }

    void realServerKeepsSendOn() {
        // Nothing listens on port 2525; the case only looks at the window's state and never sends.
        writeSupportIni(2525);
        TForm_Diagnostics window(Config);
        window.show();
        QVERIFY(control<QPushButton>(window, "ButtonSend")->isEnabled());
        QVERIFY(!control<QLabel>(window, "LabelSendDisabled")->isVisible());
    }

    // The log saved to a file the user picks in the dialog; a log that cannot be read says why.
    void savesTheLogToAFile_data() {
        QTest::addColumn<bool>("logPresent");
        QTest::newRow("saved") << true;
        QTest::newRow("no log file") << false;
    }
    void savesTheLogToAFile() {
        QFETCH(bool, logPresent);
        writeSupportIni(2525);
        // The dialog offers the log's name in the home folder; the user takes it.
        const QString path = QDir::home().filePath("Qorin_office.log");
        // An older file with this name is removed, so the checks below see only this run's result.
        QFile::remove(path);
        if (!logPresent)
            QVERIFY(QFile::remove(logPath()));

        TForm_Diagnostics window(Config);
        QSignalSpy logSpy(&window, &TForm_Diagnostics::OnLog);
        window.LogFilePath = logPath();
        window.show();

        // The dialog first, then the result box.
        bool dialogSeen = false;
        QTimer dialogDriver;
        dialogDriver.setInterval(10);
        // The lambda captures by reference; dialogSeen and the timer both live until the function
        // ends.
        connect(&dialogDriver, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialogSeen = true;
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as the Save button
        });
        dialogDriver.start();
        // Both timers poll together: the driver handles only file dialogs and ResultBox only
        // message boxes.
        ResultBox box;
        // The click returns only after the modal dialog and the result box have closed, since each
        // runs its own nested event loop.
        control<QPushButton>(window, "ButtonSaveLog")->click();
        dialogDriver.stop();

        QVERIFY(dialogSeen);
        QCOMPARE(box.shown, 1);
        QCOMPARE(logSpy.size(), 1);
        if (logPresent) {
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), logBytes);
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.text, Lexicon(73).arg(path));
            QCOMPARE(logSpy[0][0].toString(), "INFO: Log saved to " + path);
        } else {
            // Without a log no file is created at the chosen path.
            QVERIFY(!QFile::exists(path));
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.text, Lexicon(74).arg(path, "there is no log file"));
            QCOMPARE(logSpy[0][0].toString(), "ERROR: Log not saved to " + path + ": there is no log file");
        }
    }

    void settingsOfTheDataFolderOverrideKeyByKey() {
        QTemporaryDir program;
        QFile shipped(program.filePath("support.ini"));
        QVERIFY(shipped.open(QIODevice::WriteOnly));
        // The shipped file sits in a temporary program folder; its CAFile is a relative name.
        shipped.write("[Support]\nAddress=support@maker.test\n[SMTP]\nServer=smtp.maker.test\nPort=25\n"
                      "User=maker\nPassword=shipped\nTLS=1\nCAFile=maker-ca.pem\n");
        shipped.close();
        QFile own(test_sandbox::dataDir() + "/support.ini");
        QVERIFY(own.open(QIODevice::WriteOnly));
        // Lower-case section and key names, a bad TLS value and only three keys in the data
        // folder's file.
        own.write("[smtp]\nport=587\nPassword=own\nTLS=9\n");
        own.close();

        // Keys are taken one by one: Port and Password come from the data folder's file, matched
        // despite their case, while Address, Server and User fall through to the shipped file.
        const SupportMailSettings s = SupportMailSettings::Load(shipped.fileName(), own.fileName());
        QCOMPARE(s.Address, "support@maker.test");
        QCOMPARE(s.Server, "smtp.maker.test");
        QCOMPARE(s.Port, 587);
        QCOMPARE(s.User, "maker");
        QCOMPARE(s.Password, "own");
        // A TLS value out of range keeps the safe default.
        QCOMPARE(s.TLS, SupportMailSettings::Security::StartTlsIfOffered);
        // The relative CA file is resolved against the shipped file's folder.
        QCOMPARE(s.CAFile, QDir(program.path()).filePath("maker-ca.pem"));
    }

    void copyAddressCannotAddCommandsOrRecipients_data() {
        QTest::addColumn<QString>("copy");
        // Each row holds a character that could add an SMTP command, a second recipient or a
        // broken address.
        QTest::newRow("line break") << "a@office.test\r\nRCPT TO:<x@evil.test>";
        QTest::newRow("second address") << "a@office.test,x@evil.test";
        QTest::newRow("angle bracket") << "a@office.test>";
        QTest::newRow("tab") << "a@office\t.test";
    }
    void copyAddressCannotAddCommandsOrRecipients() {
        QFETCH(QString, copy);
        SmtpServer server;
        // The server starts without login options, and the settings are built by hand with TLS
        // off.
        QVERIFY(server.start({}));
        SupportMailSettings settings;
        settings.Address = SupportAddress;
        settings.Server = "127.0.0.1";
        settings.Port = server.port;
        settings.TLS = SupportMailSettings::Security::None;
        // The copy goes in the third member of the brace-initialised request and the log path in
        // the fourth.
        const SupportMailResult result = SupportMail::Send(settings, {{}, {}, copy, logPath()});
        QVERIFY(!result.Sent);
        // The address is rejected before anything reaches the server.
        QVERIFY(server.mails().isEmpty());
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot in order; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestSupportMail)
#include "test_support_mail.moc"

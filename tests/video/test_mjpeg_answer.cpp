// The camera's answer taken apart without a socket: the head's lines and limits, what the answer means, the
// login challenges, and the Authorization header this side answers them with.
#include <QCryptographicHash>
#include <QTest>

#include "config/credentials.h"
#include "video/http_auth.h"
#include "video/mjpeg_answer.h"

using Kind = MjpegAnswer::Kind;
// Kind and the challenge list must be registered metatypes before QTest data columns can hold
// them.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(QList<HttpChallenge>)

namespace {

// Builds a head of exactly count lines: the status line, count-1 copies of line, then the blank
// line that ends the head. Lines(256, ...) thus gives the largest line count headLimits_data
// accepts.
QByteArray Lines(int count, const QByteArray& line) {
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    for (int i = 1; i < count; ++i)
        head += line + "\r\n";
    return head + "\r\n";
}

// The default empty map gives a scheme with no parameters, as Negotiate in challenges_data.
HttpChallenge Challenge(const QString& scheme, const QMap<QString, QString>& params = {}) {
    return HttpChallenge{scheme, params};
}

} // namespace

class TestMjpegAnswer : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void headLimits_data();
    void headLimits();
    void challenges_data();
    void challenges();
    void digestKnownAnswers_data();
    void digestKnownAnswers();
    void loginSteps();
};

// Each row feeds a whole head to parseMjpegAnswer, and size is where the head ends, the point at
// which a body would begin.
void TestMjpegAnswer::answers_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<int>("size"); // -1: all the bytes

    // For this row size is the head's length alone: the trailing "--b" boundary line is body and
    // is not counted.
    const QByteArray stream = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n";
    QTest::newRow("stream, body after the head")
        << stream + "--b\r\n"
        << Kind::Stream << 200 << false << " multipart/x-mixed-replace;boundary=b" << int(stream.size());
    QTest::newRow("chunked stream, LF line ends")
        << QByteArray("HTTP/1.0 200 OK\nTransfer-Encoding: Chunked\nContent-Type: multipart/x-mixed-replace\n\n")
        << Kind::Stream << 200 << true << " multipart/x-mixed-replace" << -1;
    // contentType keeps the raw value after the colon, blanks and tab included, and header names
    // match in any letter case; yet this value is not taken for a stream.
    QTest::newRow("blanks and tab before the type, header names in any case")
        << QByteArray("HTTP/1.1 200 OK\r\ncONTENT-tYPE: \t multipart/x-mixed-replace ;b\r\n\r\n") << Kind::NotAStream
        << 200 << false << " \t multipart/x-mixed-replace ;b" << -1;
    // The check for a stream is case-sensitive, while the JPEG rows below accept Image/JPG in
    // other case.
    QTest::newRow("type in other letter case")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: Multipart/X-Mixed-Replace\r\n\r\n") << Kind::NotAStream << 200
        << false << " Multipart/X-Mixed-Replace" << -1;
    QTest::newRow("first Content-Type counts")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n")
        << Kind::NotAStream << 200 << false << " text/html" << -1;
    // A JPEG type with status 200 gives Picture; the 404 row with the same type gives NotAStream.
    QTest::newRow("a single JPEG: a snapshot camera")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\n") << Kind::Picture
        << 200 << false << " image/jpeg" << -1;
    QTest::newRow("a single JPEG, parameters and other case")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: Image/JPG; q=1\r\n\r\n") << Kind::Picture << 200 << false
        << " Image/JPG; q=1" << -1;
    QTest::newRow("a JPEG with a failure status is no picture")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: image/jpeg\r\n\r\n") << Kind::NotAStream << 404
        << false << " image/jpeg" << -1;
    // The 503 and 401 rows leave contentType empty because they carry no Content-Type header.
    QTest::newRow("503") << QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")
                         << Kind::NoCamera << 503 << false << QString() << -1;
    QTest::newRow("401") << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"door\"\r\n\r\n")
                         << Kind::Unauthorized << 401 << false << QString() << -1;
    // NoCamera comes from the 503 phrase in any line of the head, here a later header while the
    // status is 200.
    QTest::newRow("503 phrase in a later line")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Why: 503 Service Unavailable\r\n\r\n") << Kind::NoCamera << 200 << false
        << QString() << -1;
    // The multipart type outranks the status: a 401 carrying it is still Stream.
    QTest::newRow("a stream whatever the status")
        << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n") << Kind::Stream
        << 401 << false << " multipart/x-mixed-replace" << -1;
    // Without a status line status stays 0, but the headers are still read.
    QTest::newRow("no status line") << QByteArray("Content-Type: text/html\r\n\r\n") << Kind::NotAStream << 0 << false
                                    << " text/html" << -1;
    QTest::newRow("nothing") << QByteArray() << Kind::NotAStream << 0 << false << QString() << 0;
    // size 17 covers only "HTTP/1.1 200 OK" and its CR LF, that is 15 + 2 bytes; the unended
    // Content-Type line is neither counted nor parsed, so contentType stays empty.
    QTest::newRow("a line without its end is no line")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace") << Kind::NotAStream << 200 << false
        << QString() << 17;
}

void TestMjpegAnswer::answers() {
    QFETCH(QByteArray, bytes);
    QFETCH(Kind, kind);
    QFETCH(int, status);
    QFETCH(bool, chunked);
    QFETCH(QString, contentType);
    QFETCH(int, size);

    const MjpegAnswer answer = parseMjpegAnswer(bytes);
    QCOMPARE(answer.kind, kind);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.chunked, chunked);
    QCOMPARE(answer.contentType, contentType);
    QCOMPARE(answer.size, size < 0 ? bytes.size() : size);
    // The log's copy of the head: each line with CR LF, as received.
    QString text;
    for (const QString& line : answer.lines)
        text += line + "\r\n";
    QCOMPARE(answer.headerText(), text);
    // The first size bytes with CR and LF removed must equal the joined lines with CR removed. So
    // the lines hold every consumed byte and nothing more, and a CR kept inside a line is ignored
    // on both sides.
    QCOMPARE(QString::fromLatin1(bytes.left(answer.size)).remove('\r').remove('\n'),
             answer.lines.join(QString()).remove('\r'));
}

void TestMjpegAnswer::headLimits_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("broken");
    QTest::addColumn<QStringList>("lines"); // checked when not empty

    // 256 lines pass and 257 make the answer Broken.
    QTest::newRow("256 lines") << Lines(256, "X: y") << false << QStringList();
    QTest::newRow("257 lines") << Lines(257, "X: y") << true << QStringList();
    // "X: " is 3 bytes, so MaxLineLength-3 letters make the header line exactly MaxLineLength
    // long, line end excluded, and MaxLineLength-2 makes it one over.
    QTest::newRow("a line at the limit") << Lines(2, "X: " + QByteArray(MjpegAnswer::MaxLineLength - 3, 'y')) << false
                                         << QStringList();
    QTest::newRow("a line over the limit")
        << Lines(2, "X: " + QByteArray(MjpegAnswer::MaxLineLength - 2, 'y')) << true << QStringList();
    // Of the three line-end bytes only the last CR goes with the LF, so the status line keeps one
    // CR; the high byte maps through Latin-1 unchanged.
    QTest::newRow("only one CR dropped, bytes as ISO 8859-1")
        << QByteArray("HTTP/1.1 200 OK\r\r\nX: \xE9\r\n\r\n") << false
        << QStringList{"HTTP/1.1 200 OK\r", QString::fromLatin1("X: \xE9")};
}

void TestMjpegAnswer::headLimits() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, broken);
    QFETCH(QStringList, lines);
    const MjpegAnswer answer = parseMjpegAnswer(bytes);
    // Only whether the kind is Broken is checked here; other kinds are not compared.
    QCOMPARE(answer.kind == Kind::Broken, broken);
    if (!lines.isEmpty())
        QCOMPARE(answer.lines, lines);
}

void TestMjpegAnswer::challenges_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QList<HttpChallenge>>("expected");

    const QByteArray start = "HTTP/1.1 401 Unauthorized\r\n";
    QTest::newRow("Basic") << start + "WWW-Authenticate: Basic realm=\"door\"\r\n\r\n"
                           << QList{Challenge("Basic", {{"realm", "door"}})};
    // Parameter names are lowercased, quoted values lose their quotes but keep inner commas and
    // equals signs, bare values run to the next comma, and value case is untouched, as FALSE
    // shows.
    QTest::newRow("Digest, quoted and bare values, names in any case")
        << start + "WWW-Authenticate: Digest REALM=\"cam\", qop=\"auth,auth-int\", nonce=\"a,b=c\",algorithm=MD5, "
                   "stale=FALSE\r\n\r\n"
        << QList{Challenge("Digest", {{"realm", "cam"},
                                      {"qop", "auth,auth-int"},
                                      {"nonce", "a,b=c"},
                                      {"algorithm", "MD5"},
                                      {"stale", "FALSE"}})};
    // One header may hold several challenges, with a new scheme token starting after a comma, and
    // backslash escapes inside quotes are undone.
    QTest::newRow("two challenges in one header, escapes")
        << start + "WWW-Authenticate: Digest realm=\"a\\\"b\", nonce=n1, Basic realm=\"x\"\r\n\r\n"
        << QList{Challenge("Digest", {{"realm", "a\"b"}, {"nonce", "n1"}}), Challenge("Basic", {{"realm", "x"}})};
    // Challenges from every WWW-Authenticate header, matched in any letter case, join in order,
    // and the other headers between them are ignored.
    QTest::newRow("two headers, a scheme without parameters")
        << start + "WWW-Authenticate: Negotiate\r\nServer: x\r\nwww-authenticate: Digest nonce=\"n\"\r\n\r\n"
        << QList{Challenge("Negotiate"), Challenge("Digest", {{"nonce", "n"}})};
    // A quoted value cut off by the line end keeps what was read up to it.
    QTest::newRow("a quoted value that never ends") << start + "WWW-Authenticate: Digest realm=\"abc\r\n\r\n"
                                                    << QList{Challenge("Digest", {{"realm", "abc"}})};
    // Empty names, lone equals signs and empty quotes give no challenge at all.
    QTest::newRow("nothing usable") << start + "WWW-Authenticate: ,,= \"\" ,\r\n\r\n" << QList<HttpChallenge>();
}

void TestMjpegAnswer::challenges() {
    QFETCH(QByteArray, head);
    QFETCH(QList<HttpChallenge>, expected);
    // The challenges come out of parseMjpegAnswer itself, so these heads go through the same line
    // parsing as the answers rows.
    QCOMPARE(parseMjpegAnswer(head).challenges, expected);
}

// The examples of RFC 2617 (3.5) and RFC 7616 (3.9.1), computed by hand there.
void TestMjpegAnswer::digestKnownAnswers_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("challenge");
    QTest::addColumn<QByteArray>("cnonce");
    QTest::addColumn<QByteArray>("response");

    QTest::newRow("RFC 2617, MD5 without algorithm")
        << "Circle Of Life"
        << "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
           "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""
        << QByteArray("0a4f113b") << QByteArray("6629fae49393a05397450978507c4ef1");
    const QString rfc7616 = "realm=\"http-auth@example.org\", qop=\"auth, auth-int\", "
                            "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                            "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
    const QByteArray cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    QTest::newRow("RFC 7616, MD5") << "Circle of Life"
                                   << "Digest " + rfc7616 + ", algorithm=MD5" << cnonce
                                   << QByteArray("8ca523f5e9506fed4657c9700eebdbec");
    // Two Digest challenges in one string: the login must answer the SHA-256 one, whose response
    // is 64 hex digits instead of MD5's 32.
    QTest::newRow("RFC 7616, SHA-256 preferred to MD5")
        << "Circle of Life"
        << "Digest " + rfc7616 + ", algorithm=MD5, Digest " + rfc7616 + ", algorithm=SHA-256" << cnonce
        << QByteArray("753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

void TestMjpegAnswer::digestKnownAnswers() {
    QFETCH(QString, password);
    QFETCH(QString, challenge);
    QFETCH(QByteArray, cnonce);
    QFETCH(QByteArray, response);

    // The key is what Basic sends after its scheme word, as loginSteps shows, and the Digest
    // header takes the user name from it.
    CameraLogin login(EncodeCredentials("Mufasa", password));
    // A fixed client nonce makes the response reproducible, so it can be compared with the known
    // value.
    login.clientNonce = [cnonce] { return cnonce; };
    // challenged returns true when the login can answer the offered challenges with another
    // request.
    QVERIFY(login.challenged(parseHttpChallenges(challenge)));
    const QByteArray header = login.authorization("GET", "/dir/index.html");
    QVERIFY2(header.startsWith("Digest username=\"Mufasa\", "), header);
    QVERIFY2(header.contains(", response=\"" + response + "\""), header);
    // qop=auth is chosen even where auth-int is offered beside it, and the first use of a nonce
    // counts nc=00000001.
    QVERIFY2(header.contains(", qop=auth, nc=00000001, cnonce=\"" + cnonce + "\""), header);
    QVERIFY(header.contains(", uri=\"/dir/index.html\""));
    // The password itself must never appear in the header.
    QVERIFY(!header.contains("Circle"));
    // The next request counts the nonce's next use.
    QVERIFY(login.authorization("GET", "/dir/index.html").contains(", nc=00000002, "));
}

// Which header each request carries as the camera's answers come in.
void TestMjpegAnswer::loginSteps() {
    const QString key = EncodeCredentials("admin", "doorsecret");
    // Builds one Digest challenge with qop auth and the given nonce; more appends extra parameters
    // such as stale.
    const auto digest = [](const QString& nonce, const QString& more = {}) {
        return parseHttpChallenges("Digest realm=\"door\", qop=\"auth\", nonce=\"" + nonce + "\"" + more);
    };
    // The header's first word, or the whole header when it has no space, since left of -1 returns
    // everything.
    const auto scheme = [](const QByteArray& header) { return header.left(header.indexOf(' ')); };

    // Plain HTTP: nothing until the camera asks; Digest is answered at once, a refusal of it is final.
    CameraLogin login(key);
    // Without TLS no header goes out before the camera asks.
    QCOMPARE(login.authorization("GET", "/v"), QByteArray());
    QVERIFY(login.challenged(digest("n1")));
    QCOMPARE(scheme(login.authorization("GET", "/v")), "Digest");
    // The same nonce offered again after it was answered means a refusal, so challenged is false.
    // The Digest state still stays for later connections, as the next check shows.
    QVERIFY(!login.challenged(digest("n1")));
    // A stale nonce on a later connection: asked again at once, but only once in a row.
    QCOMPARE(scheme(login.authorization("GET", "/v")), "Digest");
    // stale=true with a fresh nonce is answered once, and the next header carries the new nonce.
    QVERIFY(login.challenged(digest("n2", ", stale=true")));
    QVERIFY(login.authorization("GET", "/v").contains("nonce=\"n2\", "));
    // A second stale challenge in a row is refused, though the header still moves on to the newest
    // nonce.
    QVERIFY(!login.challenged(digest("n3", ", stale=true")));
    QVERIFY(login.authorization("GET", "/v").contains("nonce=\"n3\", "));

    // Basic only to a camera that asks for it, and never where Digest is offered beside it.
    CameraLogin basic(key);
    QVERIFY(basic.challenged(parseHttpChallenges(u"Basic realm=\"door\"")));
    // Basic sends the key itself after the scheme word.
    QCOMPARE(basic.authorization("GET", "/v"), "Basic " + key.toLatin1());
    // A second Basic challenge after the key was sent is a refusal.
    QVERIFY(!basic.challenged(parseHttpChallenges(u"Basic realm=\"door\"")));
    CameraLogin both(key);
    // With Basic and Digest offered together, Digest is used.
    QVERIFY(both.challenged(parseHttpChallenges(u"Basic realm=\"door\", Digest realm=\"door\", nonce=\"n\"")));
    QCOMPARE(scheme(both.authorization("GET", "/v")), "Digest");

    // Over TLS Basic goes with the first request.
    CameraLogin secure(key, true);
    // The second constructor argument marks TLS: Basic goes with the first request, so a Basic
    // challenge after it is already a refusal.
    QCOMPARE(secure.authorization("GET", "/v"), "Basic " + key.toLatin1());
    QVERIFY(!secure.challenged(parseHttpChallenges(u"Basic realm=\"door\"")));

    // Nothing to answer with, or nothing this side can answer: refused at once.
    CameraLogin none;
    // A login made without a key can answer nothing and sends no header.
    QVERIFY(!none.challenged(digest("n1")));
    QCOMPARE(none.authorization("GET", "/v"), QByteArray());
    CameraLogin unknown(key);
    // A Digest algorithm this side lacks, or Bearer, cannot be answered.
    QVERIFY(!unknown.challenged(parseHttpChallenges(u"Digest nonce=\"n\", algorithm=SHA-512-256, Bearer")));
    // A qop offering only auth-conf is not usable either.
    QVERIFY(!unknown.challenged(parseHttpChallenges(u"Digest nonce=\"n\", qop=\"auth-conf\"")));
    QCOMPARE(unknown.authorization("GET", "/v"), QByteArray());

    // A hostile challenge cannot break the request: no control character reaches the header.
    CameraLogin hostile(key);
    // The realm and nonce carry CR and LF, and opaque holds an escaped quote and backslash.
    QVERIFY(hostile.challenged(parseHttpChallenges(
        QString("Digest realm=\"a\rb\", nonce=\"x\nInjected: 1\", opaque=\"\\\"\\\\\", qop=auth"))));
    const QByteArray header = hostile.authorization("GET", "/v");
    // Every byte of the header must be 0x20 or above, so CR, LF and other control bytes from the
    // challenge are kept out.
    for (const char c : header)
        QVERIFY2(static_cast<unsigned char>(c) >= 0x20, header);
    // The quote and backslash from opaque come back escaped, not dropped.
    QVERIFY2(header.contains("opaque=\"\\\"\\\\\""), header);
}

// No application object is created, since these tests need no widgets or event loop.
QTEST_APPLESS_MAIN(TestMjpegAnswer)
#include "test_mjpeg_answer.moc"

/*
 * Checks ParseURL against a table: each row gives one URL and the eight fields it must yield, and
 * parse() lines the parsed fields up in the column's order so that one comparison covers them all.
 * The rows cover the defaults (scheme, port, path, host), credentials with "@" and ":" in them,
 * queries, IPv6 brackets and malformed input.
 */
#include <QTest>

#include "video/url_parser.h"

class TestUrlParser : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TestUrlParser::parse_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("expected"); // Protocol User Password Host Port Path Parameters FullPath

    // Shortens each row to a name, the URL and the expected fields in the order of the column
    // above.
    const auto row = [](const char* name, const QString& url, const QStringList& expected) {
        QTest::newRow(name) << url << expected;
    };
    row("door phone", "http://192.168.1.50:80/video.mjpg",
        {"http", "", "", "192.168.1.50", "80", "/video.mjpg", "", "/video.mjpg"});
    row("no scheme", "cam.local:8080/mjpg/video.mjpg",
        {"http", "", "", "cam.local", "8080", "/mjpg/video.mjpg", "", "/mjpg/video.mjpg"});
    // The scheme keeps the case it was written in, yet its default port is still found: "HtTpS"
    // gives 443.
    row("https default port, any case", "HtTpS://cam/x", {"HtTpS", "", "", "cam", "443", "/x", "", "/x"});
    row("ftp default port", "ftp://cam/x", {"ftp", "", "", "cam", "21", "/x", "", "/x"});
    row("other scheme keeps 80", "rtsp://cam/x", {"rtsp", "", "", "cam", "80", "/x", "", "/x"});
    // User and password split at the first ":", so the password keeps its own colons ("se:cret"),
    // and no credentials are left in the host.
    row("credentials dropped from host", "http://admin:se:cret@cam:81/v",
        {"http", "admin", "se:cret", "cam", "81", "/v", "", "/v"});
    row("user without password", "http://admin@cam/v", {"http", "admin", "", "cam", "80", "/v", "", "/v"});
    // An "@" after the first "/" of the path is no user separator: there are no credentials here
    // and the path keeps it.
    row("@ in the path belongs to the path", "http://cam/a@b/c", {"http", "", "", "cam", "80", "/a@b/c", "", "/a@b/c"});
    row("@ without path", "http://u:p@cam", {"http", "u", "p", "cam", "80", "/", "", "/"});
    // Passwords often hold "@": the user information runs to the last "@" before the path.
    row("@ in the password", "http://admin:P@ssw0rd@cam/v", {"http", "admin", "P@ssw0rd", "cam", "80", "/v", "", "/v"});
    row("@ in the password, no path", "admin:a@b@cam:81", {"http", "admin", "a@b", "cam", "81", "/", "", "/"});
    row("query", "http://cam/cgi/mjpg?resolution=640x480&fps=10",
        {"http", "", "", "cam", "80", "/cgi/mjpg", "resolution=640x480&fps=10", "/cgi/mjpg?resolution=640x480&fps=10"});
    // Only the first "?" separates path from parameters, so "b?c" stays whole, and FullPath is
    // path and parameters joined again.
    row("query split at the first ?", "http://cam/a?b?c", {"http", "", "", "cam", "80", "/a", "b?c", "/a?b?c"});
    row("IPv6 with port", "http://[fe80::1]:8080/v", {"http", "", "", "fe80::1", "8080", "/v", "", "/v"});
    row("IPv6 without port", "http://[fe80::1]/v", {"http", "", "", "fe80::1", "80", "/v", "", "/v"});
    // The brackets of an IPv6 host are removed; text between "]" and the path is dropped, and
    // without "]" the host ends at the path.
    row("IPv6 junk after ]", "http://[fe80::1]x/v", {"http", "", "", "fe80::1", "80", "/v", "", "/v"});
    row("IPv6 without ]", "http://[fe80::1/v", {"http", "", "", "fe80::1", "80", "/v", "", "/v"});
    // An empty host becomes "localhost", and an empty path becomes "/".
    row("empty host", "http:///v", {"http", "", "", "localhost", "80", "/v", "", "/v"});
    row("empty url", "", {"http", "", "", "localhost", "80", "/", "", "/"});
    row("host only", "cam", {"http", "", "", "cam", "80", "/", "", "/"});
    // No default applies to a port that is given: a non-number stays as written and an empty port
    // stays empty, not 80.
    row("port not a number kept as text", "http://cam:abc/v", {"http", "", "", "cam", "abc", "/v", "", "/v"});
    row("empty port", "http://cam:/v", {"http", "", "", "cam", "", "/v", "", "/v"});
    row("second :// belongs to the path", "http://cam/x://y", {"http", "", "", "cam", "80", "/x://y", "", "/x://y"});
}

void TestUrlParser::parse() {
    QFETCH(QString, url);
    QFETCH(QStringList, expected);
    const TParsedURL parsed = ParseURL(url);
    // Built in the same order as the "expected" column, so a mismatch shows which field differs.
    const QStringList actual{parsed.Protocol, parsed.User, parsed.Password,   parsed.Host,
                             parsed.Port,     parsed.Path, parsed.Parameters, parsed.FullPath};
    QCOMPARE(actual, expected);
}

// Runs without an application object.
QTEST_APPLESS_MAIN(TestUrlParser)
#include "test_url_parser.moc"

// Credential keys: encoding a user and password into one Base64 key and taking a key apart again.
#include "config/credentials.h"

#include <QTest>

// QtTest runs each test slot once per row of its table from the matching slot whose name ends in
// _data, and QFETCH reads that row's columns by name.
class TestCredentials : public QObject {
    Q_OBJECT

private slots:
    // The two empty-input rows expect an empty key rather than the encoding of a lone ':', so
    // EncodeCredentials yields a key only when both user and password are given.
    void encodes_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("key");

        QTest::newRow("HTTP Basic example") << "Aladdin"
                                            << "open sesame"
                                            << "QWxhZGRpbjpvcGVuIHNlc2FtZQ==";
        QTest::newRow("empty user") << ""
                                    << "secret"
                                    << "";
        QTest::newRow("empty password") << "admin"
                                        << ""
                                        << "";
        // Characters beyond ISO 8859-1 survive as UTF-8 ("€" would be lost in an 8-bit encoding).
        QTest::newRow("UTF-8") << QString::fromUtf8("Žofie") << QString::fromUtf8("€uro") << "xb1vZmllOuKCrHVybw==";
    }
    void encodes() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, key);
        // The comparison is of exact strings, so the padding and every character of the Base64
        // alphabet must match the expected key.
        QCOMPARE(EncodeCredentials(user, password), key);
    }

    // Every malformed key below expects both user and password empty, the same result as an empty
    // key, so a caller cannot tell a bad key from no key.
    void decodes_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        QTest::newRow("empty key") << ""
                                   << ""
                                   << "";
        QTest::newRow("user and password") << "YWYatD11JWSaTQ=="
                                           << "admin"
                                           << "1234";
        // With no ':' the whole decoded text becomes the password and the user stays empty.
        QTest::newRow("no ':' gives the whole text as password") << "UXdlcnR5dQ=="
                                                                 << ""
                                                                 << "Qwertyu";
        QTest::newRow("':' at the start") << QString(QByteArray(":pw").toBase64()) << ""
                                          << "pw";
        QTest::newRow("':' at the end") << QString(QByteArray("user:").toBase64()) << "user"
                                        << "";
        // This is the key of the "user and password" row without its trailing "==", so decoding
        // accepts missing padding.
        QTest::newRow("unpadded Base64") << "YWRtaW46MTIzNA"
                                         << "admin"
                                         << "1234";
        QTest::newRow("UTF-8") << "xb1vZmllOuKCrHVybw==" << QString::fromUtf8("Žofie") << QString::fromUtf8("€uro");
        // Keys written in ISO 8859-1 by an earlier version are not UTF-8; they still decode as written.
        QTest::newRow("ISO 8859-1 of an older key") << QString(QByteArray("jos\xE9:p\xE4ss").toBase64())
                                                    << QString::fromUtf8("josé") << QString::fromUtf8("päss");
        QTest::newRow("not Base64") << "!!not base64!!"
                                    << ""
                                    << "";
        // This is the same key with one space inserted; a blank is rejected rather than skipped.
        QTest::newRow("blank inside") << "YWRt aW46MTIzNA=="
                                      << ""
                                      << "";
        // The padded key with one '=' dropped fails, while dropping both (the unpadded row)
        // passes.
        QTest::newRow("broken padding") << "YWRtaW46MTIzNA="
                                        << ""
                                        << "";
        // A character that does not fit in 8 bits makes the whole key invalid.
        QTest::newRow("character beyond 8 bits") << QString::fromUtf8("YWRtaW46MTIzNA€") << ""
                                                 << "";
    }
    void decodes() {
        QFETCH(QString, key);
        QFETCH(QString, user);
        QFETCH(QString, password);
        // The extra parentheses keep the braces' comma from splitting the macro's arguments; the
        // brace list gives user first, then password.
        QCOMPARE(DecodeCredentials(key), (TCredentials{user, password}));
    }

    // The decoded columns are kept apart from the input columns because the round trip loses the
    // split when the user name holds ':'.
    void roundTrips_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("decodedUser");
        QTest::addColumn<QString>("decodedPassword");

        QTest::newRow("plain") << "1001"
                               << "pa55word"
                               << "1001"
                               << "pa55word";
        QTest::newRow("':' in the password survives") << "1001"
                                                      << "a:b:c"
                                                      << "1001"
                                                      << "a:b:c";
        // Decoding splits at the first ':', so "sip:1001" with "pw" comes back as user "sip" and
        // password "1001:pw".
        QTest::newRow("':' in the user name does not") << "sip:1001"
                                                       << "pw"
                                                       << "sip"
                                                       << "1001:pw";
        // 800 characters of input give a key far past the 76-character lines of MIME-style Base64,
        // so an encoder that wrapped lines would be caught.
        QTest::newRow("long input, one line")
            << QString(300, u'u') << QString(500, u'p') << QString(300, u'u') << QString(500, u'p');
    }
    void roundTrips() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, decodedUser);
        QFETCH(QString, decodedPassword);
        const QString key = EncodeCredentials(user, password);
        // A key holding a line break fails here even if it would decode back correctly.
        QVERIFY(!key.contains(u'\n') && !key.contains(u'\r'));
        QCOMPARE(DecodeCredentials(key), (TCredentials{decodedUser, decodedPassword}));
    }
};

// QTEST_GUILESS_MAIN gives main a QCoreApplication, so no display is needed; the .moc include
// supplies the Q_OBJECT code for a class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCredentials)
#include "test_credentials.moc"

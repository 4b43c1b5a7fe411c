/*
 * Checks THttpChunkDecoder, which turns an HTTP chunked body into the plain body bytes. Each table
 * row gives an input, the body it must yield, and whether decoding ends finished or failed. decode
 * feeds each input into two decoders, once whole and once a byte at a time. So a decoder must keep
 * its place across calls and reach the same state and body either way.
 */
#include <QTest>

#include "video/http_chunks.h"

class TestHttpChunks : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
};

void TestHttpChunks::decode_data() {
    QTest::addColumn<QByteArray>("chunked");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("failed");

    QTest::newRow("one chunk, body goes on") << QByteArray("5\r\nhello\r\n") << QByteArray("hello") << false << false;
    QTest::newRow("extension, last chunk, trailer")
        << QByteArray("5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n") << QByteArray("hello world")
        << true << false;
    QTest::newRow("hex in capitals, bare LF, blank before CR")
        << QByteArray("A \nabcdefghij\n0\n\n") << QByteArray("abcdefghij") << true << false;
    QTest::newRow("CR LF inside the data")
        << QByteArray("4\r\n\r\n\r\n\r\n") << QByteArray("\r\n\r\n") << false << false;
    QTest::newRow("bytes after the end are not body")
        << QByteArray("2\r\nab\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n") << QByteArray("ab") << true << false;
    QTest::newRow("size not hexadecimal") << QByteArray("zz\r\nab\r\n") << QByteArray() << false << true;
    QTest::newRow("sign before the size") << QByteArray("-2\r\nab\r\n") << QByteArray() << false << true;
    QTest::newRow("empty size line") << QByteArray("\r\nab\r\n") << QByteArray() << false << true;
    // The three announced bytes still reach the body before the stray fourth byte fails the
    // decoder, so output already written is kept on failure.
    QTest::newRow("data longer than announced") << QByteArray("3\r\nabcd\r\n") << QByteArray("abc") << false << true;
    QTest::newRow("size beyond any honest chunk") << QByteArray("FFFFFFFFFFFF\r\n") << QByteArray() << false << true;
    // 5000 zero digits with no line end: the decoder must give up on an over-long size line
    // instead of waiting for its end.
    QTest::newRow("endless size line") << QByteArray(5000, '0') << QByteArray() << false << true;
}

// Whole and byte by byte: every split of the input gives the same body.
void TestHttpChunks::decode() {
    QFETCH(QByteArray, chunked);
    QFETCH(QByteArray, body);
    QFETCH(bool, finished);
    QFETCH(bool, failed);

    THttpChunkDecoder whole;
    QByteArray wholeBody;
    // Feed's return value is checked only for the whole input; the bytewise loop ignores each
    // call's result and relies on Finished and Failed afterwards.
    QCOMPARE(whole.Feed(chunked.constData(), chunked.size(), wholeBody), !failed);

    THttpChunkDecoder bytewise;
    QByteArray bytewiseBody;
    for (const char c : chunked)
        bytewise.Feed(&c, 1, bytewiseBody);

    for (const THttpChunkDecoder* decoder : {&whole, &bytewise}) {
        QCOMPARE(decoder->Finished(), finished);
        QCOMPARE(decoder->Failed(), failed);
    }
    QCOMPARE(wholeBody, body);
    QCOMPARE(bytewiseBody, body);
}

QTEST_APPLESS_MAIN(TestHttpChunks)
#include "test_http_chunks.moc"

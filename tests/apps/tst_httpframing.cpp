/*
 * Tests the HTTP/1.x pieces that read a response off a socket: parsing a response head's status
 * line and fields, choosing how the body is framed, finding where the head ends, and decoding a
 * chunked body. Every test is data-driven: each row names a case and carries its input with the
 * expected result, and a status of 0 means the head must be refused. The chunked tests build coded
 * input with a local encoder. They feed it to one decoder in pieces of several sizes, so a size
 * line, data or trailer split across reads must give the same body as a single read.
 */
#include "chunkeddecoder.h"
#include "httpresponsehead.h"

#include <QtTest>

using Framing = HttpResponseHead::Framing;
// Registers the framing enum with Qt's meta-type system so it can be a test data column and be
// fetched with QFETCH.
Q_DECLARE_METATYPE(HttpResponseHead::Framing)

namespace {

// Encodes body in chunks of at most chunkSize bytes, each as a hexadecimal size line, the data and
// CRLF, closed by the zero-size last chunk; "abc" with chunkSize 2 gives
// "2\r\nab\r\n1\r\nc\r\n0\r\n\r\n". chunkSize must be above zero or the loop never advances.
QByteArray chunked(const QByteArray &body, int chunkSize)
{
    QByteArray coded;
    for (int at = 0; at < body.size(); at += chunkSize) {
        const QByteArray piece = body.mid(at, chunkSize);
        coded += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    // An empty body gives only the last chunk, "0\r\n\r\n".
    return coded + "0\r\n\r\n";
}

// Feeds coded to a decoder in pieces of pieceSize, as reads from a socket would come.
QByteArray decodeInPieces(ChunkedDecoder &decoder, const QByteArray &coded, int pieceSize)
{
    QByteArray body;
    for (int at = 0; at < coded.size(); at += pieceSize) {
        QByteArray piece = coded.mid(at, pieceSize);
        // The first length bytes the decoder leaves in the buffer are taken as body, so decode
        // works on the piece in place and drops size lines, CRLFs and trailers; the piece is a
        // separate array from coded.
        const qint64 length = decoder.decode(piece.data(), piece.size());
        body += piece.left(int(length));
    }
    return body;
}

} // namespace

class tst_HttpFraming : public QObject
{
    Q_OBJECT

private slots:
    void headIsParsed_data();
    void headIsParsed();
    void framing_data();
    void framing();
    void headEnd_data();
    void headEnd();
    void chunksAreDecodedHoweverTheyArrive_data();
    void chunksAreDecodedHoweverTheyArrive();
    void brokenChunkingIsRefused_data();
    void brokenChunkingIsRefused();
};

void tst_HttpFraming::headIsParsed_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("etag");

    QTest::newRow("crlf") << QByteArray("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n") << 200
                          << QByteArray("\"v1\"");
    QTest::newRow("bare lf, any case")
        << QByteArray("HTTP/1.0 206 Partial\netag:  x \n") << 206 << QByteArray("x");
    QTest::newRow("no reason") << QByteArray("HTTP/1.1 404") << 404 << QByteArray();
    QTest::newRow("first of two") << QByteArray("HTTP/1.1 200 OK\r\nETag: a\r\nETag: b\r\n") << 200
                                  << QByteArray("a");
    QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH\r\n") << 0 << QByteArray();
    QTest::newRow("http/2") << QByteArray("HTTP/2 200\r\n") << 0 << QByteArray();
    QTest::newRow("status not digits") << QByteArray("HTTP/1.1 2x0 OK\r\n") << 0 << QByteArray();
    QTest::newRow("four-digit status") << QByteArray("HTTP/1.1 2000 OK\r\n") << 0 << QByteArray();
    QTest::newRow("folded field") << QByteArray("HTTP/1.1 200 OK\r\nETag: a\r\n b\r\n") << 0
                                  << QByteArray();
    QTest::newRow("space in a name")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length : 5\r\n") << 0 << QByteArray();
    QTest::newRow("line without colon")
        << QByteArray("HTTP/1.1 200 OK\r\nnonsense\r\n") << 0 << QByteArray();
}

void tst_HttpFraming::headIsParsed()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    QFETCH(QByteArray, etag);
    HttpResponseHead parsed;
    // A row with status 0 expects parse to fail, and the checks below expect a failed parse to
    // leave the status at 0 and no ETag field.
    QCOMPARE(parsed.parse(head), status != 0);
    QCOMPARE(parsed.status, status);
    // The rows ask for "ETag" from heads that spell it "etag", so the lookup must ignore case;
    // with the field given twice, the first value is expected.
    QCOMPARE(parsed.field("ETag"), etag);
}

void tst_HttpFraming::framing_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<qint64>("length");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    QTest::newRow("length") << ok + "Content-Length: 1234\r\n" << Framing::Length << qint64(1234);
    QTest::newRow("zero length") << ok + "Content-Length: 0\r\n" << Framing::Length << qint64(0);
    QTest::newRow("no length") << ok << Framing::UntilClose << qint64(-1);
    QTest::newRow("chunked wins over length")
        << ok + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n"
        << Framing::Chunked << qint64(-1);
    QTest::newRow("other coding runs to the close") << ok + "Transfer-Encoding: gzip\r\n"
                                                    << Framing::UntilClose << qint64(-1);
    QTest::newRow("same length twice") << ok + "Content-Length: 7\r\nContent-Length: 7\r\n"
                                       << Framing::Length << qint64(7);
    // Disagreeing, negative, malformed or overflowing lengths keep Length framing but report a
    // length of -1.
    QTest::newRow("lengths disagree") << ok + "Content-Length: 7\r\nContent-Length: 8\r\n"
                                      << Framing::Length << qint64(-1);
    QTest::newRow("negative length") << ok + "Content-Length: -1\r\n"
                                     << Framing::Length << qint64(-1);
    QTest::newRow("length not a number") << ok + "Content-Length: 12abc\r\n"
                                         << Framing::Length << qint64(-1);
    QTest::newRow("length beyond 64 bits") << ok + "Content-Length: 99999999999999999999\r\n"
                                           << Framing::Length << qint64(-1);
    // Status 204 and 304 take no body, even when a length is given.
    QTest::newRow("204 has no body")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n") << Framing::None
        << qint64(-1);
    QTest::newRow("304 has no body")
        << QByteArray("HTTP/1.1 304 Not Modified\r\n") << Framing::None << qint64(-1);
}

void tst_HttpFraming::framing()
{
    QFETCH(QByteArray, head);
    QFETCH(Framing, framing);
    QFETCH(qint64, length);
    HttpResponseHead parsed;
    QVERIFY(parsed.parse(head));
    // Starts at 0, not -1, so the rows expecting -1 prove that framing writes the length itself.
    qint64 actualLength = 0;
    QCOMPARE(parsed.framing(&actualLength), framing);
    QCOMPARE(actualLength, length);
}

void tst_HttpFraming::headEnd_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("end");

    // The end is the offset just past the blank line, where the body begins: 17 bytes of status
    // line, 6 of field and 2 of blank line give 25; with bare LF, 16 + 5 + 1 give 22.
    QTest::newRow("crlf") << QByteArray("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody") << 25;
    QTest::newRow("bare lf") << QByteArray("HTTP/1.1 200 OK\nA: b\n\nbody") << 22;
    // -1 while the blank line has not arrived.
    QTest::newRow("not yet") << QByteArray("HTTP/1.1 200 OK\r\nA: b\r\n") << -1;
    // Only the first blank line ends the head: 17 + 2 gives 19, and the blank line inside the body
    // does not count.
    QTest::newRow("body holds a blank line") << QByteArray("HTTP/1.1 200 OK\r\n\r\nx\n\ny") << 19;
}

void tst_HttpFraming::headEnd()
{
    QFETCH(QByteArray, received);
    QFETCH(int, end);
    QCOMPARE(responseHeadEnd(received), end);
}

void tst_HttpFraming::chunksAreDecodedHoweverTheyArrive_data()
{
    QTest::addColumn<QByteArray>("coded");
    QTest::addColumn<QByteArray>("body");

    // 70000 bytes give the one-chunk row a five-digit hexadecimal size line (11170) and the
    // many-chunk row 70 chunks of 1000.
    QByteArray body(70000, Qt::Uninitialized);
    for (int i = 0; i < body.size(); ++i) {
        // A varying pattern, so a lost, repeated or misplaced byte shows in the comparison.
        body[i] = char(i * 7 + i / 256);
    }
    QTest::newRow("one chunk") << chunked(body, body.size()) << body;
    QTest::newRow("many chunks") << chunked(body, 1000) << body;
    QTest::newRow("one-byte chunks") << chunked(body.left(300), 1) << body.left(300);
    QTest::newRow("empty body") << QByteArray("0\r\n\r\n") << QByteArray();
    // A size with an extension and an upper-case digit (A is 10 bytes), a chunk whose lines end in
    // bare LF, and a trailer field after the last chunk; only the data reaches the body.
    QTest::newRow("extensions, upper-case size, trailer, bare lf")
        << QByteArray("A;name=value\r\n0123456789\r\n3\nabc\n0\r\nChecksum: x\r\n\r\n")
        << QByteArray("0123456789abc");
    // The decoder must stop at the end of the last chunk and give nothing of a following response
    // as body.
    QTest::newRow("bytes after the end are no body")
        << QByteArray("3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK") << QByteArray("abc");
}

void tst_HttpFraming::chunksAreDecodedHoweverTheyArrive()
{
    QFETCH(QByteArray, coded);
    QFETCH(QByteArray, body);
    // coded.size() feeds everything in one read; qMax keeps every piece size at 1 or more, so the
    // feeding loop always advances.
    for (const int pieceSize : {1, 2, 3, 7, 1000, 65536, coded.size()}) {
        ChunkedDecoder decoder;
        QCOMPARE(decodeInPieces(decoder, coded, qMax(1, pieceSize)), body);
        // On failure the message names the piece size that failed.
        QVERIFY2(decoder.isDone(), qPrintable(QString::number(pieceSize)));
        QVERIFY(!decoder.isInvalid());
    }
}

void tst_HttpFraming::brokenChunkingIsRefused_data()
{
    QTest::addColumn<QByteArray>("coded");

    QTest::newRow("size not hexadecimal") << QByteArray("xyz\r\nabc\r\n0\r\n\r\n");
    QTest::newRow("empty size line") << QByteArray("\r\nabc\r\n");
    QTest::newRow("data longer than its size") << QByteArray("2\r\nabc\r\n0\r\n\r\n");
    // Seventeen hexadecimal digits, a 1 and sixteen zeros, are 2^64, past the 60 bits the row name
    // allows.
    QTest::newRow("size beyond 60 bits") << QByteArray("10000000000000000\r\n");
    // Ten thousand digits with no line end: the decoder must give up rather than wait for the line
    // to finish.
    QTest::newRow("endless size line") << QByteArray(10000, '1');
}

void tst_HttpFraming::brokenChunkingIsRefused()
{
    QFETCH(QByteArray, coded);
    ChunkedDecoder decoder;
    // Fed in 5-byte pieces, so the decoder meets each fault spread over several reads.
    decodeInPieces(decoder, coded, 5);
    // Once the decoder is invalid, it must not also report being done.
    QVERIFY(decoder.isInvalid());
    QVERIFY(!decoder.isDone());
}

QTEST_GUILESS_MAIN(tst_HttpFraming)
#include "tst_httpframing.moc"

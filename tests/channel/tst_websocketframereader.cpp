/*
 * Feeds bytes built by clientFrame into a WebSocketFrameReader capped at 1024 bytes and checks
 * what next() yields until it asks for more. eventsOf turns each event into a string, so a table
 * of inputs can be compared with expected lists. Any event it does not name ends the list with a
 * fault entry carrying the reader's close code. The tests cover data and control frames,
 * fragments, UTF-8 checks, the size cap, bytes fed one at a time through reserve and commit, and a
 * fault that stays once it is raised.
 */
#include "clientframes.h"
#include "websocketframe.h"
#include "websocketframereader.h"

#include <QtEndian>
#include <QtTest>

namespace {

using Event = WebSocketFrameReader::Event;
// The largest message the readers here accept; rows test it at Cap and at Cap + 1.
constexpr qint64 Cap = 1024;

// A header that announces a payload without sending it.
QByteArray announcedOnly(int opcode, quint64 size)
{
    // FIN set, with the given opcode.
    QByteArray header(1, char(0x80 | opcode));
    // Mask bit set, and length code 127, so an 8-byte length follows.
    header += char(0x80 | 127);
    header += QByteArray(8, '\0');
    // The 64-bit length goes big-endian right after the two header bytes.
    qToBigEndian(size, header.data() + 2);
    // A four-byte mask key follows, and the payload never does.
    return header + QByteArray("\0\0\0\0", 4);
}

// Every event until the reader needs more, with the text of each Text event.
QStringList eventsOf(WebSocketFrameReader &reader)
{
    QStringList events;
    for (Event event = reader.next(); event != Event::NeedMore; event = reader.next()) {
        switch (event) {
        case Event::Text:
            events << "text:" + reader.text();
            break;
        case Event::Binary:
            events << "binary";
            break;
        case Event::Ping:
            events << "ping:" + QString::fromLatin1(reader.controlPayload());
            break;
        case Event::Pong:
            events << "pong";
            break;
        case Event::Close:
            events << "close:" + QString::fromLatin1(reader.controlPayload().toHex());
            break;
        default:
            // Returns at once, so nothing after a fault is listed.
            return events << QStringLiteral("fault:%1").arg(reader.closeCode());
        }
    }
    return events;
}

} // namespace

class tst_WebSocketFrameReader : public QObject
{
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void framesInPiecesAreWholeMessages();
    void oversizedFrameIsRefusedBeforeItsPayload();
};

void tst_WebSocketFrameReader::events_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");
    // Two 3-byte UTF-8 characters; left(2) cuts inside the first of them.
    const QByteArray ni = QStringLiteral("你好").toUtf8();

    QTest::newRow("text") << clientFrame(1, "{\"classKey\":27}")
                          << QStringList{"text:{\"classKey\":27}"};
    QTest::newRow("empty text") << clientFrame(1, "") << QStringList{"text:"};
    QTest::newRow("two in one read")
        << clientFrame(1, "a") + clientFrame(1, "b") << QStringList{"text:a", "text:b"};
    QTest::newRow("16-bit length")
        << clientFrame(1, QByteArray(300, 'x')) << QStringList{"text:" + QString(300, 'x')};
    QTest::newRow("fragments with a character cut in two")
        << clientFrame(1, "a" + ni.left(2), false) + clientFrame(0, ni.mid(2), false) +
               clientFrame(0, "b")
        << QStringList{"text:a你好b"};
    // The ping is reported at once, before the text it interrupts is complete.
    QTest::newRow("ping between fragments")
        << clientFrame(1, "x", false) + clientFrame(9, "hi") + clientFrame(0, "y")
        << QStringList{"ping:hi", "text:xy"};
    QTest::newRow("binary") << clientFrame(2, "\x01\x02") + clientFrame(1, "t")
                            << QStringList{"binary", "text:t"};
    QTest::newRow("pong") << clientFrame(10, "") << QStringList{"pong"};
    QTest::newRow("close") << clientFrame(8, QByteArray("\x03\xe8", 2))
                           << QStringList{"close:03e8"};
    // The byte order mark is kept as U+FEFF and not stripped.
    QTest::newRow("byte order mark stays")
        << clientFrame(1, "\xef\xbb\xbfx") << QStringList{QStringLiteral("text:\ufeffx")};

    const QString protocolError = QStringLiteral("fault:%1").arg(WebSocketFrame::ProtocolError);
    // The extra clientFrame arguments clear the mask, or set a reserved bit, as the row names
    // show.
    QTest::newRow("not masked") << clientFrame(1, "a", true, false) << QStringList{protocolError};
    QTest::newRow("reserved bit") << clientFrame(1, "a", true, true, 0x40)
                                  << QStringList{protocolError};
    QTest::newRow("unknown data opcode") << clientFrame(3, "a") << QStringList{protocolError};
    QTest::newRow("unknown control opcode") << clientFrame(11, "a") << QStringList{protocolError};
    QTest::newRow("control frame too long")
        << clientFrame(9, QByteArray(126, 'p')) << QStringList{protocolError};
    QTest::newRow("control frame in fragments")
        << clientFrame(9, "p", false) << QStringList{protocolError};
    QTest::newRow("continuation without a start")
        << clientFrame(0, "a") << QStringList{protocolError};
    QTest::newRow("new message inside a fragmented one")
        << clientFrame(1, "a", false) + clientFrame(1, "b") << QStringList{protocolError};
    QTest::newRow("text after the fault is not read")
        << clientFrame(1, "a", true, false) + clientFrame(1, "b") << QStringList{protocolError};

    const QString notUtf8 = QStringLiteral("fault:%1").arg(WebSocketFrame::WrongDatatype);
    // Invalid UTF-8 in a text message ends with the WrongDatatype code.
    QTest::newRow("overlong") << clientFrame(1, "\xc0\x80") << QStringList{notUtf8};
    QTest::newRow("lone continuation byte") << clientFrame(1, "a\x80") << QStringList{notUtf8};
    QTest::newRow("cut at the end") << clientFrame(1, ni.left(2)) << QStringList{notUtf8};
    QTest::newRow("surrogate half") << clientFrame(1, "\xed\xa0\x80") << QStringList{notUtf8};

    const QString tooLarge = QStringLiteral("fault:%1").arg(WebSocketFrame::TooMuchData);
    // Exactly Cap bytes is still accepted.
    QTest::newRow("message at the cap")
        << clientFrame(1, QByteArray(Cap, 'c')) << QStringList{"text:" + QString(Cap, 'c')};
    QTest::newRow("frame over the cap")
        << clientFrame(1, QByteArray(Cap + 1, 'c')) << QStringList{tooLarge};
    // 512 + 513 = 1025 bytes, one over the cap, so the limit applies to the whole message and not
    // to each frame.
    QTest::newRow("fragments over the cap") << clientFrame(1, QByteArray(Cap / 2, 'c'), false) +
                                                   clientFrame(0, QByteArray(Cap / 2 + 1, 'c'))
                                            << QStringList{tooLarge};
    QTest::newRow("binary over the cap")
        << clientFrame(2, QByteArray(Cap + 1, 'c')) << QStringList{tooLarge};
}

void tst_WebSocketFrameReader::events()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    // Each row gets a fresh reader, so a fault from one row cannot leak into the next.
    WebSocketFrameReader reader(Cap);
    reader.append(input);
    QCOMPARE(eventsOf(reader), expected);
}

void tst_WebSocketFrameReader::framesInPiecesAreWholeMessages()
{
    const QByteArray ni = QStringLiteral("你好").toUtf8();
    const QByteArray input = clientFrame(1, QByteArray(200, 'a'), false) + clientFrame(9, "p") +
                             clientFrame(0, ni) + clientFrame(1, "next");
    WebSocketFrameReader reader(Cap);
    QStringList events;
    // One byte per read, through the same room a socket read fills.
    for (const char byte : input) {
        *reader.reserve(64) = byte;
        reader.commit(1);
        events += eventsOf(reader);
    }
    // The ping comes first, and the fragmented text is reported whole once its last byte is in.
    QCOMPARE(events, (QStringList{"ping:p", "text:" + QString(200, 'a') + "你好", "text:next"}));
}

void tst_WebSocketFrameReader::oversizedFrameIsRefusedBeforeItsPayload()
{
    WebSocketFrameReader reader(Cap);
    // A 2^40-byte length with no payload behind it.
    reader.append(announcedOnly(1, quint64(1) << 40));
    // Refused from the header alone, without waiting for the payload.
    QCOMPARE(reader.next(), Event::TooLarge);
    QCOMPARE(reader.closeCode(), int(WebSocketFrame::TooMuchData));
    QVERIFY(!reader.reason().isEmpty());
    // The fault stays: nothing after it is read.
    reader.append(clientFrame(1, "later"));
    // The reader keeps reporting the same fault; the later frame is never read.
    QCOMPARE(reader.next(), Event::TooLarge);
}

// QTEST_APPLESS_MAIN creates no application object, since the reader needs no event loop.
QTEST_APPLESS_MAIN(tst_WebSocketFrameReader)
#include "tst_websocketframereader.moc"

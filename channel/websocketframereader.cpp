/*
 * Collects a client's raw bytes in one buffer and cuts them into frames, one event per call of
 * next(). A caller either reserves room and commits what a read delivered, or appends bytes, and
 * then calls next() until it says NeedMore. Each frame is checked (reserved bits, mask, opcode,
 * control limits, fragment order, size cap) before its payload is waited for, unmasked in place
 * and consumed. Fragments gather in a separate buffer until the final one, and text is then
 * decoded as UTF-8. A fault is sticky: it frees the buffers, and every later next() returns it
 * again.
 */
#include "websocketframereader.h"

#include "websocketframe.h"

#include <QTextCodec>
#include <QtEndian>

#include <cstring>

namespace {

// What one read asks room for; the input keeps this much capacity between messages.
constexpr int InputChunk = 64 * 1024;

// XORs eight bytes at a time with the key repeated twice; since every word starts at a multiple of
// 8, the key's phase matches byte by byte, and the tail loop picks it up at i % 4. A 13-byte
// payload takes one word and then five single bytes.
void unmask(char *data, quint64 size, const char mask[4])
{
    quint64 i = 0;
    if (size >= 8) {
        char wide[8];
        for (int k = 0; k < 8; ++k)
            wide[k] = mask[k % 4];
        quint64 mask64;
        std::memcpy(&mask64, wide, 8);
        for (; i + 8 <= size; i += 8) {
            quint64 word;
            std::memcpy(&word, data + i, 8);
            word ^= mask64;
            std::memcpy(data + i, &word, 8);
        }
    }
    for (; i < size; ++i)
        data[i] = char(data[i] ^ mask[i % 4]);
}

} // namespace

WebSocketFrameReader::WebSocketFrameReader(qint64 maxMessageSize) : m_maxMessageSize(maxMessageSize)
{
    m_input.reserve(InputChunk);
}

char *WebSocketFrameReader::reserve(int size)
{
    // The input grows by the whole request at once, so the caller can read straight into it;
    // commit() must follow before the next reserve(), append() or next().
    m_reservedAt = m_input.size();
    m_input.resize(m_reservedAt + size);
    return m_input.data() + m_reservedAt;
}

void WebSocketFrameReader::commit(int size)
{
    // A negative count, as a failed read returns, keeps none of the reserved room.
    m_input.resize(m_reservedAt + qMax(0, size));
}

void WebSocketFrameReader::append(const QByteArray &bytes)
{
    m_input.append(bytes);
}

WebSocketFrameReader::Event WebSocketFrameReader::next()
{
    // Once a fault has been taken, the loop is skipped and the stored fault returns at once.
    while (!m_failed) {
        const int available = m_input.size() - m_consumed;
        const auto *head = reinterpret_cast<const uchar *>(m_input.constData()) + m_consumed;
        WebSocketFrame::Header header;
        if (!WebSocketFrame::readHeader(head, available, &header))
            break;
        if (header.reserved)
            return fault(Event::ProtocolError, WebSocketFrame::ProtocolError,
                         QStringLiteral("reserved bits set"));
        if (!header.masked)
            return fault(Event::ProtocolError, WebSocketFrame::ProtocolError,
                         QStringLiteral("frame not masked"));
        // Opcodes 0x8 and above are control frames; 0x3 to 0x7 and 0xB to 0xF are unknown and end
        // the connection.
        const bool control = header.opcode >= WebSocketFrame::Close;
        if (control ? header.opcode > WebSocketFrame::Pong : header.opcode > WebSocketFrame::Binary)
            return fault(Event::ProtocolError, WebSocketFrame::ProtocolError,
                         QStringLiteral("unknown opcode %1").arg(header.opcode));
        if (control && (!header.fin || header.payloadLength > WebSocketFrame::MaxControlPayload))
            return fault(Event::ProtocolError, WebSocketFrame::ProtocolError,
                         QStringLiteral("control frame fragmented or too long"));
        // A Continuation must come exactly when a message is open: a Text frame without FIN
        // followed by another Text frame fails here. Control frames may arrive between fragments.
        if (!control && (header.opcode == WebSocketFrame::Continuation) != (m_messageOpcode >= 0))
            return fault(Event::ProtocolError, WebSocketFrame::ProtocolError,
                         QStringLiteral("fragments out of order"));
        // Checked against the room left under the cap, before the payload arrives: with a cap of
        // 1000 and 600 bytes gathered, a frame announcing 500 fails at once.
        if (!control && header.payloadLength > quint64(m_maxMessageSize - m_message.size()))
            return fault(Event::TooLarge, WebSocketFrame::TooMuchData,
                         QStringLiteral("message larger than %1 bytes").arg(m_maxMessageSize));
        // The whole frame, header, 4-byte mask and payload, must be in the buffer before anything
        // is consumed.
        if (quint64(available) < header.size + 4 + header.payloadLength)
            break;
        char mask[4];
        std::memcpy(mask, head + header.size, 4);
        char *payload = m_input.data() + m_consumed + header.size + 4;
        // The cap check above keeps non-control lengths within the cap, and control lengths are at
        // most 125.
        const int size = int(header.payloadLength);
        unmask(payload, header.payloadLength, mask);
        // The consumed bytes stay in m_input until compact(), so the payload pointer remains valid
        // for decoding below.
        m_consumed += header.size + 4 + size;
        if (control) {
            // Copied, since the input buffer is compacted or grown on the following calls.
            m_control = QByteArray(payload, size);
            return header.opcode == WebSocketFrame::Ping   ? Event::Ping
                   : header.opcode == WebSocketFrame::Pong ? Event::Pong
                                                           : Event::Close;
        }
        if (header.opcode != WebSocketFrame::Continuation)
            m_messageOpcode = header.opcode;
        // A message in one frame, the usual case, is decoded where it lies.
        if (header.fin && m_message.isEmpty())
            return finishMessage(payload, size);
        m_message.append(payload, size);
        if (header.fin)
            return finishMessage(m_message.constData(), m_message.size());
    }
    if (m_failed)
        return m_fault;
    compact();
    return Event::NeedMore;
}

WebSocketFrameReader::Event WebSocketFrameReader::finishMessage(const char *data, int size)
{
    const bool text = m_messageOpcode == WebSocketFrame::Text;
    // Reset before anything else, so that the next data frame must begin a new message.
    m_messageOpcode = -1;
    if (!text) {
        // Binary payloads are not kept; only the event is reported.
        m_message.clear();
        return Event::Binary;
    }
    // A byte order mark is part of the text, as the client sent it.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    static QTextCodec *const utf8 = QTextCodec::codecForMib(106);
    m_text = utf8->toUnicode(data, size, &state);
    m_message.clear();
    // remainingChars counts a multi-byte sequence cut off at the end, which is invalid as well.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return fault(Event::NotUtf8, WebSocketFrame::WrongDatatype,
                     QStringLiteral("text not UTF-8"));
    return Event::Text;
}

WebSocketFrameReader::Event WebSocketFrameReader::fault(Event event, int closeCode,
                                                        const QString &reason)
{
    m_failed = true;
    m_fault = event;
    m_closeCode = closeCode;
    m_reason = reason;
    // Clearing the buffers frees what the client sent, as nothing after a fault is read again.
    m_input.clear();
    m_message.clear();
    m_consumed = 0;
    return event;
}

void WebSocketFrameReader::compact()
{
    if (m_consumed == 0)
        return;
    m_input.remove(0, m_consumed);
    m_consumed = 0;
    // A huge message leaves a huge buffer behind; an idle client should not keep it.
    if (m_input.capacity() > 4 * InputChunk && m_input.size() < InputChunk) {
        m_input.squeeze();
        m_input.reserve(InputChunk);
    }
}

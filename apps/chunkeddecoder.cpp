/*
 * Removes HTTP chunked transfer coding in place and piece by piece. decode copies chunk data down
 * to the front of the same buffer and collects every other byte into a line. endLine reads each
 * completed line according to the current state. The state, the bytes left in the current chunk
 * and any partial line carry over between calls, so a size line or a chunk may be split across any
 * number of pieces.
 */
#include "chunkeddecoder.h"

#include <cstring>

namespace {

// Far longer than any chunk-size line or trailer field a package server sends.
constexpr int maxLineLength = 4096;
// Fifteen hexadecimal digits: sizes stay below 2^60, so adding them up cannot overflow.
constexpr int maxSizeDigits = 15;

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

qint64 ChunkedDecoder::decode(char *data, qint64 length)
{
    qint64 in = 0;
    qint64 out = 0;
    // Stops at Done or Invalid, so later bytes are neither decoded nor counted.
    while (in < length && m_state != State::Done && m_state != State::Invalid) {
        if (m_state == State::Data) {
            // Takes only what remains of the current chunk; the rest of the piece goes on to the
            // next line.
            const qint64 count = qMin(m_remaining, length - in);
            // out never passes in, and the ranges may overlap, so memmove is needed rather than
            // memcpy.
            std::memmove(data + out, data + in, size_t(count));
            in += count;
            out += count;
            m_remaining -= count;
            if (m_remaining == 0) {
                m_state = State::DataEnd;
            }
            continue;
        }
        // A '\r' is kept here and removed in endLine, so both CRLF and a bare LF end a line.
        const char c = data[in++];
        if (c == '\n') {
            endLine();
        } else if (m_line.size() >= maxLineLength) {
            m_state = State::Invalid;
        } else {
            m_line.append(c);
        }
    }
    return out;
}

void ChunkedDecoder::endLine()
{
    if (m_line.endsWith('\r')) {
        m_line.chop(1);
    }
    // The line is copied before clearing, so the next line starts empty whichever case returns.
    const QByteArray line = m_line;
    m_line.clear();
    switch (m_state) {
    case State::Size: {
        // Extensions after ';' carry nothing a download needs.
        const int extensions = line.indexOf(';');
        // "1a;name=x" gives the digits "1a", a chunk of 26 bytes.
        const QByteArray digits = (extensions < 0 ? line : line.left(extensions)).trimmed();
        if (digits.isEmpty() || digits.size() > maxSizeDigits) {
            m_state = State::Invalid;
            return;
        }
        qint64 size = 0;
        for (const char c : digits) {
            const int value = hexValue(c);
            if (value < 0) {
                m_state = State::Invalid;
                return;
            }
            size = size * 16 + value;
        }
        m_remaining = size;
        // A size of zero marks the last chunk; only trailer lines follow it.
        m_state = size == 0 ? State::Trailer : State::Data;
        return;
    }
    case State::DataEnd:
        // The data must be followed straight away by an empty line; anything else breaks the
        // coding.
        m_state = line.isEmpty() ? State::Size : State::Invalid;
        return;
    case State::Trailer:
        // Trailer fields are skipped; the first empty line completes the body.
        if (line.isEmpty()) {
            m_state = State::Done;
        }
        return;
    case State::Data:
    case State::Done:
    case State::Invalid:
        return;
    }
}

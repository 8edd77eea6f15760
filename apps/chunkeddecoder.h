#pragma once

#include <QByteArray>
#include <QtGlobal>

// Takes the chunked transfer coding off a body in place, piece by piece as it arrives, so
// that the bytes can go on from the buffer they were received into.
class ChunkedDecoder
{
public:
    // Decodes the length bytes at data; the body bytes among them are moved to the start of
    // data, and their number is returned. Bytes after the last chunk are ignored.
    qint64 decode(char *data, qint64 length);
    // The last chunk and the trailer have been read.
    bool isDone() const { return m_state == State::Done; }
    // The coding was broken; nothing more is decoded.
    bool isInvalid() const { return m_state == State::Invalid; }

private:
    enum class State
    {
        Size,    // reading a chunk-size line
        Data,    // inside a chunk's data
        DataEnd, // reading the line break after a chunk's data
        Trailer, // reading trailer lines after the last chunk
        Done,
        Invalid,
    };

    void endLine();

    State m_state = State::Size;
    qint64 m_remaining = 0;
    QByteArray m_line;
};

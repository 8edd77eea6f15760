#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The status and header fields of an HTTP/1.x answer, read from the bytes before its blank
// line, and how its body is framed.
struct HttpResponseHead
{
    enum class Framing
    {
        None,       // no body follows the head
        Length,     // Content-Length bytes follow
        Chunked,    // the chunked transfer coding delimits the body
        UntilClose, // the body ends when the server closes the connection
    };

    int status = 0;
    QList<QPair<QByteArray, QByteArray>> fields;

    // Parses head, which holds everything before the blank line; false when it is no
    // well-formed HTTP/1.x answer.
    bool parse(const QByteArray &head);
    // The value of the first field by that name, whatever its case; empty when none.
    QByteArray field(const QByteArray &name) const;
    // The body's framing; Length with a negative length when the lengths given disagree or
    // are no number, which no body can satisfy.
    Framing framing(qint64 *length) const;
};

// Where the head ends: the index of the first byte after its blank line; -1 while it has not
// arrived whole.
int responseHeadEnd(const QByteArray &received);

// The error number that Qt's network access gives an answer with this status, so that a
// transfer ends with the same code whichever way it was fetched; 0 for a success or redirect.
int networkErrorOfStatus(int status);

#pragma once

#include <QString>
#include <QStringView>

// A text in double quotes with the escapes qDebug() puts into a quoted string, character for
// character the same, made without a QDebug stream: the channel logs every message it gets
// and sends, and quoting through the stream cost more than answering the message.
QString quotedForLog(QStringView text);

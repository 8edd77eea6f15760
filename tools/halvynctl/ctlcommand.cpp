/*
 * finish and fail emit finished at most once; any call after the first end is ignored, so a
 * command may report an ending from several paths.
 */
#include "ctlcommand.h"

#include <QUuid>

CtlCommand::CtlCommand(HalvynConnection &connection, const CtlOutput &output)
    : m_connection(connection), m_output(output)
{}

void CtlCommand::finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    emit finished(status);
}

void CtlCommand::fail(ExitStatus status, const QString &reason)
{
    // Checked before printing, so a second failure writes nothing.
    if (m_finished)
        return;
    m_output.error(reason);
    finish(status);
}

QString CtlCommand::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

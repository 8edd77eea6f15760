#pragma once

#include "ctlcommand.h"

// watch: prints every message Halvyn sends, as it arrives, until the connection ends.
class WatchCommand : public CtlCommand
{
    Q_OBJECT
    Q_DISABLE_COPY(WatchCommand)

public:
    using CtlCommand::CtlCommand;

    void start() override;
    void handleMessage(const QJsonObject &message) override;

    // What a message of this kind is, in a word or two.
    static QString kindName(int classKey);
};

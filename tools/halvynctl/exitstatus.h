#pragma once

// halvynctl's exit statuses, as --help lists them.
enum ExitStatus
{
    Done = 0,
    Failed = 1,       // Halvyn answered that the command failed
    BadArguments = 2, // the command line is malformed
    NoConnection = 3, // Halvyn is not running, refused the connection or closed it
    TimedOut = 4,     // no answer in time
};

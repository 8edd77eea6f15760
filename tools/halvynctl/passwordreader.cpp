/*
 * Gets a password either as one line of standard input or typed at the terminal with echo switched
 * off, and puts the terminal's settings back afterwards. The prompt and the closing newline go to
 * standard error, so none of it reaches standard output.
 */
#include "passwordreader.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

bool readLine(QString *line)
{
    std::string text;
    // Fails only when nothing at all could be read. An empty line still succeeds with an empty
    // password, and a last line without a newline still counts.
    if (!std::getline(std::cin, text) && text.empty())
        return false;
    // A line written on Windows keeps its carriage return otherwise.
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    *line = QString::fromLocal8Bit(text.c_str());
    return true;
}

} // namespace

bool readPassword(bool fromStdin, const QString &prompt, QString *password, QString *error)
{
    if (fromStdin) {
        if (!readLine(password)) {
            *error = QStringLiteral("no password on standard input");
            return false;
        }
        return true;
    }
    if (!isatty(STDIN_FILENO)) {
        *error = QStringLiteral("no terminal to ask for the password; pass it with "
                                "--password-stdin");
        return false;
    }
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios saved{};
    // If the terminal's settings cannot be read, the password is read with echo left on.
    const bool canHide = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHide) {
        termios hidden = saved;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also drops input typed before the prompt, so that input cannot end up in the
        // password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    const bool read = readLine(password);
    // The settings are put back before the result is checked, so a failed read does not leave echo
    // off.
    if (canHide)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed.
    std::fputc('\n', stderr);
    if (!read)
        *error = QStringLiteral("no password typed");
    return read;
}

#include "xdgautostartscheduler.h"

#include "atomicwrite.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
QString configFolder()
{
    // Only an absolute XDG_CONFIG_HOME counts; anything else means the default.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QLatin1String("/.config");
}

// The value after a switch such as "/tn", or an empty text when the switch is missing.
QString switchValue(const QStringList &arguments, const QString &name)
{
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return arguments.at(i + 1);
    }
    return {};
}

// The task name becomes a file name; it must not reach outside the autostart folder.
bool isSafeTaskName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

// The task action arrives as the executable's path in double quotes.
QString unquoted(const QString &action)
{
    if (action.size() >= 2 && action.startsWith(QLatin1Char('"')) &&
        action.endsWith(QLatin1Char('"')))
        return action.mid(1, action.size() - 2);
    return action;
}

// A desktop entry value escapes backslashes and line breaks.
QString escapedValue(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else
            escaped += c;
    }
    return escaped;
}

// One quoted argument of the Exec key: inside the quotes '"', '`', '$' and '\' take a
// backslash, and '%' is doubled so that it is not read as a field code. The value escaping
// comes on top of that.
QString execArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return escapedValue(quoted);
}
} // namespace

void XdgAutostartScheduler::run(const QStringList &schtasksArguments)
{
    const QString operation = schtasksArguments.value(0);
    const QString taskName = switchValue(schtasksArguments, QStringLiteral("/tn"));
    if (!isSafeTaskName(taskName)) {
        qDebug() << "unsupported task request " << schtasksArguments;
        return;
    }
    if (operation.compare(QLatin1String("/create"), Qt::CaseInsensitive) == 0)
        createEntry(taskName, switchValue(schtasksArguments, QStringLiteral("/tr")));
    else if (operation.compare(QLatin1String("/delete"), Qt::CaseInsensitive) == 0)
        deleteEntry(taskName);
    else
        qDebug() << "unsupported task request " << schtasksArguments;
}

QString XdgAutostartScheduler::entryFilePath(const QString &taskName)
{
    return configFolder() + QLatin1String("/autostart/") + taskName + QLatin1String(".desktop");
}

QByteArray XdgAutostartScheduler::entryText(const QString &taskName, const QString &executablePath)
{
    const QString text = QLatin1String("[Desktop Entry]\n"
                                       "Type=Application\n"
                                       "Name=") +
                         escapedValue(taskName) + QLatin1String("\nExec=") +
                         execArgument(executablePath) +
                         QLatin1String("\nHidden=false\n"
                                       "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

void XdgAutostartScheduler::createEntry(const QString &taskName, const QString &taskAction)
{
    const QString executablePath = unquoted(taskAction);
    const QString path = entryFilePath(taskName);
    if (executablePath.isEmpty()) {
        qDebug() << "autostart entry without program " << path;
        return;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qDebug() << "autostart folder not created " << QFileInfo(path).absolutePath();
        return;
    }
    const AtomicWriteResult written =
        writeFileAtomically(path, entryText(taskName, executablePath));
    if (!written)
        qDebug() << "autostart entry not written " << path << written.errorString;
}

void XdgAutostartScheduler::deleteEntry(const QString &taskName)
{
    const QString path = entryFilePath(taskName);
    QFile file(path);
    if (file.exists() && !file.remove())
        qDebug() << "autostart entry not removed " << path << file.errorString();
}

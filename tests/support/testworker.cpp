// A stand-in process for the process and platform tests. Copied under the file name a test
// needs, it records how many arguments it was given in "<its file name>.argc" beside itself
// and then, by its first argument:
//   (none)             idles until it is ended (at most a minute, so a failed test leaves no
//                      process behind for long);
//   --ignore-term      idles the same way but ignores SIGTERM;
//   --kill-own-image [image name]
//                      ends the other processes of its own executable file (of that image
//                      name, its own by default) and prints "survived";
//   --is-english       prints 1 when the session's language is English, else 0.
#include "imagename.h"
#include "procprocesstable.h"
#include "systemlocale.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {
constexpr unsigned long idleLimitSeconds = 60;

void recordArgumentCount(int count)
{
    const QFileInfo self(QCoreApplication::applicationFilePath());
    QSaveFile file(self.absolutePath() + QLatin1Char('/') + self.fileName() +
                   QLatin1String(".argc"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(count));
        file.commit();
    }
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    recordArgumentCount(argc - 1);
    const QString mode = application.arguments().value(1);
    if (mode == QLatin1String("--kill-own-image")) {
        const QString fileName = QFileInfo(application.applicationFilePath()).fileName();
        ProcProcessTable().killImage(application.arguments().value(2, imageNameOf(fileName)));
        std::puts("survived");
        return 0;
    }
    if (mode == QLatin1String("--is-english")) {
        std::puts(SystemLocale::isEnglish() ? "1" : "0");
        return 0;
    }
    if (mode == QLatin1String("--ignore-term"))
        std::signal(SIGTERM, SIG_IGN);
    QThread::sleep(idleLimitSeconds);
    return 0;
}

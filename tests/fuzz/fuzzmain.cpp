// The libFuzzer program around one entry point of fuzztargets.h, chosen at build time
// through HALVYN_FUZZ_ENTRY.
#include "fuzzenvironment.h"
#include "fuzztargets.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The program's own log lines would cost more than the inputs; only fatal ones are shown.
void dropMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    // Qt gets an argument list of its own, so that it never takes one of libFuzzer's.
    static int qtArgc = 1;
    static char *qtArgv[] = {(*argv)[0], nullptr};
    // Lives until the process ends; destroying it during exit would outlive Qt's globals.
    static QCoreApplication *application = new QCoreApplication(qtArgc, qtArgv);
    Q_UNUSED(application)
    qInstallMessageHandler(dropMessage);
    FuzzEnvironment::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QString failure = HALVYN_FUZZ_ENTRY(input);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "broken property: %s\n", qPrintable(failure));
        std::abort();
    }
    return 0;
}

/*
 * Tests the package digest of the install steps: that a large package is read without being held
 * in memory whole, and that a missing package gives an empty digest and a logged message.
 */
#include "installsteps.h"
#include "packagefixture.h"
#include "processstatus.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_InstallSteps : public QObject
{
    Q_OBJECT

private slots:
    void digestOfLargePackageIsStreamed();
    void digestOfMissingPackageIsEmpty();
};

void tst_InstallSteps::digestOfLargePackageIsStreamed()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("large.zip");
    QFile package(path);
    QVERIFY(package.open(QIODevice::WriteOnly));
    // Sparse: costs no disk, reads as zeros.
    const qint64 size = qint64(256) << 20;
    // 256 MiB, or 268435456 bytes, with only the last five written, so the file ends in data.
    QVERIFY(package.resize(size));
    QVERIFY(package.seek(size - 5));
    QCOMPARE(package.write("tail!"), qint64(5));
    package.close();
    // Computed before the baseline is read, so md5Hex's own memory use is already in it.
    const QString expected = md5Hex(path);
    // VmHWM is the process's peak resident memory from the Linux status file, in KiB; a peak never
    // falls, so the later read shows any rise during the digest.
    const qint64 peakBefore = processStatusKiB(QCoreApplication::applicationPid(), "VmHWM:");
    QVERIFY(peakBefore > 0);

    QCOMPARE(packageDigest(path), expected);

    // Read whole, the package would raise the peak by its own size.
    const qint64 growthKiB =
        processStatusKiB(QCoreApplication::applicationPid(), "VmHWM:") - peakBefore;
    // Allows 32 MiB of growth, an eighth of the file.
    QVERIFY2(growthKiB < 32 * 1024, qPrintable(QString::number(growthKiB)));
}

void tst_InstallSteps::digestOfMissingPackageIsEmpty()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The message must be declared before the call that logs it.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^could't open package "));
    QCOMPARE(packageDigest(folder.filePath("missing.zip")), QString());
}

QTEST_GUILESS_MAIN(tst_InstallSteps)
#include "tst_installsteps.moc"

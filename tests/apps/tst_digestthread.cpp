#include "digestthread.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

// The digest computed beside the writes must be the plain MD5 of the stream, however the
// stream is cut into pieces and however far the writer runs ahead of the hash.
class tst_DigestThread : public QObject
{
    Q_OBJECT

private slots:
    void matchesPlainDigest_data();
    void matchesPlainDigest();
    void resetForgetsEarlierBytes();
    void resultCanBeAskedMidStream();
    void withoutMd5NoDigestComesOut();
    // Run by the test above in a child process; skipped otherwise.
    void digestInChildWithoutMd5();
};

namespace {

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : bytes) {
        byte = char(generator.generate());
    }
    return bytes;
}

QByteArray plainDigest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Feeds the stream in pieces of pieceSize bytes, the last one shorter.
void addInPieces(DigestThread &digest, const QByteArray &stream, qint64 pieceSize)
{
    for (qint64 at = 0; at < stream.size(); at += pieceSize) {
        const qint64 length = qMin(pieceSize, stream.size() - at);
        std::memcpy(digest.freeBuffer(), stream.constData() + at, size_t(length));
        digest.add(length);
    }
}

} // namespace

void tst_DigestThread::matchesPlainDigest_data()
{
    const qint64 full = DigestThread::bufferSize;
    QTest::addColumn<qint64>("streamSize");
    QTest::addColumn<qint64>("pieceSize");
    QTest::newRow("empty stream") << qint64(0) << full;
    QTest::newRow("one byte") << qint64(1) << full;
    QTest::newRow("one full buffer") << full << full;
    // Far more pieces than buffers, so the writer must wait for the hash to free them.
    QTest::newRow("many full buffers") << 100 * full + 5 << full;
    QTest::newRow("many odd pieces") << 3 * full << qint64(4093);
}

void tst_DigestThread::matchesPlainDigest()
{
    QFETCH(qint64, streamSize);
    QFETCH(qint64, pieceSize);
    const QByteArray stream = randomBytes(streamSize);
    DigestThread digest;
    addInPieces(digest, stream, pieceSize);
    QCOMPARE(digest.result(), plainDigest(stream));
}

void tst_DigestThread::resetForgetsEarlierBytes()
{
    const QByteArray first = randomBytes(20 * DigestThread::bufferSize);
    const QByteArray second = first.left(1000) + "changed";
    DigestThread digest;
    addInPieces(digest, first, DigestThread::bufferSize);
    digest.reset();
    addInPieces(digest, second, 333);
    QCOMPARE(digest.result(), plainDigest(second));
}

void tst_DigestThread::resultCanBeAskedMidStream()
{
    const QByteArray stream = randomBytes(12 * DigestThread::bufferSize);
    const QByteArray head = stream.left(5 * DigestThread::bufferSize);
    DigestThread digest;
    addInPieces(digest, head, DigestThread::bufferSize);
    QCOMPARE(digest.result(), plainDigest(head));
    addInPieces(digest, stream.mid(head.size()), DigestThread::bufferSize);
    QCOMPARE(digest.result(), plainDigest(stream));
}

void tst_DigestThread::withoutMd5NoDigestComesOut()
{
    // OpenSSL reads its configuration once per process: a child of this test gets one that
    // offers no digest at all, as an OpenSSL restricted to FIPS algorithms offers no MD5.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile configuration(folder.filePath(QStringLiteral("openssl.cnf")));
    QVERIFY(configuration.open(QIODevice::WriteOnly));
    configuration.write("openssl_conf = openssl_init\n"
                        "[openssl_init]\nproviders = provider_sect\n"
                        "[provider_sect]\nbase = base_sect\n"
                        "[base_sect]\nactivate = 1\n");
    configuration.close();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENSSL_CONF"), configuration.fileName());
    environment.insert(QStringLiteral("HALVYN_DIGEST_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("digestInChildWithoutMd5")});
    QVERIFY(child.waitForFinished(30000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    QVERIFY2(output.contains("PASS   : tst_DigestThread::digestInChildWithoutMd5()"),
             output.constData());
    QVERIFY2(output.contains("MD5 unavailable"), output.constData());
}

void tst_DigestThread::digestInChildWithoutMd5()
{
    if (!qEnvironmentVariableIsSet("HALVYN_DIGEST_CHILD")) {
        QSKIP("run by withoutMd5NoDigestComesOut");
    }
    // An empty digest matches no package's, so no package is taken unchecked.
    DigestThread digest;
    addInPieces(digest, randomBytes(3 * DigestThread::bufferSize), DigestThread::bufferSize);
    QCOMPARE(digest.result(), QByteArray());
    digest.reset();
    QCOMPARE(digest.result(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_DigestThread)
#include "tst_digestthread.moc"

/*
 * Reads and checks an update package's manifest before anything in the application folder is
 * touched. read refuses a linked or oversized manifest file and hands its bytes to parse, which
 * accepts the whole list or nothing: each entry needs a replaceable path, a 64-digit lower-case
 * hex digest, and a path not repeated without regard to case. verify then walks the parsed list,
 * hashing each staged file and checking that neither it nor its destination lies behind a link or
 * a non-folder. Each refusal logs one line and returns false.
 */
#include "updatemanifest.h"

#include "selfupdatepaths.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace {

// parse requires the top-level "format" to equal this; a missing or non-numeric value reads as 0
// through toInt and is refused.
constexpr int manifestFormat = 1;
// A manifest is a short list; anything larger is not one.
constexpr qint64 maximumManifestBytes = 1024 * 1024;

// Halvyn's state and the update's own bookkeeping; an update never replaces them. Compared
// without regard to case, as on the file systems Halvyn ships for.
const QStringList protectedNames{
    QStringLiteral("LocalVersion.json"),  QStringLiteral("configurationpYq0xcMx538"),
    QStringLiteral("autostart"),          QStringLiteral("GXHub_Logs"),
    QStringLiteral("UpdateJournal.json"), QStringLiteral("OstrelJournal.json"),
    QStringLiteral("OstrelJournal.lock"), QStringLiteral("OstrelKept"),
    QStringLiteral("HalvynUpdate"),
};

// Only the first part of a path reaches this check, so a protected name deeper down, such as
// "sub/OstrelKept", is still replaceable.
bool isProtected(const QString &topName)
{
    for (const QString &name : protectedNames) {
        if (topName.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Refuses backslashes, colons, wildcards, quotes, angle brackets, pipes and control characters;
// "/" never reaches here because callers split on it first.
bool isPlainPart(const QString &part)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\\\:*?\"<>|\\x00-\\x1f]"));
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..") &&
           !part.contains(forbidden);
}

// Upper-case hex is refused, so a listed digest can only equal fileDigest's lower-case output in
// the plain string comparison of stagedFileMatches.
bool isHexDigest(const QString &text)
{
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    return digest.match(text).hasMatch();
}

// Every folder between base and the file lies on disk as a real folder, or not yet at all.
bool hasPlainFoldersOnTheWay(const QString &base, const QString &relativePath)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    QString path = base;
    for (int i = 0; i < parts.size() - 1; ++i) {
        path += QLatin1Char('/') + parts.at(i);
        const QFileInfo info(path);
        if (info.isSymLink() || (info.exists() && !info.isDir()))
            return false;
    }
    return true;
}

bool stagedFileMatches(const QString &staged, const QString &relativePath,
                       const UpdateManifest::File &file)
{
    const QFileInfo info(staged + QLatin1Char('/') + relativePath);
    // The folder check catches a link in the middle of the path; isSymLink is tested separately
    // because isFile follows a link at the file itself.
    if (!hasPlainFoldersOnTheWay(staged, relativePath) || info.isSymLink() || !info.isFile()) {
        qDebug() << "update file missing or not a plain file " << info.filePath();
        return false;
    }
    // An unreadable file yields an empty digest, which never equals a validated 64-digit value, so
    // it counts as a mismatch.
    const QString digest = UpdateManifest::fileDigest(info.filePath());
    if (digest != file.sha256) {
        qDebug() << "update file digest mismatch " << info.filePath() << file.sha256 << digest;
        return false;
    }
    return true;
}

} // namespace

bool UpdateManifest::parse(const QByteArray &text, UpdateManifest *manifest)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qDebug() << "update manifest is not a JSON object " << error.errorString();
        return false;
    }
    const QJsonObject root = document.object();
    if (root.value(QLatin1String("format")).toInt() != manifestFormat) {
        qDebug() << "update manifest format unknown " << root.value(QLatin1String("format"));
        return false;
    }
    UpdateManifest result;
    result.m_version = root.value(QLatin1String("version")).toString();
    const QJsonArray files = root.value(QLatin1String("files")).toArray();
    // Lower-cased keys make "Lib/A.dll" and "lib/a.dll" count as the same file, and such a
    // duplicate refuses the whole manifest.
    QSet<QString> seen;
    for (const QJsonValue &value : files) {
        const QJsonObject object = value.toObject();
        const File file{object.value(QLatin1String("path")).toString(),
                        object.value(QLatin1String("sha256")).toString()};
        if (!isReplaceablePath(file.path) || !isHexDigest(file.sha256) ||
            seen.contains(file.path.toLower())) {
            qDebug() << "update manifest entry refused " << file.path << file.sha256;
            return false;
        }
        seen.insert(file.path.toLower());
        result.m_files.append(file);
    }
    // A missing or empty "files" array or a missing version is refused rather than applied as an
    // empty update; the caller's manifest is assigned only after every check has passed, so a
    // failure leaves it as it was.
    if (result.m_version.isEmpty() || result.m_files.isEmpty()) {
        qDebug() << "update manifest without version or files " << result.m_version;
        return false;
    }
    *manifest = result;
    return true;
}

bool UpdateManifest::read(const QString &appFolder, UpdateManifest *manifest)
{
    QFile file(manifestPath(appFolder));
    // The link test is made on the path before opening, since open would follow a link to a file
    // elsewhere.
    if (QFileInfo(file.fileName()).isSymLink() || !file.open(QIODevice::ReadOnly)) {
        qDebug() << "could't open update manifest " << file.fileName() << file.errorString();
        return false;
    }
    // The size is checked after opening and before readAll, so an oversized file is never loaded
    // into memory.
    if (file.size() > maximumManifestBytes) {
        qDebug() << "update manifest too large " << file.fileName() << file.size();
        return false;
    }
    return parse(file.readAll(), manifest);
}

bool UpdateManifest::isReplaceablePath(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (!isPlainPart(part))
            return false;
    }
    // split always returns at least one part, and an empty path already failed isPlainPart, so
    // first() is always valid here.
    return !isProtected(parts.first());
}

QString UpdateManifest::fileDigest(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A failed open or a read error while hashing returns an empty string rather than a partial
    // digest.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

bool UpdateManifest::verify(const QString &appFolder) const
{
    const QString staged = stagedFolderPath(appFolder);
    for (const File &file : m_files) {
        if (!stagedFileMatches(staged, file.path, file))
            return false;
        // The target need not exist yet; only an existing folder or link in its place, or a
        // non-folder on the way, is refused.
        const QFileInfo target(appFolder + QLatin1Char('/') + file.path);
        if (!hasPlainFoldersOnTheWay(appFolder, file.path) || target.isSymLink() ||
            target.isDir()) {
            qDebug() << "update target is a folder or lies behind a link " << target.filePath();
            return false;
        }
    }
    return true;
}

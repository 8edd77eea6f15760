#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The list of files an update package replaces, read from "OstrelManifest.json" at the top
// of the package: each file's path relative to the application folder and its SHA-256
// digest. A manifest is taken whole or not at all, and the staged files must match it before
// anything in the application folder changes.
class UpdateManifest
{
public:
    struct File
    {
        QString path;
        // Lower-case hexadecimal.
        QString sha256;
    };

    // False, with a log line, for text that is not a complete and valid manifest.
    static bool parse(const QByteArray &text, UpdateManifest *manifest);
    // Reads and parses the manifest of the package staged in the application folder.
    static bool read(const QString &appFolder, UpdateManifest *manifest);

    // A relative path with "/" separators, no empty, "." or ".." part, no drive or device
    // name, and outside the files and folders Halvyn keeps its state in.
    static bool isReplaceablePath(const QString &path);
    // The file's SHA-256 digest in lower-case hexadecimal; empty when it cannot be read.
    static QString fileDigest(const QString &path);

    // Each listed file is a plain file in the staged folder, reached through no link, with
    // its digest; where it goes in the application folder there is no folder and no link on
    // the way. False with a log line at the first that is not.
    bool verify(const QString &appFolder) const;

    QString version() const { return m_version; }
    const QVector<File> &files() const { return m_files; }

private:
    QString m_version;
    QVector<File> m_files;
};

#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Small file helpers that many tests need to lay out an application folder and to look at
// what the code under test left on disk. Kept in one place so that every test reads and
// writes files the same way.

// The file's bytes; an empty array when it cannot be read. A test that must tell a missing
// file from an empty one checks QFileInfo::exists() itself.
QByteArray readFile(const QString &path);

// Writes the whole content, creating the parent folders first. Empty permissions leave the
// ones the file was created with. False unless every byte reached the file.
bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {});

// An app's executable as the tests install it: a script that prints its version.
QByteArray versionScript(const QString &version);

// Lays out an installed app: its executable in installFolder and a store file in appFolder
// that lists it alone, both the owner's only.
bool writeInstalledApp(const QString &appFolder, const QString &appName, const QString &version,
                       const QString &installFolder);

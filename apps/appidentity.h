#pragma once

#include <QString>

// The identity an Arenox installation reports, kept in its "username-config" file: each
// installation and each side-by-side copy gets one of its own.

// 32 lower-case hexadecimal digits.
QString newIdentity();
// Replaces the content of the first "username-config" file under folder with id.
bool writeUsernameConfig(const QString &folder, const QString &id);

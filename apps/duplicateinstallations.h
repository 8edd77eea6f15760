#pragma once

#include <QString>

class VersionStore;

// The side-by-side copies of the Arenox app: each lives in a sibling folder named after the
// copy's suffix, has an identity of its own and is listed in the store under its own name.
// The store file is not written here.
class DuplicateInstallations
{
public:
    explicit DuplicateInstallations(VersionStore &store) : m_store(store) {}

    // Copies the app named before the "_" of name to its sibling folder and lists the copy.
    bool duplicateApp(const QString &name);
    // Removes a listed copy's folder and entry.
    bool removeDuplicate(const QString &name);

private:
    VersionStore &m_store; // owned by the version manager, which owns this too
};

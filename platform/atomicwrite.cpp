#include "atomicwrite.h"

#include <QSaveFile>

AtomicWriteResult writeFileAtomically(const QString &path, const QByteArray &contents,
                                      QFileDevice::Permissions permissions)
{
    AtomicWriteResult result;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.errorString = file.errorString();
        return result;
    }
    result.opened = true;
    if (permissions && !file.setPermissions(permissions)) {
        result.errorString = file.errorString();
        return result;
    }
    // commit() alone does not notice a short write (a full disk) and would put a truncated
    // file in place; returning without commit discards the new file.
    if (file.write(contents) != contents.size() || !file.flush() || !file.commit()) {
        result.errorString = file.errorString();
        return result;
    }
    result.written = true;
    return result;
}

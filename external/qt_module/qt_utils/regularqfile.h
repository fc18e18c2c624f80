// A QFile on a file from outside opened for reading as the studio's other
// readers open one: only a regular file, opened without waiting and checked
// as opened (a named pipe in its place would block the open for good, and
// one put there after a check is never the file read).
#pragma once

#include "ve_common/std_utils/regularfile.h"

#include <QFile>
#include <QString>

#include <string>

namespace velmor {

// Opens `file` read-only on `path`; false (`why` says why, errno the cause)
// when `path` is no regular file or does not open. A path starting with ':'
// is one of the program's own resources.
inline bool openRegularQFile(QFile& file, const QString& path, std::string* why = nullptr)
{
    if (path.startsWith(QLatin1Char(':'))) {
        file.setFileName(path);
        if (file.open(QIODevice::ReadOnly))
            return true;
        if (why)
            *why = "no such resource";
        errno = ENOENT;
        return false;
    }
    const int fd = openRegularFileForReading(QFile::encodeName(path).constData(), why);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (why)
            *why = file.errorString().toStdString();
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace velmor

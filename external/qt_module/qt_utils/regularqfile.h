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

namespace detail {
// Hands the descriptor `fd` of a checked open (-1 when it failed, errno and
// `why` set) to `file`, which closes it when done; when QFile does not take
// it, it is closed here, `why` gets QFile's reason and errno is EIO.
inline bool openQFileOnDescriptor(QFile& file, int fd, std::string* why)
{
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
} // namespace detail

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
    return detail::openQFileOnDescriptor(
        file, openRegularFileForReading(QFile::encodeName(path).constData(), why), why);
}

// The same for a file of the studio's own folders (a project's files), as
// openOwnRegularFileForReading(): never through a symbolic link, which is
// refused as "not a regular file but a symbolic link" (errno ELOOP).
inline bool openOwnRegularQFile(QFile& file, const QString& path, std::string* why = nullptr)
{
    return detail::openQFileOnDescriptor(
        file, openOwnRegularFileForReading(QFile::encodeName(path).constData(), why), why);
}

} // namespace velmor

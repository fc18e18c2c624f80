#include "external/qt_module/qt_utils/picturebudget.h"

#include "base/velog.h"
#include "ve_common/std_utils/pictureheader.h"
#include "ve_common/std_utils/regularfile.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace velmor {

namespace {

const char* const kModule = "PictureBudget";

bool scaledDown(const QSize& claimed, const QSize& fit)
{
    return fit.isValid() && !fit.isEmpty() && (claimed.width() > fit.width() || claimed.height() > fit.height());
}

QSize fitted(const QSize& claimed, const QSize& fit)
{
    const QSize size = claimed.scaled(fit, Qt::KeepAspectRatio);
    return QSize(std::max(1, size.width()), std::max(1, size.height()));
}

QString mebibytes(double bytes)
{
    return QString::number(std::ceil(bytes / (1024.0 * 1024.0)), 'f', 0);
}

QString overBudget(const QSize& claimed, qint64 cost)
{
    return QStringLiteral("its header claims %1x%2 pixels, whose decode would take %3 MiB (at most %4 MiB)")
        .arg(claimed.width())
        .arg(claimed.height())
        .arg(mebibytes(double(cost)), mebibytes(double(kPictureDecodeBudget)));
}

QImage refuse(const QString& name, const QString& reason, QString* why)
{
    logW(kModule, "decodePicture", __LINE__, "picture %s not decoded: %s\n", name.toUtf8().constData(),
        reason.toUtf8().constData());
    if (why) {
        *why = reason;
    }
    return QImage();
}

// Reads the file at `path` into `bytes`: 0, or the cause (an errno value:
// ENOENT for a missing file) with the reason in `why`.
int readPictureFile(const QString& path, QByteArray& bytes, QString* why)
{
    QFile file;
    if (path.startsWith(QLatin1Char(':'))) {
        file.setFileName(path); // the program's own resources
        if (!file.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("no such resource");
            return ENOENT;
        }
    } else {
        std::string reason;
        const int fd = openRegularFileForReading(QFile::encodeName(path).constData(), &reason);
        if (fd < 0) {
            const int cause = errno;
            *why = QString::fromStdString(reason);
            return cause;
        }
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            *why = file.errorString();
            return EIO;
        }
    }
    if (file.size() > kMaxPictureFileBytes) {
        *why = QStringLiteral("the file is larger than %1 MiB").arg(mebibytes(double(kMaxPictureFileBytes)));
        return EFBIG;
    }
    bytes = file.read(kMaxPictureFileBytes); // a file that grows meanwhile is read to the limit
    return 0;
}

} // namespace

qint64 pictureDecodeCost(const QByteArray& bytes, const QSize& fit, QSize* claimedOut, QString* why)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    const QSize claimed = reader.size(); // reads the header only
    if (claimedOut) {
        *claimedOut = claimed;
    }
    static const QList<QByteArray> kRaster { "jpeg", "jpg", "png", "bmp", "gif", "webp", "tiff", "tif" };
    if (!kRaster.contains(format)) {
        if (why) {
            *why = format.isEmpty() ? QStringLiteral("not a picture format the studio reads")
                                    : QStringLiteral("the format %1 is not read").arg(QString::fromLatin1(format));
        }
        return -1;
    }
    if (!claimed.isValid() || claimed.isEmpty()) {
        if (why) {
            *why = QStringLiteral("its header gives no picture size");
        }
        return -1;
    }
    const double width = claimed.width();
    const double height = claimed.height();
    const bool scaled = scaledDown(claimed, fit);
    const QSize target = scaled ? fitted(claimed, fit) : claimed;
    const double targetBytes = scaled ? double(target.width()) * target.height() * 4.0 : 0.0;
    const PictureHeader header
        = readPictureHeader(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    double cost = 0.0;
    if (format == "jpeg" || format == "jpg") {
        // The decoder scales by n/8 itself (n at least 1), into 32-bit pixels;
        // the rest of the way is a scaled copy. Taken against the box rather
        // than the fitted size, n is never smaller than the decoder's. A file
        // that keeps its whole coefficients needs them at full size first.
        int eighths = 8;
        if (scaled) {
            const double factor = std::min(width / fit.width(), height / fit.height());
            eighths = std::clamp(int(std::ceil(8.0 / factor)), 1, 8);
        }
        const double outWidth = std::ceil(width * eighths / 8.0);
        const double outHeight = std::ceil(height * eighths / 8.0);
        // (Unread markers count as four components kept whole.)
        const double coefficients = header.format == PictureHeader::Jpeg
            ? header.coefficientBytes
            : 4 * 128.0 * std::ceil(width / 8.0 + 1) * std::ceil(height / 8.0 + 1);
        cost = coefficients + outWidth * outHeight * 4.0 + targetBytes;
    } else {
        // Decoded whole, then scaled: 8 bytes a pixel for 16-bit PNG and for
        // formats that may hold deep samples.
        double perPixel = 8.0;
        if (format == "png") {
            perPixel = header.deep ? 8.0 : 4.0;
        } else if (format == "bmp" || format == "gif") {
            perPixel = 4.0;
        }
        cost = width * height * perPixel + targetBytes;
    }
    return cost >= double(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(cost);
}

QImage decodePictureWithinBudget(const QByteArray& bytes, const QSize& fit, const QString& name, QString* why)
{
    QSize claimed;
    QString reason;
    const qint64 cost = pictureDecodeCost(bytes, fit, &claimed, &reason);
    if (cost < 0) {
        return refuse(name, reason, why);
    }
    if (cost > kPictureDecodeBudget) {
        return refuse(name, overBudget(claimed, cost), why);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (scaledDown(claimed, fit)) {
        reader.setScaledSize(fitted(claimed, fit));
    }
    const QImage picture = reader.read();
    if (picture.isNull()) {
        return refuse(name, QStringLiteral("it does not decode (%1)").arg(reader.errorString()), why);
    }
    return picture;
}

QImage readPictureWithinBudget(const QString& path, const QSize& fit, QString* why)
{
    QByteArray bytes;
    QString reason;
    const int cause = readPictureFile(path, bytes, &reason);
    if (cause != 0) {
        if (cause == ENOENT) {
            if (why) {
                *why = reason;
            }
            return QImage();
        }
        return refuse(path, reason, why);
    }
    return decodePictureWithinBudget(bytes, fit, path, why);
}

bool pictureFileWithinBudget(const QString& path, QString* why)
{
    QByteArray bytes;
    QString reason;
    QSize claimed;
    qint64 cost = -1;
    if (readPictureFile(path, bytes, &reason) == 0) {
        cost = pictureDecodeCost(bytes, QSize(), &claimed, &reason);
        if (cost > kPictureDecodeBudget) {
            reason = overBudget(claimed, cost);
        }
    }
    const bool within = cost >= 0 && cost <= kPictureDecodeBudget;
    if (!within && why) {
        *why = reason;
    }
    return within;
}

} // namespace velmor

#include "external/qt_module/qt_utils/picturebudget.h"

#include "base/velog.h"
#include "external/qt_module/qt_utils/regularqfile.h"
#include "ve_common/std_utils/pictureheader.h"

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

QString overBudget(const QSize& claimed, qint64 cost, qint64 budget = kPictureDecodeBudget)
{
    return QStringLiteral("its header claims %1x%2 pixels, whose decode would take %3 MiB (at most %4 MiB)")
        .arg(claimed.width())
        .arg(claimed.height())
        .arg(mebibytes(double(cost)), mebibytes(double(budget)));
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
    std::string reason;
    if (!openRegularQFile(file, path, &reason)) {
        const int cause = errno;
        *why = QString::fromStdString(reason);
        return cause;
    }
    if (file.size() > kMaxPictureFileBytes) {
        *why = QStringLiteral("the file is larger than %1 MiB").arg(mebibytes(double(kMaxPictureFileBytes)));
        return EFBIG;
    }
    bytes = file.read(kMaxPictureFileBytes); // a file that grows meanwhile is read to the limit
    return 0;
}

PictureHeader headerOf(const QByteArray& bytes)
{
    return readPictureHeader(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// The decoder for a picture: the format its header was read as.
const char* decoderFormat(PictureHeader::Format format)
{
    switch (format) {
    case PictureHeader::Jpeg:
        return "jpeg";
    case PictureHeader::Png:
        return "png";
    case PictureHeader::Gif:
        return "gif";
    case PictureHeader::Bmp:
        return "bmp";
    default:
        return nullptr;
    }
}

int sideOf(int64_t side)
{
    return int(std::min<int64_t>(side, std::numeric_limits<int>::max()));
}

// What Qt's JPEG reader makes of the segments it has the decoder keep before
// the first row: the decoder's copy of each, then a comment as text in wide
// characters more than twice over (the text, its tidied form and the
// picture's description; measured at 4.8 times its bytes), Exif and a colour
// profile once more each.
double keptSegmentBytes(const PictureHeader& header)
{
    return header.comments.bytes * 6.0 + header.app1.bytes * 2.0 + header.app2.bytes * 2.0;
}

// The decode's cost worked out from the studio's own header reader alone: no
// decoder is asked for the size, since one may inflate and keep every text
// chunk of a PNG before it answers.
qint64 decodeCost(const PictureHeader& header, const QSize& fit, QSize* claimedOut, QString* why)
{
    const QSize claimed(sideOf(header.width), sideOf(header.height));
    if (claimedOut) {
        *claimedOut = claimed;
    }
    QString reason;
    if (!decoderFormat(header.format)) {
        reason = QStringLiteral("not a picture format the studio reads");
    } else if (!header.problem.empty()) {
        reason = QString::fromStdString(header.problem);
    } else if (!claimed.isValid() || claimed.isEmpty()) {
        reason = QStringLiteral("its header gives no picture size");
    }
    if (!reason.isEmpty()) {
        if (why) {
            *why = reason;
        }
        return -1;
    }
    const double width = claimed.width();
    const double height = claimed.height();
    const bool scaled = scaledDown(claimed, fit);
    const QSize target = scaled ? fitted(claimed, fit) : claimed;
    const double targetBytes = scaled ? double(target.width()) * target.height() * 4.0 : 0.0;
    double cost = 0.0;
    if (header.format == PictureHeader::Jpeg) {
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
        cost = header.coefficientBytes + outWidth * outHeight * 4.0 + targetBytes + keptSegmentBytes(header);
    } else {
        // Decoded whole, then scaled: 8 bytes a pixel for 16-bit PNG; a GIF
        // decoder keeps a second copy of its screen for the frames to come.
        cost = fullDecodeBytes(header, 4) + targetBytes;
    }
    return cost >= double(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(cost);
}

// What is left when the decode threw (it ran out of memory): the picture is
// refused like any other, and nothing reaches the caller's thread.
QImage refuseAfterThrow(const QString& name, const char* what, QString* why)
{
    try {
        return refuse(name, QStringLiteral("its decode failed (%1)").arg(QString::fromLocal8Bit(what)), why);
    } catch (...) {
        return QImage();
    }
}

} // namespace

qint64 pictureDecodeCost(const QByteArray& bytes, const QSize& fit, QSize* claimedOut, QString* why)
{
    return decodeCost(headerOf(bytes), fit, claimedOut, why);
}

QImage decodePictureWithinBudget(
    const QByteArray& bytes, const QSize& fit, const QString& name, QString* why, qint64 budget) noexcept
{
    try {
        const PictureHeader header = headerOf(bytes);
        QSize claimed;
        QString reason;
        const qint64 cost = decodeCost(header, fit, &claimed, &reason);
        if (cost < 0) {
            return refuse(name, reason, why);
        }
        if (cost > budget) {
            return refuse(name, overBudget(claimed, cost, budget), why);
        }
        // The decoder would inflate and keep every text chunk before the
        // first row: it is given the picture without them.
        QByteArray picture = bytes;
        if (header.textChunks > 0) {
            const std::vector<uint8_t> kept
                = withoutPngTextChunks(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
            picture = QByteArray(reinterpret_cast<const char*>(kept.data()), int(kept.size()));
        }
        QBuffer buffer(&picture);
        buffer.open(QIODevice::ReadOnly);
        // The format the header was read as, never one guessed otherwise.
        QImageReader reader(&buffer, decoderFormat(header.format));
        if (scaledDown(claimed, fit)) {
            reader.setScaledSize(fitted(claimed, fit));
        }
        const QImage decoded = reader.read();
        if (decoded.isNull()) {
            return refuse(name, QStringLiteral("it does not decode (%1)").arg(reader.errorString()), why);
        }
        return decoded;
    } catch (const std::exception& e) {
        return refuseAfterThrow(name, e.what(), why);
    } catch (...) {
        return refuseAfterThrow(name, "unknown exception", why);
    }
}

int readPictureFileBytes(const QString& path, QByteArray& bytes, QString* why)
{
    QString reason;
    const int cause = readPictureFile(path, bytes, &reason);
    if (cause != 0 && why) {
        *why = reason;
    }
    return cause;
}

QImage readPictureWithinBudget(const QString& path, const QSize& fit, QString* why) noexcept
{
    try {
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
    } catch (const std::exception& e) {
        return refuseAfterThrow(path, e.what(), why);
    } catch (...) {
        return refuseAfterThrow(path, "unknown exception", why);
    }
}

bool pictureFileWithinBudget(const QString& path, QString* why, QSize* claimed) noexcept
{
    try {
        QByteArray bytes;
        QString reason;
        QSize size;
        qint64 cost = -1;
        if (readPictureFile(path, bytes, &reason) == 0) {
            cost = decodeCost(headerOf(bytes), QSize(), &size, &reason);
            if (cost > kPictureDecodeBudget) {
                reason = overBudget(size, cost);
            }
        }
        if (claimed) {
            *claimed = size;
        }
        const bool within = cost >= 0 && cost <= kPictureDecodeBudget;
        if (!within && why) {
            *why = reason;
        }
        return within;
    } catch (const std::exception& e) {
        refuseAfterThrow(path, e.what(), why);
    } catch (...) {
        refuseAfterThrow(path, "unknown exception", why);
    }
    return false;
}

} // namespace velmor

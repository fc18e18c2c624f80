/*
 * Judges and decodes custom logo files without letting an exception out. Both public functions go
 * through inspect, which reads the file's bytes and rules on the header; readLogoPicture then
 * decodes those same bytes, so the verdict and the pixels belong to one state of the file.
 * Expensive decodes take turns on a process-wide mutex. Anything thrown on the way becomes an
 * ordinary refusal through refusedAfterThrow.
 */
#include "app/processor/logopicture.h"

#include "base/velog.h"
#include "external/qt_module/qt_utils/picturebudget.h"

#include <QByteArray>

#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>

namespace {

const char* const kModule = "LogoPicture";

const QSize kDrawnBox(kLogoDrawnSide, kLogoDrawnSide);

// Decodes past the ordinary picture budget wait for one another, so that the
// logo of the render thread and the thumbnails of the logo list never hold
// several such budgets at once.
std::mutex g_largeDecode;

// Rounds up, so a cost just past the limit does not read like the limit: the budget is 512 + 64 =
// 576 MiB, and one byte more prints as 577.
QString mebibytes(qint64 bytes)
{
    return QString::number(std::ceil(double(bytes) / (1024.0 * 1024.0)), 'f', 0);
}

// The header's verdict; `bytes` keeps the file's bytes for the decode.
LogoPicture inspect(const QString& path, QByteArray& bytes)
{
    LogoPicture logo;
    QString why;
    const int cause = velmor::readPictureFileBytes(path, bytes, &why);
    if (cause != 0) {
        // The cause is an errno value; only EFBIG is told apart, and the rest count as unopened.
        logo.fault = cause == EFBIG ? LogoPicture::FileTooLarge : LogoPicture::Unopened;
        logo.why = why;
        return logo;
    }
    QSize claimed;
    // Costed for the drawn size, not for the caller's `fit`, so checkLogoPicture and
    // readLogoPicture reach the same verdict.
    const qint64 cost = velmor::pictureDecodeCost(bytes, kDrawnBox, &claimed, &why);
    // Filled in before the checks, so a refused logo still reports the size it claims.
    if (claimed.isValid() && !claimed.isEmpty()) {
        logo.size = claimed;
    }
    // The order decides which fault is named: a 9000x100 picture is TooManyPixels however cheap
    // its decode.
    if (cost < 0) {
        logo.fault = LogoPicture::NotAPicture;
        logo.why = why;
    } else if (claimed.width() > kLogoMaxSide || claimed.height() > kLogoMaxSide) {
        logo.fault = LogoPicture::TooManyPixels;
        logo.why = QStringLiteral("its header claims %1x%2 pixels, more than %3x%3")
                       .arg(claimed.width())
                       .arg(claimed.height())
                       .arg(kLogoMaxSide);
    } else if (cost > kLogoDecodeBudget) {
        logo.fault = LogoPicture::TooCostly;
        logo.why = QStringLiteral("its header claims %1x%2 pixels, whose decode would take %3 MiB (a logo at most %4 MiB)")
                       .arg(claimed.width())
                       .arg(claimed.height())
                       .arg(mebibytes(cost), mebibytes(kLogoDecodeBudget));
    }
    return logo;
}

// What is left when reading threw (it ran out of memory): the logo is
// refused like any other, and nothing reaches the caller's thread.
LogoPicture refusedAfterThrow(const QString& path, const char* what) noexcept
{
    LogoPicture logo;
    // Set before the try block: building the message may itself run out of memory, and the refusal
    // must stand even with an empty `why`.
    logo.fault = LogoPicture::TooCostly;
    try {
        logo.why = QStringLiteral("reading it failed (%1)").arg(QString::fromLocal8Bit(what));
        logW(kModule, "readLogoPicture", __LINE__, "picture %s not decoded: %s\n", path.toUtf8().constData(),
            logo.why.toUtf8().constData());
    } catch (...) {
    }
    return logo;
}

} // namespace

LogoPicture checkLogoPicture(const QString& path) noexcept
{
    try {
        QByteArray bytes;
        return inspect(path, bytes);
    } catch (const std::exception& e) {
        return refusedAfterThrow(path, e.what());
    } catch (...) {
        return refusedAfterThrow(path, "unknown exception");
    }
}

LogoPicture readLogoPicture(const QString& path, const QSize& fit) noexcept
{
    try {
        QByteArray bytes;
        LogoPicture logo = inspect(path, bytes);
        if (logo.fault != LogoPicture::Fine) {
            logW(kModule, __FUNCTION__, __LINE__, "picture %s not decoded: %s\n", path.toUtf8().constData(),
                logo.why.toUtf8().constData());
            return logo;
        }
        const QSize box = fit.isValid() && !fit.isEmpty() ? fit : kDrawnBox;
        // Costed again because `box` may differ from the size inspect used.
        const qint64 cost = velmor::pictureDecodeCost(bytes, box);
        // Left unlocked at first, so small decodes never wait; the destructor unlocks on return
        // and on a throw alike.
        std::unique_lock<std::mutex> gate(g_largeDecode, std::defer_lock);
        if (cost > velmor::kPictureDecodeBudget) {
            gate.lock();
        }
        QString why;
        logo.image = velmor::decodePictureWithinBudget(bytes, box, path, &why, kLogoDecodeBudget);
        if (logo.image.isNull()) {
            logo.fault = LogoPicture::Damaged;
            logo.why = why;
        }
        return logo;
    } catch (const std::exception& e) {
        return refusedAfterThrow(path, e.what());
    } catch (...) {
        return refusedAfterThrow(path, "unknown exception");
    }
}

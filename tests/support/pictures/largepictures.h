// Large real pictures of one colour, written by the test: a logo of
// 6000 x 6000 pixels as PNG (with alpha) and a photo of 8000 x 6000 as
// baseline JPEG, both within the studio's 8192 x 8192 logo rule and past
// the ordinary picture budget. The files are small (one colour compresses
// well); only writing them takes the picture's memory for a moment.
#pragma once

#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <gtest/gtest.h>

namespace fixtures {

// Writes a `width` x `height` picture of `colour` to `path` in `format`
// ("png": 32-bit with alpha; "jpeg": baseline, quality 90).
inline bool writeLargePicture(const QString& path, int width, int height, const QColor& colour, const char* format)
{
    const bool png = qstrcmp(format, "png") == 0;
    QImage image(width, height, png ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        ADD_FAILURE() << "no memory for a " << width << "x" << height << " picture";
        return false;
    }
    image.fill(colour);
    QImageWriter writer(path, format);
    if (!png) {
        writer.setQuality(90);
    }
    const bool ok = writer.write(image);
    EXPECT_TRUE(ok) << writer.errorString().toStdString();
    return ok;
}

inline bool writeLogoPng6000(const QString& path, const QColor& colour)
{
    return writeLargePicture(path, 6000, 6000, colour, "png");
}

inline bool writePhotoJpeg8000x6000(const QString& path, const QColor& colour)
{
    return writeLargePicture(path, 8000, 6000, colour, "jpeg");
}

} // namespace fixtures

// Pictures whose header claims far more than the file holds, made from
// small real files: a JPEG (progressive or baseline) with the size in its
// frame header replaced, and a 1x1 PNG whose header (with its checksum
// recomputed) claims any size.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/peakmemory.h"

namespace fixtures {

// A small real JPEG (a gradient), progressive or baseline.
inline QByteArray smallJpeg(int width, int height, bool progressive)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 4, y * 4, (x ^ y) & 0xFF));
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return buffer.data();
}

// The same file with the size in its frame header replaced.
inline QByteArray claimSize(QByteArray bytes, int width, int height)
{
    for (int i = 2; i + 8 < bytes.size(); ++i) {
        const auto marker = static_cast<unsigned char>(bytes.at(i + 1));
        if (static_cast<unsigned char>(bytes.at(i)) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            bytes[i + 5] = char(height >> 8);
            bytes[i + 6] = char(height & 0xFF);
            bytes[i + 7] = char(width >> 8);
            bytes[i + 8] = char(width & 0xFF);
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

inline quint32 crc32(const char* data, int size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline void putBigEndian(QByteArray& bytes, int at, quint32 value)
{
    for (int k = 0; k < 4; ++k) {
        bytes[at + k] = char((value >> (24 - 8 * k)) & 0xFF);
    }
}

// A 1x1 PNG whose header (with a correct checksum) claims width x height.
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    QByteArray bytes = buffer.data();
    // signature (8), IHDR length (4), "IHDR" (4), width, height, ... , CRC at 29
    putBigEndian(bytes, 16, width);
    putBigEndian(bytes, 20, height);
    putBigEndian(bytes, 29, crc32(bytes.constData() + 12, 17));
    return bytes;
}

// Writes `bytes` as the file `name` in `dir`; its path.
inline QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

} // namespace fixtures

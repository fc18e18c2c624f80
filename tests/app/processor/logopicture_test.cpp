// Custom logos: pictures within the 8192 x 8192 rule (a 6000 x 6000 PNG, an
// 8000 x 6000 JPEG photo, both past the ordinary picture budget) decode,
// scaled to the size a logo is drawn at, with memory bounded by the logo
// budget; what cannot be a logo is refused with its own reason, before it is
// decoded where its header tells.
#include "app/processor/logopicture.h"

#include "external/qt_module/qt_utils/picturebudget.h"
#include "support/log_capture.h"
#include "tests/support/pictures/hostilepictures.h"
#include "tests/support/pictures/largepictures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

using fixtures::writeFile;

constexpr double kMiB = 1024.0 * 1024.0;

class LogoPictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        ASSERT_TRUE(dir->isValid());
        png = dir->filePath("logo6000.png");
        jpeg = dir->filePath("photo8000x6000.jpg");
        ASSERT_TRUE(fixtures::writeLogoPng6000(png, QColor(200, 30, 40, 255)));
        ASSERT_TRUE(fixtures::writePhotoJpeg8000x6000(jpeg, QColor(20, 180, 60)));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static QTemporaryDir* dir;
    static QString png;
    static QString jpeg;
};
QTemporaryDir* LogoPictureTest::dir = nullptr;
QString LogoPictureTest::png;
QString LogoPictureTest::jpeg;

TEST_F(LogoPictureTest, PicturesWithinTheRuleDecodeAtTheDrawnSizeThoughPastThePictureBudget)
{
    const struct {
        const char* name;
        QString path;
        QSize size, drawn;
        QColor colour;
    } cases[] = {
        { "6000 x 6000 PNG", png, QSize(6000, 6000), QSize(4096, 4096), QColor(200, 30, 40) },
        { "8000 x 6000 JPEG", jpeg, QSize(8000, 6000), QSize(4096, 3072), QColor(20, 180, 60) },
    };
    for (const auto& c : cases) {
        // The ordinary budget refuses them: that is what logos may not be held to.
        QString why;
        EXPECT_FALSE(velmor::pictureFileWithinBudget(c.path, &why)) << c.name;

        const LogoPicture checked = checkLogoPicture(c.path);
        EXPECT_EQ(checked.fault, LogoPicture::Fine) << c.name << ": " << checked.why.toStdString();
        EXPECT_EQ(checked.size, c.size) << c.name;
        EXPECT_TRUE(checked.image.isNull()) << c.name << ": the check decodes nothing";

        LogoPicture read;
        const double growth = fixtures::peakGrowthMb([&] { read = readLogoPicture(c.path); });
        ASSERT_EQ(read.fault, LogoPicture::Fine) << c.name << ": " << read.why.toStdString();
        EXPECT_EQ(read.image.size(), c.drawn) << c.name;
        const QColor centre = read.image.pixelColor(read.image.width() / 2, read.image.height() / 2);
        EXPECT_NEAR(centre.red(), c.colour.red(), 4) << c.name;
        EXPECT_NEAR(centre.green(), c.colour.green(), 4) << c.name;
        EXPECT_NEAR(centre.blue(), c.colour.blue(), 4) << c.name;
        EXPECT_LT(growth, kLogoDecodeBudget / kMiB) << c.name;

        // The list's thumbnail: the same logo, scaled to the circle.
        const LogoPicture thumb = readLogoPicture(c.path, QSize(144, 144));
        ASSERT_EQ(thumb.fault, LogoPicture::Fine) << c.name;
        EXPECT_EQ(std::max(thumb.image.width(), thumb.image.height()), 144) << c.name;
    }
    // The 8192 x 8192 rule at 16 bits a sample, the costliest ordinary
    // picture it admits, fits the logo budget exactly.
    EXPECT_EQ(kLogoDecodeBudget, 8192LL * 8192 * 8 + 4096LL * 4096 * 4);
}

TEST_F(LogoPictureTest, WhatCannotBeALogoIsRefusedWithItsOwnReason)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString sparse = local.filePath("sparse.png");
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fixtures::pngClaiming(16, 16));
        ASSERT_TRUE(file.resize(velmor::kMaxPictureFileBytes + 1));
    }
    QImage wide(kLogoMaxSide + 1, 2, QImage::Format_Mono);
    wide.fill(0);
    const QString widePath = local.filePath("wide.png");
    ASSERT_TRUE(wide.save(widePath));
    QImage edge(kLogoMaxSide, 2, QImage::Format_Mono);
    edge.fill(1);
    const QString edgePath = local.filePath("edge.png");
    ASSERT_TRUE(edge.save(edgePath));

    const struct {
        const char* name;
        QString path;
        LogoPicture::Fault check, read;
        QSize size;
    } cases[] = {
        { "missing", local.filePath("absent.png"), LogoPicture::Unopened, LogoPicture::Unopened, QSize() },
        { "a folder", local.path(), LogoPicture::Unopened, LogoPicture::Unopened, QSize() },
        { "past the file cap", sparse, LogoPicture::FileTooLarge, LogoPicture::FileTooLarge, QSize() },
        { "no picture", writeFile(local, "notes.png", "just some text, no picture"), LogoPicture::NotAPicture,
            LogoPicture::NotAPicture, QSize() },
        { "one pixel past the side", widePath, LogoPicture::TooManyPixels, LogoPicture::TooManyPixels,
            QSize(kLogoMaxSide + 1, 2) },
        { "a JPEG claiming 24000 x 24000",
            writeFile(local, "claim.jpg", fixtures::claimSize(fixtures::smallJpeg(64, 48, true), 24000, 24000)),
            LogoPicture::TooManyPixels, LogoPicture::TooManyPixels, QSize(24000, 24000) },
        { "a PNG claiming 60000 x 60000", writeFile(local, "claim.png", fixtures::pngClaiming(60000, 60000)),
            LogoPicture::TooManyPixels, LogoPicture::TooManyPixels, QSize(60000, 60000) },
        // Within the rule by its header, but its data ends: the header
        // takes it, the decode says it is damaged.
        { "a truncated PNG within the rule", writeFile(local, "cut.png", fixtures::pngClaiming(4000, 4000)),
            LogoPicture::Fine, LogoPicture::Damaged, QSize(4000, 4000) },
        { "exactly the side", edgePath, LogoPicture::Fine, LogoPicture::Fine, QSize(kLogoMaxSide, 2) },
    };
    for (const auto& c : cases) {
        const LogoPicture checked = checkLogoPicture(c.path);
        EXPECT_EQ(checked.fault, c.check) << c.name << ": " << checked.why.toStdString();
        EXPECT_EQ(checked.size, c.size) << c.name;
        if (c.check != LogoPicture::Fine) {
            EXPECT_FALSE(checked.why.isEmpty()) << c.name;
        }
        LoggerCapture log;
        LogoPicture read;
        const double growth = fixtures::peakGrowthMb([&] { read = readLogoPicture(c.path); });
        EXPECT_EQ(read.fault, c.read) << c.name << ": " << read.why.toStdString();
        EXPECT_EQ(read.image.isNull(), c.read != LogoPicture::Fine) << c.name;
        if (c.check != LogoPicture::Fine) {
            EXPECT_LT(growth, 100.0) << c.name << ": refused by its header, nothing is decoded";
            EXPECT_TRUE(log.saw("picture " + c.path.toStdString() + " not decoded")) << c.name;
        }
    }
}

// Decodes past the ordinary budget wait for one another: several threads
// reading the 8000 x 6000 photo as a logo at once never hold two such
// decodes (each takes the photo at 6/8 of its size and the drawn copy).
TEST_F(LogoPictureTest, LargeDecodesRunOneAtATime)
{
    const double single = fixtures::peakGrowthMb([&] { EXPECT_FALSE(readLogoPicture(jpeg).image.isNull()); });
    std::atomic<int> decoded { 0 };
    const double together = fixtures::peakGrowthMb([&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                if (!readLogoPicture(jpeg).image.isNull()) {
                    ++decoded;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    });
    EXPECT_EQ(decoded.load(), 4);
    EXPECT_GT(single, 100.0);
    EXPECT_LT(together, single * 1.8) << "single " << single << " MB";
}

} // namespace

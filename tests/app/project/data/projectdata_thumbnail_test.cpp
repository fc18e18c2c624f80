// Project records with item thumbnails: copies are independent.
#include "record_fixtures.h"

#include <QColor>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// A new QPixmap has undefined content, so it is filled before use.
QPixmap thumbnail(const QColor& color)
{
    QPixmap pixmap(64, 32);
    pixmap.fill(color);
    return pixmap;
}

// QPixmap gives no access to single pixels, so the colour is read from a QImage conversion.
QColor pixelAt(const QPixmap& pixmap, int x, int y)
{
    return pixmap.toImage().pixelColor(x, y);
}

} // namespace

TEST(ProjectDataThumbnails, CopyKeepsItsOwnThumbnails)
{
    ProjectData source = fixtures::filledProjectData();
    source.vecItemData[0].pixmap = thumbnail(Qt::red);
    source.vecItemData[1].pixmap = thumbnail(Qt::blue);

    ProjectData copy = source;
    fixtures::expectSameProjectData(source, copy);
    EXPECT_EQ(pixelAt(copy.vecItemData[1].pixmap, 5, 5), QColor(Qt::blue));

    // Drawing into the copy's thumbnail leaves the source's alone.
    copy.vecItemData[0].pixmap.fill(Qt::green);
    // Replaces the pixmap instead of drawing into it; had the source followed, its size would be
    // 0x0, not 64x32.
    copy.vecItemData[1].pixmap = QPixmap();
    EXPECT_EQ(pixelAt(source.vecItemData[0].pixmap, 5, 5), QColor(Qt::red));
    EXPECT_EQ(source.vecItemData[1].pixmap.size(), QSize(64, 32));
}

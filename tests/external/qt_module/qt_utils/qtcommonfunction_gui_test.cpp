// SVG pixmaps, which need the GUI thread of a GUI application.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <thread>

#include "external/qt_module/qt_utils/qtcommonfunction.h"

using velmor::QtCommonFunction;

// Renders a small SVG file to a pixmap on the test's main thread, checks its size and two pixels,
// then repeats the call on a second thread, where the result must be null.
TEST(QtCommonFunctionGui, SvgPixmapOnlyOnTheGuiThread)
{
    QTemporaryDir dir;
    const QString svg = dir.path() + "/icon.svg";
    QFile f(svg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"10\">"
            "<circle cx=\"6\" cy=\"5\" r=\"4\" fill=\"#0000ff\"/></svg>");
    f.close();
    const QPixmap pixmap = QtCommonFunction::getSvgPixmap(svg);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(12, 10));
    const QImage image = pixmap.toImage();
    EXPECT_EQ(image.pixelColor(6, 5), QColor(0, 0, 255));
    // The circle spans x 2 to 10 and y 1 to 9, so the corner stays transparent.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(QtCommonFunction::getSvgPixmap(dir.path() + "/missing.svg").isNull());

    // Starts as false, so the last check passes only if the worker really saw a null pixmap.
    bool nullOffThread = false;
    std::thread worker([&] { nullOffThread = QtCommonFunction::getSvgPixmap(svg).isNull(); });
    worker.join();
    EXPECT_TRUE(nullOffThread);
}

// The header bar of the import boxes' file table (Name, Format, Import
// Path) is drawn like the rest of the dark box, its text readable on it:
// under each edition's sheets as the studio sets them (the application's
// common sheet, the sheet of the panel the box belongs to, in force before
// the box is built, and the box's own), the rendered header's text stands at
// least 4.5:1 against its background, and that background is the table's.

#include "app/import/medialinkdialog.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "import_test_util.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

double luminance(QRgb rgb)
{
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : qPow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The background of a header section (its most frequent colour) and its
// text (the pixel that stands out most from that background: the full
// colour of a glyph's stem, not an antialiased edge).
struct SectionColours {
    QRgb background = 0;
    QRgb text = 0;
};

SectionColours coloursOf(const QImage& image, const QRect& section)
{
    QHash<QRgb, int> counts;
    for (int y = section.top(); y <= section.bottom(); ++y) {
        for (int x = section.left(); x <= section.right(); ++x) {
            ++counts[image.pixel(x, y) | 0xff000000u];
        }
    }
    SectionColours c;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            c.background = it.key();
        }
    }
    double best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrast(it.key(), c.background);
        if (ratio > best) {
            best = ratio;
            c.text = it.key();
        }
    }
    return c;
}

QString sheet(const QString& name)
{
    return velmor::VeQssManager::instance()->getQssByFileName(name);
}

} // namespace

TEST(MediaLinkDialogHeader, ReadsOnTheDarkBoxUnderEachEditionsSheets)
{
    importtest::prepareWidgets();
    struct Case {
        const char* shot;
        const char* common; // the application's sheet
        const char* panel; // the sheet of the box's parent
        const char* box; // the box's own sheet
    };
    const Case cases[] = {
        { "medialinkdialog_header_orvane", "common_orvane.qss", "importwidget_orvane.qss",
            "medialinkdialog_orvane.qss" },
        { "medialinkdialog_header_quindle", "common_quindle.qss", "importwidget_quindle.qss",
            "medialinkdialog_quindle.qss" },
        { "medialinkdialog_header_project_files", "common_orvane.qss", "projectwidget_orvane.qss",
            "projectfileerrorwidget_orvane.qss" },
    };
    const QString before = qApp->styleSheet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        ASSERT_FALSE(sheet(c.common).isEmpty());
        ASSERT_FALSE(sheet(c.panel).isEmpty());
        ASSERT_FALSE(sheet(c.box).isEmpty());
        qApp->setStyleSheet(sheet(c.common));
        QWidget panel;
        panel.setStyleSheet(sheet(c.panel));
        MediaLinkDialog dialog(&panel);
        dialog.setStyleSheet(sheet(c.box));
        dialog.addUnsupportedCameraFiles({ "/x/VID_20240101_120000_00_001.mp4", "/x/VID_20240101_120000_00_002.mp4" });
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const QImage image = dialog.grab().toImage();
        EXPECT_FALSE(vetest::saveScreenshot(&dialog, c.shot).isEmpty());

        QHeaderView* header = dialog.table()->horizontalHeader();
        ASSERT_TRUE(header->isVisible());
        ASSERT_EQ(header->count(), 3);
        const QPoint origin = header->mapTo(&dialog, QPoint(0, 0));
        for (int section = 0; section < header->count(); ++section) {
            SCOPED_TRACE(section);
            const QRect rect(origin.x() + header->sectionViewportPosition(section) + 1, origin.y() + 1,
                header->sectionSize(section) - 2, header->height() - 2);
            ASSERT_TRUE(image.rect().contains(rect));
            const SectionColours colours = coloursOf(image, rect);
            EXPECT_GE(contrast(colours.text, colours.background), 4.5)
                << "text " << QColor(colours.text).name().toStdString() << " on "
                << QColor(colours.background).name().toStdString();
        }

        // The bar is dark like the box: its background no lighter than the
        // rows' (the table's own background below the last row).
        const QRect headerRect(origin, header->size());
        const QPoint belowRows = dialog.table()->viewport()->mapTo(
            &dialog, QPoint(dialog.table()->viewport()->width() / 2, dialog.table()->viewport()->height() - 4));
        const QRgb table = image.pixel(belowRows);
        const QRgb bar = coloursOf(image, headerRect.adjusted(1, 1, -1, -1)).background;
        EXPECT_LT(luminance(bar), 0.1) << QColor(bar).name().toStdString();
        EXPECT_NEAR(luminance(bar), luminance(table), 0.02)
            << QColor(bar).name().toStdString() << " against " << QColor(table).name().toStdString();
        dialog.hide();
    }
    qApp->setStyleSheet(before);
}

// The header speaks the user's language too (the box in Japanese, for the
// screenshot).
TEST(MediaLinkDialogHeader, SpeaksTheUsersLanguage)
{
    importtest::prepareWidgets();
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_JAPANESE);
    {
        MediaLinkDialog dialog;
        dialog.addUnsupportedCameraFiles({ "/x/VID_20240101_120000_00_001.mp4" });
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_FALSE(vetest::saveScreenshot(&dialog, "medialinkdialog_header_japanese").isEmpty());
        const QStringList english { "Name", "Format", "Import Path" };
        for (int section = 0; section < 3; ++section) {
            const QString text = dialog.model()->headerData(section, Qt::Horizontal).toString();
            EXPECT_FALSE(text.isEmpty());
            EXPECT_NE(text, english.at(section));
        }
    }
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(lang->getValue("MediaLink_ListHead_InputPath"), "Import Path");
}

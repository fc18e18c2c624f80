// The missing-media dialog and the widget card of a project.
#include "app/project/projectfileerrorwidget.h"
#include "app/project/projectlistwidgetcell.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "widgetkit/widgetkit_fixtures.h"

namespace {

class ProjectWidgetsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto* language = velmor::VeLanguageManager::instance();
        language->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        language->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
};

TEST_F(ProjectWidgetsTest, MissingMediaTableNamesFormatsAndFolders)
{
    ProjectFileErrorWidget dialog;
    dialog.addLostFiles({ "/media/clip.part1.mp4", "/media/README", "/data/cam/VID_0001.mov" });
    ProjectFileErrorModel* model = dialog.model();
    struct Row {
        QString name, format, folder;
    };
    const std::vector<Row> rows
        = { { "clip", "MP4", "/media" }, { "README", "", "/media" }, { "VID_0001", "MOV", "/data/cam" } };
    ASSERT_EQ(model->rowCount(), 3);
    ASSERT_EQ(model->columnCount(), 3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(model->index(r, 0).data().toString(), rows[r].name);
        EXPECT_EQ(model->index(r, 1).data().toString(), rows[r].format);
        EXPECT_EQ(model->index(r, 2).data().toString(), rows[r].folder);
        EXPECT_EQ(model->index(r, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignVCenter));
    }
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Import Path");

    // The missing-media layout: OK alone, the project's own look.
    EXPECT_EQ(dialog.objectName(), "ProjectFileErrorWidget");
    EXPECT_EQ(dialog.windowTitle(), "Link Media");
    EXPECT_EQ(dialog.titleLabel()->text(), "File path is invalid, the following files are lost.");
    EXPECT_FALSE(dialog.closeButton()->isHidden());
    EXPECT_TRUE(dialog.singleButton()->isHidden());
    EXPECT_TRUE(dialog.combineButton()->isHidden());
    EXPECT_TRUE(dialog.checkBox()->isHidden());
    EXPECT_EQ(dialog.closeButton()->text(), "OK");
    EXPECT_FALSE(dialog.styleSheet().isEmpty());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    vetest::saveScreenshot(&dialog, "project_missing_media");
}

TEST_F(ProjectWidgetsTest, LinkedMediaAnswersAndLayout)
{
    ProjectFileErrorWidget dialog;
    dialog.reset();
    dialog.addFiles({ "/media/VID_01.mp4", "/media/VID_02.mp4" }, "VID");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Close, single, combine from left to right.
    EXPECT_LT(dialog.closeButton()->x(), dialog.singleButton()->x());
    EXPECT_LT(dialog.singleButton()->x(), dialog.combineButton()->x());
    EXPECT_EQ(dialog.height(), 368);
    EXPECT_EQ(dialog.titleLabel()->text(), "Linked media is detected: VID");

    // A title that wraps to four lines or more makes room for itself.
    dialog.addFiles({ "/media/a.mp4" }, QString(400, 'w').replace(QRegularExpression("(w{9})"), "\\1 "));
    EXPECT_GE(dialog.height(), 408);
    EXPECT_EQ(dialog.titleArea()->height(), dialog.height() - 328);

    dialog.close();
    EXPECT_EQ(dialog.getCurImportType(), -1); // closed by the window: no answer
    dialog.checkBox()->setChecked(true);
    dialog.singleButton()->click();
    EXPECT_EQ(dialog.getCurImportType(), 1);
    EXPECT_TRUE(dialog.isUseAll());
    dialog.addLostFiles({ "/media/x.mp4" }); // keeps the answer until reset
    EXPECT_EQ(dialog.getCurImportType(), 1);
    dialog.reset();
    EXPECT_EQ(dialog.getCurImportType(), -1);
    EXPECT_FALSE(dialog.isUseAll());
}

TEST_F(ProjectWidgetsTest, CardFitsPicturesInsideOnBlack)
{
    struct Case {
        QSize picture;
        QRect drawn;
    };
    const std::vector<Case> cases = {
        { { 200, 100 }, { 0, 22, 90, 45 } }, // 2:1: bars above and below
        { { 100, 200 }, { 22, 0, 45, 90 } }, // 1:2: bars left and right
        { { 90, 90 }, { 0, 0, 90, 90 } },
    };
    for (const Case& c : cases) {
        QPixmap picture(c.picture);
        picture.fill(Qt::white);
        const QImage canvas = ProjectListWidgetCell::fitPicture(picture, QSize(90, 90));
        ASSERT_EQ(canvas.size(), QSize(90, 90));
        QRect white;
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 90; ++x) {
                if (QColor(canvas.pixel(x, y)).lightness() > 200) {
                    white |= QRect(x, y, 1, 1);
                }
            }
        }
        EXPECT_EQ(white, c.drawn) << c.picture.width() << "x" << c.picture.height();
        EXPECT_EQ(QColor(canvas.pixel(0, 0)) == Qt::black, c.drawn.topLeft() != QPoint(0, 0));
    }
}

TEST_F(ProjectWidgetsTest, CardShowsTheRightHalfOfKindSevenAndCommitsNamesOnce)
{
    ProjectListWidgetCell cell;
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    QPixmap halves(200, 100);
    halves.fill(Qt::red);
    QPainter(&halves).fillRect(100, 0, 100, 100, Qt::blue);
    cell.updateThumbnail(halves, static_cast<SourceInfo::OrvaneMedia>(7));
    EXPECT_TRUE(cell.isThumbnailUpdated());
    const QImage shown = cell.getThumbnail().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::blue));
    EXPECT_EQ(QColor(shown.pixel(5, shown.height() / 2)), QColor(Qt::blue)); // 1:1: no red left
    cell.updateThumbnail(halves, static_cast<SourceInfo::OrvaneMedia>(1));
    EXPECT_EQ(QColor(cell.getThumbnail().toImage().pixel(20, 45)), QColor(Qt::red));

    const QString longName = "A holiday by the sea with far too long a name";
    cell.setFileName(longName);
    EXPECT_EQ(cell.getFileName(), longName);
    EXPECT_TRUE(cell.nameLabel()->text().contains(QChar(0x2026)));
    EXPECT_EQ(cell.nameEdit()->text(), longName);

    QSignalSpy changes(&cell, &ProjectListWidgetCell::projectNameChanged);
    cell.setEdit(true);
    cell.nameEdit()->setFocus();
    QTest::keyClick(cell.nameEdit(), Qt::Key_Return); // same name: nothing
    EXPECT_EQ(changes.count(), 0);
    cell.nameEdit()->setText("Sea");
    QTest::keyClick(cell.nameEdit(), Qt::Key_Return);
    cell.nameEdit()->clearFocus(); // the loss of focus reports again
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first().first().toString(), "Sea");
    EXPECT_TRUE(cell.nameEdit()->isHidden());

    cell.setActive(true);
    EXPECT_TRUE(cell.isActive());
    cell.setActive(false);
    EXPECT_FALSE(cell.isActive());
    EXPECT_EQ(cell.getSourceIndex(), -1);
}

} // namespace

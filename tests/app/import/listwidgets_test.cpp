// The media list widgets: the cell's texts and icons, the thumbnail's kind-7
// half, the three view modes, the filter, the context menu's entries by the
// selection, the metadata and GPS exports that never overwrite a file, and
// drops on the list and on the empty cell; a missing item's card says so.

#include "app/import/importedlistwidget.h"
#include "app/import/importwidget.h"
#include "app/import/importwidgetcell.h"
#include "app/project/data/datamanager.h"
#include "app/veapplication.h"
#include "app/vesignaler.h"
#include "import_test_util.h"
#include "importfiles/importfiles.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace fx = vetest::importfiles;

namespace {

// The tests put real widgets on screen, drive them with events and setters, and read the result
// back through getters, geometry, signals and files on disk. The helper addItem stands for an
// import: it stores one SourceInfo in the DataManager singleton, gives the same info to a cell and
// hangs that cell on a new list item, so row, cell and stored config describe one file. Each test
// gets its own temporary folder, but nothing here empties DataManager between tests. Geometry and
// visibility are read after the window is exposed, and after pending events have run where a view
// mode has just changed.
class ListWidgets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { importtest::prepareWidgets(); }

    // An item in DataManager and its cell in the list.
    ImportWidgetCell* addItem(ImportedListWidget& list, const QString& file, SourceInfo::MediaType type,
        double duration = 0, bool gps = false)
    {
        SourceInfo info;
        info.setFilename(file);
        info.stream_files = { QStringList { file } };
        info.media_type = type;
        info.duration = duration;
        info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Read before the config is added, so the first item added to a store of three gets 3. A
        // row number would not do, because configs from earlier tests may still be in the
        // singleton.
        info.source_index = DataManager::instance()->getRenderConfigCount();
        if (gps) {
            velmor::GPS_STRUCT fix;
            fix.latitude = 47.1;
            fix.longitude = 8.5;
            // Two fixes at the same point are enough to count as a track. They are set before info
            // is handed to the config and to the cell, so both receive them.
            info.metadata->videoInfo.gpsRecords = { fix, fix };
        }
        RenderConfig config;
        config.source_info = info;
        DataManager::instance()->addRenderConfig(config, false);
        auto* item = new QListWidgetItem();
        auto* cell = new ImportWidgetCell();
        // The cell widget and the item's size hint take the same size, since the view reserves
        // space by the hint while the widget is fixed to its own. If they differed, cells would
        // overlap or leave gaps.
        cell->setFixedSize(list.getCellSizeHint());
        item->setSizeHint(list.getCellSizeHint());
        cell->setImportListType(_eImportListType(list.importListType()));
        cell->setSourceInfo(info);
        item->setText(cell->getFileName());
        list.addItem(item);
        // The item has to be in the list by now, because Qt finds the place for the widget through
        // the item's model index. From here the view owns the cell and the list owns the item, so
        // callers must not delete either.
        list.setItemWidget(item, cell);
        return cell;
    }

    QTemporaryDir dir;
};

// Makes a picture whose left half is red and right half is blue, so that one pixel tells which
// half a thumbnail kept. With w = 100, columns 0 to 49 are red and 50 to 99 are blue.
QPixmap halves(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < h; ++y) {
        for (int x = w / 2; x < w; ++x) {
            image.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    return QPixmap::fromImage(image);
}

// Plays a drop as Qt delivers it: the drag enter comes first and must be accepted, since a widget
// that refuses it gets no drop. Both events are sent synchronously, so the receiver has read the
// paths by the time this returns.
void drop(QWidget* target, const QList<QUrl>& urls)
{
    auto* mime = new QMimeData();
    mime->setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropEvent(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropEvent);
    // Drag and drop events only borrow the mime data, so it is deleted here, after the last event
    // that points to it.
    delete mime;
}

} // namespace

TEST_F(ListWidgets, CellTextsAndIcons)
{
    struct Size {
        qint64 bytes;
        const char* text;
    };
    // The cases sit on both sides of each unit's limit: 1023 stays in bytes and 1024 turns into
    // 1.00KB. Megabytes are the largest unit, so 5 GiB reads 5120.00MB. The LL suffix keeps that
    // product in 64 bits, since 5368709120 does not fit a 32-bit int.
    for (const Size& s : { Size { 1023, "1023B" }, Size { 1024, "1.00KB" }, Size { 1048576, "1.00MB" },
             Size { 5LL * 1024 * 1024 * 1024, "5120.00MB" }, Size { 0, "0B" } }) {
        EXPECT_EQ(ImportWidgetCell::sizeTextOf(s.bytes), s.text) << s.bytes;
    }
    struct Duration {
        double seconds;
        const char* text;
    };
    // Fractions of a second are cut, not rounded: 59.99 stays at 59 seconds. 3725.9 is 3600 + 2 *
    // 60 + 5, hence 01:02:05. Hours do not wrap into days and may take three digits, as 360000 /
    // 3600 = 100 shows.
    for (const Duration& d : { Duration { 3725.9, "01:02:05" }, Duration { 360000, "100:00:00" },
             Duration { 0, "00:00:00" }, Duration { 59.99, "00:00:59" } }) {
        EXPECT_EQ(ImportWidgetCell::durationTextOf(d.seconds), d.text) << d.seconds;
    }

    using SI = SourceInfo;
    struct Icon {
        const char* file;
        SI::MediaType type;
        int files;
        std::string capture; // as read from the file, NUL padding included
        const char* icon;
    };
    // The icon depends on the media type first, then on the extension, the file name, the number
    // of files or the capture mode. Letter case does not matter in the extension (JPG) or in the
    // aeb prefix. That prefix alone is not enough: the bracket of three aeb files gets its own
    // icon, while the raw bracket with a single AEB file gets the general HDR one. A type of NONE
    // gives an empty name, not a fallback icon.
    const std::vector<Icon> icons = {
        { "/m/VID_1.mp4", SI::MEDIA_TYPE_VIDEO, 1, "", "icon_video.svg" },
        { "/m/IMG_1.JPG", SI::MEDIA_TYPE_IMAGE, 1, "", "icon_photo_jpg.svg" },
        { "/m/IMG_1.dng", SI::MEDIA_TYPE_RAW, 1, "", "icon_photo_dng.svg" },
        { "/m/DNG8_1.dng", SI::MEDIA_TYPE_RAW_BURST, 8, "", "icon_dng8.svg" },
        { "/m/IMG_1.png", SI::MEDIA_TYPE_IMAGE, 1, "", "icon_photo.svg" },
        { "/m/IMG_1.jpg", SI::MEDIA_TYPE_IMAGE_BRACKET, 3, "", "icon_hdrphoto.svg" },
        { "/m/aeb_1.jpg", SI::MEDIA_TYPE_IMAGE_BRACKET, 3, "", "icon_aeb.svg" },
        { "/m/AEB_1.dng", SI::MEDIA_TYPE_RAW_BRACKET, 1, "", "icon_hdrphoto.svg" },
        { "/m/IMG_1.jpg", SI::MEDIA_TYPE_INTERVAL, 5, "", "icon_timelapse.svg" },
        { "/m/IMG_1.jpg", SI::MEDIA_TYPE_INTERVAL, 5, std::string("interval\0x", 10),
            "icon_phototimelapse.svg" },
        { "/m/IMG_1.bmp", SI::MEDIA_TYPE_NONE, 1, "", "" },
    };
    for (const Icon& c : icons) {
        SourceInfo info;
        info.setFilename(c.file);
        info.media_type = c.type;
        QStringList group;
        // Repeats one path as often as the row asks, because the rows vary the size of the group
        // and not the names within it.
        for (int i = 0; i < c.files; ++i) {
            group << c.file;
        }
        info.stream_files = { group };
        // One row holds ten characters: "interval", a NUL and an "x". Its length is given
        // explicitly, since a plain literal would end at the NUL. The expected icon shows that the
        // text up to the NUL decides, so comparing the whole string would miss it.
        info.metadata->captureMode = c.capture;
        EXPECT_EQ(ImportThumbnail::typeIconName(info), c.icon) << c.file << " " << c.type;
    }

    // A real file: name, size, duration, active colour.
    const QString file = dir.path() + "/VID_20240101_000000_00_001.mp4";
    // The info below carries no size, so the cell has to take it from the disk: 2048 / 1024 gives
    // the 2.00KB expected further down.
    ASSERT_TRUE(fx::writeBytes(file.toStdString(), std::string(2048, 'x')));
    ImportWidgetCell cell;
    cell.setFixedSize(250, 164);
    SourceInfo info;
    info.setFilename(file);
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.duration = 3725.9;
    info.source_index = 7;
    info.uuid = "u-7";
    cell.setSourceInfo(info);
    EXPECT_EQ(cell.getFileName(), "VID_20240101_000000_00_001.mp4");
    EXPECT_EQ(cell.sizeText(), "2.00KB");
    EXPECT_EQ(cell.durationText(), "01:02:05");
    EXPECT_EQ(cell.thumbnail()->duration(), "01:02:05");
    EXPECT_EQ(cell.getSourceIndex(), 7);
    EXPECT_EQ(cell.getUuid(), "u-7");
    EXPECT_FALSE(cell.thumbnail()->typeIcon().isNull());
    // The list colours the names by the cell's state, in each view; a cell
    // that changes state after it was drawn is drawn in its new colour.
    {
        ImportedListWidget list;
        list.resize(300, 400);
        auto* item = new QListWidgetItem(QStringLiteral("a"));
        item->setSizeHint(list.getCellSizeHint());
        list.addItem(item);
        auto* listed = new ImportWidgetCell();
        listed->setFixedSize(list.getCellSizeHint());
        list.setItemWidget(item, listed);
        list.show();
        // The colours are read only once the list is on screen, so the first reading is of a cell
        // that has been styled and drawn. The change to active afterwards then shows whether the
        // names are styled again.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        for (const char* label : { "mediaNameLabel", "rightNameLabel" }) {
            EXPECT_EQ(importtest::textColour(listed, label), importtest::kInactiveName) << label;
        }
        listed->setActive(true);
        for (const char* label : { "mediaNameLabel", "rightNameLabel" }) {
            EXPECT_EQ(importtest::textColour(listed, label), importtest::kActiveName) << label;
        }
        list.setImportListType(IMPORT_LIST_LIST);
        EXPECT_EQ(importtest::textColour(listed, "rightNameLabel"), importtest::kActiveName);
        listed->setActive(false);
        EXPECT_EQ(importtest::textColour(listed, "rightNameLabel"), importtest::kInactiveName);
        // The cell went inactive while the list was in list view. Back in large view the other
        // name label must show that change too, not the colour it had when last checked.
        list.setImportListType(IMPORT_LIST_LARGE);
        EXPECT_EQ(importtest::textColour(listed, "mediaNameLabel"), importtest::kInactiveName);
    }
    cell.setActive(true);
    EXPECT_TRUE(cell.isActive());
    // A missing file keeps the size text.
    cell.setFile(dir.path() + "/gone.mp4");
    EXPECT_EQ(cell.sizeText(), "2.00KB");

    // Kind 7: a fresh stitch shows its right half, a saved thumbnail the whole.
    EXPECT_FALSE(cell.isThumbnailUpdated());
    // The last argument tells a saved thumbnail from a fresh stitch. Here it is false: of 100
    // columns the right 50 remain, so pixel (0, 0) of the result is old column 50 and blue. The
    // same picture passed as saved keeps its full width of 100, because halving it again would
    // lose part of the image.
    cell.updateThumbnail(halves(100, 20), SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, false);
    EXPECT_TRUE(cell.isThumbnailUpdated());
    EXPECT_EQ(cell.thumbnail()->picture().width(), 50);
    EXPECT_EQ(cell.thumbnail()->picture().toImage().pixel(0, 0), qRgb(0, 0, 255));
    cell.updateThumbnail(halves(100, 20), SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, true);
    EXPECT_EQ(cell.thumbnail()->picture().width(), 100);
}

TEST_F(ListWidgets, ViewModesFilterAndSelection)
{
    QWidget panel;
    panel.resize(286, 500);
    auto* list = new ImportedListWidget(&panel);
    list->setObjectName("fileListWidget");
    list->setViewMode(QListView::IconMode);
    list->setResizeMode(QListView::Adjust);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The five items cover five media types and become rows 0 to 4 in this order; the filter
    // counts and the selection checks below rely on that.
    ImportWidgetCell* video = addItem(*list, dir.path() + "/a_video.mp4", SourceInfo::MEDIA_TYPE_VIDEO, 12.0);
    addItem(*list, dir.path() + "/b_photo.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    addItem(*list, dir.path() + "/c_interval.jpg", SourceInfo::MEDIA_TYPE_INTERVAL);
    addItem(*list, dir.path() + "/d_raw.dng", SourceInfo::MEDIA_TYPE_RAW);
    addItem(*list, dir.path() + "/e_none.bmp", SourceInfo::MEDIA_TYPE_NONE);
    video->updateThumbnail(halves(480, 240), SourceInfo::ORVANE_MEDIA_DREMI_360, false);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    struct Mode {
        _eImportListType type;
        QSize cell;
        int spacing;
        int width;
        const char* shot;
    };
    // In grid view the list is 24 pixels wider than its 286-pixel panel, so 310; the other two
    // modes match the panel. The test never sizes the list itself, so these widths come from the
    // list's own mode switch. Grid runs first, so that the later modes also prove that its custom
    // scroll bar is hidden again.
    for (const Mode& m : { Mode { IMPORT_LIST_GRID, QSize(119, 98), 8, 286 + 24, "import_list_grid" },
             Mode { IMPORT_LIST_LIST, QSize(250, 64), 16, 286, "import_list_rows" },
             Mode { IMPORT_LIST_LARGE, QSize(250, 164), 16, 286, "import_list_large" } }) {
        list->setImportListType(m.type);
        // A view may put its layout off to the event loop, so pending events run before any size
        // or scroll range is read.
        QApplication::processEvents();
        EXPECT_EQ(list->getCellSizeHint(), m.cell);
        EXPECT_EQ(list->spacing(), m.spacing);
        EXPECT_EQ(list->width(), m.width);
        for (int row = 0; row < list->count(); ++row) {
            EXPECT_EQ(list->cellAt(row)->size(), m.cell);
            EXPECT_EQ(list->item(row)->sizeHint(), m.cell);
            EXPECT_EQ(list->cellAt(row)->importListType(), m.type);
        }
        // The custom bar only in grid view and only while the content scrolls.
        const QScrollBar* own = list->verticalScrollBar();
        // A minimum below the maximum means that the content is taller than the viewport. Whether
        // five cells overflow depends on the layout, so the expectation is computed from the
        // list's own bar and not fixed.
        EXPECT_EQ(list->customScrollBar()->isVisible(), m.type == IMPORT_LIST_GRID && own->minimum() < own->maximum());
        EXPECT_FALSE(vetest::saveScreenshot(&panel, m.shot).isEmpty());
    }
    EXPECT_FALSE(list->customScrollBar()->isVisible());

    struct Filter {
        EM_RENDER_SELECTED_TYPE type;
        int shown;
    };
    // The video and photo filters show two items each, four of the five at most, so at least one
    // item appears under ALL alone. ALL comes last, which brings back the rows that are selected
    // next.
    for (const Filter& f : { Filter { RENDER_SELECTED_VIDEO, 2 }, Filter { RENDER_SELECTED_PHOTO, 2 },
             Filter { RENDER_SELECTED_ALL, 5 } }) {
        list->setSelectType(f.type);
        EXPECT_EQ(list->showCount(), f.shown) << f.type;
    }

    // Selection marks the thumbnails; unselectAll goes back to the active cell.
    list->item(1)->setSelected(true);
    list->item(2)->setSelected(true);
    EXPECT_TRUE(list->cellAt(1)->thumbnail()->isSelected());
    EXPECT_FALSE(list->cellAt(0)->thumbnail()->isSelected());
    // Being active is a state of the cell, apart from the list's selection: rows 1 and 2 are
    // selected while row 3 is active. unselectAll must drop those two and make row 3 both the
    // current row and the only selected one.
    list->cellAt(3)->setActive(true);
    list->unselectAll();
    EXPECT_EQ(list->currentRow(), 3);
    EXPECT_EQ(list->selectedItems().size(), 1);
}

// Items added while the list batches (an import run) are laid out together:
// whatever arrives meanwhile, once the batch ends every cell is shown in its
// own place, one below the other, the current item scrolled into view; and
// within a batch the list is laid out again within the batch period.
TEST_F(ListWidgets, ABatchIsLaidOutTogetherAndEndsLaidOut)
{
    QTemporaryDir dir;
    QWidget panel;
    panel.resize(286, 500);
    auto* list = new ImportedListWidget(&panel);
    list->setObjectName("fileListWidget");
    list->setViewMode(QListView::IconMode);
    // Icon mode lets items be moved freely by default. Static movement leaves their places to the
    // layout, which is what this test measures.
    list->setMovement(QListView::Static);
    list->setResizeMode(QListView::Adjust);
    list->resize(286, 500);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Returns the top of each row, or an empty list as soon as one row has no valid rectangle,
    // which is how the view reports an item it has not laid out. A half-finished layout therefore
    // never passes for a complete one, and comparing the size with the item count is enough.
    const auto placed = [&] {
        QList<int> tops;
        for (int row = 0; row < list->count(); ++row) {
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            if (!rect.isValid()) {
                return QList<int>();
            }
            tops.append(rect.top());
        }
        return tops;
    };
    list->setBatching(true);
    EXPECT_TRUE(list->isBatching());
    constexpr int kItems = 12;
    for (int i = 0; i < kItems; ++i) {
        addItem(
            *list, dir.path() + QStringLiteral("/IMG_%1.jpg").arg(i, 2, 10, QChar('0')), SourceInfo::MEDIA_TYPE_IMAGE);
        // Moving the current row and running events after each item imitates an import, in which
        // the interface stays alive and the view is asked to scroll to items it may not have
        // placed yet.
        list->setCurrentRow(i);
        QApplication::processEvents();
    }
    // Within the batch: laid out again shortly, without its end.
    QTRY_COMPARE_WITH_TIMEOUT(placed().size(), kItems, 5 * ImportedListWidget::kBatchLayoutMs);
    addItem(*list, dir.path() + "/IMG_99.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    list->setCurrentRow(kItems);
    // One more item was added just before this, so the end of the batch has something left to
    // place. No events are processed between here and the readings, so the places must be ready
    // without another turn of the event loop.
    list->setBatching(false);
    EXPECT_FALSE(list->isBatching());
    const QList<int> tops = placed();
    ASSERT_EQ(tops.size(), kItems + 1) << "the batch's end left items unplaced";
    for (int row = 1; row < tops.size(); ++row) {
        // The tops must strictly grow. Two cells side by side, or stacked on one spot, would have
        // equal tops and fail.
        EXPECT_GT(tops[row], tops[row - 1]) << row;
    }
    for (int row = 0; row < list->count(); ++row) {
        // A cell is a child widget of the viewport with a geometry of its own, so a correct item
        // rectangle does not prove that the cell has moved there. Both are compared for each row.
        EXPECT_EQ(list->cellAt(row)->geometry(), list->visualRect(list->model()->index(row, 0))) << row;
    }
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_list_batch").isEmpty());
}

TEST_F(ListWidgets, ContextMenuEntriesFollowTheSelection)
{
    ImportedListWidget list;
    list.setObjectName("fileListWidget");
    list.resize(286, 700);
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Running a menu would block the test in the menu's own event loop. With that turned off, the
    // list still works out the entries and lastMenuActions returns them.
    list.setMenuExecEnabled(false);
    addItem(list, dir.path() + "/a.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    addItem(list, dir.path() + "/b.mp4", SourceInfo::MEDIA_TYPE_VIDEO, 3.0);
    addItem(list, dir.path() + "/c.jpg", SourceInfo::MEDIA_TYPE_IMAGE, 0, true);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Sends a right click to the centre of a row, or for -1 to a point 5 pixels inside the bottom
    // right corner, which is (281, 695) in a list of 286 by 700. The list is that tall so the
    // three cells leave this corner free. The event goes to the viewport, where an item view
    // receives its mouse input.
    auto menuAt = [&](int row) {
        const QPoint pos
            = row >= 0 ? list.visualItemRect(list.item(row)).center() : QPoint(list.width() - 5, list.height() - 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(list.viewport(), &event);
        return list.lastMenuActions();
    };
    // Empty space: the selection is cleared, no menu.
    list.item(0)->setSelected(true);
    EXPECT_TRUE(menuAt(-1).isEmpty());
    EXPECT_TRUE(list.selectedItems().isEmpty());
    // An unselected photo: selected alone; open-folder offered.
    EXPECT_EQ(menuAt(0), (QList<int> { 0, 1, 2, 3 }));
    EXPECT_EQ(list.selectedItems().size(), 1);
    // The video.
    EXPECT_EQ(menuAt(1), (QList<int> { 0, 1, 2, 3, 4 }));
    // A selection of all three is kept: metadata and GPS, no open-folder.
    list.selectAll();
    // Row 2 already belongs to the selection, so the click leaves all three items selected. The
    // video brings in entry 4 and the photo with a track brings in entry 5, although neither
    // applies to all three.
    EXPECT_EQ(menuAt(2), (QList<int> { 0, 1, 2, 4, 5 }));
    EXPECT_EQ(list.selectedItems().size(), 3);

    QSignalSpy exported(&list, &ImportedListWidget::menuExportFile);
    QSignalSpy all(&list, &ImportedListWidget::menuSelectAll);
    QSignalSpy removed(&list, &ImportedListWidget::menuDeleteFile);
    list.runMenuAction(0);
    list.runMenuAction(1);
    list.runMenuAction(2);
    EXPECT_EQ(exported.count() + all.count() + removed.count(), 3);
}

TEST_F(ListWidgets, MetadataAndGpsExportsNeverOverwrite)
{
    ImportedListWidget list;
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The name has two dots on purpose. The side file must keep everything before the last one,
    // giving VID.final.vedat; cutting at the first dot would give VID.vedat and hit the file
    // written below.
    const QString clip = dir.path() + "/VID.final.mp4";
    fx::CameraVideoSpec spec;
    ASSERT_TRUE(fx::writeCameraVideo(clip.toStdString(), spec));
    // The camera's own side file of another clip with the same first name part.
    const QString cameraSide = dir.path() + "/VID.vedat";
    ASSERT_TRUE(fx::writeBytes(cameraSide.toStdString(), "camera's own"));
    addItem(list, clip, SourceInfo::MEDIA_TYPE_VIDEO, 1.0);
    addItem(list, dir.path() + "/photo.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    list.selectAll();
    QSignalSpy notices(VeSignaler::instance(), &VeSignaler::sig_showInformation);
    list.runMenuAction(4);
    const QString written = dir.path() + "/VID.final.vedat";
    EXPECT_TRUE(QFile::exists(written));
    EXPECT_FALSE(QFile::exists(dir.path() + "/photo.vedat"));
    QFile own(cameraSide);
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), QByteArray("camera's own"));
    // A second export keeps the first one and writes beside it.
    const QByteArray first = [&] {
        QFile f(written);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    list.runMenuAction(4);
    QFile again(written);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), first);
    // The three are the camera's VID.vedat, the first export and the second export under a name of
    // its own.
    EXPECT_EQ(QDir(dir.path()).entryList({ "VID*.vedat" }).size(), 3);

    // GPX: one notice per item; only the item with GPS gets a file; an existing file stays.
    ImportedListWidget gpsList;
    gpsList.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // None of the three media files exists on disk, so the points written can only come from the
    // GPS records that addItem stored.
    addItem(gpsList, dir.path() + "/track.mp4", SourceInfo::MEDIA_TYPE_VIDEO, 1.0, true);
    addItem(gpsList, dir.path() + "/nogps.mp4", SourceInfo::MEDIA_TYPE_VIDEO, 1.0, false);
    addItem(gpsList, dir.path() + "/other.jpg", SourceInfo::MEDIA_TYPE_IMAGE, 0, true);
    ASSERT_TRUE(fx::writeBytes((dir.path() + "/track.gpx").toStdString(), "mine"));
    gpsList.selectAll();
    // The spy has been counting since the metadata exports above, so only the difference belongs
    // to this run. Three items give three notices, including the one without a track.
    const int before = notices.count();
    gpsList.runMenuAction(5);
    EXPECT_EQ(notices.count() - before, 3);
    EXPECT_FALSE(QFile::exists(dir.path() + "/nogps.gpx"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/other.gpx"));
    QFile mine(dir.path() + "/track.gpx");
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("mine"));
    // The name track.gpx is taken, so the number goes in front of the extension and the file that
    // was there keeps its content.
    EXPECT_TRUE(QFile::exists(dir.path() + "/track(1).gpx"));
}

TEST_F(ListWidgets, DropsOnListAndEmptyCellCarryLocalPaths)
{
    ImportedListWidget list;
    QSignalSpy fromList(&list, &ImportedListWidget::dragFiles);
    // The space in the first name is percent-encoded inside the URL and must come out as a plain
    // space. The order of the files is kept as well.
    drop(list.viewport(), { QUrl::fromLocalFile("/m/a b.mp4"), QUrl::fromLocalFile("/m/c.jpg") });
    ASSERT_EQ(fromList.count(), 1);
    EXPECT_EQ(fromList.first().at(0).toStringList(), (QStringList { "/m/a b.mp4", "/m/c.jpg" }));

    ImportEmptyCell empty;
    QSignalSpy fromCell(&empty, &ImportEmptyCell::dragFiles);
    QSignalSpy clicks(&empty, &ImportEmptyCell::btnClicked);
    drop(&empty, { QUrl::fromLocalFile("/m/x.dng"), QUrl("http://example.com/y.mp4") });
    ASSERT_EQ(fromCell.count(), 1);
    // A URL that is not a local file has no local path, and Qt would return an empty string for
    // it. The cell passes on its full text instead, so the receiver can still tell the user what
    // was dropped.
    EXPECT_EQ(fromCell.first().at(0).toStringList(), (QStringList { "/m/x.dng", "http://example.com/y.mp4" }));
    EXPECT_EQ(empty.importButton()->text(), "Import");
    EXPECT_EQ(empty.importButton()->property("type").toString(), "green");
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
    QTest::mouseClick(empty.importButton(), Qt::LeftButton);
    QTest::mouseClick(empty.iconButton(), Qt::LeftButton);
    // The icon and the button both lead to the one btnClicked signal, so a click on each makes
    // two.
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_FALSE(vetest::saveScreenshot(&empty, "import_empty_cell").isEmpty());
    // The button sits below its icon, both whole inside the cell.
    EXPECT_EQ(vetest::overlappingControls(&empty), QStringList());
    EXPECT_GT(empty.importButton()->geometry().top(), empty.iconButton()->geometry().bottom());
    EXPECT_TRUE(empty.rect().contains(empty.importButton()->geometry()));
    EXPECT_TRUE(empty.rect().contains(empty.iconButton()->geometry()));
    EXPECT_EQ(empty.iconButton()->size(), QSize(58, 58));
    EXPECT_EQ(empty.importButton()->size(), QSize(80, 28));
    // The icon is 58 pixels high and the button 28, together 86. A height of 90 to 94 leaves 4 to
    // 8 pixels for all the gaps around them.
    EXPECT_GE(empty.height(), 90);
    EXPECT_LE(empty.height(), 94);
}

// An item whose files are missing, before it ever had a picture (the
// placeholder globe): its card says "Missing" over the thumbnail's top left
// corner in each view mode, clear of the name and of the type icon, and the
// list's item draws nothing under the card (its text, the name the list
// sorts by, showed through the placeholder). Screenshots of each mode.
TEST_F(ListWidgets, AMissingItemSaysSoOnItsCardInEveryViewMode)
{
    QWidget panel;
    panel.resize(286, 300);
    // Drawn as in the import panel.
    panel.setStyleSheet("QWidget#missingPanel { background-color: #262626; }"
        + velmor::VeQssManager::instance()->getQssByFileName("importwidget_orvane.qss"));
    // The first style rule selects the panel by this name, so it must match the selector and be
    // set before the panel is shown. The attribute on the next line makes a bare QWidget paint the
    // background the rule gives it.
    panel.setObjectName("missingPanel");
    panel.setAttribute(Qt::WA_StyledBackground);
    auto* list = new ImportedListWidget(&panel);
    list->setObjectName("fileListWidget");
    list->setViewMode(QListView::IconMode);
    list->setResizeMode(QListView::Adjust);
    // setItemDelegate does not take ownership, so the delegate gets the list as its parent and is
    // deleted with it.
    list->setItemDelegate(new ImportDelegate(list));
    ImportWidgetCell* gone = addItem(*list, dir.path() + "/D360_20240101_170000_000004.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    ImportWidgetCell* there = addItem(*list, dir.path() + "/D360_20240101_170000_000005.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    // Neither file was ever written to the folder, yet only this cell is marked. The other one is
    // the control: the label follows setMissing and not a look at the disk.
    gone->setMissing(true);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_FALSE(gone->thumbnail()->hasThumbnail()) << "the placeholder";
    // Checked after the panel is exposed, since in a window that is not shown every label counts
    // as invisible and the check would prove nothing.
    EXPECT_FALSE(there->missingLabel()->isVisible());
    EXPECT_TRUE(gone->toolTip().contains("Missing"));

    for (const auto type : { IMPORT_LIST_LARGE, IMPORT_LIST_GRID, IMPORT_LIST_LIST }) {
        SCOPED_TRACE(int(type));
        list->setImportListType(type);
        QApplication::processEvents();
        QLabel* word = gone->missingLabel();
        ASSERT_TRUE(word->isVisible());
        EXPECT_EQ(word->text(), "Missing");
        // Thumbnail and label can have different parents, so both rectangles are mapped into the
        // cell's coordinates before they are compared.
        const QRect thumb(gone->thumbnail()->mapTo(gone, QPoint(0, 0)), gone->thumbnail()->size());
        const QRect onCard(word->mapTo(gone, QPoint(0, 0)), word->size());
        EXPECT_TRUE(thumb.contains(onCard)) << "on the thumbnail";
        // Which label carries the name depends on the view mode, so it is looked up by text: any
        // visible label containing the file's number 000004, apart from the word itself. Hidden
        // labels may overlap freely.
        for (QLabel* name : gone->findChildren<QLabel*>()) {
            if (name != word && name->isVisible() && name->text().contains("000004")) {
                const QRect nameRect(name->mapTo(gone, QPoint(0, 0)), name->size());
                EXPECT_FALSE(nameRect.intersects(onCard)) << name->objectName().toStdString();
            }
        }
        // The type icon's place at the thumbnail's bottom left.
        const int bottom = thumb.height() - 1;
        // The icon's place is computed here, in the thumbnail's coordinates, and moved into the
        // cell's below. For a thumbnail 100 pixels high, bottom is 99: large view puts the icon on
        // rows 76 to 95, the other modes on rows 79 to 98. Changing where the icon is drawn means
        // changing these numbers too.
        const QRect icon = type == IMPORT_LIST_LARGE ? QRect(8, bottom - 23, 20, 20) : QRect(4, bottom - 20, 20, 20);
        EXPECT_FALSE(icon.translated(thumb.topLeft()).intersects(onCard));
        EXPECT_FALSE(vetest::saveScreenshot(&panel, QString("import_missing_card_%1").arg(int(type))).isEmpty());
    }

    // The delegate paints row 0 onto a transparent image of the large cell's size, with no card in
    // the way. That item has its file name as text, so a delegate that draws text would leave
    // pixels behind.
    QImage under(250, 164, QImage::Format_ARGB32);
    under.fill(Qt::transparent);
    {
        QPainter painter(&under);
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        // initFrom copies the viewport's font, palette and rectangle; the rectangle is then
        // replaced so that the item fills the image exactly. The painter lives in this inner block
        // so that it has finished before the image is compared.
        option.rect = under.rect();
        list->itemDelegate()->paint(&painter, option, list->model()->index(0, 0));
    }
    EXPECT_EQ(under, [&] {
        QImage blank(under.size(), under.format());
        blank.fill(Qt::transparent);
        return blank;
    }()) << "the item drew under its card";

    gone->setMissing(false);
    EXPECT_FALSE(gone->missingLabel()->isVisible());
    EXPECT_TRUE(gone->toolTip().isEmpty());
}

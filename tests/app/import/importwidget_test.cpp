// The import panel's own behaviour, with items put into DataManager directly:
// the filter goes back to all media when an item arrives, the select-all box
// follows the selection and an empty selection falls back to the active item,
// opening and deleting wait for playback to stop, deleting the active item
// opens the first remaining one and deleting the last shows the empty cell,
// drops during playback are ignored, and the AI tracking stage disables the
// panel.

#include "app/import/importedlistwidget.h"
#include "app/import/medialinkdialog.h"
#include "app/import/importwidget.h"
#include "app/import/importwidgetcell.h"
#include "app/import/importwidgetimp.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/projectmanager.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/stuckwork.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "import_test_util.h"
#include "importfiles/importfiles.h"
#include "modal_answerer.h"
#include "tests/support/heldwork.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QMutex>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fx = vetest::importfiles;

namespace {

class PanelBehaviour : public ::testing::Test {
protected:
    static void SetUpTestSuite() { importtest::prepareWidgets(); }
    void SetUp() override
    {
        DataManager::instance()->clear();
        DataManager::instance()->setSelectedType(RENDER_SELECTED_ALL);
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        ProjectManager::instance()->createNewProjData();
    }

    // A clip without the camera's metadata, and not 2:1 (no panorama either).
    static bool writeClipWithoutMetadata(const QString& path)
    {
        fx::CameraVideoSpec spec;
        spec.product.clear();
        spec.height = 48;
        return fx::writeCameraVideo(path.toStdString(), spec);
    }

    // The panel shown at the list's width and `height`, its check of the
    // listed files out of the way; its list.
    static ImportedListWidget* showPanel(ImportWidget& panel, int height)
    {
        panel.setLostCheckInterval(3600000);
        panel.resize(286, height);
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
        return panel.listWidget();
    }

    // An item in DataManager, listed by the panel as an import would.
    static SourceInfo add(ImportWidget& panel, const QString& name, SourceInfo::MediaType type)
    {
        SourceInfo info;
        info.setFilename("/nowhere/" + name);
        info.stream_files = { QStringList { info.file_name } };
        info.media_type = type;
        info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        info.source_index = DataManager::instance()->getRenderConfigCount();
        info.thumbnail = cv::Mat(240, 480, CV_8UC3, cv::Scalar(40, 90, 140));
        RenderConfig config;
        config.source_info = info;
        DataManager::instance()->addRenderConfig(config, false);
        panel.onSourceFileAdded(info);
        return info;
    }

    // Photos IMG_000.jpg ... listed one after another with nothing between.
    static void addPhotos(ImportWidget& panel, int count)
    {
        for (int i = 0; i < count; ++i) {
            add(panel, QStringLiteral("IMG_%1.jpg").arg(i, 3, 10, QChar('0')), SourceInfo::MEDIA_TYPE_IMAGE);
        }
    }
};

// The store's probe answered by the test (as the pipeline's reader answers
// it) on the prober's thread, while the test runs. At the test's end the held
// work is let go, the pool's tasks are waited for and the probe goes.
class TestProbe {
public:
    using Answer = std::function<void(SourceInfo& info, bool& ok)>;
    TestProbe(std::shared_ptr<vetest::HeldWork> held, Answer answer)
        : m_held(std::move(held))
    {
        DataManager* dm = DataManager::instance();
        m_connection = QObject::connect(dm, &DataManager::sourceFileAdded, dm,
            [answer](SourceInfo& info, int, QString, QStringList, QStringList, bool& ok) { answer(info, ok); },
            Qt::DirectConnection);
    }
    ~TestProbe()
    {
        m_held->release = true;
        importtest::waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 30000);
        QObject::disconnect(m_connection);
    }
    TestProbe(const TestProbe&) = delete;
    TestProbe& operator=(const TestProbe&) = delete;

private:
    std::shared_ptr<vetest::HeldWork> m_held;
    QMetaObject::Connection m_connection;
};

} // namespace

TEST_F(PanelBehaviour, FilterSelectionOpeningAndDeleting)
{
    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_TRUE(panel.isEmpty());
    EXPECT_TRUE(panel.emptyCell()->isVisible());

    // A new item while only videos are shown: back to all media.
    add(panel, "a.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    panel.onMediaComboBoxActivated(RENDER_SELECTED_VIDEO);
    importtest::MessageLog log;
    add(panel, "b.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    EXPECT_TRUE(log.contains("import medias type is not all switch to all"));
    EXPECT_EQ(DataManager::instance()->getSelectedType(), RENDER_SELECTED_ALL);
    add(panel, "c.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    EXPECT_EQ(panel.listWidget()->showCount(), 3);
    EXPECT_FALSE(panel.emptyCell()->isVisible());
    // The newest item is the active one.
    EXPECT_TRUE(panel.cellOfSource(2)->isActive());

    // One of three selected: unticked; all selected: ticked.
    panel.listWidget()->clearSelection();
    panel.listWidget()->item(0)->setSelected(true);
    QApplication::processEvents();
    EXPECT_FALSE(panel.selectAllBox()->isChecked());
    panel.onSelectAll();
    QApplication::processEvents();
    EXPECT_TRUE(panel.selectAllBox()->isChecked());
    EXPECT_EQ(DataManager::instance()->getSelectedIndex().size(), 3);
    // Nothing selected: the active item again, and it alone is reported.
    panel.listWidget()->clearSelection();
    QApplication::processEvents();
    EXPECT_EQ(DataManager::instance()->getSelectedIndex(), QList<int> { 2 });

    // Opening during playback waits for the stop, then opens after the job-type change.
    QSignalSpy active(VeSignaler::instance(), &VeSignaler::sig_activeSource);
    panel.curJobTypeChange(RenderJob::JOB_PLAY);
    EXPECT_FALSE(panel.toolBar()->isEnabled());
    panel.onDragFiles({ "/nowhere/ignored.mp4" });
    EXPECT_FALSE(panel.isImporting());
    QListWidgetItem* first = nullptr;
    for (int row = 0; row < panel.listWidget()->count(); ++row) {
        if (panel.listWidget()->cellAt(row)->getSourceIndex() == 0) {
            first = panel.listWidget()->item(row);
        }
    }
    ASSERT_NE(first, nullptr);
    panel.onItemDoubleClicked(first);
    EXPECT_EQ(active.count(), 0);
    panel.curJobTypeChange(RenderJob::JOB_PREVIEW);
    EXPECT_TRUE(panel.toolBar()->isEnabled());
    ASSERT_EQ(active.count(), 1);
    EXPECT_EQ(active.last().at(0).toInt(), 0);
    EXPECT_TRUE(panel.cellOfSource(0)->isActive());

    // Deleting the active item asks first; "cancel" keeps it.
    panel.listWidget()->clearSelection();
    first->setSelected(true);
    {
        importtest::Answerer answers({ "cancel" });
        panel.onDeleteBtnClicked();
        EXPECT_EQ(answers.seen.size(), 1);
    }
    EXPECT_EQ(panel.listWidget()->count(), 3);
    active.clear();
    {
        importtest::Answerer answers({ "ok" });
        panel.onDeleteBtnClicked();
    }
    EXPECT_EQ(panel.listWidget()->count(), 2);
    EXPECT_EQ(panel.cellOfSource(0), nullptr);
    EXPECT_TRUE(DataManager::instance()->getRenderConfigByIndex(0).source_info.uuid.isEmpty());
    // The first remaining item is opened.
    ASSERT_GE(active.count(), 1);
    EXPECT_EQ(active.last().at(0).toInt(), panel.listWidget()->cellAt(0)->getSourceIndex());
    // Items listed back to back are shown by the list's next layout.
    QTRY_VERIFY_WITH_TIMEOUT(panel.listWidget()->cellAt(0)->isVisible() && panel.listWidget()->cellAt(1)->isVisible(), 5000);
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_panel_two_items").isEmpty());

    // Deleting everything shows the empty cell and the media-empty state.
    panel.onSelectAll();
    {
        importtest::Answerer answers({ "ok" });
        panel.onDeleteBtnClicked();
    }
    EXPECT_EQ(panel.listWidget()->count(), 0);
    EXPECT_TRUE(panel.isEmpty());
    EXPECT_TRUE(panel.emptyCell()->isVisible());

    // The AI tracking stage greys the panel out.
    panel.enterAITrackStage();
    EXPECT_FALSE(panel.toolBar()->isEnabled());
    EXPECT_FALSE(panel.listWidget()->isEnabled());
    EXPECT_FALSE(panel.listWidget()->acceptDrops());
    panel.leaveAITrackStage();
    EXPECT_TRUE(panel.toolBar()->isEnabled());
    EXPECT_TRUE(panel.listWidget()->acceptDrops());
}

// Items listed outside a run with the event loop turning between them: a
// lone item (the first) is placed and shown at once; items that come
// back to back are laid out together shortly after, and then every cell is
// on its row, shown exactly when its row is in view, the newest current, in
// view, active and alone marked as selected.
TEST_F(PanelBehaviour, ItemsListedBackToBackEndLaidOutAndTheLoneOneAtOnce)
{
    ImportWidget panel;
    ImportedListWidget* list = showPanel(panel, 600);
    const auto placedAsShown = [&] {
        for (int row = 0; row < list->count(); ++row) {
            ImportWidgetCell* cell = list->cellAt(row);
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            if (!rect.isValid() || cell->geometry() != rect
                || cell->isVisible() != rect.intersects(list->viewport()->rect())) {
                return false;
            }
        }
        return true;
    };
    add(panel, "IMG_000.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    QApplication::processEvents();
    EXPECT_TRUE(placedAsShown()) << "a lone item waited for its place";
    EXPECT_TRUE(panel.cellOfSource(0)->isVisible());

    constexpr int kItems = 30;
    for (int i = 1; i < kItems; ++i) {
        add(panel, QStringLiteral("IMG_%1.jpg").arg(i, 3, 10, QChar('0')), SourceInfo::MEDIA_TYPE_IMAGE);
        QApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(placedAsShown() && !list->layoutWaits(), 5000);
    ImportWidgetCell* newest = panel.cellOfSource(kItems - 1);
    EXPECT_TRUE(newest->isVisible());
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
    EXPECT_EQ(list->cellAt(list->currentRow()), newest);
    EXPECT_EQ(importtest::textColour(newest, "mediaNameLabel"), importtest::kActiveName);
    QList<int> marked;
    QList<int> active;
    for (int row = 0; row < list->count(); ++row) {
        ImportWidgetCell* cell = list->cellAt(row);
        if (cell->thumbnail()->isSelected()) {
            marked.append(cell->getSourceIndex());
        }
        if (cell->isActive()) {
            active.append(cell->getSourceIndex());
        }
        if (cell->isVisible()) {
            EXPECT_EQ(importtest::textColour(cell, "mediaNameLabel"),
                cell->isActive() ? importtest::kActiveName : importtest::kInactiveName)
                << row;
        }
    }
    EXPECT_EQ(marked, QList<int> { kItems - 1 });
    EXPECT_EQ(active, QList<int> { kItems - 1 });
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_panel_back_to_back").isEmpty());
}

// A layout the list owes, made before its interval ends (asked for by a
// caller that needs the rows' places, as a loaded machine's own layout may
// come first), makes the scroll it owes too: the newest item is in view,
// current and shown.
TEST_F(PanelBehaviour, AnOwedLayoutMadeEarlyScrollsToTheNewest)
{
    ImportWidget panel;
    ImportedListWidget* list = showPanel(panel, 600);
    constexpr int kItems = 30;
    addPhotos(panel, kItems);
    if (!list->layoutWaits()) {
        // Listing them took longer than the interval (a loaded machine): no
        // layout is owed, and the case is not met.
        GTEST_SKIP() << "the photos were listed after the interval's end";
    }
    list->doItemsLayout();
    ImportWidgetCell* newest = panel.cellOfSource(kItems - 1);
    EXPECT_EQ(list->cellAt(list->currentRow()), newest);
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
    QTRY_VERIFY_WITH_TIMEOUT(!list->layoutWaits(), 5000);
    EXPECT_TRUE(newest->isVisible());
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
}

// Items added one after another without the event loop between them (a
// batch): at every step exactly one cell is active, the newest, and only it
// carries the active colour; the newest is the list's current and selected
// item, and each cell's selection mark follows the selection. An item opened
// later takes the active state over, leaving the one before it inactive and
// restyled.
TEST_F(PanelBehaviour, BatchAddsKeepOneActiveCellStyledAndTheNewestCurrent)
{
    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ImportedListWidget* list = panel.listWidget();
    const auto colourOf = [](ImportWidgetCell* cell) { return importtest::textColour(cell, "mediaNameLabel"); };
    // Which cells are active, and whether each one's colour says what its state is.
    const auto activeCells = [&] {
        QList<int> active;
        for (int row = 0; row < list->count(); ++row) {
            ImportWidgetCell* cell = list->cellAt(row);
            // The colour of a cell in view (one out of view takes it as it is shown).
            if (cell->isVisible()) {
                EXPECT_EQ(colourOf(cell), cell->isActive() ? importtest::kActiveName : importtest::kInactiveName)
                    << "row " << row;
                EXPECT_EQ(importtest::textColour(cell, "rightNameLabel"), colourOf(cell)) << "row " << row;
            }
            if (cell->isActive()) {
                active.append(cell->getSourceIndex());
            }
        }
        return active;
    };
    constexpr int kBatch = 40;
    for (int i = 0; i < kBatch; ++i) {
        add(panel, QStringLiteral("IMG_%1.jpg").arg(i, 3, 10, QChar('0')), SourceInfo::MEDIA_TYPE_IMAGE);
        if (i % 13 == 0) {
            EXPECT_EQ(activeCells(), QList<int> { i });
        }
    }
    EXPECT_EQ(activeCells(), QList<int> { kBatch - 1 });
    ImportWidgetCell* newest = panel.cellOfSource(kBatch - 1);
    // Made active while it waited for its place: shown in the active colour.
    QTRY_VERIFY_WITH_TIMEOUT(newest->isVisible(), 5000);
    EXPECT_EQ(colourOf(newest), importtest::kActiveName);
    EXPECT_EQ(importtest::textColour(newest, "rightNameLabel"), importtest::kActiveName);
    const auto itemOf = [&](ImportWidgetCell* cell) -> QListWidgetItem* {
        for (int row = 0; row < list->count(); ++row) {
            if (list->cellAt(row) == cell) {
                return list->item(row);
            }
        }
        return nullptr;
    };
    EXPECT_EQ(list->currentItem(), itemOf(newest));
    EXPECT_EQ(list->selectedItems(), QList<QListWidgetItem*> { itemOf(newest) });
    // The selection marks: the selected cells' alone.
    const auto markedCells = [&] {
        QList<int> marked;
        for (int row = 0; row < list->count(); ++row) {
            if (list->cellAt(row)->thumbnail()->isSelected()) {
                marked.append(list->cellAt(row)->getSourceIndex());
            }
        }
        std::sort(marked.begin(), marked.end());
        return marked;
    };
    EXPECT_EQ(markedCells(), QList<int> { kBatch - 1 });
    list->clearSelection();
    itemOf(panel.cellOfSource(3))->setSelected(true);
    itemOf(panel.cellOfSource(7))->setSelected(true);
    QApplication::processEvents();
    EXPECT_EQ(markedCells(), (QList<int> { 3, 7 }));
    EXPECT_EQ(DataManager::instance()->getSelectedIndex().size(), 2);
    // Nothing selected: the active item is selected and marked again.
    list->clearSelection();
    QApplication::processEvents();
    EXPECT_EQ(markedCells(), QList<int> { kBatch - 1 });
    EXPECT_EQ(DataManager::instance()->getSelectedIndex(), QList<int> { kBatch - 1 });

    // Opening another item (played meanwhile: the open waits) moves the active state there at once.
    panel.curJobTypeChange(RenderJob::JOB_PLAY);
    panel.onItemDoubleClicked(itemOf(panel.cellOfSource(5)));
    EXPECT_EQ(activeCells(), QList<int> { 5 });
    EXPECT_EQ(list->currentItem(), itemOf(panel.cellOfSource(5)));
    // One more item: it is the active one, the opened one no longer.
    add(panel, "IMG_999.jpg", SourceInfo::MEDIA_TYPE_IMAGE);
    EXPECT_EQ(activeCells(), QList<int> { kBatch });
    EXPECT_EQ(list->currentItem(), itemOf(panel.cellOfSource(kBatch)));
    EXPECT_EQ(markedCells(), QList<int> { kBatch });
    // Cells made active and inactive again while out of view (the batch's
    // middle), the opened one and the newest: each shows the colour of its
    // state once scrolled into view.
    for (int source : { kBatch / 2, 5, kBatch / 2 + 1, kBatch }) {
        ImportWidgetCell* cell = panel.cellOfSource(source);
        list->scrollToItem(itemOf(cell));
        QTRY_VERIFY_WITH_TIMEOUT(cell->isVisible(), 5000);
        EXPECT_EQ(colourOf(cell), source == kBatch ? importtest::kActiveName : importtest::kInactiveName) << source;
        EXPECT_EQ(importtest::textColour(cell, "rightNameLabel"), colourOf(cell)) << source;
    }
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_panel_batch").isEmpty());
    panel.curJobTypeChange(RenderJob::JOB_PREVIEW);
    QThreadPool::globalInstance()->waitForDone();

    // Thumbnails arriving one after another are saved together, shortly after.
    const QString folder = ProjectManager::instance()->curProjFolder();
    QStringList files;
    for (int i = 10; i < 15; ++i) {
        SourceInfo stitched = DataManager::instance()->getRenderConfigByIndex(i).source_info;
        stitched.thumbnail = cv::Mat(240, 480, CV_8UC3, cv::Scalar(10 * i, 2, 3));
        panel.onIconStitchFinished(stitched, false);
        files << folder + "/" + stitched.uuid + ".jpg";
        EXPECT_TRUE(panel.cellOfSource(i)->isThumbnailUpdated());
    }
    const auto allWritten = [&] {
        return std::all_of(files.begin(), files.end(), [](const QString& f) { return QFileInfo::exists(f); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allWritten() && ProjectManager::waitForSaves(1000), 10000);
}

// A list longer than its view shows the cells of the rows in view only, each
// on its row, the others hidden on theirs. Scrolled to its end it shows the
// last cells with their names, their pictures (one arrived while its cell was
// out of view) and their marks; the active item and the selection stay what
// they were through scrolls both ways and a change of view.
TEST_F(PanelBehaviour, ALongListShowsTheCellsInViewRightlyThroughScrolls)
{
    ImportWidget panel;
    ImportedListWidget* list = showPanel(panel, 700);
    constexpr int kItems = 30;
    addPhotos(panel, kItems);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 5000));
    // The rows whose cells are shown.
    const auto shownRows = [&] {
        QList<int> rows;
        for (int row = 0; row < list->count(); ++row) {
            if (list->cellAt(row)->isVisible()) {
                rows.append(row);
            }
        }
        return rows;
    };
    // Every cell on its row, shown exactly when the row is in view; `row`
    // among them.
    const auto showsRow = [&](int row) {
        const bool shown = QTest::qWaitFor([&] { return shownRows().contains(row); }, 5000);
        for (int r = 0; r < list->count(); ++r) {
            ImportWidgetCell* cell = list->cellAt(r);
            const QRect rect = list->visualRect(list->model()->index(r, 0));
            EXPECT_EQ(cell->geometry(), rect) << r;
            EXPECT_EQ(cell->isVisible(), rect.intersects(list->viewport()->rect())) << r;
        }
        return shown;
    };
    const auto activeRows = [&] {
        QList<int> rows;
        for (int row = 0; row < list->count(); ++row) {
            ImportWidgetCell* cell = list->cellAt(row);
            if (cell->isVisible()) {
                EXPECT_EQ(importtest::textColour(cell, "mediaNameLabel"),
                    cell->isActive() ? importtest::kActiveName : importtest::kInactiveName)
                    << row;
            }
            if (cell->isActive()) {
                rows.append(row);
            }
        }
        return rows;
    };
    const auto markedRows = [&] {
        QList<int> rows;
        for (int row = 0; row < list->count(); ++row) {
            if (list->cellAt(row)->thumbnail()->isSelected()) {
                rows.append(row);
            }
        }
        return rows;
    };
    // Item 28 opened (played meanwhile: the open waits), items 5 and 27 selected.
    panel.curJobTypeChange(RenderJob::JOB_PLAY);
    panel.onItemDoubleClicked(list->item(28));
    list->clearSelection();
    list->item(5)->setSelected(true);
    list->item(27)->setSelected(true);
    EXPECT_EQ(activeRows(), QList<int> { 28 });
    EXPECT_EQ(markedRows(), (QList<int> { 5, 27 }));

    bar->setValue(0);
    ASSERT_TRUE(showsRow(0));
    const QList<int> top = shownRows();
    EXPECT_LT(top.size(), kItems / 2) << "cells out of view are shown";
    // The last item's picture arrives while its cell is out of view.
    SourceInfo last = DataManager::instance()->getRenderConfigByIndex(kItems - 1).source_info;
    ASSERT_FALSE(top.contains(kItems - 1));
    last.thumbnail = cv::Mat(240, 480, CV_8UC3, cv::Scalar(200, 40, 90));
    panel.onIconStitchFinished(last, false);

    bar->setValue(bar->maximum());
    ASSERT_TRUE(showsRow(kItems - 1));
    EXPECT_FALSE(shownRows().contains(0));
    EXPECT_EQ(activeRows(), QList<int> { 28 });
    EXPECT_EQ(markedRows(), (QList<int> { 5, 27 }));
    for (int row : shownRows()) {
        ImportWidgetCell* cell = list->cellAt(row);
        const QString name = QStringLiteral("IMG_%1.jpg").arg(row, 3, 10, QChar('0'));
        EXPECT_EQ(cell->getFileName(), name);
        EXPECT_EQ(cell->findChild<QLabel*>("mediaNameLabel")->text(), name);
    }
    // The picture on screen where the last cell's thumbnail is.
    ImportThumbnail* picture = list->cellAt(kItems - 1)->thumbnail();
    ASSERT_TRUE(picture->hasThumbnail());
    const QImage shot = list->viewport()->grab().toImage();
    const QPoint centre = picture->mapTo(list->viewport(), picture->rect().center());
    const QColor seen = shot.pixelColor(centre * shot.devicePixelRatio());
    const QImage kept = picture->picture().toImage();
    const QColor want = kept.pixelColor(kept.rect().center());
    EXPECT_LE(std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green())
            + std::abs(seen.blue() - want.blue()),
        12)
        << seen.name().toStdString() << " shown, " << want.name().toStdString() << " kept";
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_long_list_end").isEmpty());

    // Back to the top and to the end again, then in the grid view: the same states.
    bar->setValue(0);
    ASSERT_TRUE(showsRow(0));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(showsRow(kItems - 1));
    EXPECT_EQ(activeRows(), QList<int> { 28 });
    EXPECT_EQ(markedRows(), (QList<int> { 5, 27 }));
    EXPECT_TRUE(QTest::qWaitFor([] { return DataManager::instance()->getSelectedIndex().size() == 2; }, 5000));
    // The view's buttons wait for the playback's end.
    panel.curJobTypeChange(RenderJob::JOB_PREVIEW);
    panel.viewRadio(IMPORT_LIST_GRID)->click();
    ASSERT_EQ(list->importListType(), int(IMPORT_LIST_GRID));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(showsRow(kItems - 1));
    EXPECT_LT(shownRows().size(), kItems);
    EXPECT_EQ(activeRows(), QList<int> { 28 });
    EXPECT_EQ(markedRows(), (QList<int> { 5, 27 }));
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_long_list_grid_end").isEmpty());
    QThreadPool::globalInstance()->waitForDone();
}

// The first preview frame of an item with no thumbnail yet becomes its cell's
// picture and the item's thumbnail, stored into that item alone: settings
// stored after the frame was asked for stay.
TEST_F(PanelBehaviour, FirstFramePictureBecomesTheItemsThumbnailAndNothingElseOfTheFrame)
{
    ImportWidget panel;
    panel.resize(420, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    SourceInfo info;
    info.setFilename("/nowhere/first.mp4");
    info.stream_files = { QStringList { info.file_name } };
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.source_index = 0;
    RenderConfig config;
    config.source_info = info;
    DataManager::instance()->addRenderConfig(config, false);
    panel.onSourceFileAdded(info);
    ASSERT_NE(panel.cellOfSource(0), nullptr);

    const RenderConfig asked = DataManager::instance()->getRenderConfigByIndex(0);
    RenderConfig edited = asked;
    edited.cur_LUT = "edited meanwhile";
    DataManager::instance()->updateRenderConfig(edited, 0, false);
    auto job = RenderJob::makeRenderJob(asked, OutputInfo(), 0, 0, RenderJob::JOB_PREVIEW, false);
    job->image = cv::Mat(120, 240, CV_8UC3, cv::Scalar(30, 200, 10));
    panel.stitchFrameFinished(job);

    const RenderConfig now = DataManager::instance()->getRenderConfigByIndex(0);
    EXPECT_EQ(now.cur_LUT, "edited meanwhile");
    ASSERT_EQ(now.source_info.thumbnail.size(), cv::Size(240, 120));
    EXPECT_EQ(now.source_info.thumbnail.at<cv::Vec3b>(60, 120), cv::Vec3b(30, 200, 10));
    EXPECT_TRUE(panel.cellOfSource(0)->isThumbnailUpdated());
    QCoreApplication::processEvents();
    EXPECT_FALSE(vetest::saveScreenshot(&panel, "import_panel_first_frame_thumbnail").isEmpty());
}

// The thumbnail stitcher's reports reach the editor (its window waits for
// them before the way back) while the editor is open; one delivered once the
// editor began to close stores no thumbnail and is handed on to no one.
TEST_F(PanelBehaviour, ThumbnailReportsOfAClosingEditorReachNoOne)
{
    ImportWidget panel;
    const SourceInfo listed = add(panel, "clip.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    QSignalSpy started(VeSignaler::instance(), &VeSignaler::sig_iconStitchStart);
    QSignalSpy finished(VeSignaler::instance(), &VeSignaler::sig_iconStitchFinished);
    QSignalSpy failed(VeSignaler::instance(), &VeSignaler::sig_iconStitchFailed);
    SourceInfo stitched = listed;
    stitched.thumbnail = cv::Mat(240, 480, CV_8UC3, cv::Scalar(1, 2, 3));
    const auto report = [&] {
        panel.onIconStitchStart(stitched);
        panel.onIconStitchFinished(stitched, false);
        panel.onIconStitchFailed(stitched);
    };
    const auto stored = [] {
        return DataManager::instance()->getRenderConfigByIndex(0).source_info.thumbnail.at<cv::Vec3b>(0, 0);
    };
    velmor::worksession::beginClosing();
    report();
    EXPECT_EQ(started.count() + finished.count() + failed.count(), 0) << "handed on while the editor closes";
    EXPECT_EQ(stored(), cv::Vec3b(40, 90, 140)) << "a thumbnail stored while the editor closes";
    // The control: the same reports of an open editor.
    DataManager::instance()->clear();
    ProjectManager::instance()->createNewProjData();
    ImportWidget next;
    stitched = add(next, "clip.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    stitched.thumbnail = cv::Mat(240, 480, CV_8UC3, cv::Scalar(1, 2, 3));
    next.onIconStitchStart(stitched);
    next.onIconStitchFinished(stitched, false);
    next.onIconStitchFailed(stitched);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(stored(), cv::Vec3b(1, 2, 3));
}

TEST_F(PanelBehaviour, DeletingThePlayedItemWaitsForTheStop)
{
    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    add(panel, "a.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    add(panel, "b.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    panel.curJobTypeChange(RenderJob::JOB_PLAY);
    // b is active and current.
    panel.listWidget()->clearSelection();
    panel.listWidget()->currentItem()->setSelected(true);
    {
        importtest::Answerer answers({ "ok" });
        panel.onDeleteBtnClicked();
    }
    EXPECT_EQ(panel.listWidget()->count(), 2); // waits for the stop
    panel.curJobTypeChange(RenderJob::JOB_PREVIEW);
    ASSERT_TRUE(importtest::waitFor([&] { return panel.listWidget()->count() == 1; }, 5000));
    EXPECT_EQ(panel.listWidget()->cellAt(0)->getFileName(), "a.mp4");
}

TEST_F(PanelBehaviour, RefusedFilesAreReportedOnceWhenTheRunDrains)
{
    QTemporaryDir dir;
    const QString text = dir.path() + "/notes.txt";
    const QString plain = dir.path() + "/holiday.mp4";
    ASSERT_TRUE(fx::writeBytes(text.toStdString(), "text"));
    ASSERT_TRUE(writeClipWithoutMetadata(plain));

    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    QSignalSpy drained(&panel, &ImportWidget::importDrained);
    QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);
    importtest::MessageLog log;
    importtest::Answerer answers({ "close" });
    panel.onDragFiles({ text, plain });
    EXPECT_TRUE(panel.isImporting());
    ASSERT_TRUE(importtest::waitFor([&] { return drained.count() > 0; }, 30000));
    EXPECT_TRUE(log.contains(QStringLiteral("media:%1 is not support import").arg(text)));
    // The text file is told once, by name, with the kinds the studio imports;
    // then one metadata-error dialog lists the refused camera file.
    ASSERT_TRUE(importtest::waitFor([&] { return answers.seen.size() >= 2; }, 5000));
    EXPECT_EQ(answers.seen, (QStringList { "Error", "Error" }));
    ASSERT_EQ(answers.boxTexts.size(), 1);
    EXPECT_TRUE(answers.boxTexts[0].contains("notes.txt")) << answers.boxTexts[0].toStdString();
    EXPECT_TRUE(answers.boxTexts[0].contains("was not imported")) << answers.boxTexts[0].toStdString();
    EXPECT_TRUE(answers.boxTexts[0].contains("MP4")) << answers.boxTexts[0].toStdString();
    EXPECT_EQ(answers.rows, QList<int> { 1 });
    EXPECT_EQ(panel.listWidget()->count(), 0);
    EXPECT_FALSE(panel.isImporting());
    // The loading mask went up for the run and down when it drained with nothing listed.
    ASSERT_GE(loading.count(), 2);
    EXPECT_TRUE(loading.first().at(0).toBool());
    EXPECT_FALSE(loading.last().at(0).toBool());
}

// A camera file of a family this edition does not import is told so, not
// as missing metadata: an "Error" box names the file and says that the
// camera is not supported by this edition, and Return presses its OK. A
// damaged file of the same drop is told apart, in the metadata box.
TEST_F(PanelBehaviour, ACameraThisEditionDoesNotImportIsToldSoAndReturnClosesTheBox)
{
    QTemporaryDir dir;
    const QString other = dir.path() + "/VID_20240101_120000_00_001.mp4";
    const QString damaged = dir.path() + "/holiday.mp4";
    fx::CameraVideoSpec spec;
    spec.product = VePublicFunc::isDremi360Project() ? "Orvane+Tarvo" : "DREMI+360";
    ASSERT_TRUE(fx::writeCameraVideo(other.toStdString(), spec));
    ASSERT_TRUE(writeClipWithoutMetadata(damaged));

    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    panel.show();
    QSignalSpy drained(&panel, &ImportWidget::importDrained);
    importtest::MessageLog log;
    struct Told {
        QString title, text;
        QStringList files;
        bool okDefault = false;
        bool closedByReturn = false;
    };
    QList<Told> told;
    QTimer poll;
    poll.setInterval(20);
    bool busy = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<MediaLinkDialog*>(QApplication::activeModalWidget());
        if (busy || !box || !box->isVisible()) {
            return;
        }
        busy = true;
        const bool active = QTest::qWaitForWindowActive(box);
        busy = false;
        if (!active) {
            return;
        }
        Told t;
        t.title = box->windowTitle();
        t.text = box->titleLabel()->text();
        for (int row = 0; row < box->model()->rowCount(); ++row) {
            t.files << box->model()->index(row, 0).data().toString();
        }
        t.okDefault = box->closeButton()->isDefault();
        vetest::saveScreenshot(box, QStringLiteral("import_told_%1").arg(told.size()));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_Return);
        t.closedByReturn = !box->isVisible();
        if (!t.closedByReturn) {
            box->close();
        }
        told << t;
    });
    poll.start();
    panel.onDragFiles({ other, damaged });
    ASSERT_TRUE(importtest::waitFor([&] { return drained.count() > 0 && told.size() >= 2; }, 30000))
        << told.size() << " boxes";
    poll.stop();
    const QString type = VePublicFunc::isDremi360Project() ? "4" : "8";
    EXPECT_TRUE(log.contains(QStringLiteral("fileName:%1 orvane_type is %2 not support import").arg(other, type)));
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told[0].title, "Error");
    EXPECT_EQ(told[0].text, "File metadata missing!");
    EXPECT_EQ(told[0].files, QStringList { "holiday" });
    EXPECT_EQ(told[1].title, "Error");
    EXPECT_EQ(told[1].text, "The camera that recorded these files is not supported by this edition of the studio:");
    EXPECT_EQ(told[1].files, QStringList { "VID_20240101_120000_00_001" });
    for (const Told& t : told) {
        EXPECT_TRUE(t.okDefault) << t.text.toStdString();
        EXPECT_TRUE(t.closedByReturn) << t.text.toStdString();
    }
    EXPECT_EQ(panel.listWidget()->count(), 0);
}

namespace {

// Opens the pipe's other end for a moment, which ends an open of it that is
// waiting for good.
void freePipe(const QString& pipe, bool forReading)
{
    const int fd = ::open(QFile::encodeName(pipe).constData(), (forReading ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
    QThread::msleep(200);
    if (fd >= 0) {
        ::close(fd);
    }
}

// The text of the message box open now, or empty.
QString openBoxText()
{
    auto* box = qobject_cast<velmor::VeMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
        return QString();
    }
    QStringList texts;
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts.join('\n');
}

} // namespace

// A named pipe named like a clip, dropped or picked: refused at once, before
// anything opens it, with its name and the reason on screen (the whole path
// in the log); no import run
// starts, and the panel imports the next drop as ever.
TEST_F(PanelBehaviour, ANamedPipeIsRefusedAtOnceWithItsNameAndWhy)
{
    QTemporaryDir dir;
    const QString pipe = dir.path() + "/VID_pipe.mp4";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString text = dir.path() + "/notes.txt";
    ASSERT_TRUE(fx::writeBytes(text.toStdString(), "text"));

    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    panel.resize(300, 600);
    panel.show();
    importtest::MessageLog log;
    QSignalSpy drained(&panel, &ImportWidget::importDrained);
    // The message is modal: read, pictured and answered from its own loop.
    QString shown;
    qint64 shownAfter = -1;
    QElapsedTimer sinceDrop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QString text = openBoxText();
        if (text.isEmpty() || !shown.isEmpty()) {
            return;
        }
        shown = text;
        shownAfter = sinceDrop.elapsed();
        QWidget* box = QApplication::activeModalWidget();
        EXPECT_FALSE(vetest::saveScreenshot(box, "import_named_pipe_refused").isEmpty());
        qobject_cast<velmor::VeMessageBox*>(box)->okButton()->click();
    });
    poll.start();
    sinceDrop.start();
    panel.onDragFiles({ pipe });
    EXPECT_FALSE(panel.isImporting()) << "no run for a refused file";
    EXPECT_TRUE(log.contains(QStringLiteral("import: refused %1 (not a regular file but a named pipe)").arg(pipe)));
    const bool said = importtest::waitFor([&] { return !shown.isEmpty(); }, 10000);
    poll.stop();
    if (!said) {
        freePipe(pipe, false); // a reader stuck on the pipe ends
    }
    ASSERT_TRUE(said) << "no message";
    EXPECT_LT(shownAfter, 5000) << "said at once";
    EXPECT_TRUE(shown.contains("VID_pipe.mp4")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("named pipe")) << shown.toStdString();
    EXPECT_EQ(panel.listWidget()->count(), 0);

    // Usable still: the next drop runs and drains.
    importtest::Answerer answers({});
    panel.onDragFiles({ text });
    EXPECT_TRUE(importtest::waitFor([&] { return drained.count() > 0; }, 30000));
}

// An import task stuck for good (here in the calibration file lookup of the
// import path, on a pipe no one writes to): the panel's end waits for it
// only for the grace time, leaves it behind and notes it for the program's
// end; the task, freed later, finishes on the data left with it.
TEST_F(PanelBehaviour, ATaskStuckForGoodIsLeftBehindAfterTheGraceTime)
{
    QTemporaryDir dir;
    const QString pipe = dir.path() + "/calibration.xml";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString clip = dir.path() + "/VID_stuck.mp4";
    fx::CameraVideoSpec spec;
    spec.product = VePublicFunc::isDremi360Project() ? "DREMI+360" : "Orvane+Tarvo";
    spec.frames = 4;
    ASSERT_TRUE(fx::writeCameraVideo(clip.toStdString(), spec));
    std::atomic<bool> entered { false };
    std::atomic<bool> left { false };
    ImportWidgetImp::setCalibrationFileProvider([&entered, &left, pipe](int, const QString&) {
        entered.store(true);
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDONLY);
        if (fd >= 0) {
            ::close(fd);
        }
        left.store(true);
        return QString();
    });

    auto* panel = new ImportWidget;
    panel->setLostCheckInterval(3600000);
    panel->onDragFiles({ clip });
    const bool reached = importtest::waitFor([&] { return entered.load(); }, 30000);
    if (!reached) {
        delete panel;
        ImportWidgetImp::setCalibrationFileProvider({});
        FAIL() << "the import never reached the lookup";
    }
    // Should the panel wait for the task without limit, the watchdog frees
    // the pipe after 20 s: the test then fails instead of hanging.
    std::atomic<bool> closed { false };
    std::thread watchdog([&closed, pipe] {
        for (int i = 0; i < 200 && !closed.load(); ++i) {
            QThread::msleep(100);
        }
        if (!closed.load()) {
            freePipe(pipe, false);
        }
    });
    QElapsedTimer closing;
    closing.start();
    delete panel;
    const qint64 ms = closing.elapsed();
    closed.store(true);
    watchdog.join();
    const bool freedInTime = !left.load();
    EXPECT_TRUE(freedInTime) << "the task was still stuck";
    // The grace time and the panel's own end on a loaded machine; a wait
    // without limit never gets here.
    EXPECT_LT(ms, velmor::stuckwork::kQuitGraceMs + 5000) << ms << " ms";
    EXPECT_GE(ms, velmor::stuckwork::kQuitGraceMs - 100) << "the task was given its grace time";
    EXPECT_TRUE(velmor::stuckwork::any()) << "noted for the program's end";

    // Freed, the task ends on the data it was left with.
    freePipe(pipe, false);
    EXPECT_TRUE(importtest::waitFor([&] { return left.load(); }, 10000));
    importtest::waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000);
    ImportWidgetImp::setCalibrationFileProvider({});
}

// The panel goes (the editor closes) while its run is about to ask which
// linked lens files belong together: the question is not put to a panel on
// its way out, the run ends without importing the recording, and nothing is
// left behind.
TEST_F(PanelBehaviour, ARunAskingAsThePanelGoesGetsNoAnswerAndEnds)
{
    QTemporaryDir dir;
    QStringList recording;
    fx::CameraVideoSpec spec;
    for (const char* segment : { "000001", "000002" }) {
        for (const char* lens : { "_01", "_02" }) {
            recording << dir.path() + QString("/D360_20240101_100000_%1%2.mp4").arg(segment, lens);
            ASSERT_TRUE(fx::writeCameraVideo(recording.last().toStdString(), spec));
        }
    }
    importtest::Answerer answers({ "merge" }); // would answer, were the question put
    auto* panel = new ImportWidget;
    panel->setLostCheckInterval(3600000);
    const int stuckBefore = velmor::stuckwork::count();
    panel->onDragFiles({ recording.first() });
    delete panel; // at once: the run is still grouping, or already waits for its answer

    EXPECT_EQ(velmor::stuckwork::count(), stuckBefore) << "the run was left behind";
    EXPECT_TRUE(importtest::waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 30000))
        << "a pool thread stays busy";
    importtest::waitFor([] { return false; }, 300);
    EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen.join(",").toStdString();
    EXPECT_EQ(DataManager::instance()->getRenderConfigCount(), 0);
}

// An item found missing by the panel's look at its files: its card says so in
// the language of the moment, and again in the next one after a switch.
TEST_F(PanelBehaviour, TheMissingWordOnACardFollowsTheLanguage)
{
    ImportWidget panel;
    panel.setLostCheckInterval(100);
    panel.resize(300, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    importtest::Answerer answers({ "close" }); // the report of the lost file
    add(panel, "D360_20240101_180000_000006.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    ImportWidgetCell* cell = panel.cellOfSource(0);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(importtest::waitFor([&] { return cell->isMissing(); }, 10000));
    EXPECT_TRUE(cell->missingLabel()->isVisible());
    EXPECT_EQ(cell->missingLabel()->text(), "Missing");
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    EXPECT_EQ(cell->missingLabel()->text(), "Fehlt");
    EXPECT_TRUE(cell->toolTip().contains("Fehlt"));
    vetest::saveScreenshot(&panel, "import_missing_card_german");
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(cell->missingLabel()->text(), "Missing");
}

// The panel goes (the editor closes) while a run is stuck (a share that
// stopped answering) in its lookups or in the probe of its clip, and the
// editor's end clears the store. The run, let go afterwards, imports
// nothing: its item is not put into the store, where the next project would
// find it and whose save would write it over the project's own items, and a
// run stuck before its probe does not probe either.
TEST_F(PanelBehaviour, ARunLeftBehindAddsNothingToTheStoreWhenItEnds)
{
    for (const bool inProbe : { false, true }) {
        SCOPED_TRACE(inProbe ? "stuck in the probe" : "stuck in a lookup");
        QTemporaryDir dir;
        const QString clip = dir.path() + "/VID_late.mp4";
        fx::CameraVideoSpec spec;
        spec.product = VePublicFunc::isDremi360Project() ? "DREMI+360" : "Orvane+Tarvo";
        spec.frames = 4;
        ASSERT_TRUE(fx::writeCameraVideo(clip.toStdString(), spec));
        // Shared with the run, which ends after the panel is gone.
        struct Held : vetest::HeldWork {
            std::atomic<int> probes { 0 };
        };
        const auto held = std::make_shared<Held>();
        ImportWidgetImp::setCalibrationFileProvider([held, inProbe](int, const QString&) {
            if (!inProbe) {
                held->hold();
            }
            return QString();
        });
        struct Unset {
            ~Unset() { ImportWidgetImp::setCalibrationFileProvider({}); }
        } unset;
        // The probe as the pipeline's reader answers it: the clip is sound.
        DataManager* dm = DataManager::instance();
        const TestProbe probe(held, [held, inProbe](SourceInfo& info, bool& ok) {
            ++held->probes;
            if (inProbe) {
                held->hold();
            }
            info.frame_count = 4;
            ok = true;
        });

        auto* panel = new ImportWidget;
        panel->setLostCheckInterval(3600000);
        panel->onDragFiles({ clip });
        ASSERT_TRUE(importtest::waitFor([&] { return held->entered.load(); }, 30000)) << "the run never got stuck";
        const int stuckBefore = velmor::stuckwork::count();
        delete panel;
        EXPECT_EQ(velmor::stuckwork::count(), stuckBefore + 1) << "the run left behind is not noted";
        dm->clear(); // as the editor's end does once its panel is gone

        held->release = true;
        ASSERT_TRUE(importtest::waitFor([&] { return held->left.load(); }, 10000));
        EXPECT_TRUE(importtest::waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 30000))
            << "a pool thread stays busy";
        importtest::waitFor([] { return false; }, 300);
        EXPECT_EQ(dm->getRenderConfigCount(), 0) << "the run put its item into the store";
        EXPECT_EQ(held->probes.load(), inProbe ? 1 : 0) << "a run stuck before its probe probed for a panel that went";
        EXPECT_TRUE(ProjectManager::instance()->curProjDataCopy().vecItemData.isEmpty()) << "the item was saved";
    }
}

// Saving the project writes its folder, which may lie on a share that stopped
// answering. The save after an import task adds its item, and the save after
// the check of the listed files probes an item whose clip is back, run on the
// panel's thread after the work: never in the work under the panel's guard,
// where the panel's end (the editor closing) would wait for a stalled save
// without limit. The item is saved all the same, by the save that has its
// turn, or by the panel's end when the panel goes before that turn.
TEST_F(PanelBehaviour, AStalledProjectSaveNeverHoldsThePanelsEnd)
{
    DataManager* dm = DataManager::instance();
    ProjectManager* projects = ProjectManager::instance();
    QThread* const panelThread = QThread::currentThread();
    for (const bool check : { false, true }) {
        for (const bool panelFirst : { false, true }) {
            SCOPED_TRACE(testing::Message() << (check ? "the check of a file found back" : "an import")
                                            << (panelFirst ? ", the panel going before the save's turn" : ""));
            dm->clear();
            projects->createNewProjData();
            QTemporaryDir dir;
            const QString clip = dir.path() + "/VID_saved.mp4";
            fx::CameraVideoSpec spec;
            spec.product = VePublicFunc::isDremi360Project() ? "DREMI+360" : "Orvane+Tarvo";
            spec.frames = 4;
            const qint64 probedFrames = check ? 48 : 4;

            // A save off the panel's thread stalls until let go; each save is
            // noted with the frame counts of the items it saved.
            struct Saves : vetest::HeldWork {
                std::atomic<int> inWork { 0 };
                std::atomic<int> onPanel { 0 };
                QMutex mutex;
                QMap<QString, qint64> frames; // of the latest save, by item
            };
            const auto saves = std::make_shared<Saves>();
            const vetest::LetGoAtEnd letSavesGo { saves };
            struct RestoreSave {
                ~RestoreSave()
                {
                    DataManager::setProjectSaveHook([](velmor::PbMutexList<RenderConfig>& list) {
                        ProjectManager::instance()->saveCurProjData(list);
                    });
                }
            } restoreSave;
            DataManager::setProjectSaveHook([saves, panelThread](velmor::PbMutexList<RenderConfig>& list) {
                if (QThread::currentThread() == panelThread) {
                    ++saves->onPanel;
                } else {
                    ++saves->inWork;
                    saves->hold();
                }
                QMap<QString, qint64> frames;
                RenderConfig config;
                for (int i = 0; list.at(i, config); ++i) {
                    frames.insert(config.source_info.uuid, config.source_info.frame_count);
                }
                {
                    QMutexLocker lock(&saves->mutex);
                    saves->frames = frames;
                }
                ProjectManager::instance()->saveCurProjData(list);
            });

            QString uuid;
            if (check) {
                // A project whose item's clip is missing, opened again.
                SourceInfo info;
                info.setFilename(clip);
                info.stream_files = { QStringList { clip } };
                info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
                info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
                RenderConfig config;
                config.source_info = info;
                dm->addRenderConfig(config, true);
                const QUuid project = projects->curProjUuid();
                dm->clear();
                projects->parseLocalExistProj();
                ASSERT_TRUE(projects->loadCurProjDataAndRenderConfig(project));
                uuid = info.uuid;
            } else {
                ASSERT_TRUE(fx::writeCameraVideo(clip.toStdString(), spec));
            }
            ImportWidgetImp::setCalibrationFileProvider([](int, const QString&) { return QString(); });
            struct Unset {
                ~Unset() { ImportWidgetImp::setCalibrationFileProvider({}); }
            } unset;
            // The probe as the pipeline's reader answers it; held, when the
            // panel is to go first, until the test waits without delivering
            // the panel's events.
            const auto probed = std::make_shared<vetest::HeldWork>();
            const TestProbe probe(probed, [probed, panelFirst, probedFrames](SourceInfo& info, bool& ok) {
                if (panelFirst) {
                    probed->hold();
                }
                probed->entered = true;
                info.frame_count = probedFrames;
                ok = true;
            });

            // Should the work stall in a save of its own (which may hold the
            // store's lock against the panel's thread too), or the panel's end
            // wait for one, the watchdog lets the save go after 20 s: the test
            // then fails instead of hanging.
            std::atomic<bool> closed { false };
            std::thread watchdog([&closed, saves] {
                for (int i = 0; i < 200 && !closed.load(); ++i) {
                    QThread::msleep(100);
                }
                saves->release = true;
            });
            struct Join {
                std::atomic<bool>& closed;
                std::thread& thread;
                ~Join()
                {
                    closed = true;
                    thread.join();
                }
            } join { closed, watchdog };

            importtest::Answerer answers({}); // the list of missing files, closed
            auto* panel = new ImportWidget;
            // Told on the task's thread, as the task ends.
            const auto added = std::make_shared<std::atomic<bool>>(false);
            QObject::connect(
                panel->imp(), &ImportWidgetImp::importFinished, panel->imp(),
                [added](EM_IMPORT_ERROR_CODE code, int, int, const ImportErrorMap&) {
                    if (code == EM_IMPORT_SUCCESS) {
                        added->store(true);
                    }
                },
                Qt::DirectConnection);
            if (check) {
                panel->setLostCheckInterval(100);
                ASSERT_TRUE(importtest::waitFor([&] { return panel->missingSources() == QList<int> { 0 }; }, 20000))
                    << "the item was not listed as missing";
                ASSERT_TRUE(fx::writeCameraVideo(clip.toStdString(), spec));
            } else {
                panel->setLostCheckInterval(3600000);
                panel->onDragFiles({ clip });
            }
            const int savesBefore = saves->onPanel.load();
            // The work has stored its item (and stalls in its save, should it save itself).
            const auto stored = [&] {
                if (saves->entered.load()) {
                    return true;
                }
                if (check) {
                    return dm->getRenderConfigByIndex(0).source_info.frame_count == probedFrames;
                }
                return panelFirst ? added->load() : saves->onPanel.load() > savesBefore;
            };
            if (panelFirst) {
                ASSERT_TRUE(importtest::waitFor([&] { return probed->entered.load(); }, 30000)) << "no probe";
                probed->release = true;
                QElapsedTimer waited;
                waited.start();
                while (!stored() && waited.elapsed() < 30000) {
                    QThread::msleep(2);
                }
            } else {
                importtest::waitFor(stored, 30000);
            }
            ASSERT_TRUE(stored()) << "the work never stored its item";
            if (!check) {
                ASSERT_EQ(dm->getRenderConfigCount(), 1);
                uuid = dm->getRenderConfigByIndex(0).source_info.uuid;
            }

            QElapsedTimer closing;
            closing.start();
            delete panel;
            const qint64 ms = closing.elapsed();
            closed = true;
            std::printf("[ measured ] the panel went in %lld ms\n", static_cast<long long>(ms));
            // The grace time for the work and the panel's own end on a loaded machine.
            EXPECT_LT(ms, velmor::stuckwork::kQuitGraceMs + 5000) << ms << " ms";
            EXPECT_EQ(saves->inWork.load(), 0) << "the work saved the project itself";
            EXPECT_GT(saves->onPanel.load(), savesBefore) << "the project was not saved after the work";
            EXPECT_TRUE(importtest::waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; },
                30000))
                << "a pool thread stays busy";
            {
                QMutexLocker lock(&saves->mutex);
                EXPECT_EQ(saves->frames.value(uuid, -1), probedFrames) << "the item was not saved as the work left it";
            }
            bool listed = false;
            for (const ProjectItemData& item : projects->curProjDataCopy().vecItemData) {
                listed = listed || item.uuid == QUuid(uuid);
            }
            EXPECT_TRUE(listed) << "the item is not in the project";
        }
    }
    dm->clear();
}

// A reopened project's item whose clip is missing: the panel's check of the
// listed files finds the clip back and probes it, and the probe is stuck (a
// share that stopped answering) as the editor closes. The same project is
// opened again before the probe ends, so the store holds an item of the same
// identifier once more. The check, let go afterwards, writes nothing into it
// (nor saves the project through it): it outlived the panel it checked for.
TEST_F(PanelBehaviour, ALostFileCheckLeftBehindWritesNothingIntoTheReopenedProject)
{
    QTemporaryDir dir;
    const QString clip = dir.path() + "/VID_back.mp4";
    DataManager* dm = DataManager::instance();
    ProjectManager* projects = ProjectManager::instance();
    SourceInfo info;
    info.setFilename(clip);
    info.stream_files = { QStringList { clip } };
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.source_index = 0;
    RenderConfig config;
    config.source_info = info;
    dm->addRenderConfig(config, true); // saved into the project, its clip not there
    const QUuid project = projects->curProjUuid();
    dm->clear();
    projects->parseLocalExistProj();
    ASSERT_TRUE(projects->loadCurProjDataAndRenderConfig(project));

    // Shared with the check, which ends after the panel is gone.
    struct Held : vetest::HeldWork {
        std::atomic<bool> armed { false };
    };
    const auto held = std::make_shared<Held>();
    constexpr int kProbedFrames = 48;
    struct Clear {
        ~Clear() { DataManager::instance()->clear(); }
    } clear;
    // The probe as the pipeline's reader answers it, held once armed.
    const TestProbe probe(held, [held, uuid = info.uuid](SourceInfo& probed, bool& ok) {
        if (probed.uuid != uuid) {
            return;
        }
        if (held->armed.load()) {
            held->hold();
        }
        probed.frame_count = kProbedFrames;
        ok = true;
    });

    importtest::Answerer answers({}); // the list of missing files, closed
    auto* panel = new ImportWidget;
    panel->setLostCheckInterval(100);
    ASSERT_TRUE(importtest::waitFor([&] { return panel->missingSources() == QList<int> { 0 }; }, 20000))
        << "the item was not listed as missing";
    held->armed = true;
    {
        QFile back(clip);
        ASSERT_TRUE(back.open(QIODevice::WriteOnly) && back.write("clip") == 4);
    }
    ASSERT_TRUE(importtest::waitFor([&] { return held->entered.load(); }, 20000)) << "the check never probed";
    const int stuckBefore = velmor::stuckwork::count();
    delete panel;
    EXPECT_EQ(velmor::stuckwork::count(), stuckBefore + 1) << "the check left behind is not noted";
    // The editor's end clears the store; the project is opened again and
    // lists its item (not probed yet) under the same identifier.
    dm->clear();
    ASSERT_TRUE(projects->loadCurProjDataAndRenderConfig(project));
    RenderConfig again;
    again.source_info = info;
    dm->addRenderConfig(again, false);

    held->release = true;
    ASSERT_TRUE(importtest::waitFor([&] { return held->left.load(); }, 10000));
    EXPECT_TRUE(importtest::waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 30000))
        << "a pool thread stays busy";
    importtest::waitFor([] { return false; }, 300);
    ASSERT_EQ(dm->getRenderConfigCount(), 1);
    EXPECT_EQ(dm->getRenderConfigByIndex(0).source_info.frame_count, 0)
        << "the check left behind wrote its probe into the reopened project's item";
}

// A project received as an archive whose item folder and cache folder are
// symbolic links out of it, to the user's own files of the names the panel
// removes with an item. Deleting the item removes nothing behind the links,
// and the save that follows writes the remaining item into the project: the
// cache link stays as it was, the item-folder link is set aside as a link.
TEST_F(PanelBehaviour, DeletingAnItemRemovesNothingOutOfTheProject)
{
    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    const SourceInfo gone = add(panel, "a.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    const SourceInfo kept = add(panel, "b.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    const QString project = ProjectManager::instance()->curProjFolder();
    ASSERT_FALSE(project.isEmpty());
    struct Remove {
        QString folder;
        ~Remove() { QDir(folder).removeRecursively(); } // the links with it, as links
    } remove { project };
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString items = outside.path() + "/items";
    const QString cache = outside.path() + "/cache";
    const auto plant = [](const QString& path) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("the user's") == 10);
    };
    plant(items + "/" + gone.uuid + ".json");
    plant(cache + "/StabEnhance/" + gone.uuid + ".");
    // The items' saves are written first: one written late would make the
    // folder again where the link goes.
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    QDir(project + "/renderconfig").removeRecursively();
    QDir(project + "/cache").removeRecursively();
    ASSERT_EQ(::symlink(QFile::encodeName(items).constData(), QFile::encodeName(project + "/renderconfig").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(cache).constData(), QFile::encodeName(project + "/cache").constData()), 0);

    panel.listWidget()->clearSelection();
    for (int row = 0; row < panel.listWidget()->count(); ++row) {
        if (panel.listWidget()->cellAt(row)->getUuid() == gone.uuid) {
            panel.listWidget()->item(row)->setSelected(true);
        }
    }
    {
        importtest::Answerer answers({ "ok" });
        panel.onDeleteBtnClicked();
    }
    ASSERT_EQ(panel.listWidget()->count(), 1);
    ASSERT_TRUE(ProjectManager::waitForSaves(60000)); // the save after the delete, written by the writer thread

    const auto filesIn = [](const QString& folder) {
        QStringList files;
        QDirIterator all(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (all.hasNext()) {
            files << QDir(folder).relativeFilePath(all.next());
        }
        return files;
    };
    EXPECT_EQ(filesIn(items), QStringList { gone.uuid + ".json" }) << "removed or written behind the item-folder link";
    EXPECT_EQ(filesIn(cache), QStringList { "StabEnhance/" + gone.uuid + "." }) << "removed behind the cache link";
    EXPECT_EQ(QFileInfo(project + "/cache").symLinkTarget(), cache);
    EXPECT_EQ(QFileInfo(project + "/renderconfig.unreadable").symLinkTarget(), items);
    EXPECT_TRUE(QFileInfo(project + "/renderconfig/" + kept.uuid + ".json").isFile())
        << "the remaining item was not saved into the project";
}

// Opening an item marks it the project's current item in the project file
// alone: the item files of the project are not written again (each
// opening of an item of a long tracked clip would rewrite hundreds of
// megabytes).
TEST_F(PanelBehaviour, OpeningAnItemWritesTheProjectFileAlone)
{
    ImportWidget panel;
    panel.setLostCheckInterval(3600000);
    const SourceInfo first = add(panel, "first.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    const SourceInfo second = add(panel, "second.mp4", SourceInfo::MEDIA_TYPE_VIDEO);
    DataManager::instance()->saveProjectData();
    ASSERT_TRUE(ProjectManager::waitForSaves(60000));
    const QString project = ProjectManager::instance()->curProjFolder();
    const auto itemFile
        = [&project](const SourceInfo& info) { return project + "/renderconfig/" + info.uuid + ".json"; };
    // Each save puts a new file in place (a new inode), even of equal content.
    const auto inode = [](const QString& path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t firstFile = inode(itemFile(first));
    const ino_t secondFile = inode(itemFile(second));
    ASSERT_NE(firstFile, ino_t(0));
    ASSERT_NE(secondFile, ino_t(0));

    for (const SourceInfo& opened : { second, first, second }) {
        RenderConfig config = DataManager::instance()->getRenderConfigByIndex(opened.source_index);
        config.source_info.source_index = DataManager::instance()->getCurSourceInfoIndex();
        config.source_info.uuid = opened.uuid;
        auto job = RenderJob::makeRenderJob(config, OutputInfo(), 0, 0, RenderJob::JOB_PREVIEW, false);
        job->itemOpened = true;
        panel.stitchFrameFinished(job);
        ASSERT_TRUE(ProjectManager::waitForSaves(60000));
        const QString id = QFileInfo(project).fileName();
        ProjectDataDeserialize reader;
        QJsonObject json;
        ProjectData onDisk;
        ASSERT_TRUE(
            reader.readJsonFromFile(json, project + "/", id + ".veproj") && reader.deserialProjectData(onDisk, json));
        EXPECT_EQ(onDisk.defaultItem, QUuid(opened.uuid)) << "the opened item is the project's current one";
        EXPECT_EQ(onDisk.vecItemData.size(), 2);
        EXPECT_EQ(ProjectManager::instance()->getCurSourceItem(), opened.uuid);
    }
    EXPECT_EQ(inode(itemFile(first)), firstFile) << "item file written again";
    EXPECT_EQ(inode(itemFile(second)), secondFile) << "item file written again";
}

// The export settings dialog with the real pages, builder and render task
// dialog: rows and pages per selection, Add queueing unique tasks and
// remembering the choices, reopening restoring them, refused input, and
// Export starting only the tasks it queued.
#include "app/config.h"
#include "app/outputsetting/abstractoutputsettingpage.h"
#include "app/outputsetting/cell/resolutionsettingcell.h"
#include "app/outputsetting/outputlistitemwidget.h"
#include "app/outputsetting/outputsettingdialog.h"
#include "app/outputsetting/page/orvanevideooutputsettingpage.h"
#include "app/outputsetting/page/orvanevideooutputsettingpageform.h"
#include "app/project/data/projectdata.h"
#include "app/project/projectmanager.h"
#include "app/render/rendertaskdialog.h"
#include "app/render/rendertaskpage.h"
#include "app/vesignaler.h"
#include "app/veapplication.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/label/label.h"
#include "external/qt_module/basewidget/loading/ezloadingwidget.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/widget/translucency.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "outputsetting_fixtures.h"
#include "widgetkit/combolist.h"
#include "widgetkit/widgetkit_fixtures.h"
#include "widgetkit/compositor.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace outputsettingtest;
using SI = SourceInfo;

namespace {

// Polls with the event loop running, which the dialog needs to finish its work and hide. Gives
// false once the time is over, so callers have to assert the result.
bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    return QTest::qWaitFor(done, ms);
}

// Gives each test an empty store, a project without remembered choices, an output folder of its
// own and a dialog wired to a real queue. Only the start of the run is replaced. Tests add items,
// select them by index and then call open().
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useEnglish();
        DataManager::instance()->clear();
        // The dialog remembers its choices in the current project, which outlives a single test.
        // Without the reset a test would open with the choices of the one before.
        ProjectManager::instance()->getCurProjData().outputParams = OutputParams();
        out = dir.path() + "/out";
        QDir().mkpath(out);
        // Video and photo folders both point into the temporary folder, so tasks built with the
        // default path stay inside it.
        Config::instance()->saveVideoOutputDir(out);
        Config::instance()->savePhotoOutputDir(out);
        Config::instance()->setOutputOption(0);
        // Built only now, after the texts, the project and the folders are set, and not as a plain
        // member, which would be constructed before SetUp runs.
        dialog = std::make_unique<OutputSettingDialog>();
        dialog->setTaskDialog(&queue);
        // Stands in for running the queue: Export only raises the counter, so nothing is rendered
        // and a test can tell whether a run was asked for.
        dialog->setRenderTaskRunner([this](RenderTaskDialog*) { ++runs; });
    }
    void TearDown() override { DataManager::instance()->clear(); }

    int add(const ItemSpec& spec) { return addItem(dir.path(), spec); }
    void select(const QList<int>& items)
    {
        QList<int> copy = items;
        DataManager::instance()->setSelectedIndex(copy);
    }
    ItemSpec item(const QString& file, SI::MediaType media = SI::MEDIA_TYPE_VIDEO)
    {
        ItemSpec s;
        s.file = file;
        s.media = media;
        return s;
    }
    // Needs the selection to be made beforehand. An ASSERT in a helper leaves only the helper, so
    // a test goes on even if the window never appeared.
    void open()
    {
        dialog->prepareOpen();
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    QList<RenderData> tasks() const { return queue.outputPage()->snapshot(); }
    // The cast is not checked. It holds as long as page 1 is the video page, which the first test
    // below confirms for an ordinary video.
    OrvaneVideoOutputSettingPageForm* videoForm() const
    {
        return static_cast<OrvaneVideoOutputSettingPage*>(dialog->page(1))->form();
    }

    // The order of these members matters: they are destroyed from the bottom up, so the dialog
    // goes before the queue it points to, and the settings and the folder go last.
    vetest::SettingsSandbox settings;
    QTemporaryDir dir;
    QString out;
    RenderTaskDialog queue;
    std::unique_ptr<OutputSettingDialog> dialog;
    int runs = 0;
};

} // namespace

// Row 0 stands for videos and row 1 for photos, while the page behind a row depends on the kind of
// the source. Each round hides the dialog and refills the store, so the same dialog object also
// has to drop what the previous selection left.
TEST_F(DialogTest, RowsAndPagesFollowTheSelection)
{
    EXPECT_EQ(dialog->windowTitle(), "Export Settings");
    EXPECT_EQ(dialog->addButton()->text(), "Add");
    EXPECT_EQ(dialog->exportButton()->text(), "Export");
    EXPECT_EQ(dialog->size(), QSize(620, 554));

    // Braced lists are evaluated from left to right, so the items get the indexes 0 and 1 in the
    // order written. The raw photo counts as a photo, hence no video row.
    select({ add(item("p1.jpg", SI::MEDIA_TYPE_IMAGE)), add(item("p2.dng", SI::MEDIA_TYPE_RAW)) });
    open();
    EXPECT_TRUE(dialog->listWidget()->item(0)->isHidden());
    EXPECT_FALSE(dialog->listWidget()->item(1)->isHidden());
    // With the first row hidden, the current row has to move to the photo row by itself.
    EXPECT_EQ(dialog->listWidget()->currentRow(), 1);
    EXPECT_EQ(dialog->stackedWidget()->currentWidget(), dialog->page(0));
    // The object name is what marks a row as selected, so it has to change together with the
    // current row.
    EXPECT_EQ(dialog->rowWidget(1)->container()->objectName(), "container_selected");
    EXPECT_EQ(dialog->rowWidget(1)->textLabel()->text(), "Photo");
    vetest::saveScreenshot(dialog.get(), "outputsettingdialog_photo");
    dialog->hide();

    DataManager::instance()->clear();
    // The photo is added and selected first, yet the dialog still opens on the video row.
    select({ add(item("p3.jpg", SI::MEDIA_TYPE_IMAGE)), add(item("v1.mp4")) });
    open();
    EXPECT_FALSE(dialog->listWidget()->item(0)->isHidden());
    EXPECT_FALSE(dialog->listWidget()->item(1)->isHidden());
    EXPECT_EQ(dialog->listWidget()->currentRow(), 0);
    EXPECT_EQ(dialog->stackedWidget()->currentWidget(), dialog->page(1));
    EXPECT_EQ(dialog->rowWidget(0)->container()->objectName(), "container_selected");
    EXPECT_EQ(dialog->rowWidget(1)->container()->objectName(), "container");
    vetest::saveScreenshot(dialog.get(), "outputsettingdialog_video");
    dialog->listWidget()->setCurrentRow(1);
    EXPECT_EQ(dialog->stackedWidget()->currentWidget(), dialog->page(0));
    dialog->hide();

    // The first selected item's family decides the pages shown.
    DataManager::instance()->clear();
    ItemSpec stereo = item("z.mp4");
    stereo.kind = SI::ORVANE_MEDIA_ZELKO_STEREO;
    ItemSpec second = item("q.jpg", SI::MEDIA_TYPE_IMAGE);
    second.kind = SI::ORVANE_MEDIA_QUINDLE_360;
    // The photo has the default kind, but its row leads to page 2 and not to page 0, because the
    // stereo video before it decides for both rows.
    select({ add(stereo), add(item("p4.jpg", SI::MEDIA_TYPE_IMAGE)) });
    open();
    EXPECT_EQ(dialog->stackedWidget()->currentWidget(), dialog->page(3));
    vetest::saveScreenshot(dialog.get(), "outputsettingdialog_stereo");
    dialog->listWidget()->setCurrentRow(1);
    EXPECT_EQ(dialog->stackedWidget()->currentWidget(), dialog->page(2));
    dialog->hide();
    DataManager::instance()->clear();
    // A photo of this kind on its own opens page 4, a different photo page from the two seen so
    // far.
    select({ add(second) });
    open();
    EXPECT_EQ(dialog->stackedWidget()->currentWidget(), dialog->page(4));
}

// Runs the full round of Add: choices on the page, tasks in the queue, choices in the project, and
// back onto the page at the next opening.
TEST_F(DialogTest, AddQueuesUniqueTasksRemembersAndReopensWithTheChoices)
{
    // Three files with one name in different folders all go to one output folder, so their default
    // names collide and have to be made unique.
    const QList<int> items { add(item("a/clip.mp4")), add(item("b/clip.mp4")), add(item("c/clip.mp4")) };
    select(items);
    open();
    OrvaneVideoOutputSettingPageForm* ui = videoForm();
    // Asks whether the row itself is hidden within its page, whatever the state of the window
    // around it.
    EXPECT_FALSE(ui->name.row->isVisibleTo(dialog->page(1))); // three videos: default names
    auto* sizes = ui->resolutionSettingCell->findChild<QComboBox*>("resolutionComboBox");
    // A text that is not in the list gives -1 and would clear the box; the size check on the tasks
    // below would then fail.
    sizes->setCurrentIndex(sizes->findText("2880x1440"));
    ui->formatComboBox->setCurrentIndex(ui->formatComboBox->findText("MOV(ProRes)"));
    ui->proresComboBox->setCurrentIndex(2);
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    // The click returns while the tasks are still being built, so the queue must not be read
    // before the wait below has ended.
    EXPECT_TRUE(dialog->loadingWidget()->isSpinning());
    // Closing while the tasks are built is refused.
    dialog->close();
    // Turns true once Add has put its tasks in the queue, and opening the dialog again sets it
    // back to false.
    ASSERT_TRUE(waitFor([&] { return dialog->taskIsAdd(); }));
    EXPECT_FALSE(dialog->loadingWidget()->isSpinning());
    EXPECT_FALSE(dialog->isVisible());

    const QList<RenderData> queued = tasks();
    ASSERT_EQ(queued.size(), 3);
    // The first task keeps the plain name and the following ones count up from 1.
    const QStringList names { "clip_Output", "clip_Output(1)", "clip_Output(2)" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queued[i].outputInfo.fileName, names[i]);
        EXPECT_EQ(queued[i].outputInfo.outputFolder, out);
        EXPECT_EQ(queued[i].outputInfo.videoCodec, OutputInfo::CODEC_PRORES);
        EXPECT_EQ(queued[i].outputInfo.prores, 2);
        EXPECT_EQ(QSize(queued[i].outputInfo.width, queued[i].outputInfo.height), QSize(2880, 1440));
        // Add only queues: the tasks stay prepared, and the run counter at the end of the test is
        // still 0.
        EXPECT_EQ(queued[i].status, EM_RENDER_TASK_STATUS_PREPARE);
    }
    const OutputParamSlot& slot = ProjectManager::instance()->getCurProjData().outputParams.camVideo;
    EXPECT_TRUE(slot.isSet);
    EXPECT_EQ(slot.output.videoCodec, OutputInfo::CODEC_PRORES);

    // Reopened, the page stands on the remembered choices.
    ui->formatComboBox->setCurrentIndex(0);
    // All three controls are moved to their first entry while the dialog is closed. What they show
    // after opening can then come only from the remembered choices and not from widgets that were
    // never touched.
    ui->proresComboBox->setCurrentIndex(0);
    sizes->setCurrentIndex(0);
    open();
    EXPECT_FALSE(dialog->taskIsAdd());
    EXPECT_EQ(ui->formatComboBox->currentText(), "MOV(ProRes)");
    EXPECT_EQ(ui->proresComboBox->currentIndex(), 2);
    EXPECT_EQ(sizes->currentText(), "2880x1440");
    EXPECT_EQ(runs, 0);
}

TEST_F(DialogTest, RefusedInputBuildsNothingAndKeepsTheDialogOpen)
{
    select({ add(item("clip.mp4")) });
    open();
    OrvaneVideoOutputSettingPageForm* ui = videoForm();
    // An empty name, a name of blanks only and a name with a leading dot are each refused, by Add
    // as well as by Export.
    for (const char* typed : { "", "   ", ".hidden" }) {
        ui->name.edit->setText(typed);
        QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
        // Lets pending events run before the checks, so that a build started by mistake gets a
        // chance to show.
        QApplication::processEvents();
        EXPECT_TRUE(dialog->isVisible()) << typed;
        EXPECT_FALSE(dialog->loadingWidget()->isSpinning());
        EXPECT_TRUE(tasks().isEmpty()) << typed;
    }
    // A typed name is used as typed, blanks removed.
    ui->name.edit->setText(" my  clip ");
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    // The same dialog accepts a valid name afterwards, so a refusal leaves nothing behind that
    // blocks the next try.
    ASSERT_TRUE(waitFor([&] { return dialog->taskIsAdd(); }));
    ASSERT_EQ(tasks().size(), 1);
    // Blanks inside the name go as well as those at the ends.
    EXPECT_EQ(tasks().first().outputInfo.fileName, "myclip");
}

TEST_F(DialogTest, ExportStartsOnlyTheTasksItQueued)
{
    // A task queued earlier by hand stays prepared.
    RenderData earlier;
    // A fixed id, so that this task can be found again after Export without relying on its place
    // in the list.
    earlier.outputInfo.taskId = "{earlier}";
    earlier.outputInfo.fileName = "earlier";
    earlier.outputInfo.outputFolder = out;
    queue.addOneRenderTask(earlier);

    const int video = add(item("v.mp4"));
    // An item without a media type gives no task but does not hold up the others: the two tasks
    // expected below are the earlier one and the video.
    ItemSpec none = item("n.xyz", SI::MEDIA_TYPE_NONE);
    const int unknown = add(none);
    select({ video, unknown });
    open();
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    // Export builds its tasks first and calls the runner afterwards, so the counter is the sign
    // that both steps are over.
    ASSERT_TRUE(waitFor([&] { return runs == 1; }));
    EXPECT_FALSE(dialog->isVisible());
    const QList<RenderData> queued = tasks();
    ASSERT_EQ(queued.size(), 2);
    EXPECT_EQ(queue.outputPage()->getStatus("{earlier}"), EM_RENDER_TASK_STATUS_PREPARE);
    // New tasks are appended, so index 1 is the video. The runner here does nothing, so the
    // changed status was set before the run began; that status is what separates this task from
    // the earlier one.
    EXPECT_NE(queue.outputPage()->getStatus(queued[1].outputInfo.taskId), EM_RENDER_TASK_STATUS_PREPARE);
    // Only Add raises this flag; after Export it stays false although a task was queued.
    EXPECT_FALSE(dialog->taskIsAdd());
}

TEST_F(DialogTest, EscapeClosesWhenIdle)
{
    select({ add(item("clip.mp4")) });
    open();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The event goes straight to the dialog and is handled before the call returns, without focus
    // or shortcuts taking part. No wait is needed here, unlike in the next test.
    QApplication::sendEvent(dialog.get(), &escape);
    EXPECT_FALSE(dialog->isVisible());
}

// Without a window manager (as here) no frame offers a close: the dialog's
// own caption does, by mouse, and Esc presses its close button. The body
// keeps its size below it. Where a window manager frames the dialog, the
// caption stays hidden.
TEST_F(DialogTest, LeftByItsOwnCloseButtonOrEscapeWithoutAWindowManager)
{
    // The first part holds only without a window manager, so the test stops here if one is
    // running.
    ASSERT_FALSE(velmor::isWindowManagerRunning());
    select({ add(item("clip.mp4")) });
    open();
    velmor::TitleBar* bar = dialog->titleBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->findChild<QLabel*>("titleLabel")->text(), "Export Settings");
    auto* closeBtn = bar->findChild<velmor::PushButton*>("closeBtn");
    ASSERT_NE(closeBtn, nullptr);
    EXPECT_TRUE(closeBtn->isVisible());
    const QRect inside = dialog->rect();
    // The button's position is mapped into the dialog first, since its own coordinates are
    // relative to the caption.
    EXPECT_TRUE(inside.contains(QRect(closeBtn->mapTo(dialog.get(), QPoint(0, 0)), closeBtn->size())));
    // The body as without the caption: its buttons whole, below the caption.
    EXPECT_EQ(dialog->size(), QSize(620, 554 + bar->height()));
    for (QPushButton* b : { dialog->addButton(), dialog->exportButton() }) {
        const QRect r(b->mapTo(dialog.get(), QPoint(0, 0)), b->size());
        EXPECT_TRUE(inside.contains(r)) << b->objectName().toStdString();
        // Being inside the dialog is not enough: a button could still lie under the caption, so
        // its top must not be above the caption's lower edge.
        EXPECT_GE(r.top(), bar->height());
    }
    QApplication::processEvents();
    vetest::saveScreenshot(dialog.get(), "outputsettingdialog_own_caption");

    // The spy has to exist before the click, as it records only what is emitted during its life.
    QSignalSpy mask(VeSignaler::instance(), &VeSignaler::sig_mainwinow_mask);
    QTest::mouseClick(closeBtn, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    // An ASSERT, because reading the first emission of an empty spy would be invalid. Closing must
    // signal exactly once, and the argument false is checked next.
    ASSERT_EQ(mask.count(), 1);
    EXPECT_FALSE(mask.first().at(0).toBool());

    open();
    // Shortcuts reach only the active window, so the dialog must be active before Esc is typed.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    // The caption's close button takes Esc as its shortcut and clicks itself.
    EXPECT_TRUE(waitFor([&] { return !dialog->isVisible(); }));

    // From here on a window manager counts as running. The same dialog is opened once more, which
    // shows that the caption is decided at each opening and not once at construction.
    vetest::WindowManagerStandIn manager;
    ASSERT_TRUE(manager.announced());
    ASSERT_TRUE(velmor::isWindowManagerRunning());
    open();
    EXPECT_FALSE(bar->isVisible());
    // With the caption gone the dialog must shrink back to its plain size and not keep the extra
    // height.
    EXPECT_EQ(dialog->size(), QSize(620, 554));
    dialog->hide();
}

// The size list of a Panorama export, opened as a user opens it (the
// studio's style sheet, no compositor, so the list's window is shaped to
// what it paints): on screen it shows every size of the source's table and
// "Custom", also when it opens again at the size it had (where it once
// showed an empty frame with the page behind it), and each size clicked in
// it is the size of the task added.
TEST_F(DialogTest, ThePanoramaSizeListIsDrawnEachTimeAndTheSizeClickedIsExported)
{
    // A compositor would change how the list's window is drawn, so the test makes sense only
    // without one.
    ASSERT_FALSE(velmor::isCompositingManagerRunning());
    // The style sheet belongs to the whole application, so the old one is kept and put back at the
    // end for the tests that follow.
    const QString before = qApp->styleSheet();
    QString sheet;
    for (const QString& name : VeApplication::editionStyleSheets()) {
        // The sheets are joined in the order given. Between equally specific rules the later one
        // wins, so the order affects the look.
        sheet += velmor::VeQssManager::instance()->getQssByFileName(name);
    }
    qApp->setStyleSheet(sheet);
    ItemSpec pano = item("pano.mp4");
    // The list is not limited by the size of the source: a 1920x960 item is also offered
    // 3840x1920.
    pano.size = QSize(1920, 960);
    ItemSpec reframed = item("reframed.mp4");
    reframed.size = QSize(1920, 960);
    reframed.projection = RenderConfig::PROJECTION_PLANAR;
    reframed.ratio = 16.0f / 9.0f;
    const int panoItem = add(pano);
    const int reframedItem = add(reframed);
    // Looked up afresh at each use, so no pointer to the box is kept from one opening of the
    // dialog to the next.
    auto sizeBox = [&] { return videoForm()->resolutionSettingCell->findChild<QComboBox*>("resolutionComboBox"); };
    auto entries = [](QComboBox* box) {
        QStringList shown;
        for (int row = 0; row < box->count(); ++row) {
            shown << box->itemText(row);
        }
        return shown;
    };
    auto closeList = [](QComboBox* box) {
        box->hidePopup();
        // Hiding may take a few events. Opening again before the window is really gone would not
        // test a second opening.
        EXPECT_TRUE(waitFor([&] { return !box->view()->window()->isVisible(); }));
    };

    // The list opened once, for a reframed item.
    select({ reframedItem });
    // The same box is filled with other entries first, so the panorama sizes below have to replace
    // an earlier list.
    open();
    ASSERT_TRUE(vetest::openList(sizeBox())) << "reframe";
    vetest::saveListScreenshot(sizeBox(), "outputsettingdialog_size_list_reframe");
    closeList(sizeBox());
    dialog->hide();

    const QStringList panoramaSizes { "3840x1920", "2880x1440", "2160x1080", "1920x960", "Custom" };
    select({ panoItem });
    // Goes over the four fixed sizes only; "Custom", the fifth entry, is checked as present but
    // never clicked.
    for (int choice = 0; choice < 4; ++choice) {
        // Adds the size to every failure message within this round, since all rounds run the same
        // lines.
        SCOPED_TRACE(panoramaSizes[choice].toStdString());
        open();
        QComboBox* box = sizeBox();
        EXPECT_EQ(entries(box), panoramaSizes);
        EXPECT_TRUE(vetest::openList(box)) << "the list's rows are not on screen";
        vetest::saveListScreenshot(box, QStringLiteral("outputsettingdialog_size_list_panorama_%1").arg(choice));
        if (choice == 0) {
            // Every row whole, the last ("Custom") kept off the list's edge.
            QAbstractItemView* view = box->view();
            const QRect last = view->visualRect(view->model()->index(box->count() - 1, 0));
            // Without a scroll bar all rows fit at once, so the position of the last row says
            // something about the whole list.
            EXPECT_FALSE(view->verticalScrollBar()->isVisible());
            // The row's rectangle is relative to the viewport and is mapped into the view, whose
            // frame may shift it. At least 3 pixels must remain between the row and the lower
            // edge.
            EXPECT_LE(view->viewport()->mapTo(view, last.bottomLeft()).y() + 3, view->rect().bottom())
                << "the last row touches the list's edge";
            // Opened again at the same size.
            closeList(box);
            EXPECT_TRUE(vetest::openList(box)) << "opened again, the list's rows are not on screen";
            vetest::saveListScreenshot(box, "outputsettingdialog_size_list_panorama_again");
        }
        // Clicks the row on screen instead of setting the index, so the list must really be drawn
        // and take the mouse.
        ASSERT_TRUE(vetest::clickListRow(box, choice));
        EXPECT_EQ(box->currentText(), panoramaSizes[choice]);
        // Tasks of earlier rounds stay in the queue, so the check is for one more than before and
        // not for a fixed number.
        const int queued = tasks().size();
        QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return dialog->taskIsAdd(); }));
        ASSERT_EQ(tasks().size(), queued + 1);
        const OutputInfo& task = tasks().last().outputInfo;
        EXPECT_EQ(QStringLiteral("%1x%2").arg(task.width).arg(task.height), panoramaSizes[choice]);
    }
    qApp->setStyleSheet(before);
}

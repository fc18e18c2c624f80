// The export queue dialog without the pipeline: its form and texts, page
// switching, relabelling, delete and clear, the close guard, the unique
// output names, and the checks before a start and in the background (missing
// source, missing folder, a file in place of the folder, a read-only folder,
// too little space with its prompt), and what a failed export left, said
// with its cause.
#include "app/project/data/datamanager.h"
#include "app/project/data/exportfailure.h"
#include "app/project/data/renderjob.h"
#include "app/render/exportestimate.h"
#include "app/render/rendertaskcells.h"
#include "app/render/rendertaskdialog.h"
#include "app/render/rendertaskpage.h"
#include "app/render/rendertasktablewidget.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "dropcapabilities.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/loading/ezloadingwidget.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/widget/translucency.h"
#include "rendertask_fixtures.h"
#include "tests/support/widgetkit/compositor.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QStyleOption>
#include <QTextLayout>
#include <QToolTip>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using rendertasktest::BoxAnswerer;

namespace {

class RenderTaskDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rendertasktest::useEnglish(); }

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A task whose source file exists and whose folder is the temporary one.
    RenderData sourcedTask(const QString& uuid, const QString& name)
    {
        const QString source = dir.path() + "/source_" + uuid + ".mp4";
        QFile file(source);
        if (!file.exists()) {
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
            file.close();
        }
        RenderData d = rendertasktest::task(uuid, name);
        d.outputInfo.outputFolder = dir.path();
        d.outputInfo.outputType = OutputInfo::OUTPUT_VIDEO;
        d.outputInfo.videoCodec = OutputInfo::CODEC_H264;
        d.renderConfig.source_info.file_name = source;
        d.renderConfig.source_info.stream_files = { QStringList { source } };
        d.renderConfig.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        d.renderConfig.source_info.video_fps = 30.0;
        d.renderConfig.source_info.frame_count = 30;
        d.renderConfig.start_frm_idx = 0;
        d.renderConfig.end_frm_idx = 29;
        return d;
    }

    // The queue on screen and active (tooltips show over the active window)
    // with a task "gone" the background check failed for its missing folder,
    // and `history` in the history.
    void showFailedRows(RenderTaskDialog& dialog, const RenderData& history)
    {
        dialog.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
        RenderData gone = sourcedTask("gone", "gone");
        gone.outputInfo.outputFolder = dir.path() + "/gone";
        dialog.addOneRenderTask(gone);
        dialog.completedPage()->addItem(history);
        dialog.prepareOpen();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        ASSERT_TRUE(waitFor([&] { return dialog.outputPage()->getStatus("gone") == EM_RENDER_TASK_STATUS_FAILED; }));
    }

    static bool waitFor(const std::function<bool()>& done, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            QTest::qWait(10);
        }
        return done();
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(RenderTaskDialogTest, FormTextsAndPages)
{
    RenderTaskDialog dialog;
    EXPECT_EQ(dialog.objectName(), "RenderTaskDialog");
    EXPECT_EQ(dialog.size(), QSize(930, 685));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.windowTitle(), "Export");
    EXPECT_EQ(dialog.outputQueueButton()->text(), "Export Queue");
    EXPECT_EQ(dialog.completedQueueButton()->text(), "Export History");
    EXPECT_EQ(dialog.deleteButton()->text(), "Delete");
    EXPECT_EQ(dialog.renderSelectedButton()->text(), "Export Selected");
    EXPECT_EQ(dialog.stopButton()->text(), "Stop");
    EXPECT_EQ(dialog.clearButton()->text(), "Clear All");
    for (QPushButton* b : { dialog.deleteButton(), dialog.clearButton(), dialog.stopButton(),
             dialog.renderSelectedButton(), dialog.renderAllButton() }) {
        EXPECT_EQ(b->property("type").toString(), "gray") << b->objectName().toStdString();
        EXPECT_EQ(b->size(), QSize(119, 32));
    }
    EXPECT_FALSE(dialog.styleSheet().isEmpty());
    EXPECT_TRUE(dialog.styleSheet().contains(QLatin1String("#outputQueueBtn")));
    // This build's edition decides the upload buttons: none in the OEM and second-brand editions.
    const bool uploads = !VePublicFunc::isDremi360Project() && !VePublicFunc::isQuindleProject();
    EXPECT_EQ(dialog.douyinButton() != nullptr, uploads);
    EXPECT_EQ(dialog.deoVRButton() != nullptr, uploads);
    EXPECT_EQ(dialog.completedPage()->table()->isComplete(), true);
    EXPECT_EQ(dialog.outputPage()->table()->isComplete(), false);

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Output queue at start: delete and start visible, clear, stop and start-all hidden.
    EXPECT_TRUE(dialog.outputQueueButton()->isChecked());
    EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 0);
    EXPECT_TRUE(dialog.deleteButton()->isVisible());
    EXPECT_TRUE(dialog.renderSelectedButton()->isVisible());
    EXPECT_FALSE(dialog.clearButton()->isVisible());
    EXPECT_FALSE(dialog.stopButton()->isVisible());
    EXPECT_FALSE(dialog.renderAllButton()->isVisible());

    QSignalSpy counts(VeSignaler::instance(), &VeSignaler::taskCountChange);
    dialog.addOneRenderTask(rendertasktest::task("a", "first_clip"));
    dialog.addOneRenderTask(rendertasktest::task("b", "second_clip"));
    dialog.addOneRenderTask(rendertasktest::task("c", "a_rather_long_name_of_an_exported_panorama_clip_from_the_camera"));
    ASSERT_EQ(counts.count(), 3);
    EXPECT_EQ(counts.last().at(0).toInt(), 0);
    EXPECT_EQ(counts.last().at(1).toInt(), 3);
    // Every row checked: the "All" texts.
    EXPECT_EQ(dialog.deleteButton()->text(), "Delete All");
    EXPECT_EQ(dialog.renderSelectedButton()->text(), "Export All");
    EXPECT_EQ(dialog.stopButton()->text(), "Cancel All");
    QApplication::processEvents();
    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_output_queue"));

    QCheckBox* box = dialog.outputPage()->table()->getNameWidget(0)->checkBox();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_EQ(dialog.deleteButton()->text(), "Delete");
    EXPECT_EQ(dialog.renderSelectedButton()->text(), "Export Selected");
    EXPECT_EQ(dialog.stopButton()->text(), "Cancel");

    // Delete removes the checked rows, from the bottom, without a question.
    QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.outputPage()->itemCount(), 1);
    EXPECT_EQ(dialog.outputPage()->table()->getUuid(0), "a");
    EXPECT_EQ(counts.last().at(1).toInt(), 1);

    // The completed queue: only the clear button.
    dialog.completedPage()->addItem(rendertasktest::task("done", "done_clip", EM_RENDER_TASK_STATUS_COMPLETED));
    RenderData failed = rendertasktest::task("bad", "failed_clip", EM_RENDER_TASK_STATUS_FAILED,
        EM_RENDER_TASK_ERROR_SOURCE_MISSING);
    dialog.completedPage()->addItem(failed);
    QTest::mouseClick(dialog.completedQueueButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 1);
    EXPECT_TRUE(dialog.completedQueueButton()->isChecked());
    EXPECT_FALSE(dialog.outputQueueButton()->isChecked());
    EXPECT_TRUE(dialog.clearButton()->isVisible());
    EXPECT_FALSE(dialog.deleteButton()->isVisible());
    EXPECT_FALSE(dialog.renderSelectedButton()->isVisible());
    EXPECT_FALSE(dialog.stopButton()->isVisible());
    // A second click on the page on screen keeps it.
    QTest::mouseClick(dialog.completedQueueButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 1);
    QApplication::processEvents();
    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_completed_queue"));

    QTest::mouseClick(dialog.clearButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.completedPage()->itemCount(), 0);
    EXPECT_EQ(dialog.outputPage()->itemCount(), 1);
    EXPECT_EQ(counts.last().at(0).toInt(), 0);
    EXPECT_EQ(counts.last().at(1).toInt(), 1);
}

// Without a compositing manager the queue is drawn opaque and clipped to its
// rounded panel: on screen, the window below shows around it where the
// translucent shadow would be, never a black frame. With one it stays
// translucent with its shadow.
// The action buttons keep their width where the label fits and show a longer
// label whole (German's "Auswahl exportieren" was cut off at both ends), in
// every language and in both labellings (some rows checked, all checked).
TEST_F(RenderTaskDialogTest, ActionButtonsShowTheirWholeLabelInEveryLanguage)
{
    RenderTaskDialog dialog;
    dialog.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
    dialog.prepareOpen();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    bool widened = false;
    for (int l = velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH; l <= velmor::VeLanguageManager::EM_LANGUAGE_TURKISH;
         ++l) {
        SCOPED_TRACE(l);
        lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_TYPE(l));
        for (bool allChecked : { false, true }) {
            if (allChecked) {
                dialog.addOneRenderTask(sourcedTask("row", "row"));
            }
            QApplication::processEvents();
            int total = 0;
            for (QPushButton* b : { dialog.deleteButton(), dialog.clearButton(), dialog.stopButton(),
                     dialog.renderSelectedButton() }) {
                const int text = b->fontMetrics().horizontalAdvance(b->text());
                EXPECT_GE(b->width(), text + 2 * 8) << b->text().toStdString();
                EXPECT_EQ(b->height(), 32);
                if (l == velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH) {
                    EXPECT_EQ(b->width(), 119) << b->text().toStdString();
                }
                widened = widened || b->width() > 119;
                total += b->width();
            }
            // The row of buttons still fits its bar.
            EXPECT_LE(total + 3 * 7, 810);
            if (l == velmor::VeLanguageManager::EM_LANGUAGE_GERMAN && !allChecked) {
                QTest::qWait(100);
                QGuiApplication::primaryScreen()
                    ->grabWindow(0, dialog.x(), dialog.y(), dialog.width(), dialog.height())
                    .save(QStringLiteral(VE_SCREENSHOT_DIR "/rendertaskdialog_buttons_german.png"));
            }
        }
        dialog.outputPage()->clearItems();
        dialog.onItemCheckChanged();
    }
    EXPECT_TRUE(widened) << "no language's label needed more than the usual width";
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    dialog.close();
}

TEST_F(RenderTaskDialogTest, OpaqueOnADesktopWithoutACompositor)
{
    QWidget below;
    below.setStyleSheet("background-color: #5a7a9a;");
    below.setGeometry(0, 0, 1400, 900);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    {
        vetest::FakeCompositor compositor;
        ASSERT_TRUE(compositor.owns());
        RenderTaskDialog composited;
        EXPECT_TRUE(composited.testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_FALSE(velmor::isOpaqueWithoutCompositor(&composited));
    }
    RenderTaskDialog dialog;
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    dialog.addOneRenderTask(rendertasktest::task("a", "first_clip"));
    dialog.move(200, 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(waitFor([&] { return !dialog.mask().isEmpty(); }));
    QTest::qWait(400); // the fade-in
    const QRect panel = dialog.findChild<QWidget*>("dialog")->geometry();
    EXPECT_EQ(dialog.mask().boundingRect(), panel);
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, dialog.x(), dialog.y(), dialog.width(), dialog.height())
                              .toImage();
    screen.save(QStringLiteral(VE_SCREENSHOT_DIR "/rendertaskdialog_no_compositor.png"));
    // The shadow's margin shows the window below on all four sides.
    const QPoint margin[] = { { 10, 300 }, { dialog.width() - 10, 300 }, { 400, 8 }, { 400, dialog.height() - 10 },
        { panel.left(), panel.bottom() } };
    for (const QPoint& p : margin) {
        EXPECT_EQ(screen.pixelColor(p).name(), QString("#5a7a9a")) << p.x() << "," << p.y();
    }
    // Inside, the look the dialog paints itself.
    const QImage own = dialog.grab().toImage();
    const QPoint inside[] = { { panel.left() + 20, panel.bottom() - 100 }, { panel.center() },
        { panel.left() + 2, panel.top() + 2 }, { panel.right() - 30, panel.top() + 20 } };
    for (const QPoint& p : inside) {
        EXPECT_EQ(screen.pixelColor(p).name(), own.pixelColor(p).name()) << p.x() << "," << p.y();
        EXPECT_NE(screen.pixelColor(p).name(), QString("#5a7a9a")) << p.x() << "," << p.y();
    }
}

namespace {

// Plays the pipeline's part for the queue: an export that starts writes its
// file and reports it finished (or, held, waits until a stop cancels it), as
// FrameworkCore answers DataManager.
class PipelineStandIn : public QObject {
public:
    // How an export ends when it is not held: with its output's task, on the
    // queue's thread.
    using Ending = std::function<void(const OutputInfo&)>;

    explicit PipelineStandIn(bool finish, Ending ending = {})
        : m_finish(finish)
        , m_ending(std::move(ending))
    {
        DataManager* dm = DataManager::instance();
        // Told on the pool thread that starts the export: the start is taken
        // there, as the pipeline takes it, so a stop need not wait for it.
        QObject::connect(
            dm, &DataManager::startStitching, this,
            [this](QSharedPointer<RenderJob> job) {
                DataManager::instance()->setStitchStarted();
                const OutputInfo output = job->outputInfo;
                QMetaObject::invokeMethod(this, [this, output] { started(output); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        QObject::connect(dm, &DataManager::cancelStitching, this,
            [this](QSharedPointer<RenderJob>) {
                QMetaObject::invokeMethod(this, [this] {
                    emit DataManager::instance()->stitchingCanceled(m_running);
                }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }
    int startCount() const { return m_started; }
    // Ends the export held since its start as a finished one.
    void finishHeld() { finish(m_runningOutput); }

private:
    void started(const OutputInfo& output)
    {
        ++m_started;
        m_running = output.taskId;
        m_runningOutput = output;
        if (m_finish) {
            if (m_ending) {
                m_ending(output);
            } else {
                finish(output);
            }
        }
    }
    static void finish(const OutputInfo& output)
    {
        QFile file(output.writtenFilePath());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(1024, 'v'));
        }
        file.close();
        emit DataManager::instance()->stitchFinished(output.taskId);
    }

    bool m_finish;
    Ending m_ending;
    int m_started = 0;
    QString m_running;
    OutputInfo m_runningOutput;
};

// What the editor window would show: dimmed or not, by the last request.
struct EditorMask {
    EditorMask()
    {
        QObject::connect(VeSignaler::instance(), &VeSignaler::sig_mainwinow_mask, &context,
            [this](bool show, const QRect&) { dimmed = show; });
    }
    QObject context;
    bool dimmed = false;
};

struct ActionState {
    bool deleteEnabled, startEnabled, stopVisible, headerChecked;
    QString deleteText, startText;
};

ActionState actionState(RenderTaskDialog& dialog)
{
    return { dialog.deleteButton()->isEnabled(), dialog.renderSelectedButton()->isEnabled(),
        dialog.stopButton()->isVisible(), dialog.outputPage()->headerCheckBox()->isChecked(),
        dialog.deleteButton()->text(), dialog.renderSelectedButton()->text() };
}

void expectIdleEmptyQueue(RenderTaskDialog& dialog, const char* when)
{
    SCOPED_TRACE(when);
    const ActionState s = actionState(dialog);
    EXPECT_EQ(dialog.outputPage()->itemCount(), 0);
    EXPECT_FALSE(s.deleteEnabled);
    EXPECT_FALSE(s.startEnabled);
    EXPECT_FALSE(s.stopVisible);
    EXPECT_FALSE(s.headerChecked);
    EXPECT_EQ(s.deleteText, "Delete");
    EXPECT_EQ(s.startText, "Export Selected");
}

} // namespace

// The action buttons act exactly when they can, through a finished run, a
// cancel and Delete All, and the editor behind the open queue stays dimmed
// after the messages shown over it.
TEST_F(RenderTaskDialogTest, ActionButtonsFollowWhatTheyCanActOn)
{
    RenderTaskDialog dialog;
    dialog.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
    dialog.setExportReporter([](const OutputInfo&, const RenderConfig&) { });
    EditorMask editor;
    dialog.prepareOpen();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(editor.dimmed);
    // Nothing queued: nothing to start, delete or clear.
    expectIdleEmptyQueue(dialog, "opened empty");
    QTest::mouseClick(dialog.completedQueueButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.clearButton()->isEnabled());
    QTest::mouseClick(dialog.outputQueueButton(), Qt::LeftButton);

    {
        SCOPED_TRACE("a finished run");
        PipelineStandIn pipeline(true);
        dialog.addOneRenderTask(sourcedTask("first", "first"));
        dialog.addOneRenderTask(sourcedTask("second", "second"));
        EXPECT_TRUE(dialog.renderSelectedButton()->isEnabled());
        EXPECT_EQ(dialog.renderSelectedButton()->text(), "Export All");
        std::vector<ActionState> atMessage;
        BoxAnswerer boxes;
        boxes.setBeforeAnswer([&] { atMessage.push_back(actionState(dialog)); });
        QTest::mouseClick(dialog.renderSelectedButton(), Qt::LeftButton);
        // While the export runs: only the stop button acts.
        EXPECT_FALSE(dialog.renderSelectedButton()->isEnabled());
        EXPECT_FALSE(dialog.deleteButton()->isEnabled());
        EXPECT_TRUE(dialog.stopButton()->isVisible());
        ASSERT_TRUE(waitFor([&] { return dialog.completedPage()->itemCount() == 2 && !boxes.seen().isEmpty(); }));
        ASSERT_EQ(boxes.seen().size(), 1);
        EXPECT_EQ(boxes.seen().first().text, "Export Completed");
        // Behind the message the queue is already idle and empty.
        ASSERT_EQ(atMessage.size(), 1u);
        EXPECT_FALSE(atMessage[0].stopVisible);
        EXPECT_FALSE(atMessage[0].startEnabled);
        EXPECT_FALSE(atMessage[0].headerChecked);
        QTest::qWait(100);
        EXPECT_EQ(pipeline.startCount(), 2);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(editor.dimmed) << "the message's close lifted the mask of the open queue";
        EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 1);
        EXPECT_TRUE(dialog.clearButton()->isEnabled());
        QApplication::processEvents();
        vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_after_run_history"));
        QTest::mouseClick(dialog.outputQueueButton(), Qt::LeftButton);
        expectIdleEmptyQueue(dialog, "after the run");
        vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_after_run_queue"));
        QTest::mouseClick(dialog.completedQueueButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.clearButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.completedPage()->itemCount(), 0);
        EXPECT_FALSE(dialog.clearButton()->isEnabled());
        QTest::mouseClick(dialog.outputQueueButton(), Qt::LeftButton);
    }
    {
        SCOPED_TRACE("a cancelled run");
        PipelineStandIn pipeline(false);
        dialog.addOneRenderTask(sourcedTask("long", "long"));
        dialog.addOneRenderTask(sourcedTask("next", "next"));
        BoxAnswerer boxes;
        QTest::mouseClick(dialog.renderSelectedButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return pipeline.startCount() == 1; }));
        EXPECT_EQ(dialog.outputPage()->getStatus("long"), EM_RENDER_TASK_STATUS_RUNNING);
        ASSERT_TRUE(dialog.stopButton()->isVisible());
        EXPECT_EQ(dialog.stopButton()->text(), "Cancel All");
        QTest::mouseClick(dialog.stopButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog.renderSelectedButton()->isEnabled()) << "until the cancel returns";
        ASSERT_TRUE(waitFor([&] { return !dialog.loadingWidget()->isSpinning(); }));
        EXPECT_EQ(dialog.outputPage()->getStatus("long"), EM_RENDER_TASK_STATUS_PREPARE);
        EXPECT_EQ(dialog.outputPage()->getStatus("next"), EM_RENDER_TASK_STATUS_PREPARE);
        // Both rows still checked: start and delete act again; no stop.
        const ActionState s = actionState(dialog);
        EXPECT_TRUE(s.startEnabled);
        EXPECT_TRUE(s.deleteEnabled);
        EXPECT_FALSE(s.stopVisible);
        EXPECT_TRUE(s.headerChecked);
        EXPECT_EQ(s.startText, "Export All");
        EXPECT_TRUE(boxes.seen().isEmpty());
        EXPECT_TRUE(editor.dimmed);
        vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_after_cancel"));

        // Unchecking every row leaves nothing to start or delete.
        QTest::mouseClick(dialog.outputPage()->headerCheckBox(), Qt::LeftButton, {},
            QPoint(5, dialog.outputPage()->headerCheckBox()->height() / 2));
        EXPECT_FALSE(dialog.renderSelectedButton()->isEnabled());
        EXPECT_FALSE(dialog.deleteButton()->isEnabled());
        QTest::mouseClick(dialog.outputPage()->headerCheckBox(), Qt::LeftButton, {},
            QPoint(5, dialog.outputPage()->headerCheckBox()->height() / 2));
        EXPECT_TRUE(dialog.renderSelectedButton()->isEnabled());
    }
    {
        SCOPED_TRACE("Delete All");
        ASSERT_EQ(dialog.deleteButton()->text(), "Delete All");
        QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
        expectIdleEmptyQueue(dialog, "after Delete All");
        EXPECT_EQ(dialog.stopButton()->text(), "Cancel");
        EXPECT_TRUE(editor.dimmed);
        vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_after_delete_all"));
        // A new task is checked, so the header box and the buttons come back.
        dialog.addOneRenderTask(sourcedTask("again", "again"));
        EXPECT_TRUE(dialog.outputPage()->headerCheckBox()->isChecked());
        EXPECT_TRUE(dialog.renderSelectedButton()->isEnabled());
        // Its delete button in the row: the queue is empty again.
        QTest::mouseClick(
            dialog.outputPage()->table()->getActionWidget(QStringLiteral("again"))->deleteButton(), Qt::LeftButton);
        expectIdleEmptyQueue(dialog, "after the row's delete button");
    }
    dialog.close();
    EXPECT_FALSE(editor.dimmed);
}

TEST_F(RenderTaskDialogTest, ClosingAnIdleQueueAsksNothing)
{
    RenderTaskDialog dialog;
    dialog.addOneRenderTask(rendertasktest::task("a"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.completedQueueButton(), Qt::LeftButton);
    QSignalSpy exitRender(VeSignaler::instance(), &VeSignaler::sig_exitRender);
    QSignalSpy mask(VeSignaler::instance(), &VeSignaler::sig_mainwinow_mask);
    BoxAnswerer boxes;
    dialog.close();
    EXPECT_TRUE(boxes.seen().isEmpty());
    EXPECT_EQ(exitRender.count(), 1);
    // Uncovered (the dialog base uncovers on hiding as well), never covered.
    ASSERT_GE(mask.count(), 1);
    for (const QList<QVariant>& m : mask) {
        EXPECT_FALSE(m.at(0).toBool());
    }
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 0);
    EXPECT_EQ(dialog.outputPage()->itemCount(), 1); // the queue stays
}

TEST_F(RenderTaskDialogTest, UniqueOutputNames)
{
    RenderTaskDialog dialog;
    OutputInfo info;
    info.taskId = "new";
    info.outputFolder = dir.path();
    info.fileName = "clip";
    info.outputType = OutputInfo::OUTPUT_VIDEO;
    info.videoCodec = OutputInfo::CODEC_H264;
    // Free: unchanged.
    OutputInfo free = info;
    dialog.checkFileNameExist(free);
    EXPECT_EQ(free.fileName, "clip");
    // On disk: clip(1); also queued under another task: clip(2).
    QFile file(dir.path() + "/clip.mp4");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    RenderData queued = rendertasktest::task("other", "clip(1)");
    queued.outputInfo.outputFolder = dir.path();
    dialog.addOneRenderTask(queued);
    OutputInfo taken = info;
    dialog.checkFileNameExist(taken);
    EXPECT_EQ(taken.fileName, "clip(2)");
    // A task does not collide with itself.
    OutputInfo self = queued.outputInfo;
    dialog.checkFileNameExist(self);
    EXPECT_EQ(self.fileName, "clip(1)");
    // ProRes is written as ".MOV": an existing "clip.MOV" takes the name even
    // though the task's own suffix is "mov".
    OutputInfo proRes = info;
    proRes.videoCodec = OutputInfo::CODEC_PRORES;
    EXPECT_EQ(proRes.writtenFilePath(), dir.path() + "/clip.MOV");
    QFile mov(dir.path() + "/clip.MOV");
    ASSERT_TRUE(mov.open(QIODevice::WriteOnly));
    mov.close();
    dialog.checkFileNameExist(proRes);
    EXPECT_EQ(proRes.fileName, "clip(1)");

    // Sequence folders.
    const QString seq = dir.path() + "/clip_seq";
    EXPECT_EQ(dialog.sequenceFilePath(seq, "new"), seq);
    ASSERT_TRUE(QDir().mkpath(seq));
    EXPECT_EQ(dialog.sequenceFilePath(seq, "new"), seq + "(1)");
    RenderData seqTask = rendertasktest::task("seq", "clip");
    seqTask.outputInfo.outputFolder = seq + "(1)";
    dialog.addOneRenderTask(seqTask);
    EXPECT_EQ(dialog.sequenceFilePath(seq, "new"), seq + "(2)");
    // Its own task does not count against it.
    EXPECT_EQ(dialog.sequenceFilePath(seq + "(1)", "seq"), seq + "(1)");
}

TEST_F(RenderTaskDialogTest, ChecksBeforeTheStartFailTasksWithTheirReason)
{
    RenderTaskDialog dialog;
    dialog.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
    QString reported;
    dialog.setExportReporter([&](const OutputInfo& o, const RenderConfig&) { reported = o.taskId; });

    RenderData noSource = sourcedTask("nosource", "a");
    noSource.renderConfig.source_info.stream_files = { QStringList { dir.path() + "/gone.mp4" } };
    RenderData noFolder = sourcedTask("nofolder", "b");
    noFolder.outputInfo.outputFolder = dir.path() + "/missing";
    QFile plain(dir.path() + "/plainfile");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    RenderData fileAsFolder = sourcedTask("fileasfolder", "c");
    fileAsFolder.outputInfo.outputFolder = plain.fileName();
    // A folder nobody can create a file in (root included).
    RenderData readOnly = sourcedTask("readonly", "d");
    readOnly.outputInfo.outputFolder = QStringLiteral("/proc");
    for (const RenderData& t : { noSource, noFolder, fileAsFolder, readOnly }) {
        dialog.addOneRenderTask(t);
    }
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy started(DataManager::instance(), &DataManager::startStitching);
    BoxAnswerer boxes;
    dialog.executeTasks(4);
    // Every task failed its pre-start check and moved to the completed queue;
    // no export started, no "Export Completed": one message names each task
    // and its cause.
    EXPECT_EQ(dialog.outputPage()->itemCount(), 0);
    ASSERT_EQ(dialog.completedPage()->itemCount(), 4);
    const std::pair<const char*, EM_RENDER_TASK_ERROR_TYPE> want[] = {
        { "nosource", EM_RENDER_TASK_ERROR_SOURCE_MISSING },
        { "nofolder", EM_RENDER_TASK_ERROR_PATH_MISSING },
        { "fileasfolder", EM_RENDER_TASK_ERROR_PATH_MISSING },
        { "readonly", EM_RENDER_TASK_ERROR_NOT_WRITABLE },
    };
    for (const auto& w : want) {
        RenderData* d = dialog.completedPage()->getRenderData(QLatin1String(w.first));
        ASSERT_NE(d, nullptr) << w.first;
        EXPECT_EQ(d->status, EM_RENDER_TASK_STATUS_FAILED) << w.first;
        EXPECT_EQ(d->errorType, w.second) << w.first;
    }
    // The rows show why, once, the history keeps where.
    RenderTaskTableColStatus* cell = dialog.completedPage()->table()->getStatusWidget(QStringLiteral("nofolder"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->statusLabel()->text(), "Failed");
    EXPECT_EQ(cell->toolTip(), "The folder " + dir.path() + "/missing does not exist.");
    EXPECT_EQ(dialog.completedPage()->table()->getNameWidget(QStringLiteral("readonly"))->toolTip(),
        "The folder /proc is read-only: choose another folder.\n/proc/d.mp4");
    QTest::qWait(100);
    ASSERT_EQ(boxes.seen().size(), 1);
    EXPECT_EQ(boxes.seen().first().title, "Error");
    // Each task's name, then its reason.
    EXPECT_EQ(boxes.seen().first().text.split('\n'),
        (QStringList { "Export Failed", "a: The source file " + dir.path() + "/gone.mp4 is missing.",
            "b: The folder " + dir.path() + "/missing does not exist.",
            "c: The folder " + plain.fileName() + " does not exist.",
            "d: The folder /proc is read-only: choose another folder." }));
    EXPECT_EQ(started.count(), 0);
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 1);
    EXPECT_FALSE(dialog.isSleepPrevented());
    // The run gave the buttons back; with nothing queued there is nothing to start.
    EXPECT_FALSE(dialog.renderSelectedButton()->isEnabled());

    // More tasks than rows: only the warning.
    dialog.addOneRenderTask(sourcedTask("late", "e"));
    EXPECT_TRUE(dialog.renderSelectedButton()->isEnabled());
    dialog.executeTasks(5);
    EXPECT_EQ(dialog.outputPage()->getStatus("late"), EM_RENDER_TASK_STATUS_PREPARE);
    EXPECT_TRUE(dialog.waitingUuids().isEmpty());
    EXPECT_FALSE(dialog.isSleepPrevented());
}

TEST_F(RenderTaskDialogTest, BackgroundCheckPromptsOnceForSpaceAndResetsRecoveredTasks)
{
    RenderTaskDialog dialog;
    std::atomic<qint64> freeBytes { 0 };
    dialog.setFreeSpaceProvider([&](const QString&) { return freeBytes.load(); });
    RenderData a = sourcedTask("a", "a");
    RenderData b = sourcedTask("b", "b");
    RenderData lost = sourcedTask("lost", "lost");
    const QString lostSource = lost.renderConfig.source_info.stream_files.first().first();
    dialog.addOneRenderTask(a);
    dialog.addOneRenderTask(b);
    dialog.addOneRenderTask(lost);
    ASSERT_TRUE(QFile::rename(lostSource, lostSource + ".away"));

    BoxAnswerer boxes(velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_CANCEL); // "Retry"
    dialog.prepareOpen();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // No space: both tasks fail with error 2, the lost one with error 8; the prompt comes once.
    ASSERT_TRUE(waitFor([&] { return boxes.seen().size() >= 1; }));
    EXPECT_EQ(boxes.seen().first().title, "Error");
    // The shortage, then each task short of space with its folder and sizes
    // (the lost one fails for its source).
    EXPECT_EQ(boxes.seen().first().text,
        "Task failed due to insufficient disk space\na: The export needs about 0.0 MB; 0.0 MB are free on "
            + dir.path() + ".\nb: The export needs about 0.0 MB; 0.0 MB are free on " + dir.path() + ".");
    EXPECT_EQ(boxes.seen().first().okText, "OK");
    EXPECT_EQ(boxes.seen().first().cancelText, "Retry");
    // Retry put the space-short tasks into a run, whose own check failed them again.
    ASSERT_TRUE(waitFor([&] {
        return dialog.outputPage()->getStatus("a") == EM_RENDER_TASK_STATUS_FAILED
            && dialog.outputPage()->getStatus("lost") == EM_RENDER_TASK_STATUS_FAILED;
    }));
    EXPECT_EQ(dialog.outputPage()->getRenderData("a")->errorType, EM_RENDER_TASK_ERROR_NO_SPACE);
    EXPECT_EQ(dialog.outputPage()->getRenderData("lost")->errorType, EM_RENDER_TASK_ERROR_SOURCE_MISSING);
    EXPECT_TRUE(dialog.isSpaceNotEnough());
    // That run ends with its own message, naming both tasks and the sizes.
    ASSERT_TRUE(waitFor([&] { return boxes.seen().size() >= 2; }));
    EXPECT_EQ(boxes.seen().at(1).title, "Error");
    EXPECT_EQ(boxes.seen().at(1).text.split('\n'),
        (QStringList { "Export Failed", "a: The export needs about 0.0 MB; 0.0 MB are free on " + dir.path() + ".",
            "b: The export needs about 0.0 MB; 0.0 MB are free on " + dir.path() + "." }));
    // The space-short tasks wait in the output queue, which stays on screen.
    EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 0);
    // The same shortage over several checks: no second prompt.
    QTest::qWait(2500);
    EXPECT_EQ(boxes.seen().size(), 2);
    // Space comes back: the next checks reset the space-short tasks to prepared
    // (not started); the source comes back: the lost one too.
    freeBytes.store(qint64(1) << 40);
    ASSERT_TRUE(QFile::rename(lostSource + ".away", lostSource));
    ASSERT_TRUE(waitFor([&] {
        return dialog.outputPage()->getStatus("a") == EM_RENDER_TASK_STATUS_PREPARE
            && dialog.outputPage()->getStatus("b") == EM_RENDER_TASK_STATUS_PREPARE
            && dialog.outputPage()->getStatus("lost") == EM_RENDER_TASK_STATUS_PREPARE;
    }));
    EXPECT_EQ(dialog.outputPage()->getRenderData("lost")->progress, 0);
    EXPECT_FALSE(dialog.isSpaceNotEnough());
    // A second shortage prompts again.
    freeBytes.store(0);
    ASSERT_TRUE(waitFor([&] { return boxes.seen().size() >= 3; }));
    BoxAnswerer closer;
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(RenderTaskDialogTest, ProgressOfVideoFramesAndPhotoSteps)
{
    RenderTaskDialog dialog;
    RenderData video = rendertasktest::task("video", "clip", EM_RENDER_TASK_STATUS_RUNNING);
    video.renderConfig.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    RenderData photo = rendertasktest::task("photo", "still", EM_RENDER_TASK_STATUS_RUNNING);
    photo.renderConfig.source_info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
    dialog.addOneRenderTask(video);
    dialog.addOneRenderTask(photo);
    auto job = [](const RenderData& t, RenderJob::JobType type, int first, int current, int last) {
        auto j = QSharedPointer<RenderJob>::create(t.renderConfig, t.outputInfo);
        j->jobType = type;
        j->start_idx = first;
        j->cur_idx = current;
        j->end_idx = last;
        return j;
    };
    // Frames 10 to 19: after frame 10 a tenth, after 19 all.
    const std::pair<int, int> frames[] = { { 10, 10 }, { 14, 50 }, { 19, 100 } };
    for (const auto& f : frames) {
        dialog.onStitchFrameFinished(job(video, RenderJob::JOB_EXPORT, 10, f.first, 19));
        EXPECT_EQ(dialog.outputPage()->getRenderData("video")->progress, f.second) << f.first;
    }
    // Preview frames and photo exports do not move a video's progress by frames.
    dialog.onStitchFrameFinished(job(video, RenderJob::JOB_PREVIEW, 10, 12, 19));
    dialog.onStitchFrameFinished(job(photo, RenderJob::JOB_EXPORT, 0, 0, 0));
    EXPECT_EQ(dialog.outputPage()->getRenderData("video")->progress, 100);
    EXPECT_EQ(dialog.outputPage()->getRenderData("photo")->progress, 0);
    EXPECT_EQ(dialog.outputPage()->table()->getStatusWidget(QStringLiteral("video"))->statusLabel()->text(), "100.%");
    // Photo exports report their steps in percent.
    dialog.onUpdateRenderProgress(job(photo, RenderJob::JOB_EXPORT, 0, 0, 0), 75);
    EXPECT_EQ(dialog.outputPage()->getRenderData("photo")->progress, 75);
    dialog.onUpdateRenderProgress(job(video, RenderJob::JOB_EXPORT, 0, 0, 0), 15);
    EXPECT_EQ(dialog.outputPage()->getRenderData("video")->progress, 100);
    dialog.onUpdateRenderProgress(QSharedPointer<RenderJob>(), 5); // logged, ignored
    // Notifications for no queued task change nothing.
    dialog.onStitchFinished(QString());
    dialog.onStitchFailed(QStringLiteral("nobody"));
    EXPECT_EQ(dialog.outputPage()->itemCount(), 2);
    EXPECT_EQ(dialog.completedPage()->itemCount(), 0);
}

TEST_F(RenderTaskDialogTest, TasksStartedDuringARunJoinItInsteadOfStartingASecondExport)
{
    RenderTaskDialog dialog;
    dialog.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
    dialog.addOneRenderTask(sourcedTask("running", "running"));
    ASSERT_NE(dialog.outputPage()->getRenderData("running"), nullptr);
    dialog.outputPage()->getRenderData("running")->status = EM_RENDER_TASK_STATUS_RUNNING;
    RenderData shortOfSpace = sourcedTask("space", "space");
    shortOfSpace.status = EM_RENDER_TASK_STATUS_FAILED;
    shortOfSpace.errorType = EM_RENDER_TASK_ERROR_NO_SPACE;
    dialog.addOneRenderTask(shortOfSpace);
    dialog.addOneRenderTask(sourcedTask("new", "new"));
    QSignalSpy started(DataManager::instance(), &DataManager::startStitching);
    BoxAnswerer boxes;

    dialog.executeTasks(1);
    dialog.retryAllNoSpace();
    dialog.retryAllNoSpace(); // never twice in the run list
    dialog.executeTasks(3); // the running task is not queued again
    EXPECT_EQ(dialog.waitingUuids(), (QStringList { "new", "space" }));
    EXPECT_EQ(dialog.outputPage()->getStatus("running"), EM_RENDER_TASK_STATUS_RUNNING);
    EXPECT_EQ(dialog.outputPage()->getStatus("new"), EM_RENDER_TASK_STATUS_WAITING);
    EXPECT_EQ(dialog.outputPage()->getStatus("space"), EM_RENDER_TASK_STATUS_WAITING);
    EXPECT_EQ(dialog.outputPage()->runTaskCount(), 1);
    QTest::qWait(100);
    EXPECT_EQ(started.count(), 0);
    EXPECT_TRUE(boxes.seen().isEmpty());
}

namespace {

// What the closing message says of a task refused for space in `folder`.
QString noSpaceLine(const RenderData& task, qint64 free)
{
    const auto mb = [](qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); };
    return task.outputInfo.fileName + ": The export needs about "
        + mb(estimateExportBytes(task.outputInfo, task.renderConfig)) + " MB; " + mb(free) + " MB are free on "
        + task.outputInfo.outputFolder + ".";
}

// The lines a wrapped label shows its text in, laid out as the label lays
// out a plain text: each paragraph wrapped at word boundaries to the width.
QStringList shownLines(const QLabel* label)
{
    QStringList lines;
    const int width = label->contentsRect().width();
    for (const QString& paragraph : label->text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines;
}

} // namespace

// A task refused for space is told once, in the closing message of the run
// that refused it: the background check prompts neither for a refusal told
// before the queue opened (Export Settings starts the run first) nor for a
// task waiting in a run, which the run checks and tells itself.
TEST_F(RenderTaskDialogTest, ARefusalForSpaceIsToldOnce)
{
    const QString roomy = dir.path() + "/roomy";
    const QString full = dir.path() + "/full";
    ASSERT_TRUE(QDir().mkpath(roomy));
    ASSERT_TRUE(QDir().mkpath(full));
    const qint64 fullFree = 0;
    auto provider = [=](const QString& folder) { return folder == full ? fullFree : qint64(1) << 40; };
    RenderData big = sourcedTask("big", "big");
    big.outputInfo.outputFolder = full;
    RenderData first = sourcedTask("first", "first");
    first.outputInfo.outputFolder = roomy;
    {
        SCOPED_TRACE("refused before the queue opened");
        RenderTaskDialog dialog;
        dialog.setFreeSpaceProvider(provider);
        dialog.addOneRenderTask(big);
        BoxAnswerer boxes;
        dialog.executeTasks(1);
        ASSERT_EQ(boxes.seen().size(), 1);
        EXPECT_EQ(boxes.seen().first().text, "Export Failed\n" + noSpaceLine(big, fullFree));
        dialog.prepareOpen();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The check at the opening and the next one a second later find the
        // same shortage.
        QTest::qWait(2500);
        EXPECT_EQ(boxes.texts(), QStringList { "Export Failed\n" + noSpaceLine(big, fullFree) });
        EXPECT_EQ(dialog.outputPage()->getStatus("big"), EM_RENDER_TASK_STATUS_FAILED);
        dialog.close();
    }
    {
        SCOPED_TRACE("refused after waiting in a run");
        RenderTaskDialog dialog;
        dialog.setFreeSpaceProvider(provider);
        dialog.setExportReporter([](const OutputInfo&, const RenderConfig&) { });
        PipelineStandIn pipeline(false);
        dialog.addOneRenderTask(first);
        dialog.addOneRenderTask(big);
        BoxAnswerer boxes;
        // Started, then opened, as Export Settings does.
        dialog.executeTasks(2);
        dialog.prepareOpen();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(waitFor([&] { return pipeline.startCount() == 1; }));
        // Background checks while "big" waits behind the running export.
        QTest::qWait(2500);
        EXPECT_TRUE(boxes.seen().isEmpty()) << boxes.texts().join("|").toStdString();
        pipeline.finishHeld();
        ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }));
        EXPECT_EQ(boxes.seen().first().text,
            "1 of 2 exports completed; these failed:\n" + noSpaceLine(big, fullFree));
        QTest::qWait(2500);
        EXPECT_EQ(boxes.seen().size(), 1);
        EXPECT_EQ(dialog.stackedWidget()->currentIndex(), 0);
        dialog.close();
    }
}

// A refusal for space is told once until something changes: told by a run's
// closing message or by the background prompt, it is not told again when the
// queue is opened again nor when another task is added; once the task fits
// (the free space grew), a new shortage is told again.
TEST_F(RenderTaskDialogTest, ARefusalForSpaceIsToldOnceUntilSomethingChanges)
{
    const QString roomy = dir.path() + "/roomy";
    const QString full = dir.path() + "/full";
    ASSERT_TRUE(QDir().mkpath(roomy));
    ASSERT_TRUE(QDir().mkpath(full));
    std::atomic<qint64> fullFree { 0 };
    auto provider = [&](const QString& folder) { return folder == full ? fullFree.load() : qint64(1) << 40; };
    RenderData big = sourcedTask("big", "big");
    big.outputInfo.outputFolder = full;
    RenderData other = sourcedTask("other", "other");
    other.outputInfo.outputFolder = roomy;
    const auto reopen = [](RenderTaskDialog& dialog) {
        dialog.close();
        QTest::qWait(200);
        dialog.prepareOpen();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(2500); // the check at the opening and the next ones
    };
    {
        SCOPED_TRACE("told by the run's closing message");
        RenderTaskDialog dialog;
        dialog.setFreeSpaceProvider(provider);
        dialog.addOneRenderTask(big);
        BoxAnswerer boxes;
        dialog.executeTasks(1); // as Export Settings starts it, then opens the queue
        dialog.prepareOpen();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(2500);
        ASSERT_EQ(boxes.texts(), QStringList { "Export Failed\n" + noSpaceLine(big, 0) });
        dialog.addOneRenderTask(other); // queued, not started
        QTest::qWait(2500);
        EXPECT_EQ(boxes.seen().size(), 1) << "told again after another task was added";
        reopen(dialog);
        EXPECT_EQ(boxes.seen().size(), 1) << boxes.texts().join("|").toStdString();
        BoxAnswerer closer;
        dialog.close();
    }
    {
        SCOPED_TRACE("told by the prompt");
        fullFree.store(0);
        RenderTaskDialog dialog;
        dialog.setFreeSpaceProvider(provider);
        dialog.addOneRenderTask(big);
        BoxAnswerer boxes; // OK: no retry
        dialog.prepareOpen();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }));
        EXPECT_EQ(boxes.seen().first().cancelText, "Retry");
        QTest::qWait(2500);
        EXPECT_EQ(boxes.seen().size(), 1);
        reopen(dialog);
        EXPECT_EQ(boxes.seen().size(), 1) << "told again when the queue was opened again";
        dialog.addOneRenderTask(other);
        QTest::qWait(2500);
        EXPECT_EQ(boxes.seen().size(), 1) << "told again after another task was added";

        // Space comes back: the task fits and is reset. Then it runs short
        // again: that shortage is new, and told.
        fullFree.store(qint64(1) << 40);
        ASSERT_TRUE(waitFor([&] { return dialog.outputPage()->getStatus("big") == EM_RENDER_TASK_STATUS_PREPARE; }));
        EXPECT_EQ(boxes.seen().size(), 1);
        fullFree.store(0);
        ASSERT_TRUE(waitFor([&] { return boxes.seen().size() == 2; }));
        EXPECT_EQ(boxes.seen().at(1).text,
            "Task failed due to insufficient disk space\n" + noSpaceLine(big, 0));
        BoxAnswerer closer;
        dialog.close();
    }
}

// The closing message lists a task once and counts it once: one refused for
// space, queued again by the prompt's Retry while the run goes on, is one
// failure if refused again and one completed export if it then fits.
TEST_F(RenderTaskDialogTest, TheClosingMessageListsEachTaskOnce)
{
    const QString roomy = dir.path() + "/roomy";
    const QString full = dir.path() + "/full";
    ASSERT_TRUE(QDir().mkpath(roomy));
    ASSERT_TRUE(QDir().mkpath(full));
    RenderData big = sourcedTask("big", "big");
    big.outputInfo.outputFolder = full;
    RenderData first = sourcedTask("first", "first");
    first.outputInfo.outputFolder = roomy;
    for (bool fitsAtRetry : { false, true }) {
        SCOPED_TRACE(fitsAtRetry ? "fits when retried" : "refused again");
        // Each round writes under the names given (a file left by the round
        // before would number them).
        for (const QString& folder : { roomy, full }) {
            for (const QString& name : QDir(folder).entryList(QDir::Files)) {
                ASSERT_TRUE(QFile::remove(folder + "/" + name));
            }
        }
        std::atomic<qint64> fullFree { 0 };
        RenderTaskDialog dialog;
        dialog.setFreeSpaceProvider(
            [&](const QString& folder) { return folder == full ? fullFree.load() : qint64(1) << 40; });
        dialog.setExportReporter([](const OutputInfo&, const RenderConfig&) { });
        PipelineStandIn pipeline(false);
        dialog.addOneRenderTask(big);
        dialog.addOneRenderTask(first);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        BoxAnswerer boxes;
        dialog.executeTasks(2);
        // "big" is refused, "first" runs.
        ASSERT_TRUE(waitFor([&] { return pipeline.startCount() == 1; }));
        EXPECT_EQ(dialog.outputPage()->getStatus("big"), EM_RENDER_TASK_STATUS_FAILED);
        if (fitsAtRetry) {
            fullFree.store(qint64(1) << 40);
        }
        dialog.retryAllNoSpace();
        EXPECT_EQ(dialog.waitingUuids(), QStringList { "big" });
        pipeline.finishHeld();
        if (fitsAtRetry) {
            ASSERT_TRUE(waitFor([&] { return pipeline.startCount() == 2; }));
            pipeline.finishHeld();
        }
        ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }));
        QTest::qWait(100);
        EXPECT_EQ(boxes.texts(),
            QStringList { fitsAtRetry ? QString("Export Completed")
                                      : "1 of 2 exports completed; these failed:\n" + noSpaceLine(big, 0) });
        EXPECT_EQ(dialog.completedPage()->itemCount(), fitsAtRetry ? 2 : 1);
    }
}

// "Export Completed" names the file written whenever it is not the name
// given: kept under a numbered name because another file took its name
// meanwhile (the writer's rename at the end), or given "(1)" by the queue
// because the name was taken when the export was added or when it started.
// A run whose exports all took their own names says only "Export Completed".
TEST_F(RenderTaskDialogTest, TheClosingMessageNamesAFileKeptUnderANumberedName)
{
    enum Taken { NotTaken, Meanwhile, AtTheAdd, AtTheStart };
    const QString numberedByTheQueue = "\nSaved under a numbered name, as the name given was taken:\ntaken(1).mp4";
    const struct {
        const char* name;
        Taken taken;
        QString told;
    } cases[] = {
        { "own_names", NotTaken, "Export Completed" },
        { "numbered", Meanwhile,
            "Export Completed\nSaved under a new name, as another file took its name meanwhile:\ntaken(1).mp4" },
        { "numbered_at_the_add", AtTheAdd, "Export Completed" + numberedByTheQueue },
        { "numbered_at_the_start", AtTheStart, "Export Completed" + numberedByTheQueue },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderTaskDialog dialog;
        dialog.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
        dialog.setExportReporter([](const OutputInfo&, const RenderConfig&) { });
        const bool meanwhile = c.taken == Meanwhile;
        PipelineStandIn pipeline(true, [meanwhile](const OutputInfo& output) {
            QString path = output.writtenFilePath();
            if (meanwhile && output.fileName == "taken") {
                // As the writer does when the name was taken meanwhile.
                path = QFileInfo(path).absolutePath() + "/taken(1).mp4";
                exportfailure::noteWrittenAs(output.taskId, path);
            }
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QByteArray(1024, 'v'));
            }
            file.close();
            emit DataManager::instance()->stitchFinished(output.taskId);
        });
        const QString taken = dir.path() + "/taken.mp4";
        const auto takeTheName = [&] {
            QFile file(taken);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("an earlier export");
        };
        if (c.taken == AtTheAdd) {
            takeTheName();
        }
        // As the export dialog adds them: each name made unique first.
        for (RenderData task : { sourcedTask(QStringLiteral("own_") + c.name, QStringLiteral("own_") + c.name),
                 sourcedTask(QStringLiteral("taken_") + c.name, "taken") }) {
            dialog.checkFileNameExist(task.outputInfo);
            dialog.addOneRenderTask(task);
        }
        EXPECT_EQ(dialog.outputPage()->snapshot().last().outputInfo.fileName,
            c.taken == AtTheAdd ? "taken(1)" : "taken");
        if (c.taken == AtTheStart) {
            takeTheName();
        }
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        BoxAnswerer boxes;
        boxes.setBeforeAnswer([&] {
            vetest::saveScreenshot(QApplication::activeModalWidget(), QStringLiteral("export_completed_") + c.name);
        });
        dialog.executeTasks(2);
        ASSERT_TRUE(waitFor([&] { return dialog.completedPage()->itemCount() == 2 && !boxes.seen().isEmpty(); }));
        EXPECT_EQ(boxes.texts(), QStringList { c.told });
        EXPECT_EQ(pipeline.startCount(), 2);
        if (c.taken != NotTaken) {
            EXPECT_EQ(QFileInfo(dir.path() + "/taken(1).mp4").size(), 1024) << "the file named is the one written";
        }
        QFile::remove(taken);
        QFile::remove(dir.path() + "/taken(1).mp4");
    }
}

// A failure line is the task's name and its reason, said once. A path in it
// stays whole on one line of the message, elided in the middle when it is
// wider than the message; the row's tooltip keeps it whole.
TEST_F(RenderTaskDialogTest, FailureLinesSayTheReasonOnceWithWholePaths)
{
    RenderTaskDialog dialog;
    dialog.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
    // A missing folder short enough to fit on a line whatever the temporary
    // folder is called (its random letters differ in width from run to run).
    const QString trip = QStringLiteral("/no such place/summer trip/day two");
    ASSERT_FALSE(QFileInfo::exists(trip));
    QString deep = dir.path();
    for (int i = 0; i < 8; ++i) {
        deep += QStringLiteral("/archive of exports %1").arg(i);
    }
    RenderData a = sourcedTask("trip", "trip");
    a.outputInfo.outputFolder = trip;
    RenderData b = sourcedTask("deep", "deep");
    b.outputInfo.outputFolder = deep;
    RenderData c = sourcedTask("readonly", "readonly");
    c.outputInfo.outputFolder = QStringLiteral("/proc");
    for (const RenderData& t : { a, b, c }) {
        dialog.addOneRenderTask(t);
    }
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    BoxAnswerer boxes;
    QStringList lines;
    QString raw;
    int width = 0;
    QFont font;
    boxes.setBeforeAnswer([&] {
        auto* box = qobject_cast<velmor::VeMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        raw = box->textLabel()->text();
        lines = shownLines(box->textLabel());
        width = box->textLabel()->contentsRect().width();
        font = box->textLabel()->font();
        QScreen* screen = QGuiApplication::primaryScreen();
        screen->grabWindow(0, box->x(), box->y(), box->width(), box->height())
            .save(QStringLiteral(VE_SCREENSHOT_DIR "/rendertaskdialog_failure_lines.png"));
    });
    dialog.executeTasks(3);
    ASSERT_EQ(boxes.seen().size(), 1);
    const QStringList said = boxes.seen().first().text.split('\n');
    ASSERT_EQ(said.size(), 4);
    EXPECT_EQ(said[0], "Export Failed");
    EXPECT_EQ(said[1], "trip: The folder " + trip + " does not exist.");
    EXPECT_EQ(said[3], "readonly: The folder /proc is read-only: choose another folder.");
    // The deep folder does not fit on a line: its head and tail around an ellipsis.
    const QString prefix = "deep: The folder ";
    const QString suffix = " does not exist.";
    ASSERT_TRUE(said[2].startsWith(prefix)) << said[2].toStdString();
    ASSERT_TRUE(said[2].endsWith(suffix)) << said[2].toStdString();
    const QString shownDeep = said[2].mid(prefix.size(), said[2].size() - prefix.size() - suffix.size());
    EXPECT_TRUE(shownDeep.contains(QChar(0x2026))) << shownDeep.toStdString();
    EXPECT_TRUE(shownDeep.startsWith(dir.path().left(8))) << shownDeep.toStdString();
    EXPECT_TRUE(shownDeep.endsWith("archive of exports 7")) << shownDeep.toStdString();
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(shownDeep), width);
    // On screen every path sits whole on one line.
    ASSERT_GT(width, 0);
    for (const QString& path : { trip, shownDeep, QString("/proc") }) {
        const bool whole = std::any_of(lines.begin(), lines.end(),
            [&](const QString& line) { return rendertasktest::readable(line).contains(path); });
        EXPECT_TRUE(whole) << path.toStdString() << " in " << lines.join(" | ").toStdString();
    }
    // The history row keeps the whole path.
    EXPECT_EQ(dialog.completedPage()->table()->getNameWidget(QStringLiteral("deep"))->toolTip(),
        "The folder " + deep + " does not exist.\n" + deep + "/deep.mp4");
}

// What an export left is said with its cause. A finished export kept under
// its working name because the folder turned read-only is said to be
// finished and where, even though the queue's own look at the folder finds
// it read-only; one ended as the disk was nearly full says how many frames
// are kept and where; one whose unfinished file could not be played says it
// was removed. One whose video is whole but whose GPX file could not be
// written says first that the video is written and where, then why the file
// could not be (the pipeline's cause, or the queue's look at the folder). An
// export whose name another export took meanwhile finishes under the
// numbered name it was written to, which its row shows.
TEST_F(RenderTaskDialogTest, TheReasonOfAFailureSaysWhatTheExportLeft)
{
    // The queue's own checks run on this thread: without the superuser's
    // capabilities they find a folder read-only as its owner bits say.
    vetest::OwnerBitsOnThisThread ownerBits;
    ASSERT_TRUE(ownerBits.ok());
    const QString names[] = { "kept", "nearly", "full", "track", "trackro", "twin" };
    for (const QString& name : names) {
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/" + name));
    }
    auto folderOf = [this](const QString& name) { return dir.path() + "/" + name; };
    PipelineStandIn pipeline(true, [&](const OutputInfo& output) {
        const QString id = output.taskId;
        const QString folder = output.outputFolder;
        DataManager* dm = DataManager::instance();
        if (id == "kept") {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            exportfailure::Leftover left;
            left.nameRefusal = "Permission denied";
            exportfailure::note(id, exportfailure::FinishedNotNamed, folder + "/.kept.mp4.writing", left);
        } else if (id == "nearly") {
            exportfailure::Leftover left;
            left.keptPath = folder + "/nearly (partial).mp4";
            left.keptFrames = 42;
            exportfailure::note(id, exportfailure::DiskNearlyFull, folder, left);
        } else if (id == "full") {
            exportfailure::Leftover left;
            left.unplayableRemoved = true;
            exportfailure::note(id, exportfailure::DiskFull, folder, left);
        } else if (id == "track" || id == "trackro") {
            exportfailure::Leftover left;
            left.finishedPath = folder + "/" + id + ".mp4";
            if (id == "trackro") {
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
                exportfailure::note(id, exportfailure::FolderReadOnly, folder, left);
            } else {
                exportfailure::note(id, exportfailure::DiskFull, folder, left);
            }
        } else {
            // Another export of the name finished first; this one was written to a numbered name.
            for (const QString& file : { QString("/twin.mp4"), QString("/twin(1).mp4") }) {
                QFile written(folder + file);
                EXPECT_TRUE(written.open(QIODevice::WriteOnly));
                written.write(QByteArray(1024, 'v'));
            }
            exportfailure::noteWrittenAs(id, folder + "/twin(1).mp4");
            emit dm->stitchFinished(id);
            return;
        }
        emit dm->stitchFailed(id);
    });
    RenderTaskDialog dialog;
    dialog.setFreeSpaceProvider([](const QString&) { return qint64(1) << 40; });
    dialog.setExportReporter([](const OutputInfo&, const RenderConfig&) {});
    for (const QString& name : names) {
        RenderData task = sourcedTask(name, name);
        task.outputInfo.outputFolder = folderOf(name);
        dialog.addOneRenderTask(task);
    }
    dialog.prepareOpen();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    BoxAnswerer boxes;
    boxes.setBeforeAnswer([] {
        vetest::saveScreenshot(QApplication::activeModalWidget(), QStringLiteral("rendertaskdialog_what_was_left"));
    });
    dialog.executeTasks(6);
    ASSERT_TRUE(waitFor([&] { return !boxes.seen().isEmpty(); }));
    for (const char* name : { "kept", "trackro" }) {
        QFile::setPermissions(folderOf(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EXPECT_EQ(pipeline.startCount(), 6);
    const std::pair<QString, QString> reasons[] = {
        { "kept",
            "The export is finished but could not be named " + folderOf("kept") + "/kept.mp4; it is kept as "
                + folderOf("kept") + "/.kept.mp4.writing. The folder refused the name: Permission denied." },
        { "nearly",
            "The disk was nearly full while writing into " + folderOf("nearly")
                + ": the export was ended before it ran out of space. The first 42 frames are kept as "
                + folderOf("nearly") + "/nearly (partial).mp4." },
        { "full",
            "The disk became full while writing into " + folderOf("full")
                + ". The unfinished file could not be played and was removed." },
        { "track",
            "The video is written as " + folderOf("track")
                + "/track.mp4; only its GPX file could not be written. The disk became full while writing into "
                + folderOf("track") + "." },
        { "trackro",
            "The video is written as " + folderOf("trackro")
                + "/trackro.mp4; only its GPX file could not be written. The folder " + folderOf("trackro")
                + " is read-only: choose another folder." },
    };
    // The closing message has a line for each failure (a long path in it
    // elided in the middle), then names the twin's numbered file; the
    // history rows keep the whole reason.
    const QStringList said = boxes.seen().first().text.split('\n');
    ASSERT_EQ(said.size(), 8);
    EXPECT_EQ(said.first(), "1 of 6 exports completed; these failed:");
    EXPECT_EQ(said.mid(6), (QStringList { "Saved under a new name, as another file took its name meanwhile:", "twin(1).mp4" }));
    for (const auto& r : reasons) {
        SCOPED_TRACE(r.first.toStdString());
        const QString head = r.first + ": " + r.second.left(r.second.indexOf(dir.path()));
        EXPECT_EQ(
            std::count_if(said.begin(), said.end(), [&](const QString& line) { return line.startsWith(head); }), 1)
            << said.join(" | ").toStdString();
        const RenderData* failed = dialog.completedPage()->getRenderData(r.first);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->status, EM_RENDER_TASK_STATUS_FAILED);
        EXPECT_EQ(dialog.completedPage()->table()->getNameWidget(r.first)->toolTip(),
            r.second + "\n" + folderOf(r.first) + "/" + r.first + ".mp4");
    }
    // The twin is complete under its numbered name.
    const RenderData* twin = dialog.completedPage()->getRenderData("twin");
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->status, EM_RENDER_TASK_STATUS_COMPLETED);
    EXPECT_EQ(twin->outputInfo.fileName, "twin(1)");
    EXPECT_EQ(dialog.completedPage()->table()->getNameWidget("twin")->toolTip(), folderOf("twin") + "/twin(1).mp4");
    QApplication::processEvents();
    vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_what_was_left_history"));
    dialog.close();
}

// A failed row's reason is its cells' own tooltip: in the queue for a task
// the background check failed before any run, as in the history. It shows on
// hover and stays while the mouse moves on over the cell.
TEST_F(RenderTaskDialogTest, FailedRowsKeepTheirReasonTooltipWhileTheMouseMoves)
{
    RenderTaskDialog dialog;
    RenderData old = sourcedTask("old", "old");
    old.outputInfo.outputFolder = QStringLiteral("/media/card");
    old.status = EM_RENDER_TASK_STATUS_FAILED;
    old.errorType = EM_RENDER_TASK_ERROR_NOT_WRITABLE;
    old.failureReason = LanguageText::plain(QStringLiteral("The folder /media/card is read-only: choose another folder."));
    showFailedRows(dialog, old);
    if (HasFatalFailure()) {
        return;
    }

    struct Row {
        QPushButton* pageButton;
        RenderTaskPage* page;
        QString uuid;
        QString reason;
        QString outputPath;
        const char* screenshot;
    };
    const Row rows[] = {
        { dialog.outputQueueButton(), dialog.outputPage(), "gone", "The folder " + dir.path() + "/gone does not exist.",
            dir.path() + "/gone/gone.mp4", "rendertaskdialog_queue_reason_tooltip" },
        { dialog.completedQueueButton(), dialog.completedPage(), "old", old.failureReason.text(), "/media/card/old.mp4",
            "rendertaskdialog_history_reason_tooltip" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screenshot);
        QTest::mouseClick(row.pageButton, Qt::LeftButton);
        RenderTaskTableColName* name = row.page->table()->getNameWidget(row.uuid);
        RenderTaskTableColStatus* status = row.page->table()->getStatusWidget(row.uuid);
        ASSERT_NE(name, nullptr);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(name->toolTip(), row.reason + "\n" + row.outputPath);
        EXPECT_EQ(status->toolTip(), row.reason);
        for (QWidget* cell : { static_cast<QWidget*>(name), static_cast<QWidget*>(status) }) {
            const QPoint at(60, cell->height() / 2);
            QTest::mouseMove(cell, at);
            ASSERT_TRUE(waitFor([&] { return QToolTip::isVisible() && QToolTip::text() == cell->toolTip(); }, 5000))
                << QToolTip::text().toStdString();
            if (cell == name) {
                QTest::qWait(200); // the tooltip's window painted
                QScreen* screen = QGuiApplication::primaryScreen();
                screen->grabWindow(0, dialog.x(), dialog.y(), dialog.width(), dialog.height())
                    .save(QStringLiteral(VE_SCREENSHOT_DIR "/") + row.screenshot + ".png");
            }
            // A few pixels further: the tooltip stays, with the same text.
            QTest::mouseMove(cell, at + QPoint(3, 0));
            QTest::mouseMove(cell, at + QPoint(6, 1));
            QTest::qWait(400);
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text(), cell->toolTip());
            QTest::mouseMove(&dialog, QPoint(5, 5));
            QToolTip::hideText();
            QTest::qWait(50);
        }
    }
    dialog.close();
}

// A failed row's tooltip is looked up each time it shows: after a switch of
// the language it says the reason (or, without one, its error's general
// text) in the new language, in the queue and in the history alike.
TEST_F(RenderTaskDialogTest, FailedRowTooltipsFollowALanguageSwitch)
{
    RenderTaskDialog dialog;
    RenderData bare = sourcedTask("bare", "bare");
    bare.outputInfo.outputFolder = QStringLiteral("/media/card");
    bare.status = EM_RENDER_TASK_STATUS_FAILED;
    bare.errorType = EM_RENDER_TASK_ERROR_NOT_WRITABLE; // no reason: the error's text
    showFailedRows(dialog, bare);
    if (HasFatalFailure()) {
        return;
    }

    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    const struct {
        velmor::VeLanguageManager::EM_LANGUAGE_TYPE language;
        QString gone;
        QString bare;
    } languages[] = {
        { velmor::VeLanguageManager::EM_LANGUAGE_GERMAN, "Der Ordner " + dir.path() + "/gone existiert nicht.",
            "Ungültiger Exportpfad. Sie dürfen an diesem Ort nicht speichern, bitte wählen Sie einen anderen und "
            "versuchen Sie es erneut!" },
        { velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH, "The folder " + dir.path() + "/gone does not exist.",
            "Invalid export path. You don't have permission to save in this location, please choose again and "
            "retry!" },
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(int(l.language));
        lang->switchLanguage(l.language);
        const struct {
            QPushButton* pageButton;
            RenderTaskPage* page;
            QString uuid;
            QString reason;
        } rows[] = {
            { dialog.outputQueueButton(), dialog.outputPage(), "gone", l.gone },
            { dialog.completedQueueButton(), dialog.completedPage(), "bare", l.bare },
        };
        for (const auto& row : rows) {
            QTest::mouseClick(row.pageButton, Qt::LeftButton);
            RenderTaskTableColStatus* status = row.page->table()->getStatusWidget(row.uuid);
            ASSERT_NE(status, nullptr);
            // The tooltip asked for as the mouse rests on the cell.
            const QPoint at(60, status->height() / 2);
            QTest::mouseMove(status, at);
            QHelpEvent ask(QEvent::ToolTip, at, status->mapToGlobal(at));
            QApplication::sendEvent(status, &ask);
            EXPECT_TRUE(waitFor([&] { return QToolTip::isVisible() && QToolTip::text() == row.reason; }, 5000))
                << QToolTip::text().toStdString();
            if (l.language == velmor::VeLanguageManager::EM_LANGUAGE_GERMAN && row.uuid == "gone") {
                QTest::qWait(200);
                QGuiApplication::primaryScreen()
                    ->grabWindow(0, dialog.x(), dialog.y(), dialog.width(), dialog.height())
                    .save(QStringLiteral(VE_SCREENSHOT_DIR "/rendertaskdialog_reason_tooltip_german.png"));
            }
            QTest::mouseMove(&dialog, QPoint(5, 5));
            QToolTip::hideText();
            QTest::qWait(50);
        }
    }
    dialog.close();
}

namespace {

// Drops every leave event while it lives: the window system's leave for a
// window that hides under the mouse does not always come (under a reparenting
// window manager the crossing reaches the client as a virtual one, which the
// X11 platform ignores).
struct NoLeaveEvents : QObject {
    NoLeaveEvents() { qApp->installEventFilter(this); }
    ~NoLeaveEvents() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Leave; }
};

} // namespace

// The close button clicked under the mouse: when the queue opens again (it
// runs modally, as the editor opens it), the button is drawn as it was before
// the mouse came, not in its hover look, even when no leave came for it.
TEST_F(RenderTaskDialogTest, TheCloseButtonOpensAgainWithoutItsHoverLook)
{
    RenderTaskDialog dialog;
    std::unique_ptr<NoLeaveEvents> noLeave;
    velmor::PushButton* close = dialog.titleBar()->closeButton();
    ASSERT_NE(close, nullptr);
    auto hovered = [close] {
        QStyleOption option;
        option.initFrom(close);
        return bool(option.state & QStyle::State_MouseOver);
    };
    QImage calm;
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        calm = close->grab().toImage();
        QTest::mouseMove(close);
        ASSERT_TRUE(waitFor([&] { return close->underMouse(); }));
        EXPECT_TRUE(hovered());
        // On a loaded machine the button has been drawn without its hover look
        // just after it took the mouse's entry in: wait for the look itself.
        EXPECT_TRUE(waitFor([&] { return close->grab().toImage() != calm; })) << "no hover look to clear";
        // A click as the window system delivers it, through the window.
        const QPoint at = close->mapTo(&dialog, close->rect().center());
        noLeave = std::make_unique<NoLeaveEvents>();
        QTest::mouseClick(dialog.windowHandle(), Qt::LeftButton, {}, at);
        clicked = true;
        if (dialog.isVisible()) {
            dialog.close();
        }
    });
    dialog.exec();
    ASSERT_TRUE(clicked);
    // The mouse goes elsewhere while the queue is closed.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(5, 5));
    QTest::qWait(100);

    bool checked = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(100);
        EXPECT_FALSE(close->underMouse());
        EXPECT_FALSE(hovered());
        EXPECT_EQ(close->grab().toImage(), calm);
        vetest::saveScreenshot(&dialog, QStringLiteral("rendertaskdialog_reopened_close_button"));
        checked = true;
        noLeave.reset();
        dialog.close();
    });
    dialog.exec();
    EXPECT_TRUE(checked);
}

namespace {

// Every text the queue shows, with where it shows: window title, labels,
// buttons and their tooltips, and each table's header, rows and tooltips.
QStringList shownTexts(RenderTaskDialog& dialog)
{
    QStringList texts { "title=" + dialog.windowTitle() };
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        const QString where = QString::fromLatin1(w->metaObject()->className()) + "/" + w->objectName();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            texts << where + " text=" + label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            texts << where + " text=" + button->text();
        }
        if (auto* cell = qobject_cast<RenderTaskTableColName*>(w)) {
            texts << where + " tooltip=" + cell->tooltipText();
        } else if (auto* cell = qobject_cast<RenderTaskTableColStatus*>(w)) {
            texts << where + " tooltip=" + cell->tooltipText();
        } else if (!w->toolTip().isEmpty()) {
            texts << where + " tooltip=" + w->toolTip();
        }
    }
    for (RenderTaskPage* page : { dialog.outputPage(), dialog.completedPage() }) {
        QAbstractItemModel* model = page->table()->model();
        for (int c = 0; c < model->columnCount(); ++c) {
            texts << "header=" + model->headerData(c, Qt::Horizontal).toString();
        }
    }
    texts.sort();
    return texts;
}

} // namespace

// A language switch relabels everything the queue shows, both ways, and the
// queue then reads as a queue opened afresh in that language with the same
// rows checked: a failed row's status, the action buttons for the rows
// checked, the rows' tooltips.
TEST_F(RenderTaskDialogTest, EveryTextFollowsALanguageSwitchBothWays)
{
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    auto fill = [&](RenderTaskDialog& dialog, bool allChecked) {
        dialog.addOneRenderTask(sourcedTask("first", "first"));
        dialog.addOneRenderTask(sourcedTask("second", "second"));
        RenderData failed = sourcedTask("failed", "failed");
        failed.status = EM_RENDER_TASK_STATUS_FAILED;
        failed.errorType = EM_RENDER_TASK_ERROR_NOT_WRITABLE;
        dialog.completedPage()->addItem(failed);
        RenderData done = sourcedTask("done", "done");
        done.status = EM_RENDER_TASK_STATUS_COMPLETED;
        dialog.completedPage()->addItem(done);
        if (!allChecked) {
            RenderTaskTableColName* name = dialog.outputPage()->table()->getNameWidget(QStringLiteral("second"));
            ASSERT_NE(name, nullptr);
            name->checkBox()->click();
        }
        QApplication::processEvents();
    };

    for (bool allChecked : { true, false }) {
        SCOPED_TRACE(allChecked ? "every row checked" : "one row unchecked");
        lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
        RenderTaskDialog switched;
        fill(switched, allChecked);
        if (HasFatalFailure()) {
            return;
        }
        const QStringList english = shownTexts(switched);
        EXPECT_TRUE(english.contains("QLabel/statusLabel text=Failed")) << english.join('\n').toStdString();

        for (auto language : { velmor::VeLanguageManager::EM_LANGUAGE_GERMAN,
                 velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH }) {
            SCOPED_TRACE(int(language));
            lang->switchLanguage(language);
            RenderTaskDialog fresh;
            fill(fresh, allChecked);
            if (HasFatalFailure()) {
                return;
            }
            const QStringList after = shownTexts(switched);
            EXPECT_EQ(after.join('\n').toStdString(), shownTexts(fresh).join('\n').toStdString());
            if (language == velmor::VeLanguageManager::EM_LANGUAGE_GERMAN) {
                EXPECT_TRUE(after.contains("QLabel/statusLabel text=Fehlgeschlagen"));
                EXPECT_NE(after, english);
                if (!allChecked) {
                    switched.prepareOpen();
                    switched.show();
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(&switched));
                    QTest::mouseClick(switched.completedQueueButton(), Qt::LeftButton);
                    QTest::qWait(200);
                    QGuiApplication::primaryScreen()
                        ->grabWindow(0, switched.x(), switched.y(), switched.width(), switched.height())
                        .save(QStringLiteral(VE_SCREENSHOT_DIR "/rendertaskdialog_history_switched_german.png"));
                    QTest::mouseClick(switched.outputQueueButton(), Qt::LeftButton);
                    switched.hide();
                }
            } else {
                EXPECT_EQ(after, english);
            }
        }
    }
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
}

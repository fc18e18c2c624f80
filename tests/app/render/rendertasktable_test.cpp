// The task table, its page and row cells: the state transitions run as a
// table of cases, the cells mirroring them, check boxes and the header box,
// deleting and revealing from a row, names elided in the middle, and the
// records read off the GUI thread.
#include "app/render/rendertaskcells.h"
#include "app/render/rendertaskmodel.h"
#include "app/render/rendertaskpage.h"
#include "app/render/rendertasktablewidget.h"
#include "rendertask_fixtures.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QHeaderView>
#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>

using rendertasktest::task;

namespace {

// The expected texts in the cases are English literals ("Waiting", "Path does not exist. "), so
// the language is set once, before the first test of the suite builds a widget.
class RenderTaskTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rendertasktest::useEnglish(); }
};

// Receives the URLs the rows ask the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The handler is process-wide and finds its slot by name through the meta-object, which is why
    // the class needs Q_OBJECT and the .moc include at the end. While it is registered, opening a
    // file URL lands in the list and no file manager starts.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The registration holds a plain pointer to this object, so it is taken back before the object
    // goes and later tests get the desktop's own handling again.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // In order of arrival. Tests compare its size to tell "opened" from "not opened", as well as
    // reading the URLs.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// One case: the record a single-row table starts with, the operation run on it, and the three
// fields expected afterwards. A field the operation must leave alone is repeated in the want part,
// so an unwanted side effect fails too.
struct Transition {
    const char* name;
    EM_RENDER_TASK_STATUS status;
    EM_RENDER_TASK_ERROR_TYPE error;
    int progress;
    // A std::function, so that lambdas capturing the identifier and lambdas capturing nothing fit
    // the same field.
    std::function<void(RenderTaskTableWidget&)> op;
    EM_RENDER_TASK_STATUS wantStatus;
    EM_RENDER_TASK_ERROR_TYPE wantError;
    int wantProgress;
};

} // namespace

TEST_F(RenderTaskTableTest, TransitionsOfOneTask)
{
    using S = EM_RENDER_TASK_STATUS;
    using E = EM_RENDER_TASK_ERROR_TYPE;
    const S P = EM_RENDER_TASK_STATUS_PREPARE, W = EM_RENDER_TASK_STATUS_WAITING, R = EM_RENDER_TASK_STATUS_RUNNING,
            C = EM_RENDER_TASK_STATUS_COMPLETED, F = EM_RENDER_TASK_STATUS_FAILED;
    const E none = EM_RENDER_TASK_ERROR_NONE, e1 = EM_RENDER_TASK_ERROR_NOT_WRITABLE, e2 = EM_RENDER_TASK_ERROR_NO_SPACE,
            e4 = EM_RENDER_TASK_ERROR_PATH_MISSING, e8 = EM_RENDER_TASK_ERROR_SOURCE_MISSING;
    const QString id = QStringLiteral("t");
    // Queueing again clears progress and error (30 to 0), but a missing folder or source keeps a
    // task failed. prepareAllTask resets progress yet keeps the error, and taskCancel acts on a
    // running task only and keeps its 40. Errors are ranked: e4 replaces e2 and fails the task,
    // while e2 arriving on e4 changes nothing, not even the status.
    const Transition cases[] = {
        { "waiting one prepared", P, none, 30, [](RenderTaskTableWidget& t) { t.waitingOneTask(0); }, W, none, 0 },
        { "waiting one running", R, none, 30, [](RenderTaskTableWidget& t) { t.waitingOneTask(0); }, W, none, 0 },
        { "waiting one failed for space", F, e2, 30, [](RenderTaskTableWidget& t) { t.waitingOneTask(0); }, W, none, 0 },
        { "waiting one failed for folder", F, e4, 30, [](RenderTaskTableWidget& t) { t.waitingOneTask(0); }, F, e4, 30 },
        { "waiting one outside", P, none, 30, [](RenderTaskTableWidget& t) { t.waitingOneTask(1); }, P, none, 30 },
        { "waiting all running", R, none, 30, [](RenderTaskTableWidget& t) { t.waitingAllTask(); }, W, none, 0 },
        { "waiting all completed", C, none, 100, [](RenderTaskTableWidget& t) { t.waitingAllTask(); }, W, none, 0 },
        { "waiting all failed", F, e8, 30, [](RenderTaskTableWidget& t) { t.waitingAllTask(); }, F, e8, 30 },
        { "prepare all waiting", W, e1, 30, [](RenderTaskTableWidget& t) { t.prepareAllTask(); }, P, e1, 0 },
        { "prepare all running", R, none, 30, [](RenderTaskTableWidget& t) { t.prepareAllTask(); }, R, none, 30 },
        { "running waiting", W, none, 0, [id](RenderTaskTableWidget& t) { t.runningOneTask(id); }, R, none, 0 },
        { "running prepared", P, none, 0, [id](RenderTaskTableWidget& t) { t.runningOneTask(id); }, P, none, 0 },
        { "cancel running", R, none, 40, [id](RenderTaskTableWidget& t) { t.taskCancel(id); }, P, none, 40 },
        { "cancel waiting", W, none, 0, [id](RenderTaskTableWidget& t) { t.taskCancel(id); }, W, none, 0 },
        { "progress waiting", W, none, 0, [id](RenderTaskTableWidget& t) { t.updateProcess(id, 37); }, W, none, 37 },
        { "error over smaller", R, e2, 5, [id](RenderTaskTableWidget& t) { t.setErrorType(id, e4); }, F, e4, 5 },
        { "error under larger", P, e4, 5, [id](RenderTaskTableWidget& t) { t.setErrorType(id, e2); }, P, e4, 5 },
        { "error on completed", C, none, 100, [id](RenderTaskTableWidget& t) { t.setErrorType(id, e8); }, F, e8, 100 },
        { "reset failed", F, e8, 60, [id](RenderTaskTableWidget& t) { t.resetStatus(id); }, P, none, 0 },
        { "reset running", R, none, 60, [id](RenderTaskTableWidget& t) { t.resetStatus(id); }, R, none, 60 },
        { "unknown uuid", W, none, 0, [](RenderTaskTableWidget& t) { t.runningOneTask("other"); }, W, none, 0 },
    };
    for (const Transition& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each case, so the one row sits at index 0, which the row-based
        // operations rely on, and nothing carries over from the case before.
        RenderTaskTableWidget table;
        ASSERT_EQ(table.addItem(task(id, "clip", c.status, c.error, c.progress)), 0);
        c.op(table);
        // Fetched after the operation, so the record read is the one the table holds now. The
        // assertion below guards the dereferences.
        const RenderData* d = table.getRenderData(id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->status, c.wantStatus);
        EXPECT_EQ(d->errorType, c.wantError);
        EXPECT_EQ(d->progress, c.wantProgress);
        // The cells follow the record.
        EXPECT_EQ(table.getNameWidget(id)->status(), c.wantStatus);
        EXPECT_EQ(table.getStatusWidget(id)->status(), c.wantStatus);
        EXPECT_EQ(table.getStatusWidget(id)->progressBar()->value(), c.wantProgress);
        // isVisibleTo asks whether the bar would show if its cell did. The table is not shown in
        // this test, so isVisible would be false in every case.
        EXPECT_EQ(table.getStatusWidget(id)->progressBar()->isVisibleTo(table.getStatusWidget(id)), c.wantStatus == R);
    }
}

TEST_F(RenderTaskTableTest, RowsRecordsAndLookups)
{
    RenderTaskTableWidget table;
    // An empty table counts as not all checked, although it has no unchecked row. The page's
    // header box shows the same rule once its last row is removed.
    EXPECT_FALSE(table.isAllChecked());
    EXPECT_TRUE(table.getSelctedRows().isEmpty());
    EXPECT_EQ(table.runTaskCount(), 0);
    EXPECT_FALSE(table.isRunning(QString()));
    EXPECT_EQ(table.getStatus("x"), -1);
    EXPECT_EQ(table.getRow("x"), -1);
    EXPECT_EQ(table.getRenderData("x"), nullptr);
    EXPECT_EQ(table.getUuid(3), QString());
    EXPECT_EQ(table.getNameWidget(0), nullptr);

    // Rows in the order added, whatever the identifiers' order.
    EXPECT_EQ(table.addItem(task("c", "third")), 0);
    EXPECT_EQ(table.addItem(task("a", "first", EM_RENDER_TASK_STATUS_RUNNING)), 1);
    EXPECT_EQ(table.addItem(task("b", "second")), 2);
    // One identifier, one row, one record: a second add is refused.
    EXPECT_EQ(table.addItem(task("a", "again")), -1);
    EXPECT_EQ(table.rowCount(), 3);
    // The refused add must not touch the stored record either: the name stays "first" and does not
    // become "again".
    EXPECT_EQ(table.getRenderData("a")->outputInfo.fileName, "first");
    EXPECT_EQ(table.getUuid(1), "a");
    EXPECT_EQ(table.getRow("b"), 2);
    EXPECT_EQ(table.getRenderData(2)->outputInfo.taskId, "b");
    EXPECT_TRUE(table.isRunning("a"));
    // With a null identifier the question is about the whole table: false above with no rows, true
    // here because "a" runs.
    EXPECT_TRUE(table.isRunning(QString()));
    EXPECT_EQ(table.runTaskCount(), 1);
    // No box was clicked, so rows start out checked. The indices come in ascending order.
    EXPECT_EQ(table.getSelctedRows(), (QList<int> { 0, 1, 2 }));
    EXPECT_TRUE(table.isAllChecked());

    // Identifier first, then the new name. The model's method of the same name takes them the
    // other way round, and with two strings the compiler cannot notice a swap.
    table.updateFileName("b", "renamed");
    EXPECT_EQ(table.getRenderData("b")->outputInfo.fileName, "renamed");
    EXPECT_EQ(table.getNameWidget("b")->fileName(), "renamed");

    // Rows close up after a removal: c, a, b becomes a, b, so "b" moves from row 2 to row 1. A row
    // index kept across a removal points at another task, an identifier does not.
    table.removeItem(0);
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.getRenderData("c"), nullptr);
    EXPECT_EQ(table.getRow("b"), 1);
    table.removeItem(7); // outside: nothing
    table.removeItem(QStringLiteral("a"));
    EXPECT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.snapshot().size(), 1);
    table.clearItems();
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(table.taskCount(), 0);
}

TEST_F(RenderTaskTableTest, RecordsAreReadOffTheGuiThreadAsCopies)
{
    RenderTaskTableWidget table;
    // Each name given in this test starts with 'n', here and in the rounds below. That is the
    // invariant the reader checks: a copy with any other start was torn or read from a dead
    // record.
    for (int i = 0; i < 20; ++i) {
        table.addItem(task(QStringLiteral("t%1").arg(i), QStringLiteral("n%1").arg(i)));
    }
    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };
    // Runs on a pool thread and captures the table, the flag and the counter by reference. The
    // function must therefore not return before the reader has finished, and nothing between here
    // and the wait leaves it early.
    QFuture<void> reader = QtConcurrent::run([&] {
        while (!stop.load()) {
            // The list is the reader's own copy, so walking it is unaffected by rows the GUI
            // thread removes in the meantime.
            const QList<RenderData> all = table.snapshot();
            for (const RenderData& d : all) {
                if (!d.outputInfo.fileName.startsWith('n')) {
                    ++bad;
                }
            }
            RenderData one;
            // The return value tells whether there was such a row. The copy is looked at only when
            // it is true, since otherwise the default record with its empty identifier would be
            // counted as bad.
            if (table.copyRenderData(0, one) && one.outputInfo.taskId.isEmpty()) {
                ++bad;
            }
        }
    });
    // The GUI thread removes and adds rows while the reader copies.
    for (int round = 0; round < 50; ++round) {
        // Each round goes from 20 rows to 19 and back to 20. After 50 rounds the original twenty
        // are long gone and r30 to r49 are left, so the count still has to be 20 at the end.
        table.removeItem(0);
        table.addItem(task(QStringLiteral("r%1").arg(round), QStringLiteral("n-r%1").arg(round)));
        // Writes into a record that is already visible to the reader, so changes in place are
        // exercised as well as adding and removing.
        table.updateProcess(QStringLiteral("r%1").arg(round), round);
    }
    // The flag has to be set before the wait: the reader loops until it sees it, and waiting first
    // would hang.
    stop.store(true);
    reader.waitForFinished();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(table.taskCount(), 20);
}

TEST_F(RenderTaskTableTest, StatusCellTextsAndProgress)
{
    RenderTaskTableColStatus cell;
    // The running status is left out because its text is the percentage, checked further down. 9
    // and -1 lie outside the enumeration and must give "Invalid" and no icon.
    const std::pair<int, const char*> texts[] = { { 0, "Prepare" }, { 1, "Waiting" }, { 3, "Completed" },
        { 4, "Failed" }, { 9, "Invalid" }, { -1, "Invalid" } };
    for (const auto& t : texts) {
        cell.setStatus(static_cast<EM_RENDER_TASK_STATUS>(t.first));
        EXPECT_EQ(cell.statusLabel()->text(), QLatin1String(t.second)) << t.first;
        EXPECT_EQ(cell.iconLabel()->isVisibleTo(&cell), t.first == 3 || t.first == 4) << t.first;
        EXPECT_FALSE(cell.progressBar()->isVisibleTo(&cell));
    }
    // While waiting the bar moves but the text stays.
    cell.setStatus(EM_RENDER_TASK_STATUS_WAITING);
    cell.setProgressValue(37);
    EXPECT_EQ(cell.progressBar()->value(), 37);
    EXPECT_EQ(cell.statusLabel()->text(), "Waiting");
    cell.setStatus(EM_RENDER_TASK_STATUS_RUNNING);
    EXPECT_TRUE(cell.progressBar()->isVisibleTo(&cell));
    // Entering the running status picks up the 37 stored while waiting and writes it as a whole
    // number. The same value given through setProgressValue during a run reads "37.0%", as the
    // list below shows.
    EXPECT_EQ(cell.statusLabel()->text(), "37%");
    EXPECT_EQ(cell.getStatusName(EM_RENDER_TASK_STATUS_RUNNING), "37%");
    // Two decimals cut to four characters.
    const std::pair<double, const char*> percents[] = { { 5, "5.00%" }, { 42, "42.0%" }, { 100, "100.%" }, { 37, "37.0%" } };
    for (const auto& p : percents) {
        // 42 is written "42.00" and cut to "42.0", while 100 is written "100.00" and cut to
        // "100.", so the point stays and the label reads "100.%". The bar takes the integer part.
        cell.setProgressValue(p.first);
        EXPECT_EQ(cell.statusLabel()->text(), QLatin1String(p.second));
        EXPECT_EQ(cell.progressBar()->value(), static_cast<int>(p.first));
    }
    // The error text is the tooltip of a failed row only.
    cell.setErrorType(EM_RENDER_TASK_ERROR_NO_SPACE);
    // The cell is still running here. The error is kept without being shown, and the change to
    // failed below brings it out without a second setErrorType.
    EXPECT_EQ(cell.tooltipText(), QString());
    cell.setStatus(EM_RENDER_TASK_STATUS_FAILED);
    EXPECT_EQ(cell.tooltipText(), "Task failed due to insufficient disk space");
}

TEST_F(RenderTaskTableTest, NameCellElidesInTheMiddleAndShowsNoIndicatorWhenComplete)
{
    RenderTaskTableColName cell;
    cell.resize(200, 40);
    cell.show();
    // Eliding depends on the width the box really has, so the cell must be laid out and on screen
    // before its text is compared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    cell.updateFileName(QStringLiteral("short"));
    EXPECT_EQ(cell.checkBox()->text(), "short");
    const QString longName = QStringLiteral("a_very_long_output_file_name_that_cannot_fit_in_the_cell_end");
    cell.updateFileName(longName);
    const QString shown = cell.checkBox()->text();
    EXPECT_NE(shown, longName);
    EXPECT_TRUE(shown.startsWith(QLatin1String("a_very"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QLatin1String("end"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The box's text is for display only. The full name is kept apart from it, so fileName() must
    // be used wherever the real name is needed.
    EXPECT_EQ(cell.fileName(), longName);

    // A new cell carries no style sheet of its own. Either call of setComplete installs one, and
    // setComplete(false) below sets a 14 px indicator, so it does not return the box to this first
    // state.
    EXPECT_TRUE(cell.checkBox()->styleSheet().isEmpty());
    cell.setComplete(true);
    EXPECT_EQ(cell.checkBox()->styleSheet(), "QCheckBox::indicator{width: 0px;height: 0px;spacing: 0px;}QCheckBox::indicator{border: none;image: none;background: transparent;}");
    // No indicator drawn at all: the strip left of the text is bare.
    cell.resize(367, 30);
    // Checked on purpose: an indicator that was still drawn would then have a tick to show in the
    // strip examined below.
    cell.checkBox()->setChecked(true);
    {
        const QImage alone = vetest::renderAlone(cell.checkBox());
        for (int x = 0; x < 3; ++x) {
            // The three leftmost pixel columns must be fully transparent over the whole height.
            // One painted pixel ends the test, which keeps the output to a single message.
            for (int y = 0; y < alone.height(); ++y) {
                ASSERT_EQ(alone.pixelColor(x, y).alpha(), 0) << x << "," << y;
            }
        }
    }
    cell.setComplete(false);
    EXPECT_EQ(cell.checkBox()->styleSheet(), "QCheckBox::indicator{width: 14px;height: 14px;spacing: 8px;}");

    // A completed cell with an error has no tooltip. The same stored error gives its text as soon
    // as the status is failed, as in the status cell.
    cell.setStatus(EM_RENDER_TASK_STATUS_COMPLETED);
    cell.setErrorType(EM_RENDER_TASK_ERROR_SOURCE_MISSING);
    EXPECT_EQ(cell.tooltipText(), QString());
    cell.setStatus(EM_RENDER_TASK_STATUS_FAILED);
    EXPECT_EQ(cell.tooltipText(), "Invalid source file path. Rendering failed.");
}

TEST_F(RenderTaskTableTest, PageHeaderBoxFollowsTheRows)
{
    RenderTaskPage page;
    page.resize(820, 400);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(page.headerCheckBox()->text(), "File Name");
    EXPECT_EQ(page.statusCaption()->text(), "Status");
    EXPECT_EQ(page.actionCaption()->text(), "Action");
    RenderTaskTableWidget* table = page.table();
    EXPECT_EQ(table->columnWidth(0), 367);
    EXPECT_EQ(table->columnWidth(2), 97);
    // The outer columns are fixed and the middle one takes the rest: with the page 820 wide, 820 -
    // 367 - 97 = 356.
    EXPECT_EQ(table->columnWidth(1), page.width() - 367 - 97);

    QSignalSpy changed(&page, &RenderTaskPage::s_itemCheckChanged);
    // A click on the header box of an empty page toggles it, changes no row, signals.
    QTest::mouseClick(page.headerCheckBox(), Qt::LeftButton, {}, QPoint(5, page.headerCheckBox()->height() / 2));
    EXPECT_TRUE(page.headerCheckBox()->isChecked());
    EXPECT_EQ(changed.count(), 1);

    for (const char* id : { "a", "b", "c" }) {
        page.addItem(task(QLatin1String(id), QStringLiteral("clip_%1").arg(QLatin1String(id))));
    }
    // One signal for the header click and one for each of the three rows added. The header box
    // stays ticked because new rows come in checked.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_TRUE(page.headerCheckBox()->isChecked());
    EXPECT_EQ(page.itemCount(), 3);
    // Lets pending layout work run, so the new cells have their final geometry before the clicks
    // aim at them.
    QApplication::processEvents();

    // Unchecking one row unchecks the header box; checking it again checks it.
    QCheckBox* rowBox = table->getNameWidget(1)->checkBox();
    // The point lies at the left edge, where the indicator is. A click without a position goes to
    // the middle of the widget, which can miss the sensitive part of a wide box with a short text.
    QTest::mouseClick(rowBox, Qt::LeftButton, {}, QPoint(5, rowBox->height() / 2));
    EXPECT_FALSE(rowBox->isChecked());
    EXPECT_FALSE(page.headerCheckBox()->isChecked());
    EXPECT_EQ(page.getSelctedRows(), (QList<int> { 0, 2 }));
    EXPECT_EQ(changed.count(), 5);
    QTest::mouseClick(rowBox, Qt::LeftButton, {}, QPoint(5, rowBox->height() / 2));
    EXPECT_TRUE(page.headerCheckBox()->isChecked());

    // The header box drives every row.
    QTest::mouseClick(page.headerCheckBox(), Qt::LeftButton, {}, QPoint(5, page.headerCheckBox()->height() / 2));
    EXPECT_TRUE(page.getSelctedRows().isEmpty());
    vetest::saveScreenshot(&page, QStringLiteral("rendertask_page_unchecked"));

    // Removing rows re-evaluates the header box and tells the change: ticked
    // while the rows left are all checked, never over an empty page.
    QTest::mouseClick(page.headerCheckBox(), Qt::LeftButton, {}, QPoint(5, page.headerCheckBox()->height() / 2));
    ASSERT_TRUE(page.headerCheckBox()->isChecked());
    QTest::mouseClick(rowBox, Qt::LeftButton, {}, QPoint(5, rowBox->height() / 2));
    ASSERT_FALSE(page.headerCheckBox()->isChecked());
    // Taken after the clicks, so the three signals counted later come from the three removals
    // alone, including the one that leaves the page empty.
    const int before = changed.count();
    page.removeItem(1); // the unchecked row: the rest are all checked
    EXPECT_TRUE(page.headerCheckBox()->isChecked());
    page.removeItem(QStringLiteral("a"));
    EXPECT_TRUE(page.headerCheckBox()->isChecked());
    page.removeItem(QStringLiteral("c"));
    // The last row was checked, yet the box is cleared: with no rows left there is nothing it
    // could stand for.
    EXPECT_FALSE(page.headerCheckBox()->isChecked());
    EXPECT_EQ(changed.count(), before + 3);
    page.addItem(task("e"));
    page.clearItems();
    EXPECT_FALSE(page.headerCheckBox()->isChecked());

    page.setComplete(true);
    EXPECT_EQ(page.headerCheckBox()->styleSheet(), "QCheckBox::indicator{width: 0px;height: 0px;spacing: 0px;}QCheckBox::indicator{border: none;image: none;background: transparent;}");
    // Added after setComplete(true), so the page has to remember the mode and hand it to new rows,
    // not just apply it to the rows present at the call.
    page.addItem(task("d"));
    EXPECT_EQ(table->getNameWidget(0)->checkBox()->styleSheet(),
        "QCheckBox::indicator{width: 0px;height: 0px;spacing: 0px;}QCheckBox::indicator{border: none;image: none;background: transparent;}");
}

TEST_F(RenderTaskTableTest, DeletingARowTellsWhetherItRan)
{
    RenderTaskPage page;
    page.addItem(task("run", "running", EM_RENDER_TASK_STATUS_RUNNING));
    page.addItem(task("wait", "waiting", EM_RENDER_TASK_STATUS_WAITING));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QSignalSpy deleted(&page, &RenderTaskPage::s_itemDelete);
    int rowsWhenSignalled = -1;
    // Samples the count during the emission. The spy can only be read after the click has
    // returned, when the order of removal and signal can no longer be told.
    QObject::connect(&page, &RenderTaskPage::s_itemDelete, [&] { rowsWhenSignalled = page.itemCount(); });
    // Looked up by identifier, since the first deletion shifts the row of "wait" from 1 to 0.
    QTest::mouseClick(page.table()->getActionWidget("run")->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toString(), "run");
    EXPECT_TRUE(deleted.at(0).at(1).toBool());
    // One of two rows is left when the signal arrives, so a receiver cannot look the task up in
    // the page any more. That is why the signal carries the running flag along with the
    // identifier.
    EXPECT_EQ(rowsWhenSignalled, 1); // already gone
    QTest::mouseClick(page.table()->getActionWidget("wait")->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(deleted.count(), 2);
    EXPECT_FALSE(deleted.at(1).at(1).toBool());
    EXPECT_EQ(page.itemCount(), 0);
}

TEST_F(RenderTaskTableTest, RevealOpensTheFolderOrTellsThePathIsGone)
{
    UrlCatcher catcher;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RenderTaskTableWidget table;
    RenderData there = task("there", "clip", EM_RENDER_TASK_STATUS_COMPLETED);
    there.outputInfo.outputFolder = dir.path();
    RenderData gonePrepared = task("gp", "clip");
    gonePrepared.outputInfo.outputFolder = dir.path() + "/missing";
    RenderData goneFailed = task("gf", "clip", EM_RENDER_TASK_STATUS_FAILED, EM_RENDER_TASK_ERROR_PATH_MISSING);
    goneFailed.outputInfo.outputFolder = QString(); // an empty folder is a missing one
    table.addItem(there);
    table.addItem(gonePrepared);
    table.addItem(goneFailed);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));

    // The folder exists (the file does not yet): the folder opens, without a box.
    rendertasktest::BoxAnswerer boxes;
    QTest::mouseClick(table.getActionWidget("there")->exploreButton(), Qt::LeftButton);
    // An assertion, because first() on an empty list is not allowed.
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.first(), QUrl::fromLocalFile(dir.path()));
    // Written file: its folder opens.
    QFile file(dir.path() + "/clip.mp4");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    QTest::mouseClick(table.getActionWidget("there")->exploreButton(), Qt::LeftButton);
    ASSERT_EQ(catcher.urls.size(), 2);
    // Still the folder and not the file: writing clip.mp4 adds a second request for the same URL.
    EXPECT_EQ(catcher.urls.last(), QUrl::fromLocalFile(dir.path()));

    // Missing folder of a prepared task: nothing at all.
    QTest::mouseClick(table.getActionWidget("gp")->exploreButton(), Qt::LeftButton);
    // The absence of a box cannot be waited for, so a box that might open late gets a fixed time
    // to appear.
    QTest::qWait(100);
    EXPECT_TRUE(boxes.seen().isEmpty());
    // Missing folder of a failed task: the message, nothing opened.
    QTest::mouseClick(table.getActionWidget("gf")->exploreButton(), Qt::LeftButton);
    ASSERT_EQ(boxes.seen().size(), 1);
    EXPECT_EQ(boxes.seen().first().title, "Prompt");
    EXPECT_EQ(boxes.seen().first().text, "Path does not exist. ");
    // Still the two from the existing folder, which covers both the prepared and the failed row
    // with a missing one.
    EXPECT_EQ(catcher.urls.size(), 2);
}

TEST_F(RenderTaskTableTest, ModelTransitionsColumnsAndTester)
{
    RenderTaskModel model;
    // Attached while the model is empty and set to Fatal, so each change below is checked for
    // consistent signals and counts, and a breach aborts the run at the offending call.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "File Name");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Export Path");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Status");

    // The model's own transition rules: like the table's, except that
    // waitingOneTask never re-queues a failed task and keeps the error.
    using S = EM_RENDER_TASK_STATUS;
    const S P = EM_RENDER_TASK_STATUS_PREPARE, W = EM_RENDER_TASK_STATUS_WAITING, R = EM_RENDER_TASK_STATUS_RUNNING,
            C = EM_RENDER_TASK_STATUS_COMPLETED, F = EM_RENDER_TASK_STATUS_FAILED;
    const EM_RENDER_TASK_ERROR_TYPE none = EM_RENDER_TASK_ERROR_NONE, e2 = EM_RENDER_TASK_ERROR_NO_SPACE,
                                    e4 = EM_RENDER_TASK_ERROR_PATH_MISSING, e8 = EM_RENDER_TASK_ERROR_SOURCE_MISSING;
    const QString id = QStringLiteral("t");
    const struct {
        const char* name;
        S status;
        EM_RENDER_TASK_ERROR_TYPE error;
        int progress;
        std::function<void(RenderTaskModel&)> op;
        S wantStatus;
        EM_RENDER_TASK_ERROR_TYPE wantError;
        int wantProgress;
        // Whether the operation announces itself by a model reset. Matching a task is not
        // required: "running prepared" changes nothing and still resets, whereas an index out of
        // range or a refused re-queue does not. Progress goes through dataChanged, so a view keeps
        // its selection and scroll position.
        bool resets;
    } cases[] = {
        { "waiting one prepared", P, none, 30, [](RenderTaskModel& m) { m.waitingOneTask(0); }, W, none, 0, true },
        { "waiting one failed for space", F, e2, 30, [](RenderTaskModel& m) { m.waitingOneTask(0); }, F, e2, 30, false },
        { "waiting one outside", P, none, 30, [](RenderTaskModel& m) { m.waitingOneTask(3); }, P, none, 30, false },
        { "waiting all completed", C, none, 100, [](RenderTaskModel& m) { m.waitingAllTask(); }, W, none, 0, true },
        { "prepare all waiting", W, none, 20, [](RenderTaskModel& m) { m.prepareAllTask(); }, P, none, 0, true },
        { "running waiting", W, none, 0, [id](RenderTaskModel& m) { m.runningOneTask(id); }, R, none, 0, true },
        { "running prepared", P, none, 0, [id](RenderTaskModel& m) { m.runningOneTask(id); }, P, none, 0, true },
        { "cancel running", R, none, 40, [id](RenderTaskModel& m) { m.taskCancel(id); }, P, none, 40, true },
        { "error over smaller", R, e2, 5, [id](RenderTaskModel& m) { m.setErrorType(id, e4); }, F, e4, 5, true },
        { "error not larger", P, e8, 5, [id](RenderTaskModel& m) { m.setErrorType(id, e4); }, P, e8, 5, true },
        { "reset failed", F, e8, 60, [id](RenderTaskModel& m) { m.resetStatus(id); }, P, none, 0, true },
        { "progress", R, none, 0, [id](RenderTaskModel& m) { m.updateProcess(id, 42); }, R, none, 42, false },
        { "remove outside", W, none, 0, [](RenderTaskModel& m) { m.removeData(5); }, W, none, 0, false },
        { "rename in the table's order", W, none, 0, [id](RenderTaskModel& m) { m.updateFileName(id, "x"); }, W, none, 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.clearData();
        model.addData(task(id, "clip", c.status, c.error, c.progress));
        // Created after clearData and addData, so their own signals are not counted as the
        // operation's.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        c.op(model);
        const RenderData d = model.getData(id);
        EXPECT_EQ(d.status, c.wantStatus);
        EXPECT_EQ(d.errorType, c.wantError);
        EXPECT_EQ(d.progress, c.wantProgress);
        // Holds for the rename case too: the model takes the name first, so updateFileName(id,
        // "x") looks for a task "x", finds none and leaves "clip" as it was.
        EXPECT_EQ(d.outputInfo.fileName, "clip");
        EXPECT_EQ(resets.count() > 0, c.resets);
    }

    model.clearData();
    RenderData running = task("run", "running_clip", EM_RENDER_TASK_STATUS_RUNNING);
    running.outputInfo.outputFolder = "/exports";
    model.addData(running);
    model.addData(task("fail", "failed_clip", EM_RENDER_TASK_STATUS_FAILED, EM_RENDER_TASK_ERROR_SOURCE_MISSING));
    model.addData(task("done", "done_clip", EM_RENDER_TASK_STATUS_COMPLETED));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.updateProcess("run", 42);
    ASSERT_EQ(changed.count(), 1);
    // Only the status cell of the task's row is announced, column 2 here. The path sits in column
    // 1, unlike in the table widget, where column 1 is the status.
    EXPECT_EQ(changed.first().at(0).toModelIndex(), model.index(0, 2));
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), "42%");
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "running_clip");
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "/exports");
    EXPECT_TRUE(model.data(model.index(0, 1), Qt::FontRole).value<QFont>().underline());
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::FontRole).isValid());
    EXPECT_EQ(model.data(model.index(1, 2)).toString(), "Failed");
    EXPECT_EQ(model.data(model.index(1, 2), Qt::ForegroundRole).value<QColor>(), QColor("#DE351A"));
    EXPECT_EQ(model.data(model.index(2, 2), Qt::ForegroundRole).value<QColor>(), QColor("#48AB1A"));
    EXPECT_EQ(model.data(model.index(0, 2), Qt::ForegroundRole).value<QColor>(), QColor("#BABABA"));
    EXPECT_EQ(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor("#45A4A1"));
    EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(), static_cast<int>(Qt::AlignVCenter));
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    // index(7, 0) lies beyond the three rows and is an invalid index, for which data() must return
    // an invalid variant.
    EXPECT_FALSE(model.data(model.index(7, 0)).isValid());
    EXPECT_EQ(model.runTaskCount(), 1);
    model.updateFileName("renamed", "done");
    EXPECT_EQ(model.getData(2).outputInfo.fileName, "renamed");
    // Out of range gives a default record and no failure, so a caller has to recognise it by the
    // empty identifier.
    EXPECT_EQ(model.getData(9).outputInfo.taskId, QString());
    model.removeData(QStringLiteral("fail"));
    EXPECT_EQ(model.rowCount(), 2);
    model.taskCancel("run");
    EXPECT_EQ(model.runTaskCount(), 0);

    // The view with the delegate: a selected failed row keeps its red text.
    RenderTaskView view;
    // Set before initUi, because column widths belong to header sections, and those exist only
    // once a model supplies columns.
    view.setModel(&model);
    view.initUi();
    // A view does not take ownership of its delegate. The parent passed here is what deletes it.
    view.setItemDelegate(new RenderTaskDelegate(&view));
    // "run" and "done" are left from above, so this one becomes row 2, the row selected and
    // examined below.
    model.addData(task("fail2", "failed_again", EM_RENDER_TASK_STATUS_FAILED, EM_RENDER_TASK_ERROR_PATH_MISSING));
    view.resize(640, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.columnWidth(0), 216);
    EXPECT_EQ(view.verticalHeader()->defaultSectionSize(), 28);
    EXPECT_TRUE(view.verticalHeader()->isHidden());
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
    view.selectRow(2);
    QApplication::processEvents();
    const QImage shot = view.viewport()->grab().toImage();
    vetest::saveScreenshot(&view, QStringLiteral("rendertask_model_view"));
    // visualRect is in viewport coordinates, which is why the viewport was grabbed and not the
    // whole view with its header.
    const QRect cell = view.visualRect(model.index(2, 2));
    int red = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The failed colour #DE351A is 222, 53, 26 and passes with room for blended glyph
            // edges. A grey such as #BABABA fails on green and blue, so text recoloured by the
            // selection would not be counted.
            if (c.red() > 150 && c.green() < 110 && c.blue() < 90) {
                ++red;
            }
        }
    }
    EXPECT_GT(red, 5);
}

#include "rendertasktable_test.moc"

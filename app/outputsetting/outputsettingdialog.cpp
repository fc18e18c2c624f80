/*
 * Runs the export settings dialog: a list with a video and a photo row, a stack of settings pages
 * and the Add and Export buttons. Opening it resets the pages and selects a row from the current
 * selection, which in turn picks the visible page. Both buttons have the pages check their input,
 * then call runJob, which reads the answers on the GUI thread and builds the tasks on a pool
 * thread. While that runs, the loading flag blocks closing and further clicks. Add then closes the
 * dialog; Export hides it and hands over to the render task dialog.
 */
#include "app/outputsetting/outputsettingdialog.h"

#include "app/feedback/feedbackmanager.h"
#include "app/outputsetting/abstractoutputsettingpage.h"
#include "app/outputsetting/outputlistitemwidget.h"
#include "app/outputsetting/outputsettingdialogimp.h"
#include "app/outputsetting/page/orvanephotooutputsettingpage.h"
#include "app/outputsetting/page/orvanevideooutputsettingpage.h"
#include "app/outputsetting/page/orvanezelkophotooutputsettingpage.h"
#include "app/outputsetting/page/orvanezelkovideooutputsettingpage.h"
#include "app/outputsetting/page/quindlephotooutputsettingpage.h"
#include "app/outputsetting/page/quindlevideooutputsettingpage.h"
#include "app/project/data/datamanager.h"
#include "app/render/rendertaskdialog.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/loading/ezloadingwidget.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// Height of the caption shown without a window manager; the dialog grows by it.
constexpr int kTitleBarHeight = 40;
constexpr int kDialogWidth = 620;
constexpr int kDialogHeight = 554;

// The values serve as map keys and as stack indexes, so they must run from 0 without gaps. Each
// family has its photo key directly before its video key.
enum PageKey { KEY_CAM_PHOTO = 0, KEY_CAM_VIDEO = 1, KEY_ZELKO_PHOTO = 2, KEY_ZELKO_VIDEO = 3, KEY_QND_PHOTO = 4, KEY_QND_VIDEO = 5 };

// Together with isMovie this splits the types 1 to 10 without overlap; any other type belongs to
// neither and gets no page.
bool isStill(int type)
{
    switch (type) {
    case 1: case 3: case 4: case 5: case 6: case 9: case 10:
        return true;
    default:
        return false;
    }
}

bool isMovie(int type)
{
    return type == 2 || type == 7 || type == 8;
}

// One task of a job: the page's answers, read on the GUI thread.
struct JobItem {
    PageAnswers answers;
    int sourceIndex = -1;
    // runJob sets this to false for ORVANE_MEDIA_ZELKO_STEREO sources and to true for the others.
    bool is360 = true;
};

} // namespace

OutputSettingDialogPrivate::OutputSettingDialogPrivate(OutputSettingDialog* owner)
    : q(owner)
{
}

// Called from the dialog's constructor body, once d is set, because the slots connected at the end
// reach everything through d.
void OutputSettingDialogPrivate::init()
{
    imp = std::make_shared<OutputSettingDialogImp>();
    auto* outer = new QVBoxLayout(q);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The dialogs' caption: title and close button, Esc presses close.
    titleBar = new velmor::TitleBar(q);
    titleBar->setObjectName(QStringLiteral("titlebar"));
    titleBar->setFixedHeight(kTitleBarHeight);
    titleBar->init(false, false, 25, 25);
    titleBar->setFlags(18);
    // Closing through close() sends the caption button through closeEvent, where a running job can
    // refuse it.
    titleBar->resetClosefunc([this] { q->close(); });
    titleBar->hide();
    outer->addWidget(titleBar);
    dialogWidget = new QWidget(q);
    dialogWidget->setObjectName(QStringLiteral("dialog"));
    dialogWidget->setStyleSheet(QStringLiteral("#dialog{border-radius:0px;}"));
    outer->addWidget(dialogWidget);
    auto* column = new QVBoxLayout(dialogWidget);
    column->setContentsMargins(20, 20, 20, 20);
    auto* body = new QHBoxLayout;
    list = new QListWidget(dialogWidget);
    list->setObjectName(QStringLiteral("listWidget"));
    list->setFixedWidth(112);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSpacing(8);
    list->setFocusPolicy(Qt::NoFocus);
    stack = new QStackedWidget(dialogWidget);
    stack->setObjectName(QStringLiteral("stackedWidget"));
    body->addWidget(list);
    body->addWidget(stack, 1);
    column->addLayout(body, 1);

    // Pages in key order, at the stack index of their key.
    pages.insert(KEY_CAM_PHOTO, new OrvanePhotoOutputSettingPage(q));
    pages.insert(KEY_CAM_VIDEO, new OrvaneVideoOutputSettingPage(q));
    pages.insert(KEY_ZELKO_PHOTO, new OrvaneZelkoPhotoOutputSettingPage(q));
    pages.insert(KEY_ZELKO_VIDEO, new OrvaneZelkoVideoOutputSettingPage(q));
    pages.insert(KEY_QND_PHOTO, new QuindlePhotoOutputSettingPage(q));
    pages.insert(KEY_QND_VIDEO, new QuindleVideoOutputSettingPage(q));
    // insertWidget also makes the stack the parent of each page, so the stack deletes them.
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        stack->insertWidget(it.key(), it.value());
    }

    q->setWindowFlags((q->windowFlags() | Qt::Dialog) & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    q->setFixedSize(kDialogWidth, kDialogHeight);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    addButton = new QPushButton(dialogWidget);
    addButton->setObjectName(QStringLiteral("addBtn"));
    exportButton = new QPushButton(dialogWidget);
    exportButton->setObjectName(QStringLiteral("exportBtn"));
    for (QPushButton* b : { addButton, exportButton }) {
        b->setFixedSize(92, 32);
        b->setFocusPolicy(Qt::NoFocus);
        bottom->addWidget(b);
    }
    addButton->setProperty("type", "gray");
    exportButton->setProperty("type", "green");
    column->addLayout(bottom);

    const std::pair<const char*, const char*> rowDefs[] = { { "videoIconLabel", "Video" }, { "photoIconLabel", "Photo" } };
    // The order is fixed: row 0 is video and row 1 is photo. resetUi and onCurrentRowChanged rely
    // on these numbers.
    for (int row = 0; row < 2; ++row) {
        auto* widget = new OutputListItemWidget(rowDefs[row].first, rowDefs[row].second, list, false);
        rows.insert(row, widget);
        auto* item = new QListWidgetItem(list);
        // The list is 112 wide; less the spacing of 8 on either side, that leaves 96 for the row.
        item->setSizeHint(QSize(96, 32));
        list->setItemWidget(item, widget);
    }

    // The spinner is in no layout; resizeEvent gives it its size and keeps it on top.
    spinner = new velmor::EZLoadingWidget(q, true, false);
    spinner->setLoadingColor(VePublicFunc::isQuindleProject() ? QColor(245, 107, 0) : QColor(69, 164, 161));
    spinner->setBackroungColor(Qt::transparent);
    spinner->setInnerRadius(18);
    spinner->setLineWidth(15);
    spinner->setLineLength(15);
    spinner->setRoundness(100);
    spinner->setNumberOfLines(8);
    spinner->stop();

    QObject::connect(addButton, &QPushButton::clicked, q, &OutputSettingDialog::onAddBtnClicked);
    QObject::connect(exportButton, &QPushButton::clicked, q, &OutputSettingDialog::onExportBtnClicked);
    QObject::connect(list, &QListWidget::currentRowChanged, q, &OutputSettingDialog::onCurrentRowChanged);
}

// Shows a row only if the selection holds an item of its kind and prefers video when both are
// present. With an empty selection both rows stay hidden and none is current, so the stack keeps
// its last page.
void OutputSettingDialogPrivate::resetUi()
{
    for (AbstractOutputSettingPage* page : pages) {
        page->resetUi();
    }
    for (int row = 0; row < list->count(); ++row) {
        list->item(row)->setHidden(true);
    }
    for (int index : DataManager::instance()->getSelectedIndex()) {
        const int type = DataManager::instance()->getRenderConfigByIndex(index).source_info.media_type;
        if (isMovie(type)) {
            list->item(0)->setHidden(false);
        } else if (isStill(type)) {
            list->item(1)->setHidden(false);
        }
    }
    // Clearing the current row first makes the next setCurrentRow a real change. Without it,
    // reopening with the same row would emit no currentRowChanged, and the page could still be
    // that of the previous selection's family.
    list->setCurrentRow(-1);
    if (!list->item(0)->isHidden()) {
        list->setCurrentRow(0);
    } else if (!list->item(1)->isHidden()) {
        list->setCurrentRow(1);
    }
}

// Family comes from media_kind, and whatever is neither Quindle nor Zelko stereo uses the KEY_CAM
// pages. A Zelko stereo source with isPhoto false, for example, gives KEY_ZELKO_VIDEO, index 3.
AbstractOutputSettingPage* OutputSettingDialogPrivate::getOutputSettingDialog(const SourceInfo& source, bool isPhoto) const
{
    int key = isPhoto ? KEY_CAM_PHOTO : KEY_CAM_VIDEO;
    // A range test on the enum: every kind whose value lies between these two is treated as
    // Quindle, so a new kind placed among them gets these pages.
    if (source.media_kind >= SourceInfo::ORVANE_MEDIA_QUINDLE_360 && source.media_kind <= SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE) {
        key = isPhoto ? KEY_QND_PHOTO : KEY_QND_VIDEO;
    } else if (source.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        key = isPhoto ? KEY_ZELKO_PHOTO : KEY_ZELKO_VIDEO;
    }
    return pages.value(key, nullptr);
}

// Copies one set of answers per selected item, builds the tasks on a pool thread, then calls done
// on the GUI thread with the number that addTask accepted. Items without a page are logged and
// skipped; if none remain, the job still runs and done receives 0. Callers check the input and the
// loading flag beforehand, as nothing here does.
void OutputSettingDialogPrivate::runJob(const QList<int>& selection, std::function<void(int)> done)
{
    // The pages are read here, on the GUI thread; the pool only builds.
    QList<JobItem> items;
    for (int index : selection) {
        const SourceInfo source = DataManager::instance()->getRenderConfigByIndex(index).source_info;
        const int type = source.media_type;
        AbstractOutputSettingPage* page
            = (type >= 1 && type <= 10) ? getOutputSettingDialog(source, isStill(type)) : nullptr;
        if (!page) {
            qWarning() << "addTask" << "page is nullptr";
            continue;
        }
        // The size passed is that of the whole selection, skipped items included.
        items.append({ PageAnswers::fromPage(page, selection.size()), source.source_index,
            source.media_kind != SourceInfo::ORVANE_MEDIA_ZELKO_STEREO });
    }
    // Set before the work starts, so that events handled in the meantime already find the dialog
    // busy.
    loading = true;
    spinner->start();
    auto* watcher = new QFutureWatcher<int>(q);
    // Connected before setFuture, so that even a job that ends at once is reported. With q as
    // context the handler runs on the dialog's thread and is dropped if the dialog is destroyed.
    QObject::connect(watcher, &QFutureWatcher<int>::finished, q, [this, watcher, done] {
        const int added = watcher->result();
        watcher->deleteLater();
        // Must be cleared before done is called: Add closes the dialog from there, and closeEvent
        // ignores a close while loading is true.
        loading = false;
        spinner->stop();
        done(added);
    });
    // The worker holds its own reference to the builder and copies of the items, and captures
    // neither this nor a widget, so the builder outlives the dialog if need be.
    std::shared_ptr<OutputSettingDialogImp> builder = imp;
    watcher->setFuture(QtConcurrent::run([builder, items] {
        int added = 0;
        // Tasks are built one after another in selection order; a failed one is left out of the
        // count and does not stop the rest.
        for (const JobItem& item : items) {
            added += builder->addTask(item.answers, item.sourceIndex, item.is360) ? 1 : 0;
        }
        return added;
    }));
}

OutputSettingDialog::OutputSettingDialog(QWidget* parent)
    : QDialog(parent)
    , d(std::make_shared<OutputSettingDialogPrivate>(this))
{
    // Has to come before onLanguageChange, which writes to the caption and buttons created here.
    d->init();
    setFocusPolicy(Qt::StrongFocus);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("outputsettingdialog_quindle.qss")
            : QStringLiteral("outputsettingdialog_orvane.qss")));
    // The default runner blocks until the task dialog is closed; setRenderTaskRunner can replace
    // it.
    m_runner = [](RenderTaskDialog* dialog) { dialog->exec(); };
}

OutputSettingDialog::~OutputSettingDialog()
{
    // Without this the manager would keep a pointer to a destroyed dialog and use it at the next
    // language change.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

// The pointer goes to the builder as well as to this dialog. While it is null, a finished export
// hides the dialog and stops there.
void OutputSettingDialog::setTaskDialog(RenderTaskDialog* dialog)
{
    d->renderTaskDialog = dialog;
    d->imp->setTaskDialog(dialog);
}

// The function must be callable, since the export handler invokes it without a test and an empty
// std::function throws.
void OutputSettingDialog::setRenderTaskRunner(std::function<void(RenderTaskDialog*)> runner)
{
    m_runner = std::move(runner);
}

// Clears the result of an earlier opening, so taskIsAdd speaks only for the current one. exec()
// calls this before the dialog is shown.
void OutputSettingDialog::prepareOpen()
{
    d->taskIsAdd = false;
    d->resetUi();
}

void OutputSettingDialogPrivate::placeCaption()
{
    // A window manager's frame offers the close; without one, the dialog's
    // own caption does, above the unchanged body.
    const bool own = !velmor::isWindowManagerRunning();
    titleBar->setVisible(own);
    // Computed from the constants and not from the present height, so repeated calls do not add
    // up: 554 without the caption, 594 with it.
    q->setFixedSize(kDialogWidth, kDialogHeight + (own ? kTitleBarHeight : 0));
}

// Covers a dialog shown without exec(); after exec() it repeats the same placement.
void OutputSettingDialog::showEvent(QShowEvent* event)
{
    d->placeCaption();
    QDialog::showEvent(event);
}

int OutputSettingDialog::exec()
{
    emit VeSignaler::instance()->sig_mainwinow_mask(true, QRect());
    prepareOpen();
    d->placeCaption(); // before centring: the caption changes the height
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr) {
        // Centred over the parent's window: with a main window 1000 wide, the dialog starts (1000
        // - 620) / 2 = 190 from its left edge. Without a parent the position is left to Qt.
        move(main->pos() + QPoint((main->width() - width()) / 2, (main->height() - height()) / 2));
    }
    return QDialog::exec();
}

// True once an Add job has finished, whatever number of tasks it built; an export leaves it false.
bool OutputSettingDialog::taskIsAdd() const
{
    return d->taskIsAdd;
}

// The two list rows are not updated here because each registers with the language manager itself.
void OutputSettingDialog::onLanguageChange()
{
    const auto text = [](const char* key) { return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key)); };
    setWindowTitle(text("OutputSetting_Title"));
    d->titleBar->setTitleText(text("OutputSetting_Title"));
    d->addButton->setText(text("OutputSetting_Add"));
    d->exportButton->setText(text("SettingWidget_Render"));
}

// Escape goes through close() and so through the loading check in closeEvent. Other keys are
// accepted without calling the base class, so QDialog's own handling, such as Enter pressing a
// default button, does not take place.
void OutputSettingDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
    }
    event->accept();
}

void OutputSettingDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    d->spinner->resize(size());
    // Raised above the other children so that it covers the whole dialog, caption included, while
    // a job runs.
    d->spinner->raise();
}

// Refuses while a job is running, because its completion handler still needs the dialog. An
// accepted close goes on to the base class, which rejects the dialog; exec() therefore returns
// Rejected after an Add too, and taskIsAdd tells the cases apart.
void OutputSettingDialog::closeEvent(QCloseEvent* event)
{
    if (d->loading) {
        qWarning() << "closeEvent" << "OutputSettingDialog::closeEvent is loading can not handle close";
        event->ignore();
        return;
    }
    emit VeSignaler::instance()->sig_mainwinow_mask(false, QRect());
    event->accept();
    QDialog::closeEvent(event);
}

// The row decides between photo and video, but the family comes from the first selected item
// alone. With mixed families the user therefore sees one page per kind, while the tasks of the
// other items are built from pages that are not shown.
void OutputSettingDialog::onCurrentRowChanged(int row)
{
    // resetUi passes through here with -1 when it clears the current row.
    if (row < 0) {
        return;
    }
    const QList<int> selection = DataManager::instance()->getSelectedIndex();
    if (selection.isEmpty()) {
        qWarning() << "onCurrentRowChanged" << "selectIndexList is empty";
        return;
    }
    for (OutputListItemWidget* widget : d->rows) {
        widget->setSelected(false);
    }
    if (OutputListItemWidget* widget = d->rows.value(row)) {
        widget->setSelected(true);
    }
    const SourceInfo source = DataManager::instance()->getRenderConfigByIndex(selection.first()).source_info;
    AbstractOutputSettingPage* page = d->getOutputSettingDialog(source, row != 0);
    if (!page) {
        qWarning() << "onCurrentRowChanged" << "page is nullptr";
        return;
    }
    d->stack->setCurrentWidget(page);
}

// Gathers the distinct pages behind the selection and has each check its input once; the first
// refusal stops everything before a task is built. Two Quindle photos and one KEY_CAM video, for
// example, mean two checks.
void OutputSettingDialog::onAddBtnClicked()
{
    // The button stays enabled during a job, so this test is what prevents a second one.
    if (d->loading) {
        return;
    }
    if (!d->imp) {
        qWarning() << "onAddBtnClicked" << "outputSettingDialogImp is nullptr";
        return;
    }
    const QList<int> selection = DataManager::instance()->getSelectedIndex();
    if (selection.isEmpty()) {
        qWarning() << "onAddBtnClicked" << "indexs is empty";
        return;
    }
    // Every page a task will be built from must accept its input, the pages
    // of a family the user did not see included.
    QList<AbstractOutputSettingPage*> used;
    for (int index : selection) {
        const SourceInfo source = DataManager::instance()->getRenderConfigByIndex(index).source_info;
        if (source.media_type >= 1 && source.media_type <= 10) {
            if (AbstractOutputSettingPage* page = d->getOutputSettingDialog(source, isStill(source.media_type))) {
                if (!used.contains(page)) {
                    used.append(page);
                }
            }
        }
    }
    for (AbstractOutputSettingPage* page : used) {
        if (!page->checkInput()) {
            qWarning() << "onAddBtnClicked" << "checkInput failed";
            return;
        }
    }
    d->runJob(selection, [this](int) {
        d->taskIsAdd = true;
        close();
    });
}

// Walks the selection item by item, so a page shared by several items is asked once for each of
// them. Items without a page do not block the export; runJob skips them.
void OutputSettingDialog::onExportBtnClicked()
{
    if (d->loading) {
        return;
    }
    const QList<int> selection = DataManager::instance()->getSelectedIndex();
    if (selection.isEmpty()) {
        qWarning() << "onExportBtnClicked" << "indexs is empty";
        return;
    }
    // Export checks the pages like Add: a refused name or size builds nothing.
    for (int index : selection) {
        const SourceInfo source = DataManager::instance()->getRenderConfigByIndex(index).source_info;
        AbstractOutputSettingPage* page = (source.media_type >= 1 && source.media_type <= 10)
            ? d->getOutputSettingDialog(source, isStill(source.media_type))
            : nullptr;
        if (page && !page->checkInput()) {
            qWarning() << "onExportBtnClicked" << "checkInput failed";
            return;
        }
    }
    d->runJob(selection, [this](int added) {
        // Hidden, not closed, so closeEvent does not run on this path. The dialog object stays
        // alive and the rest of the handler can go on using it.
        hide();
        if (!d->renderTaskDialog) {
            return;
        }
        // Only the tasks this run queued are started.
        if (added > 0) {
            // With nothing added this call is skipped, yet the task dialog still opens below.
            d->renderTaskDialog->executeTasks(added);
        }
        FeedbackManager::instance()->setTimerStatusChange(FeedbackManager::EM_RENDER_PARAMETER_PAGE, false);
        FeedbackManager::instance()->setTimerStatusChange(FeedbackManager::EM_RENDER_TASK_PAGE, true);
        // The two page states are switched before this call and switched back after it, so they
        // match what is on screen only with a runner that blocks until the task dialog closes, as
        // the default one does.
        m_runner(d->renderTaskDialog);
        FeedbackManager::instance()->setTimerStatusChange(FeedbackManager::EM_RENDER_TASK_PAGE, false);
        FeedbackManager::instance()->setTimerStatusChange(FeedbackManager::EM_RENDER_PARAMETER_PAGE, true);
    });
}

QListWidget* OutputSettingDialog::listWidget() const { return d->list; }
QStackedWidget* OutputSettingDialog::stackedWidget() const { return d->stack; }
QPushButton* OutputSettingDialog::addButton() const { return d->addButton; }
QPushButton* OutputSettingDialog::exportButton() const { return d->exportButton; }
velmor::EZLoadingWidget* OutputSettingDialog::loadingWidget() const { return d->spinner; }
// Takes a PageKey value from 0 to 5; any other key gives null.
AbstractOutputSettingPage* OutputSettingDialog::page(int key) const { return d->pages.value(key, nullptr); }
OutputListItemWidget* OutputSettingDialog::rowWidget(int row) const { return d->rows.value(row, nullptr); }
// The caption exists even when placeCaption keeps it hidden, so the pointer does not tell whether
// it is shown.
velmor::TitleBar* OutputSettingDialog::titleBar() const { return d->titleBar; }

/*
 * Runs the import panel: it turns picked or dropped paths into import tasks, lists the imported
 * items as cells, opens them for preview, and deletes, filters and checks them. Paths wait in
 * m_mediaList until groupingTask, on a pool thread, sorts them into m_taskList; executeOneTask
 * then takes one task at a time, and the GUI slot that receives its result starts the next, until
 * finishRun ends the run. Widgets are touched on the GUI thread alone, so pool code reaches them
 * through m_reply, which the panel closes when it is destroyed. ImportWidgetPrivate is held by
 * shared pointer, because a stuck task may outlive the panel and still use it.
 */
#include "app/import/importwidget.h"

#include "app/config.h"
#include "app/feedback/feedbackmanager.h"
#include "app/import/iconstitcher.h"
#include "app/import/importedlistwidget.h"
#include "app/import/importwidgetcell.h"
#include "app/import/importwidgetimp_p.h"
#include "app/import/medialinkdialog.h"
#include "app/mainwindow/observer/datamanagersubject.h"
#include "app/media/mediamanager.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectmanager.h"
#include "app/shortcut/shortcutconfig.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/pbmutexlist.h"
#include "base/replychannel.h"
#include "base/stuckwork.h"
#include "base/worksession.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"
#include "external/qt_module/basewidget/widget/translucency.h"
#include "ve_common/std_utils/regularfile.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFuture>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMutex>
#include <QPainter>
#include <QPair>
#include <QPointer>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSet>
#include <QSpacerItem>
#include <QStyleOption>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

// Looks up the interface text of a key in the current language. Text is fetched at the moment it
// is shown, so a message built after a language change comes out in the new language. Pool code in
// this file calls it only inside what it hands to m_reply.
QString text(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

// Removes the first pending path when it is still `path`.
void dropFirst(velmor::PbMutexList<QString>& list, const QString& path)
{
    // The list's own mutex is held over both the comparison and the erase. The GUI thread may
    // append paths between the caller's read of the first entry and this call, so the entry is
    // compared again; on an empty list or another first path nothing is removed.
    std::lock_guard<std::mutex> lock(list.mutex());
    std::vector<QString>& values = list.values();
    if (!values.empty() && values.front() == path) {
        values.erase(values.begin());
    }
}

// The paths of `files` that are no regular file (a named pipe, a device, a
// folder, a missing file) leave the list; each comes back with the reason.
// Asked without opening anything: the open of a named pipe waits for good.
QList<QPair<QString, QString>> takeIrregular(QStringList& files)
{
    // Works on the caller's list in place: afterwards `files` holds the regular files in their old
    // order, and the returned pairs hold the native path and the reason for the others. An empty
    // result therefore means that nothing was refused.
    QList<QPair<QString, QString>> refused;
    for (auto it = files.begin(); it != files.end();) {
        std::string why;
        if (velmor::isRegularFile(QFile::encodeName(*it).constData(), &why)) {
            ++it;
            continue;
        }
        refused.append({ QDir::toNativeSeparators(*it), QString::fromLocal8Bit(why.c_str()) });
        // erase() returns the iterator to the entry after the removed one, so the loop must not
        // advance as well, or it would skip a path.
        it = files.erase(it);
    }
    return refused;
}

} // namespace

// Draws nothing on purpose: what the user sees of an item is the ImportWidgetCell set on it with
// setItemWidget, and a painted text or selection would show around or beneath that widget.
void ImportDelegate::paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const { }

// Qt treats an item widget like an open editor, so this is the call that puts a cell on its row.
// The cell gets the full rectangle of the item.
void ImportDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}

// ---------------------------------------------------------------------------

class ImportWidgetPrivate {
public:
    // Only stores the panel. The widget pointers stay null until buildForm has run and the helpers
    // until init has run, so both must be called, in that order, before any other method.
    explicit ImportWidgetPrivate(ImportWidget* owner)
        : q(owner)
    {
    }
    ~ImportWidgetPrivate();

    void buildForm();
    void init();
    void registerShortCut(QWidget* parent);
    void checkEmpty();
    void setItemActive(ImportWidgetCell* cell);
    void setItemActive(const QString& uuid);
    // Makes `cell` (none: no cell) the active one: it and the one it
    // replaces change, no other.
    void markActive(ImportWidgetCell* cell);
    // True when the list's items are in ascending order already.
    bool isSorted() const
    {
        // Compares neighbours only, so one pass is enough. Lists with no item or one item count as
        // sorted, and equal names do too, since only a strictly smaller successor ends the loop.
        for (int row = 1; row < fileListWidget->count(); ++row) {
            if (*fileListWidget->item(row) < *fileListWidget->item(row - 1)) {
                return false;
            }
        }
        return true;
    }
    void deleteItems(const QList<QListWidgetItem*>& items);
    int getShowItems() const;
    bool mediaIsExists(int sourceIndex) const;
    ImportWidgetCell* cellOf(QListWidgetItem* item) const;
    void openItem(ImportWidgetCell* cell);
    void openFirstVisible();

    // Import queue.
    void executeMediaTask();
    void groupingTask();
    bool taskIsExists(const QList<QStringList>& task);
    bool listHasTask(const QList<QStringList>& task) const;
    void executeOneTask();
    void finishRun();
    void reopenProject();
    void startNextTask();
    // The picked paths become the pending list; during a run they are added to it.
    void setPending(const QStringList& files);
    void addItem(const SourceInfo& info);
    void markMissing(int sourceIndex, bool missing);
    // Says which picked files are refused and why, once the current event is over.
    void tellRefused(const QList<QPair<QString, QString>>& refused);
    // The same for clips of a reopened project that are no longer regular
    // files: nothing was imported, and their items are listed as missing.
    void tellTurnedIrregular(const QList<QPair<QString, QString>>& files);
    // `files` (path, why) in the log after `logHead`, and on screen under the
    // text of `headOne` (one file) or `headMany`.
    void tellIrregular(
        const QList<QPair<QString, QString>>& files, const QString& logHead, const char* headOne, const char* headMany);

    // The panel, not owned. This data can outlive it when a task is left behind, so code on a pool
    // thread must not use q directly; it goes through m_reply, which runs nothing for a closed
    // panel.
    ImportWidget* q;
    ImportWidgetImp* m_imp = nullptr;
    MediaLinkDialog* m_linkDialog = nullptr;
    std::shared_ptr<MediaManager> m_mediaManager;
    velmor::PbMutexList<QString> m_mediaList;
    // Guards m_taskList, which the pool thread fills and drains and the GUI thread extends in
    // onImportSingles. Never hold it while asking the GUI thread something through m_reply: that
    // thread may be waiting for this mutex, and neither would go on.
    QMutex m_taskMutex;
    QList<ImportTaskData> m_taskList;
    int m_linkChoice = -1; // written by the GUI step before it releases the semaphore
    // Indexed by source index. A removed item leaves a null entry instead of closing the gap,
    // because the indices of the later cells must not shift; whoever reads an entry has to expect
    // null.
    velmor::PbMutexList<ImportWidgetCell*> m_cellList;
    // The active cell (at most one is), and the list item of each cell.
    QPointer<ImportWidgetCell> m_activeCell;
    // Filled by addItem and emptied by deleteItems. It spares a walk over the rows when the item
    // of a cell is wanted, so it must lose its entry before the cell is deleted.
    QHash<const ImportWidgetCell*, QListWidgetItem*> m_itemOfCell;
    QTimer* m_deletedTimer = nullptr;
    // The latest check of the listed files. It is not counted in m_poolTasks, so the panel's
    // destructor waits for it separately.
    QFuture<void> m_checkFuture;
    QFuture<void> m_groupFuture;
    ImportEmptyCell* m_emptyCell = nullptr;
    IconStitcher* m_iconStitcher = nullptr;
    // True from the start of a run until finishRun has dealt with the drained queue. It decides
    // whether newly picked paths replace the pending list or are added to it, and it keeps a
    // second run from starting.
    std::atomic<bool> m_runActive { false };
    static constexpr qint64 kProgressEveryMs = 100;
    std::atomic<qint64> m_progressToldMs { 0 }; // steady clock
    bool m_stabEnhancing = false;
    bool m_aiStage = false;
    int m_lostInterval = 1000;
    // Listed items whose files were found missing (source index to the first missing file).
    QMap<int, QString> m_missing;
    // Items of a reopened project kept without a probe while their files are missing (uuid).
    QSet<QString> m_unprobed;
    // Runs that keep working on the panel's data: the destructor waits for them.
    std::atomic<int> m_poolTasks { 0 };
    // What the runs and the check of the listed files ask or tell the panel
    // goes through here. The panel closes it as it goes: a run left behind
    // then (stuck on a read) gets no answers, reports nothing and ends.
    const std::shared_ptr<velmor::ReplyChannel> m_reply = velmor::ReplyChannel::make();
    // An item stored by the work (a run or the check) whose project is not
    // saved yet. The work never saves it itself, while it holds the channel
    // open: it asks for the save, made on the panel's thread at its turn, or
    // at the panel's end should the panel go first. A save prepares every
    // item of the project on the GUI thread: the items and thumbnails that
    // arrive one after another are saved together, at most kSaveTogetherMs
    // after the first of them (and kSaveTogetherMsPerItem more for each item
    // listed, so that the saves of a large project take a bounded share of
    // the thread, up to kSaveTogetherMaxMs), and at once when the run drains
    // or the panel ends.
    std::atomic<bool> m_saveOwed { false };
    static constexpr int kSaveTogetherMs = 1500;
    static constexpr int kSaveTogetherMsPerItem = 4;
    static constexpr int kSaveTogetherMaxMs = 10000;
    QTimer* m_saveTimer = nullptr;
    // May be called from any thread. The flag is set before the post, so that a save still counts
    // as owed when the channel closes before the posted call runs; the panel's destructor then
    // makes it through settleSave.
    void oweSave()
    {
        m_saveOwed.store(true);
        m_reply->post([this] { saveSoon(); });
    }
    void saveSoon() // GUI thread
    {
        m_saveOwed.store(true);
        // A running timer is left alone, so the delay counts from the first item and a steady
        // stream of items cannot push the save off for ever. With 100 items listed the delay is
        // 1500 + 4 * 100 = 1900 ms; from 2125 items on it is the full 10000 ms.
        if (!m_saveTimer->isActive()) {
            m_saveTimer->start(
                std::min(kSaveTogetherMaxMs, kSaveTogetherMs + kSaveTogetherMsPerItem * fileListWidget->count()));
        }
    }
    // Makes the owed save now, or does nothing when none is owed. Taking the flag with
    // exchange(false) means that one save settles all requests made before it, while a request
    // that arrives during the save sets the flag again and gets its own.
    void settleSave() // GUI thread
    {
        m_saveTimer->stop();
        if (m_saveOwed.exchange(false)) {
            DataManager::instance()->saveProjectData();
        }
    }

    // Form.
    QWidget* toolBarWidget = nullptr;
    QToolButton* importBtn = nullptr;
    QWidget* typeBack = nullptr;
    QRadioButton* largeViewRadio = nullptr;
    QRadioButton* gridViewRadio = nullptr;
    QRadioButton* listViewRadio = nullptr;
    QLabel* line = nullptr;
    QToolButton* filterBtn = nullptr;
    ImportedListWidget* fileListWidget = nullptr;
    QWidget* toolBarWidget2 = nullptr;
    QCheckBox* chkSelAll = nullptr;
    QToolButton* deleteBtn = nullptr;
};

ImportWidgetPrivate::~ImportWidgetPrivate()
{
    // The runs and the check task have ended (the panel's destructor waited
    // for them, or a run left behind holds this data alive for good).
    m_cellList.clear();
    // m_imp has no QObject parent, so nothing else deletes it.
    delete m_imp;
}

void ImportWidgetPrivate::tellRefused(const QList<QPair<QString, QString>>& refused)
{
    tellIrregular(refused, QStringLiteral("import: refused"), "Import_Not_A_Regular_File", "Import_Not_A_Regular_File");
}

void ImportWidgetPrivate::tellTurnedIrregular(const QList<QPair<QString, QString>>& files)
{
    tellIrregular(files, QStringLiteral("reopened project: no longer a regular file, listed as missing:"),
        "Import_Reopened_Not_A_Regular_File", "Import_Reopened_Not_Regular_Files");
}

void ImportWidgetPrivate::tellIrregular(
    const QList<QPair<QString, QString>>& files, const QString& logHead, const char* headOne, const char* headMany)
{
    // Callers pass on the result of takeIrregular unchecked, so the usual case is an empty list,
    // and then neither a log line nor a message may appear.
    if (files.isEmpty()) {
        return;
    }
    // The log has the whole paths and reasons; the small message box each
    // file's name and what it is.
    QStringList logged;
    QStringList shown;
    const QString prefix = QStringLiteral("not a regular file but ");
    for (const auto& entry : files) {
        logged << QStringLiteral("%1 (%2)").arg(entry.first, entry.second);
        // Shortens the reason for the message box: of "not a regular file but X" only X is shown
        // after the file name. A reason with another wording, such as one for a file that does not
        // exist, is shown whole.
        const QString what = entry.second.startsWith(prefix) ? entry.second.mid(prefix.size()) : entry.second;
        shown << QStringLiteral("%1 (%2)").arg(QFileInfo(entry.first).fileName(), what);
    }
    qWarning().noquote() << logHead << logged.join(QStringLiteral(", "));
    const char* head = files.size() == 1 ? headOne : headMany;
    // The box is opened from the event loop, not from within the caller, which may be handling a
    // drop or may still have a run to start. With q as context the call is dropped if the panel is
    // destroyed first, and the texts are captured by value because the caller's lists are gone by
    // then.
    QTimer::singleShot(0, q, [shown, head] {
        VePublicFunc::tip(text("error"), text(head) + QStringLiteral("\n") + shown.join(QStringLiteral("\n")),
            velmor::EM_MESSAGEBOX_ICON_ERROR, text("Ok"));
    });
}

// Creates the widgets and layouts only; the signals are connected in init. The object names matter
// beyond this file's code, since style sheets select widgets by them.
void ImportWidgetPrivate::buildForm()
{
    if (q->objectName().isEmpty()) {
        q->setObjectName(QStringLiteral("ImportWidget"));
    }
    q->resize(286, 627);
    // Minimum and maximum are equal, so the panel keeps a width of 286 pixels and only its height
    // follows the window.
    q->setMinimumWidth(286);
    q->setMaximumWidth(286);
    q->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    q->setWindowTitle(QStringLiteral("Form"));
    auto* vertical = new QVBoxLayout(q);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(0);
    vertical->setContentsMargins(0, 0, 0, 0);

    toolBarWidget = new QWidget(q);
    toolBarWidget->setObjectName(QStringLiteral("toolBarWidget"));
    toolBarWidget->setFixedHeight(40);
    auto* top = new QHBoxLayout(toolBarWidget);
    top->setObjectName(QStringLiteral("horizontalLayout"));
    top->setSpacing(12);
    top->setContentsMargins(12, 0, 12, 0);
    importBtn = new QToolButton(toolBarWidget);
    importBtn->setObjectName(QStringLiteral("importBtn"));
    importBtn->setFixedSize(24, 24);
    top->addWidget(importBtn);
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    typeBack = new QWidget(toolBarWidget);
    typeBack->setObjectName(QStringLiteral("typeBack"));
    auto* radios = new QHBoxLayout(typeBack);
    radios->setObjectName(QStringLiteral("horizontalLayout_3"));
    radios->setSpacing(8);
    radios->setContentsMargins(0, 0, 0, 0);
    // Makes one view mode button and adds it to the row, so the order of the three calls below is
    // the order on screen. Being children of the same parent, the radio buttons exclude one
    // another without a button group.
    auto radio = [&](const char* name) {
        auto* r = new QRadioButton(typeBack);
        r->setObjectName(QString::fromLatin1(name));
        r->setFixedSize(24, 24);
        r->setIconSize(QSize(16, 16));
        radios->addWidget(r);
        return r;
    };
    largeViewRadio = radio("largeViewRadio");
    gridViewRadio = radio("gridViewRadio");
    listViewRadio = radio("listViewRadio");
    top->addWidget(typeBack);
    line = new QLabel(toolBarWidget);
    line->setObjectName(QStringLiteral("line"));
    line->setFixedSize(1, 14);
    top->addWidget(line);
    filterBtn = new QToolButton(toolBarWidget);
    filterBtn->setObjectName(QStringLiteral("filterBtn"));
    filterBtn->setFixedSize(24, 24);
    top->addWidget(filterBtn);
    vertical->addWidget(toolBarWidget);

    fileListWidget = new ImportedListWidget(q);
    fileListWidget->setObjectName(QStringLiteral("fileListWidget"));
    fileListWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    fileListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileListWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fileListWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileListWidget->setResizeMode(QListView::Adjust);
    fileListWidget->setViewMode(QListView::IconMode);
    // In icon mode a QListView lets items be dragged around by default. Static movement keeps them
    // in their sorted places and has to be asked for explicitly.
    fileListWidget->setMovement(QListView::Static);
    vertical->addWidget(fileListWidget);

    toolBarWidget2 = new QWidget(q);
    toolBarWidget2->setObjectName(QStringLiteral("toolBarWidget2"));
    toolBarWidget2->setFixedHeight(40);
    auto* bottom = new QHBoxLayout(toolBarWidget2);
    bottom->setObjectName(QStringLiteral("horizontalLayout_2"));
    QMargins m = bottom->contentsMargins();
    bottom->setContentsMargins(20, m.top(), 20, m.bottom());
    chkSelAll = new QCheckBox(toolBarWidget2);
    chkSelAll->setObjectName(QStringLiteral("chkSelAll"));
    chkSelAll->setFixedHeight(17);
    bottom->addWidget(chkSelAll);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    deleteBtn = new QToolButton(toolBarWidget2);
    deleteBtn->setObjectName(QStringLiteral("deleteBtn"));
    deleteBtn->setFixedSize(24, 24);
    bottom->addWidget(deleteBtn);
    vertical->addWidget(toolBarWidget2);
}

// Creates the helpers and wires the signals. It relies on buildForm having made the widgets, and
// on m_imp, m_saveTimer and m_emptyCell being created before the first connection that uses them.
void ImportWidgetPrivate::init()
{
    ImportWidgetImp::registerMetaTypes();
    // Owned by the panel's data, not the panel: a run left behind at the
    // panel's end still reports to it.
    m_imp = new ImportWidgetImp(nullptr);
    // A run left behind by the panel's end adds nothing once the panel is gone.
    m_imp->setOwnerGuard(
        [reply = m_reply](const std::function<void()>& call) { return reply->whileOpen(call); });
    m_imp->setProjectSaver([this] { oweSave(); });
    m_saveTimer = new QTimer(q);
    m_saveTimer->setSingleShot(true);
    QObject::connect(m_saveTimer, &QTimer::timeout, q, [this] { settleSave(); });
    // The import reports from pool threads, so its two signals are queued: the slots open dialogs
    // and create cells, which must happen on the GUI thread. It also means a slot runs some time
    // after the emit, in the order of the emits.
    QObject::connect(m_imp, &ImportWidgetImp::importFinished, q, &ImportWidget::onImportFinished, Qt::QueuedConnection);
    QObject::connect(
        m_imp, &ImportWidgetImp::sourceFileAdded, q, &ImportWidget::onSourceFileAdded, Qt::QueuedConnection);

    m_emptyCell = new ImportEmptyCell(q);
    QObject::connect(m_emptyCell, &ImportEmptyCell::btnClicked, q, &ImportWidget::onImportBtnClicked);
    QObject::connect(m_emptyCell, &ImportEmptyCell::dragFiles, q, &ImportWidget::onDragFiles);

    m_linkDialog = new MediaLinkDialog(q);
    m_mediaManager = std::make_shared<MediaManager>();

    fileListWidget->setItemDelegate(new ImportDelegate(fileListWidget));
    QObject::connect(fileListWidget, &ImportedListWidget::dragFiles, q, &ImportWidget::onDragFiles);
    QObject::connect(fileListWidget, &ImportedListWidget::menuExportFile, q, &ImportWidget::menuExportFile);
    QObject::connect(fileListWidget, &ImportedListWidget::menuSelectAll, q, &ImportWidget::onMenuSelectAll);
    QObject::connect(fileListWidget, &ImportedListWidget::menuDeleteFile, q, &ImportWidget::onMenuDeleteFile);

    VeSignaler* hub = VeSignaler::instance();
    QObject::connect(
        hub, &VeSignaler::sig_choosePreview, q,
        [this](QObjectUserData* data) {
            // Only the address is compared; an item no longer listed is ignored.
            for (int row = 0; row < fileListWidget->count(); ++row) {
                QListWidgetItem* item = fileListWidget->item(row);
                if (reinterpret_cast<void*>(item) == reinterpret_cast<void*>(data)) {
                    q->onItemDoubleClicked(item);
                    return;
                }
            }
        },
        Qt::QueuedConnection);
    QObject::connect(hub, &VeSignaler::sig_exitRender, q, &ImportWidget::onExitRender, Qt::QueuedConnection);
    QObject::connect(hub, &VeSignaler::sig_importFiles, q, &ImportWidget::onDragFiles, Qt::QueuedConnection);
    QObject::connect(hub, &VeSignaler::sig_importFile, q, &ImportWidget::onImportBtnClicked);
    QObject::connect(hub, &VeSignaler::sig_stabEnhancing, q, &ImportWidget::onStabEnhancing, Qt::QueuedConnection);

    QObject::connect(importBtn, &QToolButton::clicked, q, &ImportWidget::onImportBtnClicked);
    QObject::connect(deleteBtn, &QToolButton::clicked, q, &ImportWidget::onDeleteBtnClicked);
    QObject::connect(filterBtn, &QToolButton::clicked, q, &ImportWidget::onFilterBtnClicked);
    QObject::connect(fileListWidget, &QListWidget::itemDoubleClicked, q, &ImportWidget::onItemDoubleClicked);
    QObject::connect(fileListWidget, &QListWidget::itemSelectionChanged, q, &ImportWidget::onItemSelectionChanged,
        Qt::QueuedConnection);

    m_deletedTimer = new QTimer(q);
    m_deletedTimer->setInterval(m_lostInterval);
    // Single shot on purpose: the check restarts the timer only after its result has been handled,
    // so two checks never overlap, however long one takes.
    m_deletedTimer->setSingleShot(true);
    QObject::connect(m_deletedTimer, &QTimer::timeout, q, &ImportWidget::onDetetedTimeout);
    m_deletedTimer->start();

    // Has no parent and is owned by this data. release() deletes it and sets the pointer to null,
    // which is why the code that uses it tests the pointer first.
    m_iconStitcher = new IconStitcher();
    QObject::connect(
        m_iconStitcher, &IconStitcher::iconStitchStart, q, &ImportWidget::onIconStitchStart, Qt::QueuedConnection);
    QObject::connect(m_iconStitcher, &IconStitcher::iconStitchFinished, q, &ImportWidget::onIconStitchFinished,
        Qt::QueuedConnection);
    QObject::connect(
        m_iconStitcher, &IconStitcher::iconStitchFailed, q, &ImportWidget::onIconStitchFailed, Qt::QueuedConnection);

    registerShortCut(q);

    // Checked before the toggled signals are connected, so no view change is triggered here; the
    // list starts out in the large view by itself.
    largeViewRadio->setChecked(true);
    QObject::connect(largeViewRadio, &QRadioButton::toggled, q, &ImportWidget::onLargeViewToogled);
    QObject::connect(gridViewRadio, &QRadioButton::toggled, q, &ImportWidget::onGridViewToogled);
    QObject::connect(listViewRadio, &QRadioButton::toggled, q, &ImportWidget::onListViewToogled);
    // Connected to clicked and not to toggled. onItemSelectionChanged sets the box from code with
    // setChecked, which emits toggled but not clicked; with toggled, adjusting the box would
    // change the selection it is meant to reflect.
    QObject::connect(chkSelAll, &QCheckBox::clicked, q, &ImportWidget::onChkSelAllClicked);
}

void ImportWidgetPrivate::registerShortCut(QWidget* parent)
{
    struct Entry {
        ShortCutFunctionCode code;
        void (ImportWidget::*slot)();
    };
    for (const Entry& e : { Entry { SHORTCUT_IMPORT_MEDIA, &ImportWidget::onImportMedia },
             Entry { SHORTCUT_DELETE_MEDIA, &ImportWidget::onDeleteMedia },
             Entry { SHORTCUT_SELECT_ALL_MEDIA, &ImportWidget::onSelectAll } }) {
        auto* shortcut = new CustomShortCut(parent);
        // The shortcut works wherever the focus is in the application, also while the panel's
        // buttons are disabled. The import and delete slots therefore test their button before
        // they act.
        shortcut->setContext(Qt::ApplicationShortcut);
        // Only a shortcut the manager accepted is connected. One it turned down stays a child of
        // `parent` without any effect.
        if (ShortCutConfigManager::instance()->regeisterShortcut(e.code, shortcut)) {
            QObject::connect(shortcut, &QShortcut::activated, q, e.slot);
        }
    }
}

ImportWidgetCell* ImportWidgetPrivate::cellOf(QListWidgetItem* item) const
{
    // Null for a null item and for an item without a cell, so callers can pass on what the list
    // gives them and test only the result.
    return item ? qobject_cast<ImportWidgetCell*>(fileListWidget->itemWidget(item)) : nullptr;
}

int ImportWidgetPrivate::getShowItems() const
{
    return fileListWidget->showCount();
}

// True for an item that is listed and not filtered out. A row hidden by the media filter counts as
// absent here, which differs from cellOfSource, where the filter plays no part.
bool ImportWidgetPrivate::mediaIsExists(int sourceIndex) const
{
    for (int row = 0; row < fileListWidget->count(); ++row) {
        ImportWidgetCell* cell = fileListWidget->cellAt(row);
        if (cell && !fileListWidget->isRowHidden(row) && cell->getSourceIndex() == sourceIndex) {
            return true;
        }
    }
    return false;
}

void ImportWidgetPrivate::checkEmpty()
{
    // Shown items are counted, not listed ones, so the empty cell also appears when the filter
    // hides every row. Counting stops at the first hit, which keeps this cheap for addItem, where
    // it runs once an item.
    const bool empty = fileListWidget->showCountUpTo(1) <= 0;
    m_emptyCell->setVisible(empty);
    VeSignaler::instance()->setMediaEmpty(empty);
}

void ImportWidgetPrivate::markActive(ImportWidgetCell* cell)
{
    // The pointer is a QPointer and turns null when the active cell is deleted, so no mark is
    // taken from a dead cell. If `cell` is already active it is not switched off in between.
    if (m_activeCell && m_activeCell != cell) {
        m_activeCell->setActive(false);
    }
    if (cell) {
        cell->setActive(true);
    }
    m_activeCell = cell;
}

void ImportWidgetPrivate::setItemActive(ImportWidgetCell* cell)
{
    if (!cell) {
        return;
    }
    fileListWidget->clearSelection();
    markActive(cell);
    // The item is found through m_itemOfCell, so a new cell must be entered there before it is
    // made active; otherwise it would get the mark but the list's current row would stay where it
    // was.
    if (QListWidgetItem* item = m_itemOfCell.value(cell)) {
        fileListWidget->setCurrentItem(item);
    }
}

void ImportWidgetPrivate::setItemActive(const QString& uuid)
{
    // An empty uuid leaves the active cell as it is, whereas a uuid that no cell carries clears
    // the mark at the end of the method.
    if (uuid.isEmpty() || fileListWidget->count() == 0) {
        return;
    }
    for (auto it = m_itemOfCell.cbegin(); it != m_itemOfCell.cend(); ++it) {
        if (it.key()->getUuid() == uuid) {
            setItemActive(const_cast<ImportWidgetCell*>(it.key()));
            return;
        }
    }
    markActive(nullptr);
}

// Makes the cell active at once and then opens it in one of two ways. When nothing is playing, the
// preview is started on the pool; during playback the index is only noted and the playback
// stopped, and curJobTypeChange opens the item once the job type has left JOB_PLAY.
void ImportWidgetPrivate::openItem(ImportWidgetCell* cell)
{
    if (!cell) {
        return;
    }
    const int index = cell->getSourceIndex();
    setItemActive(cell);
    if (q->m_isPlaying) {
        // Noted before the job type is changed below, because curJobTypeChange looks for it then.
        // A further double click during the stop overwrites it, so the last item chosen is the one
        // opened.
        q->m_pendingPreviewIndex = index;
        velmor::worksession::startOnPool({}, [] { DataManager::instance()->stopStitch(); });
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        return;
    }
    q->m_pendingPreviewIndex = -1;
    emit VeSignaler::instance()->sig_activeSource(index);
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    velmor::worksession::startOnPool({}, [index] { DataManager::instance()->startPreview(index, -1, true, true); });
}

void ImportWidgetPrivate::openFirstVisible()
{
    // Takes the first row that is neither filtered out nor without a cell, and goes the same way
    // as a double click, including the wait for a playback to stop. With no such row nothing is
    // opened.
    for (int row = 0; row < fileListWidget->count(); ++row) {
        if (!fileListWidget->isRowHidden(row) && fileListWidget->cellAt(row)) {
            q->onItemDoubleClicked(fileListWidget->item(row));
            return;
        }
    }
}

// Removes items from the list, the data store and the project folder, then saves the project once
// for all of them. If the active item was among them, the editor is told, and the first item still
// shown is opened in its place.
void ImportWidgetPrivate::deleteItems(const QList<QListWidgetItem*>& items)
{
    if (items.isEmpty()) {
        return;
    }
    DataManager* dm = DataManager::instance();
    const QString folder = ProjectManager::instance()->curProjFolder();
    bool activeDeleted = false;
    for (QListWidgetItem* item : items) {
        ImportWidgetCell* cell = cellOf(item);
        if (cell && cell->isActive()) {
            activeDeleted = true;
        }
        // The cell is taken off before its item is deleted, because it is still needed: the source
        // index and uuid are read from it below, and it is deleted at the end of the pass.
        fileListWidget->removeItemWidget(item);
        delete item;
        if (!cell) {
            continue;
        }
        m_itemOfCell.remove(cell);
        const int index = cell->getSourceIndex();
        // A copy, read before resetRenderConfig changes the entry: the stitcher needs the source
        // info to find the thumbnail task it has to give up.
        const RenderConfig config = dm->getRenderConfigByIndex(index);
        if (!cell->isThumbnailUpdated() && m_iconStitcher) {
            m_iconStitcher->deleteTask(config.source_info);
        }
        dm->resetRenderConfig(index, false);
        (void)m_cellList.set(index, nullptr);
        m_missing.remove(index);
        m_unprobed.remove(cell->getUuid());
        emit VeSignaler::instance()->sig_deleteKeyPoints(index);
        const QString uuid = cell->getUuid();
        delete cell;
        // Without a project folder or a uuid the paths below would point to something other than
        // this item's files, so nothing on disk is touched.
        if (!folder.isEmpty() && !uuid.isEmpty()) {
            QFile::remove(folder + QStringLiteral("/") + uuid + QStringLiteral(".jpg"));
            // Never through a link in place of the item folder: the file it
            // names lies out of the project (the next save sets the link aside).
            QString why;
            if (ProjectDataSerialize::isOwnFolder(folder, QStringLiteral("renderconfig"), false, &why)) {
                QFile::remove(folder + QStringLiteral("/renderconfig/") + uuid + QStringLiteral(".json"));
            } else if (!why.isEmpty()) {
                qWarning().noquote() << "item file of " + uuid + " not removed: " + folder + "/" + why;
            }
            VePublicFunc::removeCache(uuid);
        }
    }
    // Once after the loop: a save prepares every item of the project, so a save for each removed
    // item would cost far more in a large project.
    dm->saveProjectData();
    if (activeDeleted) {
        emit VeSignaler::instance()->sig_deleteCurSource();
        emit dm->exitTracking();
        if (dm->getCurJobType() == RenderJob::JOB_PLAY) {
            // Stopping waits for the render thread: not on the GUI thread.
            velmor::worksession::startOnPool({}, [] { DataManager::instance()->stopStitch(); });
            dm->setCurJobType(RenderJob::JOB_PREVIEW);
        }
        // Comes after the loop, so that no item about to be deleted is opened. Two places here
        // depend on the cells being gone already: this search and the count in checkEmpty.
        openFirstVisible();
    }
    checkEmpty();
}

// ---- Import queue ----

void ImportWidgetPrivate::executeMediaTask()
{
    if (!m_mediaManager) {
        qWarning() << "executeMediaTask"
                   << "mediaManager is nullptr";
        m_mediaList.clear();
        return;
    }
    if (m_mediaList.size() == 0) {
        qInfo() << "executeMediaTask"
                << "m_mediaList is empty";
        return;
    }
    // One run at a time: a run in progress takes the new paths when it drains.
    if (m_runActive.exchange(true)) {
        qInfo() << "executeMediaTask"
                << "a run is in progress; the files wait for it";
        return;
    }
    fileListWidget->setBatching(true);
    // The link dialog starts afresh with the run. Within the run it is not reset while isUseAll()
    // holds, so one answer serves the recordings that follow.
    m_linkDialog->reset();
    QStringList pending;
    for (const QString& path : m_mediaList.toVector()) {
        pending.append(path);
    }
    qDebug() << "executeMediaTask"
             << "tryAddFile import medias:" << pending;
    emit m_imp->importFinished(EM_IMPORT_BATCH_START, 0, pending.size(), ImportErrorMap());
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    // Counted before the task is handed to the pool. If the task counted itself, the panel's
    // destructor could see zero while it was still waiting for a thread, and free the data it is
    // going to use.
    ++m_poolTasks;
    m_groupFuture = QtConcurrent::run([this, session = velmor::worksession::ofThisThread()] {
        const velmor::worksession::Scope scope(session);
        groupingTask();
        --m_poolTasks;
    });
}

bool ImportWidgetPrivate::listHasTask(const QList<QStringList>& task) const
{
    // Must run on the GUI thread, since it walks the cells; a pool thread gets here through
    // taskIsExists. Two tasks are the same when their file groups match exactly, in paths,
    // grouping and order. Filtered out rows count too, so a hidden item is not imported twice.
    DataManager* dm = DataManager::instance();
    for (int row = 0; row < fileListWidget->count(); ++row) {
        ImportWidgetCell* cell = fileListWidget->cellAt(row);
        if (!cell) {
            continue;
        }
        if (dm->getRenderConfigByIndex(cell->getSourceIndex()).source_info.stream_files == task) {
            return true;
        }
    }
    return false;
}

bool ImportWidgetPrivate::taskIsExists(const QList<QStringList>& task)
{
    {
        // The lock covers the queue only and is released before the question to the panel below.
        // onImportSingles takes the same mutex on the GUI thread, so asking with it held could
        // leave both threads waiting for each other.
        QMutexLocker lock(&m_taskMutex);
        for (const ImportTaskData& waiting : m_taskList) {
            if (waiting.mediaList == task) {
                return true;
            }
        }
    }
    bool found = false;
    if (!m_reply->ask([&] { found = listHasTask(task); })) {
        return true; // the panel is gone: nothing more is queued
    }
    return found;
}

// Runs on a pool thread. It takes the pending paths from the front, drops kinds that cannot be
// imported, lets the media manager find the files that belong together, and asks the user what to
// do with a linked recording. The resulting tasks are queued and numbered, and then the first one
// is executed on the same thread.
void ImportWidgetPrivate::groupingTask()
{
    static const QStringList common { "JPG", "JPEG", "PNG", "TIFF", "TIF", "MOV", "MP4" };
    static const QStringList more { "DNG", "HEIC", "AVIF", "JXL" };
    const bool quindle = VePublicFunc::isQuindleProject();
    // Files of a kind the studio does not import, told once the run's files are sorted.
    QStringList unsupported;
    int appended = 0;
    const int n = m_mediaList.size();
    for (;;) {
        QString path;
        // The first path is read afresh on each pass, because the list changes in two ways: the
        // handled files leave it, and paths picked during the run are added at its end and are
        // still taken in by this loop. Each branch must remove what it handled, or the loop would
        // not end.
        if (!m_mediaList.at(0, path)) {
            break;
        }
        const QString suffix = QFileInfo(path).suffix().toUpper();
        // Compared in capitals, so "clip.mov" matches MOV. The second list applies only outside
        // Quindle projects: there "shot.dng" passes, while in a Quindle project it is reported as
        // unsupported.
        if (!common.contains(suffix) && (quindle || !more.contains(suffix))) {
            qWarning().noquote() << "operator()" << QStringLiteral("media:%1 is not support import").arg(path);
            unsupported << QFileInfo(path).fileName();
            dropFirst(m_mediaList, path);
            continue;
        }
        const QList<QStringList> groups = m_mediaManager->getMediaList(path);
        if (groups.isEmpty()) {
            dropFirst(m_mediaList, path);
            continue;
        }
        QList<QList<QStringList>> tasks;
        // Only the first group's size is looked at: with a single file in it there is nothing to
        // link, so the user is not asked and each file becomes a task of its own.
        if (groups.first().size() == 1) {
            tasks = m_mediaManager->getSingleList(groups, m_mediaList);
        } else {
            const QStringList firstGroup = groups.first();
            // No answer (the panel is gone): nothing of the recording is imported.
            m_linkChoice = -1;
            (void)m_reply->ask([this, firstGroup, path] {
                // Runs on the GUI thread while the pool thread waits for it, so the modal dialog
                // holds up the grouping but not the interface. The answer goes through
                // m_linkChoice, which was set to -1 before, so that an unanswered question cannot
                // be taken for the previous answer.
                if (m_linkDialog->isUseAll()) {
                    m_linkChoice = m_linkDialog->getCurImportType();
                } else {
                    m_linkDialog->reset();
                    m_linkDialog->addFiles(firstGroup, QFileInfo(path).fileName());
                    m_linkDialog->exec();
                    m_linkChoice = m_linkDialog->getCurImportType();
                }
            });
            // 0 combines the files of the recording, 1 imports them singly. Any other value, also
            // the -1 left by a question without an answer, takes the recording's files off the
            // list without importing them.
            if (m_linkChoice == 0) {
                tasks = m_mediaManager->getCombineList(groups, m_mediaList);
            } else if (m_linkChoice == 1) {
                tasks = m_mediaManager->getSingleList(groups, m_mediaList);
            } else {
                m_mediaManager->removeMedias(groups, m_mediaList);
                continue;
            }
        }
        if (tasks.isEmpty()) {
            dropFirst(m_mediaList, path);
            continue;
        }
        for (const QList<QStringList>& task : tasks) {
            if (taskIsExists(task)) {
                continue;
            }
            QMutexLocker lock(&m_taskMutex);
            // Index and count are provisional here. For example, 4 paths that make up 2 linked
            // recordings are queued with count 4; the loop before executeOneTask renumbers them to
            // indices 0 and 1 with count 2.
            m_taskList.append(ImportTaskData { QUuid::createUuid(), task, true, appended++, n });
        }
    }
    if (!unsupported.isEmpty()) {
        QStringList kinds = common;
        if (!quindle) {
            kinds += more;
        }
        (void)m_reply->ask([unsupported, kinds] {
            const char* head = unsupported.size() == 1 ? "Import_Not_Supported_Kind" : "Import_Not_Supported_Kinds";
            VePublicFunc::tip(text("error"),
                text(head).arg(kinds.join(QStringLiteral(", "))) + QStringLiteral("\n") + unsupported.join(QStringLiteral("\n")),
                velmor::EM_MESSAGEBOX_ICON_ERROR, text("Ok"));
        });
    }
    const QList<QStringList> lost = m_mediaManager->getLostMedias();
    if (!lost.isEmpty()) {
        const int count = lost.size();
        // The count is taken before the reset, because the box is shown afterwards. Without the
        // reset the next run would report the same files again.
        m_mediaManager->resetLostMedias();
        (void)m_reply->ask([this, count] {
            QString message = text("MediaLink_Lost_Media_Tips");
            if (count > 1) {
                message += QStringLiteral("(%1)").arg(count);
            }
            VePublicFunc::tip(text("error"), message, velmor::EM_MESSAGEBOX_ICON_ERROR, text("Ok"));
        });
    }
    {
        QMutexLocker lock(&m_taskMutex);
        // Duplicates were skipped and files combined, so the numbers given while queueing may have
        // gaps or a wrong total. The progress display and its first and last item test need 0 to
        // count - 1.
        for (int i = 0; i < m_taskList.size(); ++i) {
            m_taskList[i].index = i;
            m_taskList[i].count = m_taskList.size();
        }
    }
    executeOneTask();
}

// Takes one task off the queue and hands it to the import, or ends the run when none is left. It
// does not loop: the result arrives on the GUI thread in onSourceFileAdded or onImportFinished,
// and that slot starts the next task, so one item is imported and listed before the next begins.
void ImportWidgetPrivate::executeOneTask()
{
    if (!m_reply->isOpen()) {
        return; // the panel is gone: its run imports nothing more
    }
    ImportTaskData task;
    bool have = false;
    {
        QMutexLocker lock(&m_taskMutex);
        if (!m_taskList.isEmpty()) {
            task = m_taskList.takeFirst();
            have = true;
        }
    }
    if (!have) {
        emit m_imp->importFinished(EM_IMPORT_QUEUE_EMPTY, 0, 0, ImportErrorMap());
        // finishRun works on widgets. A reopened project calls this method on the GUI thread,
        // where it can be run directly; from a pool thread it is posted, and is dropped if the
        // panel has closed.
        if (m_reply->onOwnerThread()) {
            finishRun();
        } else {
            m_reply->post([this] { finishRun(); });
        }
        return;
    }
    qDebug() << "executeOneTask"
             << "execute input medias:" << task.uuid << task.mediaList;
    // The progress drawn over the window repaints all that lies under it:
    // told for the first and the last item, and at most every
    // kProgressEveryMs between them.
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // With 50 items of 20 ms each, the first is told, then about every fifth, and the last in any
    // case, so the display starts at once and does not stop short of the end.
    if (task.index == 0 || task.index + 1 >= task.count || now - m_progressToldMs.load() >= kProgressEveryMs) {
        m_progressToldMs.store(now);
        emit VeSignaler::instance()->sig_mainwinow_loading_progress(task.index, task.count);
    }
    m_imp->importMediaList(task);
}

void ImportWidgetPrivate::startNextTask()
{
    // Counted before the start and given back by the task at its end, so that the panel's
    // destructor sees a task that still waits for a thread as well.
    ++m_poolTasks;
    velmor::worksession::startOnPool({}, [this] {
        executeOneTask();
        --m_poolTasks;
    });
}

// Ends a run on the GUI thread: it starts the next one if paths came in meanwhile, or else lays
// out the list, makes the owed save and opens an item for preview. importDrained is emitted last,
// when isImporting() is false already.
void ImportWidgetPrivate::finishRun()
{
    // Paths dropped while the run was busy start the next run.
    if (m_mediaList.size() > 0) {
        // The flag has to be cleared first, or executeMediaTask would take this very run for one
        // in progress and return, leaving the paths unhandled. Batching stays on and the owed save
        // stays with its timer, as the list goes on growing.
        m_runActive.store(false);
        executeMediaTask();
        return;
    }
    fileListWidget->setBatching(false);
    settleSave();
    if (fileListWidget->showCountUpTo(1) <= 0) {
        emit VeSignaler::instance()->sig_mainwinow_loading(false);
    } else {
        emit VeSignaler::instance()->sig_mainwinow_loading_progress(0, 0);
        emit VeSignaler::instance()->sig_mainwinow_loading(true);
        DataManager* dm = DataManager::instance();
        int index = -1;
        // On the first load of a project the item that was open when it was saved is preferred. If
        // it is not found, or on a later run, the index is the store's current source.
        if (q->m_isFirstLoad) {
            index = dm->getRenderConfigIndexByUuid(ProjectManager::instance()->getCurSourceItem());
        }
        if (index < 0) {
            index = dm->getCurSourceInfoIndex();
        }
        emit VeSignaler::instance()->sig_activeSource(index);
        velmor::worksession::startOnPool({}, [index] { DataManager::instance()->startPreview(index, -1, true, true); });
        // Items are listed in order as they come (the list sorts as it
        // inserts, and moves an item whose name changes): a sort, which
        // lays the whole list out again, only where an item's name changed
        // while the list did not keep its order.
        if (!fileListWidget->isSortingEnabled() && !isSorted()) {
            fileListWidget->sortItems(Qt::AscendingOrder);
        }
    }
    q->m_isFirstLoad = false;
    m_runActive.store(false);
    emit q->importDrained();
}

// Lists the items of a project that was saved before. Items whose files are gone or no longer
// regular are listed at once from their stored configuration; the others go through the normal
// import queue with the uuids they had, skipping the grouping because their files are grouped
// already.
void ImportWidgetPrivate::reopenProject()
{
    DataManager* dm = DataManager::instance();
    if (!dm->isSourceProbeConnected()) {
        // The pipeline probes new items; without it every item would be refused.
        QTimer::singleShot(50, q, [this] { reopenProject(); });
        return;
    }
    ProjectData copy = ProjectManager::instance()->curProjDataCopy();
    ProjectManager::instance()->recheckLostMediaFile(copy);
    const bool lostSome = copy.projectStatus == PROJECTDATA_STATUS_MEDIA_MISSING;
    QVector<ProjectItemData> present;
    QVector<ProjectItemData> missing;
    QList<QPair<QString, QString>> refused;
    for (const ProjectItemData& item : copy.vecItemData) {
        bool lost = false;
        for (const QStringList& group : item.vecFilePath) {
            for (const QString& path : group) {
                // Once one file of an item is lost, the whole item is, whatever its other groups
                // hold; the groups after it are then not checked for irregular files either.
                lost = lost || copy.vecLostMediaFile.contains(path);
            }
            if (!lost) {
                // A named pipe (or a folder) in a clip's place is never opened:
                // the item is kept as one whose file is missing.
                QStringList files = group;
                const QList<QPair<QString, QString>> irregular = takeIrregular(files);
                refused << irregular;
                lost = !irregular.isEmpty();
            }
        }
        (lost ? missing : present).append(item);
    }
    tellTurnedIrregular(refused);
    // Items whose files are missing stay in the project, listed as missing,
    // until the user removes them: their stored configuration is kept as it is.
    const QMap<QUuid, RenderConfig>& stored = ProjectManager::instance()->curMapRenderConfig();
    for (const ProjectItemData& item : missing) {
        // value() gives a default configuration for an item without a stored one. Only source_info
        // is replaced below, so the user's edits to the item remain.
        RenderConfig config = stored.value(item.uuid);
        SourceInfo info;
        info.uuid = item.uuid.toString(QUuid::WithoutBraces);
        info.stream_files = item.vecFilePath;
        if (!item.vecFilePath.isEmpty() && !item.vecFilePath.first().isEmpty()) {
            info.setFilename(item.vecFilePath.first().first());
        }
        info.media_type = ImportWidgetImpPrivate::classify(item.vecFilePath).type;
        // Equals the index the entry is about to get, so it has to be read before addRenderConfig
        // makes the store one longer.
        info.source_index = dm->getRenderConfigCount();
        config.source_info = info;
        dm->addRenderConfig(config, false);
        // Must come before addItem, which looks the uuid up to mark the cell as missing and to
        // leave out the thumbnail. The check of the listed files also uses it to know which items
        // still need a probe.
        m_unprobed.insert(info.uuid);
        addItem(info);
    }
    const int m = present.size();
    {
        QMutexLocker lock(&m_taskMutex);
        for (int k = 0; k < m; ++k) {
            m_taskList.append(ImportTaskData { present[k].uuid, present[k].vecFilePath, k == m - 1, k, m });
        }
    }
    if (m > 0) {
        // The run is claimed by hand, because the queue was filled here and not through
        // executeMediaTask. Paths dropped from now on are added to the pending list and wait until
        // this run has drained.
        m_runActive.store(true);
        fileListWidget->setBatching(true);
        executeOneTask();
    }
    if (lostSome) {
        // Shown after the run has been started: the dialog's event loop goes on delivering import
        // results, so the items that are present are listed while the user reads which files are
        // missing.
        m_linkDialog->reset();
        m_linkDialog->addLostFiles(copy.vecLostMediaFile);
        m_linkDialog->exec();
        dm->saveProjectData();
    }
    if (m == 0 && missing.isEmpty()) {
        emit VeSignaler::instance()->sig_canExit();
    }
}

void ImportWidgetPrivate::setPending(const QStringList& files)
{
    std::lock_guard<std::mutex> lock(m_mediaList.mutex());
    std::vector<QString>& values = m_mediaList.values();
    // Tested under the list's lock. Without a run, leftovers of an earlier pick are replaced; with
    // one, the paths still waiting belong to that run and must not be thrown away.
    if (!m_runActive.load()) {
        values.clear();
    }
    for (const QString& f : files) {
        values.push_back(f);
    }
}

// Creates the list item and the cell of a source and enters the cell in m_itemOfCell and
// m_cellList. It is called on the GUI thread, for a finished import as well as for a reopened item
// with missing files.
void ImportWidgetPrivate::addItem(const SourceInfo& info)
{
    const QSize size = fileListWidget->getCellSizeHint();
    auto* item = new QListWidgetItem();
    if (size.isValid()) {
        item->setSizeHint(size);
    }
    auto* cell = new ImportWidgetCell();
    cell->setFixedSize(size);
    cell->setImportListType(_eImportListType(fileListWidget->importListType()));
    cell->setSourceInfo(info);
    // Set before the item is added, because the list sorts by this text as it inserts; a text set
    // later would first put the item in the wrong place.
    item->setText(cell->getFileName());
    fileListWidget->addItem(item);
    fileListWidget->setItemWidget(item, cell);
    if (fileListWidget->layoutWaits()) {
        // Shown where it belongs by the list's next layout.
        cell->hide();
    }
    m_itemOfCell.insert(cell, item);
    setItemActive(cell);
    // Entry i is the cell of source index i.
    while (m_cellList.size() < info.source_index) {
        m_cellList.append(nullptr);
    }
    // Example: with 2 entries and source index 4 the loop appends two nulls as entries 2 and 3,
    // set() finds no entry 4, and append() makes the cell entry 4. If the entry exists already,
    // set() replaces it and nothing is appended.
    if (!m_cellList.set(info.source_index, cell)) {
        m_cellList.append(cell);
    }
    // An item that brings its picture needs no stitching, and one whose files are missing has
    // nothing to stitch; the latter gets its task from the file check once its files are back and
    // probed.
    if (info.thumbnail.empty() && m_iconStitcher && !m_unprobed.contains(info.uuid)) {
        m_iconStitcher->addTask(info);
    }
    // With a filter on, the new item might not be shown although it has just been made active, so
    // the list and the store both go back to showing all. This precedes checkEmpty, which counts
    // shown items only.
    if (DataManager::instance()->getSelectedType() != RENDER_SELECTED_ALL) {
        qInfo() << "onSourceFileAdded"
                << "import medias type is not all switch to all";
        fileListWidget->setSelectType(RENDER_SELECTED_ALL);
        DataManager::instance()->setSelectedType(RENDER_SELECTED_ALL);
    }
    if (m_unprobed.contains(info.uuid)) {
        // Needs the cell in m_cellList, which was set above. The entry in m_missing tells the file
        // check that this loss is known, so that it does not open the dialog of lost files for it
        // again.
        markMissing(info.source_index, true);
        m_missing.insert(info.source_index, info.file_name);
    }
    checkEmpty();
}

void ImportWidgetPrivate::markMissing(int sourceIndex, bool missing)
{
    ImportWidgetCell* cell = nullptr;
    // An index out of range and the null entry of a removed item are both passed over: the file
    // check may report on an item the user deleted while it ran.
    if (m_cellList.at(sourceIndex, cell) && cell) {
        cell->setMissing(missing);
    }
}

// ---------------------------------------------------------------------------

ImportWidget::ImportWidget(QWidget* parent)
    : DataManagerObserver(parent)
    , d(std::make_shared<ImportWidgetPrivate>(this))
{
    // The order matters: init connects the widgets of buildForm, and onLanguageChange and
    // checkEmpty below use what both have made.
    d->buildForm();
    d->init();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("importwidget_quindle.qss")
            : QStringLiteral("importwidget_orvane.qss")));
    if (!ProjectManager::instance()->curProjUuid().isNull()) {
        // Started from the event loop, so that the constructor has returned before items are added
        // and dialogs may open. The panel is the context object, so the call is dropped if it is
        // destroyed within the 10 ms.
        QTimer::singleShot(10, this, [this] { d->reopenProject(); });
    }
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    DataManagerSubject::instance()->attach(this);
    d->checkEmpty();
}

// The steps build on one another: first no new notifications and no new check, then the channel is
// closed so that waiting tasks give up, then they are waited for, and only then is the last save
// made. Closing after the wait would deadlock with a task that waits for an answer of this thread.
ImportWidget::~ImportWidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    DataManagerSubject::detachIfAlive(this);
    d->m_deletedTimer->stop();
    // Pool tasks of a run, and the check of the listed files, work on the
    // panel's data. From here on they ask and tell the panel nothing: a
    // question of a run (which files to link, a lost file) gets no answer and
    // the run ends without importing more; a finished check is dropped.
    d->m_reply->close();
    // They end first. A task stuck for good (a read the system does not end)
    // is waited for a grace time only: it is left behind with the panel's
    // data, which it keeps using, and ends without reporting.
    const std::shared_ptr<ImportWidgetPrivate> data = d;
    // The condition holds its own reference to the data, so it can be evaluated even after the
    // panel has gone. Both sorts of work are covered: the counted tasks of a run and the file
    // check.
    if (!velmor::stuckwork::waitUntil(
            [data] { return data->m_poolTasks.load() <= 0 && !data->m_checkFuture.isRunning(); }, "an import task",
            true)) {
        new std::shared_ptr<ImportWidgetPrivate>(d); // kept for the task left behind, never freed
    }
    // What the work stored before the channel closed is saved now, with the
    // project still open: the editor clears the store only once the panel is gone.
    d->settleSave();
    release();
}

void ImportWidget::release()
{
    // The pointer is cleared because the other methods test it before they use the stitcher. A
    // second call deletes a null pointer, which does nothing.
    delete d->m_iconStitcher;
    d->m_iconStitcher = nullptr;
}

ImportedListWidget* ImportWidget::listWidget() const
{
    return d->fileListWidget;
}
ImportEmptyCell* ImportWidget::emptyCell() const
{
    return d->m_emptyCell;
}
MediaLinkDialog* ImportWidget::linkDialog() const
{
    return d->m_linkDialog;
}
QToolButton* ImportWidget::importButton() const
{
    return d->importBtn;
}
QToolButton* ImportWidget::deleteButton() const
{
    return d->deleteBtn;
}
QToolButton* ImportWidget::filterButton() const
{
    return d->filterBtn;
}
QCheckBox* ImportWidget::selectAllBox() const
{
    return d->chkSelAll;
}
QWidget* ImportWidget::toolBar() const
{
    return d->toolBarWidget;
}
ImportWidgetImp* ImportWidget::imp() const
{
    return d->m_imp;
}
IconStitcher* ImportWidget::iconStitcher() const
{
    return d->m_iconStitcher;
}
bool ImportWidget::isImporting() const
{
    return d->m_runActive.load();
}
QList<int> ImportWidget::missingSources() const
{
    return d->m_missing.keys();
}

QRadioButton* ImportWidget::viewRadio(int type) const
{
    // Any value other than grid or list gives the large view's button, so the result is never
    // null.
    return type == IMPORT_LIST_GRID ? d->gridViewRadio
        : type == IMPORT_LIST_LIST  ? d->listViewRadio
                                    : d->largeViewRadio;
}

ImportWidgetCell* ImportWidget::cellOfSource(int sourceIndex) const
{
    ImportWidgetCell* cell = nullptr;
    // Null both for an index beyond the list and for an item that has been removed, so callers
    // need only one test.
    return d->m_cellList.at(sourceIndex, cell) ? cell : nullptr;
}

void ImportWidget::setLostCheckInterval(int ms)
{
    d->m_lostInterval = ms;
    // Setting the interval of a running QTimer restarts it with the new time. While a check is
    // under way the timer is stopped, and the stored value is what the check starts it with
    // afterwards.
    d->m_deletedTimer->setInterval(ms);
}

bool ImportWidget::isEmpty() const
{
    return d->fileListWidget->showCountUpTo(1) == 0;
}

void ImportWidget::onImportBtnClicked()
{
    const QString folder = Config::instance()->getImportPath();
    FeedbackManager::instance()->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    const QString filter = VePublicFunc::isQuindleProject()
        ? QStringLiteral("All(*.jpg *.JPG *.jpeg *.JPEG *.png *.PNG *.tiff *.TIFF *.tif *.TIF *.mov *.MOV *.mp4 "
                         "*.MP4);; Images (*.jpg *.JPG *.jpeg *.JPEG *.png *.PNG *.tiff *.TIFF *.tif *.TIF);; Videos "
                         "(*.mov *.MOV *.mp4 *.MP4)")
        : QStringLiteral("All(*.dng *.DNG *.jpg *.JPG *.jpeg *.JPEG *.png *.PNG *.tiff *.TIFF *.tif *.TIF *.heic "
                         "*.HEIC *.avif *.AVIF *.jxl *.JXL *.mov *.MOV *.mp4 *.MP4);; Images (*.dng *.DNG *.jpg *.JPG "
                         "*.jpeg *.JPEG *.png *.PNG *.tiff *.TIFF *.tif *.TIF *.heic *.HEIC *.avif *.AVIF *.jxl "
                         "*.JXL);; Videos (*.mov *.MOV *.mp4 *.MP4)");
    // Tells which control asked for the import, and is read while this slot's own call is plainly
    // the current one, before the dialog starts its event loop.
    QObject* from = sender();
    QStringList files = velmor::getOpenFileNames(this, text("Import_Select_a_file"), folder, filter);
    // Switched back on right after the dialog and before the return for a cancelled one, so that
    // no way out of the slot leaves it off.
    FeedbackManager::instance()->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
    d->tellRefused(takeIrregular(files));
    if (files.isEmpty()) {
        return;
    }
    // The tool button counts as a button import, any other widget (the empty cell) as an icon
    // import. A request from a shortcut comes from no widget, and then the import type stays as it
    // was last set.
    if (auto* widget = qobject_cast<QWidget*>(from)) {
        d->m_imp->setImportType(qobject_cast<QToolButton*>(widget) ? ImportWidgetImp::EM_IMPORT_TYPE_BUTTON
                                                                   : ImportWidgetImp::EM_IMPORT_TYPE_ICON);
    }
    Config::instance()->saveImportPath(QFileInfo(files.first()).absoluteFilePath());
    d->setPending(files);
    d->executeMediaTask();
}

void ImportWidget::onDragFiles(const QStringList& dropped)
{
    // Also the slot for files handed over by the signal hub. During playback the files are dropped
    // without a message, before anything is checked or queued.
    if (m_isPlaying) {
        return;
    }
    QStringList files = dropped;
    d->tellRefused(takeIrregular(files));
    if (files.isEmpty()) {
        qDebug() << "fileList is empty";
        return;
    }
    d->setPending(files);
    d->m_imp->setImportType(ImportWidgetImp::EM_IMPORT_TYPE_DRAG);
    d->executeMediaTask();
}

// Receives the start of a run, its end and the failures of single tasks. Camera metadata failures
// are collected and shown together; the other failures with a message are shown at once. After a
// failure it starts the next task, as onSourceFileAdded does after a success.
void ImportWidget::onImportFinished(EM_IMPORT_ERROR_CODE code, int, int count, const ImportErrorMap& errMap)
{
    static QStringList metaErrors;
    static QStringList unsupportedCameras;
    static int runPaths = 0;
    static int finished = 0;
    if (code == EM_IMPORT_SUCCESS) {
        // A success is left to onSourceFileAdded, which lists the item and goes on with the queue.
        // Going on from here too would start two tasks for one result.
        return;
    }
    if (code != EM_IMPORT_BATCH_START && code != EM_IMPORT_QUEUE_EMPTY) {
        ++finished;
    }
    switch (code) {
    case EM_IMPORT_META_ERROR:
        // One failure may carry files of both kinds, so each file is sorted by its own code and
        // not by the code of the report.
        for (auto it = errMap.constBegin(); it != errMap.constEnd(); ++it) {
            if (it.value() == EM_IMPORT_META_ERROR) {
                metaErrors.append(it.key());
            } else if (it.value() == EM_IMPORT_UNSUPPORTED_CAMERA) {
                unsupportedCameras.append(it.key());
            }
        }
        break;
    case EM_IMPORT_3D_MEDIA:
        FeedbackManager::instance()->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
        VePublicFunc::tip(text("error"),
            text("The_types_are_not_supported_by_current_version_ask_customer_service_for_Version_1_5_1_5"),
            velmor::EM_MESSAGEBOX_ICON_ERROR, text("Ok"));
        FeedbackManager::instance()->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
        break;
    case EM_IMPORT_MEMORY_INSUFFICIENT: {
        QStringList files;
        for (auto it = errMap.constBegin(); it != errMap.constEnd(); ++it) {
            if (it.value() == EM_IMPORT_MEMORY_INSUFFICIENT) {
                files.append(it.key());
            }
        }
        MediaLinkDialog dialog(this);
        dialog.addDeviceInsuffFiles(files);
        dialog.exec();
        // Choice 1 puts the files back as single tasks. They are queued before startNextTask runs
        // at the end of this slot, so the same run picks them up.
        if (dialog.getCurImportType() == 1) {
            onImportSingles(files);
        }
        break;
    }
    case EM_IMPORT_BATCH_START:
        metaErrors.clear();
        unsupportedCameras.clear();
        runPaths = count;
        finished = 0;
        break;
    default:
        break;
    }
    // Either the queue has drained, or as many tasks have failed as paths were given. With 3
    // dropped files that all fail, the dialogs appear with the third failure already.
    if (code == EM_IMPORT_QUEUE_EMPTY || finished == runPaths) {
        if (!metaErrors.isEmpty()) {
            MediaLinkDialog dialog(this);
            dialog.addMetaErrFiles(metaErrors);
            // Cleared before exec(), because the dialog's event loop can deliver another report to
            // this slot, which would otherwise show the same files a second time.
            metaErrors.clear();
            dialog.exec();
        }
        if (!unsupportedCameras.isEmpty()) {
            MediaLinkDialog dialog(this);
            dialog.addUnsupportedCameraFiles(unsupportedCameras);
            unsupportedCameras.clear();
            dialog.exec();
        }
    }
    if (code != EM_IMPORT_BATCH_START && code != EM_IMPORT_QUEUE_EMPTY) {
        // Comes last, so the next task begins only when the user has closed the messages above. A
        // started or drained batch must not get here: the first has its own task under way, the
        // second has none left.
        d->startNextTask();
    }
}

void ImportWidget::onSourceFileAdded(const SourceInfo& info)
{
    // The cell is listed before the next task starts, so the duplicate check and the next source
    // index find this item in place.
    d->addItem(info);
    d->startNextTask();
}

void ImportWidget::onImportSingles(const QStringList& files)
{
    // Held to the end, so that no pool thread takes a task while the numbers are being changed.
    // That is also why the duplicates are looked for here directly: taskIsExists locks the same
    // mutex, and QMutex is not recursive by default.
    QMutexLocker lock(&d->m_taskMutex);
    // Example: with waiting tasks numbered up to index 5 of a count of 6, two new files raise the
    // count of all to 8 and get the indices 6 and 7. With an empty queue they are 0 and 1 of 2.
    const int newCount = files.size() + (d->m_taskList.isEmpty() ? 0 : d->m_taskList.first().count);
    int next = d->m_taskList.isEmpty() ? 0 : d->m_taskList.last().index + 1;
    for (ImportTaskData& task : d->m_taskList) {
        task.count = newCount;
    }
    for (const QString& file : files) {
        const QList<QStringList> task { QStringList { file } };
        bool exists = false;
        for (const ImportTaskData& waiting : d->m_taskList) {
            exists = exists || waiting.mediaList == task;
        }
        if (!exists && !d->listHasTask(task)) {
            d->m_taskList.append(ImportTaskData { QUuid::createUuid(), task, true, next++, newCount });
        }
    }
}

// Looks whether the files of the listed items still exist, in three steps: the indices are
// collected here on the GUI thread, the files are looked at on a pool thread, and the marks and
// the dialog follow on the GUI thread again. The timer is restarted only at the end of the last
// step.
void ImportWidget::onDetetedTimeout()
{
    QList<int> indices;
    for (int row = 0; row < d->fileListWidget->count(); ++row) {
        if (ImportWidgetCell* cell = d->fileListWidget->cellAt(row)) {
            indices.append(cell->getSourceIndex());
        }
    }
    std::sort(indices.begin(), indices.end());
    // A copy for the pool thread, since the set itself is changed on the GUI thread while the
    // check runs.
    const QSet<QString> unprobed = d->m_unprobed;
    // Captures the data by shared pointer, so that a check stuck on a dead drive can end after the
    // panel is gone. `this` is used only in the call posted at the end, which does not run once
    // the channel is closed.
    d->m_checkFuture = QtConcurrent::run([this, data = d, indices, unprobed,
                                             session = velmor::worksession::ofThisThread()] {
        const velmor::worksession::Scope scope(session, [data] { return data->m_reply->isOpen(); });
        DataManager* dm = DataManager::instance();
        QMap<int, QString> lost;
        QList<int> back;
        QMap<int, SourceInfo> probed;
        for (int index : indices) {
            if (!data->m_reply->isOpen()) {
                return; // the panel is gone
            }
            RenderConfig config = dm->getRenderConfigByIndex(index);
            QString missing;
            for (const QStringList& group : config.source_info.stream_files) {
                for (const QString& path : group) {
                    // A named pipe or a folder in a file's place is no file either.
                    if (missing.isEmpty() && !QFileInfo(path).isFile()) {
                        missing = path;
                    }
                }
            }
            if (!missing.isEmpty()) {
                lost.insert(index, missing);
                continue;
            }
            back.append(index);
            if (unprobed.contains(config.source_info.uuid)) {
                // Files of a kept item are back: probe them now.
                SourceInfo info = config.source_info;
                bool ok = false;
                // `info` and `ok` are passed through the signal and read right after it, so the
                // probe has to answer within the emit. If nothing is connected, `ok` stays false
                // and the item remains unprobed until a later check.
                emit dm->sourceFileAdded(info, index, config.rig_fn, QStringList(), QStringList(), ok);
                // The probe's results (with new camera records) go into the
                // item found by its uuid, under the store's lock: edits made
                // while it ran stay, and no copy's records are written. Only
                // while the panel is there, its end held off meanwhile: a
                // check that outlived its panel (stuck in the probe) writes
                // nothing into the store, which may hold the same project's
                // items again by then. The project's save is only asked for
                // under the guard (see oweSave), never made there.
                bool stored = false;
                const bool owned = ok && data->m_reply->whileOpen([&] {
                    stored = dm->editRenderConfigByUuid(
                        config.source_info.uuid,
                        [&info](RenderConfig& entry) {
                            entry.source_info = info;
                            // The index of the last frame is one less than their number: an item
                            // stored with end 0 whose clip has 300 frames gets 299. A larger
                            // stored end is kept.
                            entry.end_frm_idx = std::max<int>(entry.end_frm_idx, int(info.frame_count - 1));
                        },
                        false, false);
                    if (stored) {
                        data->oweSave();
                    }
                });
                if (ok && !owned) {
                    qWarning().noquote() << "probe of " + config.source_info.file_name
                            + " dropped: the import panel went while it ran";
                    return;
                }
                // An item deleted during the probe is no longer found by its uuid, so it is not
                // reported as probed and gets neither a new cell content nor a thumbnail task.
                if (stored) {
                    probed.insert(index, info);
                }
            }
        }
        // Runs only while the panel is there (it closes the channel as it goes).
        data->m_reply->post(
            [this, lost, back, probed] {
                QStringList newlyLost;
                for (auto it = lost.constBegin(); it != lost.constEnd(); ++it) {
                    // Only losses not yet in m_missing are new. The dialog therefore names a file
                    // once, and again only if it came back in between.
                    if (!d->m_missing.contains(it.key())) {
                        newlyLost.append(it.value());
                        d->m_missing.insert(it.key(), it.value());
                        d->markMissing(it.key(), true);
                    }
                }
                for (int index : back) {
                    const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(index);
                    // The files are there again but the probe failed, so the item has no usable
                    // source data. It stays marked as missing and is tried again by the next
                    // check.
                    const bool stillUnprobed
                        = d->m_unprobed.contains(config.source_info.uuid) && !probed.contains(index);
                    if (d->m_missing.contains(index) && !stillUnprobed) {
                        d->m_missing.remove(index);
                        d->markMissing(index, false);
                    }
                    if (probed.contains(index)) {
                        d->m_unprobed.remove(config.source_info.uuid);
                        ImportWidgetCell* cell = cellOfSource(index);
                        if (cell) {
                            cell->setSourceInfo(probed.value(index));
                        }
                        if (d->m_iconStitcher) {
                            d->m_iconStitcher->addTask(probed.value(index));
                        }
                    }
                }
                if (!newlyLost.isEmpty()) {
                    // The items stay (shown as missing) until the user removes them.
                    if (!d->m_linkDialog->isEnabled()) {
                        d->m_linkDialog->setEnabled(true);
                    }
                    d->m_linkDialog->reset();
                    d->m_linkDialog->addLostFiles(newlyLost);
                    // The timer is restarted after the dialog has been closed, so no further check
                    // runs, and no second dialog opens, while the user is reading.
                    d->m_linkDialog->exec();
                }
                d->m_deletedTimer->start(d->m_lostInterval);
            });
    });
}

void ImportWidget::onDeleteBtnClicked()
{
    if (d->getShowItems() == 0) {
        return;
    }
    if (VePublicFunc::question2(text("Prompt"), text("Del_Resource_Affirm"), this, -1) != 1) {
        return;
    }
    const QList<QListWidgetItem*> selected = d->fileListWidget->selectedItems();
    // The item being played cannot be removed under the render thread. The playback is stopped on
    // the pool, and curJobTypeChange deletes what is selected once the job type has changed; the
    // flag is set before that change so that it is seen there.
    if (m_isPlaying && selected.contains(d->fileListWidget->currentItem())) {
        m_pendingDelete = true;
        velmor::worksession::startOnPool({}, [] { DataManager::instance()->stopStitch(); });
        DataManager::instance()->setCurJobType(RenderJob::JOB_PREVIEW);
        return;
    }
    d->deleteItems(selected);
}

void ImportWidget::onFilterBtnClicked()
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setProperty("type", QStringLiteral("tick"));
    menu->setWindowFlags(menu->windowFlags() | Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    velmor::setTranslucentBackground(menu);
    const int current = DataManager::instance()->getSelectedType();
    // The position in this array is the value passed on as the filter type, so the order of the
    // texts has to match the values of the enumeration. The filter in force is ticked by the same
    // comparison.
    const char* keys[] = { "Import_All", "Import_Video", "Import_Photo" };
    for (int type = 0; type < 3; ++type) {
        QAction* action = menu->addAction(text(keys[type]));
        action->setCheckable(true);
        action->setChecked(type == current);
        connect(action, &QAction::triggered, this, [this, type] { onMediaComboBoxActivated(type); });
    }
    // popup() returns at once, unlike exec(). The menu therefore has to delete itself when it
    // closes, and the chosen action arrives later through its own connection.
    menu->popup(QCursor::pos());
}

void ImportWidget::onMediaComboBoxActivated(int type)
{
    // The rows are hidden and shown first: checkEmpty and openFirstVisible below both judge by
    // what is shown.
    d->fileListWidget->setSelectType(EM_RENDER_SELECTED_TYPE(type));
    DataManager::instance()->setSelectedType(EM_RENDER_SELECTED_TYPE(type));
    d->checkEmpty();
    d->openFirstVisible();
}

void ImportWidget::onItemDoubleClicked(QListWidgetItem* item)
{
    d->openItem(d->cellOf(item));
}

// Brings the select all box and the store's selected indices in line with the list. The connection
// is queued, so the selection is read here as it is now, not as it was when the signal was
// emitted.
void ImportWidget::onItemSelectionChanged()
{
    const QList<QListWidgetItem*> selected = d->fileListWidget->selectedItems();
    const int n = selected.size();
    // Whether n is all of the shown items: counted up to one more than n.
    const int v = d->fileListWidget->showCountUpTo(n + 1);
    // With 3 of 500 shown items selected the count stops at 4; 3 is less than 4, so the box is
    // cleared without walking all rows. If all 3 of 3 are selected the count is 3 and the box is
    // checked.
    if (n == v) {
        d->chkSelAll->setChecked(true);
    } else if (n < v) {
        d->chkSelAll->setChecked(false);
    }
    QList<int> indices;
    for (QListWidgetItem* item : selected) {
        if (ImportWidgetCell* cell = d->cellOf(item)) {
            indices.append(cell->getSourceIndex());
        }
    }
    if (selected.isEmpty()) {
        ImportWidgetCell* cell = d->m_activeCell;
        QListWidgetItem* item = cell ? d->m_itemOfCell.value(cell) : nullptr;
        if (item && !item->isHidden()) {
            // The cell's own mark follows through the list's selection model.
            const QSignalBlocker block(d->fileListWidget);
            item->setSelected(true);
            indices = { cell->getSourceIndex() };
        }
    }
    DataManager::instance()->setSelectedIndex(indices);
}

void ImportWidget::onExitRender()
{
    DataManager* dm = DataManager::instance();
    const int index = dm->getCurSourceInfoIndex();
    RenderConfig config;
    if (!dm->tryGetCurRenderConfig(config)) {
        return;
    }
    if (d->mediaIsExists(index)) {
        // Goes back to the frame shown before the render, or to the first if that was the last
        // frame or lies beyond the end: of 100 frames, 98 is kept, while 99 gives 0, since 100 is
        // not greater than 99 + 1.
        const long frame = config.source_info.frame_count > config.cur_frm_idx + 1 ? config.cur_frm_idx : 0;
        emit VeSignaler::instance()->sig_mainwinow_loading(true);
        velmor::worksession::startOnPool(
            {}, [index, frame] { DataManager::instance()->startPreview(index, frame, false, false); });
    } else {
        qWarning().noquote() << "onExitRender"
                             << QStringLiteral("media:%1 is not exists").arg(config.source_info.file_name);
    }
}

void ImportWidget::onMenuSelectAll()
{
    if (d->chkSelAll->isEnabled()) {
        d->chkSelAll->click();
    }
}

void ImportWidget::onMenuDeleteFile()
{
    if (d->deleteBtn->isEnabled()) {
        // Goes through the button, so the menu gets the same confirmation and the same wait for a
        // playback as a click on it.
        d->deleteBtn->click();
    }
}

// The thumbnail stitcher's reports are handed on to the editor's window and
// panels only while the editor is open: one delivered once it began to
// close is dropped here, thumbnail included.
void ImportWidget::onIconStitchStart(const SourceInfo& info)
{
    if (velmor::worksession::reaches(0, "the start of a thumbnail")) {
        emit VeSignaler::instance()->sig_iconStitchStart(info);
    }
}

void ImportWidget::onIconStitchFailed(const SourceInfo& info)
{
    if (velmor::worksession::reaches(0, "the failure of a thumbnail")) {
        emit VeSignaler::instance()->sig_iconStitchFailed(info);
    }
}

void ImportWidget::onIconStitchFinished(const SourceInfo& info, bool fromThumbFile)
{
    if (!velmor::worksession::reaches(0, "a finished thumbnail")) {
        return;
    }
    if (!info.thumbnail.empty()) {
        DataManager* dm = DataManager::instance();
        RenderConfig config = dm->getRenderConfigByIndex(info.source_index);
        // The index alone is not enough: the entry may have been reset while the thumbnail was
        // being made. Only a matching uuid shows that the picture belongs to the item stored there
        // now.
        if (config.source_info.uuid == info.uuid) {
            bool waiting = false;
            {
                QMutexLocker lock(&d->m_taskMutex);
                waiting = !d->m_taskList.isEmpty();
            }
            // Only the thumbnail: an edit or result stored meanwhile stays.
            const cv::Mat thumbnail = info.thumbnail;
            if (info.uuid.isEmpty()) {
                config.source_info.thumbnail = thumbnail;
                dm->updateRenderConfig(config, info.source_index, false);
            } else {
                dm->editRenderConfigByUuid(
                    info.uuid, [&thumbnail](RenderConfig& item) { item.source_info.thumbnail = thumbnail; }, false,
                    false);
            }
            // One read from its saved file is on disk already.
            if (!waiting && !fromThumbFile) {
                d->saveSoon();
            }
            if (ImportWidgetCell* cell = cellOfSource(info.source_index)) {
                cell->updateThumbnail(
                    QPixmap::fromImage(VePublicFunc::MatToQImage(info.thumbnail)), info.media_kind, fromThumbFile);
            }
        }
    }
    emit VeSignaler::instance()->sig_iconStitchFinished(info);
}

void ImportWidget::onStabEnhancing(bool enable)
{
    d->m_stabEnhancing = enable;
    // The toolbar is usable only while none of three states holds: stabilisation enhancing,
    // playback, AI tracking. Each method that ends one of them has to test the other two, or it
    // would enable the bar too early.
    d->toolBarWidget->setEnabled(!enable && !m_isPlaying && !d->m_aiStage);
}

void ImportWidget::onImportMedia()
{
    // isEnabled() is also false when a parent is disabled, so the shortcut is without effect while
    // the toolbar as a whole is switched off.
    if (d->importBtn->isEnabled()) {
        onImportBtnClicked();
    }
}

void ImportWidget::onDeleteMedia()
{
    if (d->deleteBtn->isEnabled()) {
        onDeleteBtnClicked();
    }
}

void ImportWidget::onSelectAll()
{
    d->fileListWidget->selectAll();
}

void ImportWidget::onLargeViewToogled(bool checked)
{
    // A switch of view toggles two radio buttons, one off and one on. Only the one switched on
    // sets the mode, so the list changes its view once.
    if (checked) {
        d->fileListWidget->setImportListType(IMPORT_LIST_LARGE);
    }
}

void ImportWidget::onGridViewToogled(bool checked)
{
    if (checked) {
        d->fileListWidget->setImportListType(IMPORT_LIST_GRID);
    }
}

void ImportWidget::onListViewToogled(bool checked)
{
    if (checked) {
        d->fileListWidget->setImportListType(IMPORT_LIST_LIST);
    }
}

void ImportWidget::onChkSelAllClicked()
{
    if (d->chkSelAll->isChecked()) {
        d->fileListWidget->selectAll();
    } else {
        d->fileListWidget->unselectAll();
    }
}

// Follows the job type of the editor. Besides the toolbar it completes what had to wait for a
// playback to stop: opening the item noted by openItem, and the deletion noted by
// onDeleteBtnClicked.
void ImportWidget::curJobTypeChange(RenderJob::JobType type)
{
    m_isPlaying = type == RenderJob::JOB_PLAY;
    // While enhancing is on the toolbar stays disabled, and onStabEnhancing works out its state
    // when that ends, using the m_isPlaying stored above.
    if (!d->m_stabEnhancing) {
        d->toolBarWidget->setEnabled(!m_isPlaying && !d->m_aiStage);
    }
    if (m_isPlaying) {
        return;
    }
    if (m_pendingPreviewIndex >= 0) {
        const int pending = m_pendingPreviewIndex;
        // Cleared before the signals are sent, so that a job type change they cause does not open
        // the same item twice. The local copy serves the delayed start.
        m_pendingPreviewIndex = -1;
        emit VeSignaler::instance()->sig_activeSource(pending);
        emit VeSignaler::instance()->sig_mainwinow_loading(true);
        QTimer::singleShot(200, this, [pending] {
            velmor::worksession::startOnPool(
                {}, [pending] { DataManager::instance()->startPreview(pending, -1, true, true); });
        });
    }
    if (m_pendingDelete) {
        m_pendingDelete = false;
        const QList<QListWidgetItem*> items = d->fileListWidget->selectedItems();
        QTimer::singleShot(200, this, [this, items] {
            // Items removed meanwhile are left out.
            QList<QListWidgetItem*> still;
            // The captured pointers are only compared with the items the list holds now. One
            // deleted during the 200 ms may be dangling, so it must not be used before it has been
            // found here.
            for (int row = 0; row < d->fileListWidget->count(); ++row) {
                if (items.contains(d->fileListWidget->item(row))) {
                    still.append(d->fileListWidget->item(row));
                }
            }
            d->deleteItems(still);
        });
    }
}

// Uses a finished preview for two things: it marks the item just opened as active, and it gives a
// cell without a thumbnail its first picture. Frames of playback and export, and those of an item
// that is no longer the current one, are ignored.
void ImportWidget::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job || job->jobType == RenderJob::JOB_PLAY || job->jobType == RenderJob::JOB_EXPORT) {
        return;
    }
    DataManager* dm = DataManager::instance();
    const SourceInfo& source = job->renderConfig.source_info;
    if (source.source_index != dm->getCurSourceInfoIndex()) {
        return;
    }
    if (job->itemOpened) {
        // The project file alone: the items' edits are saved as they are made.
        ProjectManager::instance()->setCurSourceItem(source.uuid);
        d->setItemActive(source.uuid);
    }
    if (job->jobType != RenderJob::JOB_PREVIEW || job->image.empty()) {
        return;
    }
    ImportWidgetCell* cell = cellOfSource(source.source_index);
    // A thumbnail already shown is left alone, so later previews with the user's edits applied do
    // not replace it on each frame.
    if (!cell || cell->isThumbnailUpdated()) {
        return;
    }
    cell->updateThumbnail(QPixmap::fromImage(VePublicFunc::MatToQImage(job->image)), source.media_kind, false);
    // The picture becomes the item's thumbnail (one the icon stitcher stored
    // meanwhile stays), into the job's own item found by its uuid and nothing
    // else of it: the job's configuration may be older than the item's.
    const cv::Mat thumbnail = job->image;
    dm->editRenderConfigByUuid(
        source.uuid,
        [&thumbnail](RenderConfig& entry) {
            if (entry.source_info.thumbnail.empty()) {
                entry.source_info.thumbnail = thumbnail;
            }
        },
        false, false);
    const QString file = IconStitcher::thumbnailFile(source.uuid);
    if ((file.isEmpty() || !QFileInfo::exists(file)) && d->m_iconStitcher) {
        d->m_iconStitcher->bringTaskToHead(source.uuid);
    }
}

void ImportWidget::mediaEmpty(bool) { }

void ImportWidget::enterAITrackStage()
{
    d->m_aiStage = true;
    // The toolbar, the list and its drops are switched off together, so that no import and no
    // change of item can be started here during the stage. m_aiStage keeps the other methods from
    // enabling the toolbar meanwhile.
    d->toolBarWidget->setEnabled(false);
    d->fileListWidget->setEnabled(false);
    d->fileListWidget->setAcceptDrops(false);
    DataManagerObserver::enterAITrackStage();
}

void ImportWidget::leaveAITrackStage()
{
    d->m_aiStage = false;
    // The list comes back in any case, but the toolbar only if neither a playback nor enhancing
    // began or went on during the stage.
    d->toolBarWidget->setEnabled(!m_isPlaying && !d->m_stabEnhancing);
    d->fileListWidget->setEnabled(true);
    d->fileListWidget->setAcceptDrops(true);
    DataManagerObserver::leaveAITrackStage();
}

// Also called by the constructor to set the first text, so it must work with an empty list. Texts
// of menus and messages need nothing here, as they are looked up when shown.
void ImportWidget::onLanguageChange()
{
    d->chkSelAll->setText(text("Import_Select_All"));
    for (int row = 0; row < d->fileListWidget->count(); ++row) {
        if (ImportWidgetCell* cell = d->cellOf(d->fileListWidget->item(row))) {
            if (cell->isMissing()) {
                cell->setMissing(true); // its word in the new language
            }
        }
    }
}

void ImportWidget::paintEvent(QPaintEvent*)
{
    // A subclass of QWidget that paints itself does not get the background and border of a style
    // sheet by default. Drawing PE_Widget with the widget's own style option applies them.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void ImportWidget::resizeEvent(QResizeEvent* event)
{
    DataManagerObserver::resizeEvent(event);
    const QRect list = d->fileListWidget->geometry();
    // The empty cell is in no layout, so it is centred over the list by hand: with a panel width
    // of 286 a cell 200 wide starts at (286 - 200) / 2 = 43. It is a sibling of the list and has
    // to be raised to lie above it.
    d->m_emptyCell->move(
        (width() - d->m_emptyCell->width()) / 2, list.top() + (list.height() - d->m_emptyCell->height()) / 2);
    d->m_emptyCell->raise();
}

void ImportWidget::closeEvent(QCloseEvent*) { }

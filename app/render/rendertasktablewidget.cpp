/*
 * Keeps the tasks of one page and mirrors them into cell widgets. A status change alters the
 * record in m_store under m_mutex, copies out the values the cells show, releases the lock and
 * only then updates the cells. m_rowUuids repeats the row order so that readers off the GUI thread
 * need not touch widgets; adding and removing must therefore change the store, this list and the
 * table rows together. Tasks move between prepare, waiting, running and failed, and the methods
 * that make these moves check the current state first where a move is restricted.
 */
#include "app/render/rendertasktablewidget.h"

#include "app/render/rendertaskcells.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMutexLocker>
#include <QPainter>
#include <QUrl>

#include <algorithm>

// The page shows its own header row and sets the widths of these three columns, so both built-in
// headers stay hidden.
RenderTaskTableWidget::RenderTaskTableWidget(QWidget* parent)
    : QTableWidget(parent)
{
    setColumnCount(3);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setShowGrid(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

RenderTaskTableWidget::~RenderTaskTableWidget() = default;

int RenderTaskTableWidget::addItem(const RenderData& data)
{
    const QString uuid = data.outputInfo.taskId;
    {
        // The duplicate check and both insertions share one lock, so a reader cannot see the
        // record without its row entry. The lock ends before the widgets are created: m_mutex is
        // not recursive, and a slot calling back into the table would deadlock.
        QMutexLocker lock(&m_mutex);
        if (m_store.count(uuid)) {
            qWarning() << "addItem" << QStringLiteral("task:%1 is already in the list").arg(uuid);
            return -1;
        }
        m_store.emplace(uuid, data);
        m_rowUuids.push_back(uuid);
    }
    // Only the GUI thread adds rows, so the current row count is also the index the identifier
    // just got in m_rowUuids.
    const int n = rowCount();
    setRowCount(n + 1);

    auto* name = new RenderTaskTableColName(this);
    name->setComplete(m_complete);
    name->setUuid(uuid);
    name->updateFileName(data.outputInfo.fileName);
    name->setChecked(true);
    name->setStatus(data.status);
    name->setErrorType(data.errorType);
    name->setFailureReason(data.failureReason);
    name->setOutputPath(data.outputInfo.filePath());
    setCellWidget(n, 0, name);
    // Connected after the initial setChecked(true), so filling in a new row does not send
    // s_itemCheckChanged from here.
    connect(name, &RenderTaskTableColName::s_checkChanged, this, &RenderTaskTableWidget::s_itemCheckChanged);

    auto* status = new RenderTaskTableColStatus(this);
    status->setCancelled(data.cancelled);
    status->setStatus(data.status);
    status->setErrorType(data.errorType);
    status->setFailureReason(data.failureReason);
    status->setProgressValue(static_cast<double>(data.progress));
    setCellWidget(n, 1, status);

    auto* action = new RenderTaskTableColAction(this);
    action->setUuid(uuid);
    setCellWidget(n, 2, action);
    connect(action, &RenderTaskTableColAction::s_exploreBtnClicked, this, &RenderTaskTableWidget::slot_exploreBtnClicked);
    connect(action, &RenderTaskTableColAction::s_deleteBtnClicked, this, &RenderTaskTableWidget::slot_deleteBtnClicked);

    doItemsLayout();
    return n;
}

// The row number is taken from m_rowUuids before the entry is erased; an unknown identifier leaves
// it at -1 and the table unchanged. removeRow() runs once the lock is released and takes the cell
// widgets with it.
void RenderTaskTableWidget::removeItem(const QString& uuid)
{
    int row = -1;
    {
        QMutexLocker lock(&m_mutex);
        m_store.erase(uuid);
        auto it = std::find(m_rowUuids.begin(), m_rowUuids.end(), uuid);
        if (it != m_rowUuids.end()) {
            row = static_cast<int>(it - m_rowUuids.begin());
            m_rowUuids.erase(it);
        }
    }
    if (row >= 0 && row < rowCount()) {
        removeRow(row);
    }
}

// Later rows move up by one, so row numbers obtained earlier go stale. To remove several rows,
// start with the highest: removing 1 and then 3 would hit what used to be row 4.
void RenderTaskTableWidget::removeItem(int row)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (row < static_cast<int>(m_rowUuids.size())) {
            m_store.erase(m_rowUuids[static_cast<size_t>(row)]);
            m_rowUuids.erase(m_rowUuids.begin() + row);
        }
    }
    removeRow(row);
}

void RenderTaskTableWidget::clearItems()
{
    {
        QMutexLocker lock(&m_mutex);
        m_store.clear();
        m_rowUuids.clear();
    }
    // clear() empties the cells but keeps the dimensions, so the rows themselves go with
    // setRowCount(0); the three columns remain.
    clear();
    setRowCount(0);
}

// The lock covers the lookup, not the use of the pointer. std::map keeps an element's address
// through other insertions and removals, so the pointer holds until this task is removed or the
// list is cleared.
RenderData* RenderTaskTableWidget::getRenderData(const QString& uuid)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_store.find(uuid);
    return it == m_store.end() ? nullptr : &it->second;
}

RenderData* RenderTaskTableWidget::getRenderData(int row)
{
    QMutexLocker lock(&m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rowUuids.size())) {
        return nullptr;
    }
    auto it = m_store.find(m_rowUuids[static_cast<size_t>(row)]);
    return it == m_store.end() ? nullptr : &it->second;
}

bool RenderTaskTableWidget::copyRenderData(const QString& uuid, RenderData& out) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_store.find(uuid);
    if (it == m_store.end()) {
        return false;
    }
    out = it->second;
    return true;
}

bool RenderTaskTableWidget::copyRenderData(int row, RenderData& out) const
{
    QMutexLocker lock(&m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rowUuids.size())) {
        return false;
    }
    auto it = m_store.find(m_rowUuids[static_cast<size_t>(row)]);
    if (it == m_store.end()) {
        return false;
    }
    out = it->second;
    return true;
}

// Walks m_rowUuids rather than the map, which is sorted by identifier: tasks added as b and then a
// come out as b, a.
QList<RenderData> RenderTaskTableWidget::snapshot() const
{
    QList<RenderData> out;
    QMutexLocker lock(&m_mutex);
    for (const QString& uuid : m_rowUuids) {
        auto it = m_store.find(uuid);
        if (it != m_store.end()) {
            out.append(it->second);
        }
    }
    return out;
}

int RenderTaskTableWidget::taskCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_rowUuids.size());
}

// Rows ticked in their name cell, in ascending order; the table view's own selection plays no
// part.
QList<int> RenderTaskTableWidget::getSelctedRows() const
{
    QList<int> rows;
    for (int row = 0; row < rowCount(); ++row) {
        RenderTaskTableColName* name = getNameWidget(row);
        if (name && name->isChecked()) {
            rows.append(row);
        }
    }
    return rows;
}

void RenderTaskTableWidget::setAllChecked(bool checked)
{
    for (int row = 0; row < rowCount(); ++row) {
        if (RenderTaskTableColName* name = getNameWidget(row)) {
            name->setChecked(checked);
        }
    }
}

// A row without a name cell counts as unchecked, and an empty table gives false where the loop
// alone would give true.
bool RenderTaskTableWidget::isAllChecked() const
{
    if (rowCount() == 0) {
        return false;
    }
    for (int row = 0; row < rowCount(); ++row) {
        RenderTaskTableColName* name = getNameWidget(row);
        if (!name || !name->isChecked()) {
            return false;
        }
    }
    return true;
}

bool RenderTaskTableWidget::isRunning(const QString& uuid) const
{
    QMutexLocker lock(&m_mutex);
    if (uuid.isEmpty()) {
        return std::any_of(m_store.begin(), m_store.end(),
            [](const auto& entry) { return entry.second.status == EM_RENDER_TASK_STATUS_RUNNING; });
    }
    auto it = m_store.find(uuid);
    return it != m_store.end() && it->second.status == EM_RENDER_TASK_STATUS_RUNNING;
}

int RenderTaskTableWidget::runTaskCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(std::count_if(m_store.begin(), m_store.end(),
        [](const auto& entry) { return entry.second.status == EM_RENDER_TASK_STATUS_RUNNING; }));
}

int RenderTaskTableWidget::getStatus(const QString& uuid) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_store.find(uuid);
    return it == m_store.end() ? -1 : static_cast<int>(it->second.status);
}

// Common path of the single-task status changes. The callback runs while m_mutex is held, so it
// must not call table methods that lock it. It must also decide to return false before altering
// anything, since false skips the refresh and would leave the cells behind the record.
void RenderTaskTableWidget::changeOne(
    const QString& uuid, int refresh, const std::function<bool(RenderData&)>& change)
{
    CellState state {};
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_store.find(uuid);
        if (it == m_store.end() || !change(it->second)) {
            return;
        }
        const RenderData& d = it->second;
        state = { d.status, d.errorType, d.progress, d.failureReason, d.cancelled };
    }
    refreshRow(getRow(uuid), state, refresh);
}

// refresh combines Refresh bits, each selecting one part to push: NameStatus 1, CellStatus 4 and
// CellProgress 16 make 21, which leaves the error parts untouched. A row of -1, meaning that no
// name cell carries the identifier, is ignored.
void RenderTaskTableWidget::refreshRow(int row, const CellState& state, int refresh)
{
    if (row < 0) {
        return;
    }
    if (RenderTaskTableColName* name = getNameWidget(row)) {
        if (refresh & NameStatus) {
            name->setStatus(state.status);
        }
        if (refresh & NameError) {
            name->setErrorType(state.error);
            name->setFailureReason(state.reason);
        }
    }
    if (RenderTaskTableColStatus* cell = getStatusWidget(row)) {
        if (refresh & CellStatus) {
            cell->setCancelled(state.cancelled);
            cell->setStatus(state.status);
        }
        if (refresh & CellError) {
            cell->setErrorType(state.error);
            cell->setFailureReason(state.reason);
        }
        if (refresh & CellProgress) {
            cell->setProgressValue(static_cast<double>(state.progress));
        }
    }
}

void RenderTaskTableWidget::updateFileName(const QString& uuid, const QString& name)
{
    QString path;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_store.find(uuid);
        if (it == m_store.end()) {
            return;
        }
        OutputInfo& output = it->second.outputInfo;
        // Filled on the first rename and kept from then on: a task that came as clip and is
        // renamed to clip1 and then clip2 still has clip here.
        if (output.askedName.isEmpty()) {
            output.askedName = output.fileName; // the name the task came with
        }
        output.fileName = name;
        path = output.filePath();
    }
    if (RenderTaskTableColName* cell = getNameWidget(uuid)) {
        cell->updateFileName(name);
        cell->setOutputPath(path);
    }
}

// An error replaces only a lower one, compared by enum value: with 2 stored, 1 and 2 are dropped
// and 3 is taken. A dropped error leaves the status alone as well.
void RenderTaskTableWidget::setErrorType(const QString& uuid, EM_RENDER_TASK_ERROR_TYPE error)
{
    changeOne(uuid, NameStatus | NameError | CellStatus | CellError, [error](RenderData& d) {
        if (static_cast<int>(d.errorType) >= static_cast<int>(error)) {
            return false;
        }
        d.status = EM_RENDER_TASK_STATUS_FAILED;
        d.errorType = error;
        d.cancelled = false;
        return true;
    });
}

void RenderTaskTableWidget::setFailureReason(const QString& uuid, const LanguageText& reason)
{
    // Capturing the reference works because changeOne() runs the callback before it returns. The
    // status is not checked here.
    changeOne(uuid, NameError | CellError, [&reason](RenderData& d) {
        d.failureReason = reason;
        return true;
    });
}

// Only a failed task goes back to prepare. Its error is cleared too; otherwise setErrorType()
// would drop an equal error on the next attempt.
void RenderTaskTableWidget::resetStatus(const QString& uuid)
{
    changeOne(uuid, NameStatus | NameError | CellStatus | CellError | CellProgress, [](RenderData& d) {
        if (d.status != EM_RENDER_TASK_STATUS_FAILED) {
            return false;
        }
        d.status = EM_RENDER_TASK_STATUS_PREPARE;
        d.errorType = EM_RENDER_TASK_ERROR_NONE;
        d.progress = 0;
        d.failureReason.clear();
        return true;
    });
}

// Failed tasks keep their state; the others, a running one included, go to waiting at progress 0.
// One lock spans the whole loop, so readers see the change complete, and the cells follow once it
// is released.
void RenderTaskTableWidget::waitingAllTask()
{
    std::vector<std::pair<QString, CellState>> changed;
    {
        QMutexLocker lock(&m_mutex);
        for (auto& entry : m_store) {
            RenderData& d = entry.second;
            if (d.status == EM_RENDER_TASK_STATUS_FAILED) {
                continue;
            }
            d.status = EM_RENDER_TASK_STATUS_WAITING;
            d.progress = 0;
            d.cancelled = false;
            changed.emplace_back(entry.first, CellState { d.status, d.errorType, d.progress, d.failureReason, d.cancelled });
        }
    }
    for (const auto& c : changed) {
        refreshRow(getRow(c.first), c.second, NameStatus | CellStatus | CellProgress);
    }
}

// Takes back waitingAllTask() for tasks that are still waiting; running, failed and prepared ones
// are left as they are.
void RenderTaskTableWidget::prepareAllTask()
{
    std::vector<std::pair<QString, CellState>> changed;
    {
        QMutexLocker lock(&m_mutex);
        for (auto& entry : m_store) {
            RenderData& d = entry.second;
            if (d.status != EM_RENDER_TASK_STATUS_WAITING) {
                continue;
            }
            d.status = EM_RENDER_TASK_STATUS_PREPARE;
            d.progress = 0;
            changed.emplace_back(entry.first, CellState { d.status, d.errorType, d.progress, d.failureReason, d.cancelled });
        }
    }
    for (const auto& c : changed) {
        refreshRow(getRow(c.first), c.second, NameStatus | CellStatus | CellProgress);
    }
}

void RenderTaskTableWidget::waitingOneTask(int row)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    const QString uuid = getUuid(row);
    changeOne(uuid, NameStatus | CellStatus | CellProgress, [row](RenderData& d) {
        // A task that failed with NO_SPACE may be queued again directly; one with another error is
        // refused until resetStatus() has cleared it.
        if (d.status == EM_RENDER_TASK_STATUS_FAILED && d.errorType != EM_RENDER_TASK_ERROR_NO_SPACE) {
            qDebug() << "waitingOneTask" << QStringLiteral("index:%1 status is failed").arg(row);
            return false;
        }
        d.status = EM_RENDER_TASK_STATUS_WAITING;
        d.errorType = EM_RENDER_TASK_ERROR_NONE;
        d.progress = 0;
        d.failureReason.clear();
        d.cancelled = false;
        return true;
    });
}

// Only a waiting task can start, so a late start for one that went back to prepare or has failed
// changes nothing.
void RenderTaskTableWidget::runningOneTask(const QString& uuid)
{
    changeOne(uuid, NameStatus | CellStatus, [](RenderData& d) {
        if (d.status != EM_RENDER_TASK_STATUS_WAITING) {
            return false;
        }
        d.status = EM_RENDER_TASK_STATUS_RUNNING;
        return true;
    });
}

// Stores percent as given, whatever the status, and refreshes the progress value alone.
void RenderTaskTableWidget::updateProcess(const QString& uuid, int percent)
{
    changeOne(uuid, CellProgress, [percent](RenderData& d) {
        d.progress = percent;
        return true;
    });
}

// Applies to a running task only. It returns to prepare with cancelled set and its progress kept;
// the next move to waiting resets both.
void RenderTaskTableWidget::taskCancel(const QString& uuid)
{
    changeOne(uuid, NameStatus | CellStatus, [](RenderData& d) {
        if (d.status != EM_RENDER_TASK_STATUS_RUNNING) {
            return false;
        }
        d.status = EM_RENDER_TASK_STATUS_PREPARE;
        d.cancelled = true;
        return true;
    });
}

// Searches the name cells one by one, so it belongs to the GUI thread and needs no lock.
// waitingAllTask() runs it once per changed task, so the cost there grows with the square of the
// row count.
int RenderTaskTableWidget::getRow(const QString& uuid) const
{
    for (int row = 0; row < rowCount(); ++row) {
        RenderTaskTableColName* name = getNameWidget(row);
        if (name && name->getUuid() == uuid) {
            return row;
        }
    }
    return -1;
}

QString RenderTaskTableWidget::getUuid(int row) const
{
    RenderTaskTableColName* name = getNameWidget(row);
    return name ? name->getUuid() : QString();
}

void RenderTaskTableWidget::retranslate()
{
    for (int row = 0; row < rowCount(); ++row) {
        if (RenderTaskTableColStatus* status = getStatusWidget(row)) {
            status->retranslate();
        }
        if (RenderTaskTableColAction* action = getActionWidget(row)) {
            action->retranslate();
        }
    }
}

RenderTaskTableColName* RenderTaskTableWidget::getNameWidget(const QString& uuid) const
{
    return getNameWidget(getRow(uuid));
}

// Null for a row out of range, including the -1 that getRow() gives for an unknown identifier, and
// for a cell without a widget of this type. Callers have to test the result.
RenderTaskTableColName* RenderTaskTableWidget::getNameWidget(int row) const
{
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    return qobject_cast<RenderTaskTableColName*>(cellWidget(row, 0));
}

RenderTaskTableColStatus* RenderTaskTableWidget::getStatusWidget(const QString& uuid) const
{
    return getStatusWidget(getRow(uuid));
}

RenderTaskTableColStatus* RenderTaskTableWidget::getStatusWidget(int row) const
{
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    return qobject_cast<RenderTaskTableColStatus*>(cellWidget(row, 1));
}

RenderTaskTableColAction* RenderTaskTableWidget::getActionWidget(const QString& uuid) const
{
    return getActionWidget(getRow(uuid));
}

RenderTaskTableColAction* RenderTaskTableWidget::getActionWidget(int row) const
{
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    return qobject_cast<RenderTaskTableColAction*>(cellWidget(row, 2));
}

void RenderTaskTableWidget::slot_exploreBtnClicked()
{
    auto* action = qobject_cast<RenderTaskTableColAction*>(sender());
    if (!action) {
        return;
    }
    RenderData task;
    if (!copyRenderData(action->getUuid(), task)) {
        return;
    }
    const QString folder = task.outputInfo.outputFolder;
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        // The folder is handed over as a URL, never as part of a command, and
        // the desktop opens it without holding up the GUI thread.
        const QString path = task.outputInfo.filePath();
        // absolutePath() drops the file name, so /out/clip.mp4 opens /out.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        return;
    }
    // A task in prepare without an existing folder is passed over in silence; in the other states
    // the user gets a message.
    if (task.status == EM_RENDER_TASK_STATUS_PREPARE) {
        return;
    }
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    VePublicFunc::tip(lang->getValue(QStringLiteral("Prompt")), lang->getValue(QStringLiteral("RenderTask_Path_Empty_Tips")),
        velmor::EM_MESSAGEBOX_ICON_ERROR, lang->getValue(QStringLiteral("Ok")), nullptr);
}

void RenderTaskTableWidget::slot_deleteBtnClicked()
{
    auto* action = qobject_cast<RenderTaskTableColAction*>(sender());
    if (!action) {
        return;
    }
    // Identifier and running state are read first, because after removeItem() the record is gone
    // and isRunning() would answer false. Receivers of s_itemDelete find the task already removed
    // and learn from the flag whether it was running.
    const QString uuid = action->getUuid();
    const bool running = isRunning(uuid);
    removeItem(uuid);
    emit s_itemDelete(uuid, running);
}

// ---- Delegate ----

RenderTaskDelegate::RenderTaskDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

// The base class draws a selected item's text with HighlightedText, so the model's foreground
// colour is put there. The option arrives const, hence the copy.
void RenderTaskDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem copy(option);
    const QVariant value = index.data(Qt::ForegroundRole);
    QColor color;
    if (value.canConvert<QColor>()) {
        color = value.value<QColor>();
    }
    copy.palette.setBrush(QPalette::All, QPalette::HighlightedText, QBrush(color));
    QStyledItemDelegate::paint(painter, copy, index);
}

/*
 * Keeps the export tasks in a mutex-guarded list and shows them as a three-column table of name,
 * folder and status, together with the view that displays it. Setters find a task by id or row,
 * change it under the list's lock, release the lock and then notify the views, which come back
 * through data() for fresh values. Status moves from PREPARE to WAITING to RUNNING, and each
 * setter accepts only certain starting states, so the order of calls matters. FAILED is left only
 * through resetStatus(). Most changes reset the whole model, while progress updates touch a single
 * cell.
 */
#include "app/render/rendertaskmodel.h"

#include "app/render/rendertaskcells.h"
#include "base/pbmutexlist.h"

#include <QColor>
#include <QDebug>
#include <QFont>
#include <QHeaderView>
#include <QStringList>

#include <mutex>

class RenderTaskModelPrivate {
public:
    // The model pointer is a plain back reference used for sending reset signals; the model owns
    // this object, not the reverse.
    explicit RenderTaskModelPrivate(RenderTaskModel* model)
        : q(model)
    {
    }
    void init() { }
    // A reset makes attached views re-read the row count and all cells, and they drop their
    // selection and current row. Call it without holding the list's mutex: the mutex is not
    // recursive, and a slot reacting to the reset may call getData(uuid) or runTaskCount(), which
    // lock it again.
    void flush()
    {
        q->beginResetModel();
        q->endResetModel();
    }
    // Applies `change` to every task it accepts (first one only unless `all`),
    // under the list's lock. True when a task changed.
    bool change(const QString& uuid, bool all, const std::function<bool(RenderData&)>& fn)
    {
        bool changed = false;
        std::lock_guard<std::mutex> lock(tasks.mutex());
        for (RenderData& t : tasks.values()) {
            if (t.outputInfo.taskId != uuid) {
                continue;
            }
            // A refused task does not end the search. If two entries share an id and the first is
            // FAILED while the second is WAITING, runningOneTask() passes over the first and
            // starts the second.
            if (fn(t)) {
                changed = true;
                if (!all) {
                    break;
                }
            }
        }
        return changed;
    }

    RenderTaskModel* q;
    // The number of labels here is also the column count, so the table has no columns until
    // onLanguageChange() has filled it.
    QStringList header;
    // Direct access through values() needs the list's mutex held for as long as the reference or
    // iterator is in use.
    velmor::PbMutexList<RenderData> tasks;
};

RenderTaskModel::RenderTaskModel(QObject* parent)
    : QAbstractTableModel(parent)
    , d(std::make_shared<RenderTaskModelPrivate>(this))
{
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // Registration alone does not fill the header here, so the labels are loaded once by hand.
    onLanguageChange();
}

RenderTaskModel::~RenderTaskModel()
{
    // Without this the language manager would keep a listener that no longer exists.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

int RenderTaskModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : d->tasks.size();
}

int RenderTaskModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : d->header.size();
}

QVariant RenderTaskModel::data(const QModelIndex& index, int role) const
{
    RenderData task;
    // Works on a copy of the task, so the list may change while the value is being built. A row
    // that is no longer in the list gives an empty value.
    if (!index.isValid() || !d->tasks.at(index.row(), task)) {
        return QVariant();
    }
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return task.outputInfo.fileName;
        case 1:
            return task.outputInfo.outputFolder;
        case 2:
            // Progress replaces the status text only while the task runs: a progress of 42 shows
            // as "42%". A percentage left over in any other state stays hidden.
            if (task.status == EM_RENDER_TASK_STATUS_RUNNING) {
                return QString::number(task.progress) + QLatin1Char('%');
            }
            return renderTaskStatusText(task.status);
        default:
            return QVariant();
        }
    case Qt::FontRole:
        if (column == 1) {
            QFont font;
            font.setUnderline(true);
            return font;
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        return static_cast<int>(Qt::AlignVCenter);
    case Qt::ForegroundRole:
        switch (column) {
        case 0:
            return QColor(0xBA, 0xBA, 0xBA);
        case 1:
            return QColor(0x45, 0xA4, 0xA1);
        case 2:
            if (task.status == EM_RENDER_TASK_STATUS_FAILED) {
                return QColor(0xDE, 0x35, 0x1A);
            }
            if (task.status == EM_RENDER_TASK_STATUS_COMPLETED) {
                return QColor(0x48, 0xAB, 0x1A);
            }
            return QColor(0xBA, 0xBA, 0xBA);
        default:
            return QVariant();
        }
    default:
        return QVariant();
    }
}

QVariant RenderTaskModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < d->header.size()) {
        return d->header.at(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void RenderTaskModel::onLanguageChange()
{
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    d->header = QStringList { lang->getValue(QStringLiteral("RenderTask_ListHead_Name")),
        lang->getValue(QStringLiteral("RenderTask_ListHead_ExportPath")),
        lang->getValue(QStringLiteral("RenderTask_ListHead_Status")) };
    // With three labels this announces sections 0 to 2, so views repaint the header without a
    // model reset.
    emit headerDataChanged(Qt::Horizontal, 0, d->header.size() - 1);
}

void RenderTaskModel::addData(const RenderData& data)
{
    d->tasks.append(data);
    d->flush();
}

RenderData RenderTaskModel::getData(int row) const
{
    RenderData task;
    if (!d->tasks.at(row, task)) {
        return RenderData();
    }
    return task;
}

// Returns a copy taken under the lock, so later changes to the list do not reach the caller. An
// unknown id gives a default-built RenderData.
RenderData RenderTaskModel::getData(const QString& uuid) const
{
    std::lock_guard<std::mutex> lock(d->tasks.mutex());
    for (const RenderData& t : d->tasks.values()) {
        if (t.outputInfo.taskId == uuid) {
            return t;
        }
    }
    return RenderData();
}

// Later rows move up by one: after removing row 1 of three, the former row 2 is row 1, so row
// numbers held by callers go stale. An out-of-range row returns early without a reset.
void RenderTaskModel::removeData(int row)
{
    {
        std::lock_guard<std::mutex> lock(d->tasks.mutex());
        std::vector<RenderData>& v = d->tasks.values();
        if (row < 0 || row >= static_cast<int>(v.size())) {
            return;
        }
        v.erase(v.begin() + row);
    }
    d->flush();
}

void RenderTaskModel::removeData(const QString& uuid)
{
    {
        std::lock_guard<std::mutex> lock(d->tasks.mutex());
        std::vector<RenderData>& v = d->tasks.values();
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it->outputInfo.taskId == uuid) {
                v.erase(it);
                // Erasing invalidates the iterator, so the loop has to end here; only the first
                // task with this id is removed.
                break;
            }
        }
    }
    d->flush();
}

void RenderTaskModel::clearData()
{
    d->tasks.clear();
    d->flush();
}

void RenderTaskModel::updateFileName(const QString& fileName, const QString& uuid)
{
    d->change(uuid, false, [&](RenderData& t) {
        t.outputInfo.fileName = fileName;
        return true;
    });
    d->flush();
}

int RenderTaskModel::runTaskCount() const
{
    std::lock_guard<std::mutex> lock(d->tasks.mutex());
    int n = 0;
    for (const RenderData& t : d->tasks.values()) {
        n += t.status == EM_RENDER_TASK_STATUS_RUNNING ? 1 : 0;
    }
    return n;
}

// Every state except FAILED goes to WAITING, RUNNING and COMPLETED included, and progress restarts
// at 0.
void RenderTaskModel::waitingAllTask()
{
    {
        std::lock_guard<std::mutex> lock(d->tasks.mutex());
        for (RenderData& t : d->tasks.values()) {
            if (t.status != EM_RENDER_TASK_STATUS_FAILED) {
                t.status = EM_RENDER_TASK_STATUS_WAITING;
                t.progress = 0;
            }
        }
    }
    d->flush();
}

// Undoes the waiting state only; running, failed and completed tasks keep their status and
// progress.
void RenderTaskModel::prepareAllTask()
{
    {
        std::lock_guard<std::mutex> lock(d->tasks.mutex());
        for (RenderData& t : d->tasks.values()) {
            if (t.status == EM_RENDER_TASK_STATUS_WAITING) {
                t.status = EM_RENDER_TASK_STATUS_PREPARE;
                t.progress = 0;
            }
        }
    }
    d->flush();
}

// Queues one row for a run. A failed task is refused until resetStatus() has cleared it, and then
// no reset is sent, so the views keep their selection.
void RenderTaskModel::waitingOneTask(int row)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(d->tasks.mutex());
        std::vector<RenderData>& v = d->tasks.values();
        if (row < 0 || row >= static_cast<int>(v.size())) {
            return;
        }
        RenderData& t = v[static_cast<size_t>(row)];
        if (t.status == EM_RENDER_TASK_STATUS_FAILED) {
            qDebug() << "waitingOneTask" << QStringLiteral("index:%1 status is failed").arg(row);
        } else {
            t.status = EM_RENDER_TASK_STATUS_WAITING;
            t.progress = 0;
            changed = true;
        }
    }
    if (changed) {
        d->flush();
    }
}

void RenderTaskModel::runningOneTask(const QString& uuid)
{
    d->change(uuid, false, [](RenderData& t) {
        // A task must have been put in WAITING first, which also set its progress to 0; from any
        // other state the call leaves it unchanged.
        if (t.status != EM_RENDER_TASK_STATUS_WAITING) {
            return false;
        }
        t.status = EM_RENDER_TASK_STATUS_RUNNING;
        return true;
    });
    d->flush();
}

// Stores the percentage as given, with no range or status check.
void RenderTaskModel::updateProcess(const QString& uuid, int percent)
{
    int row = -1;
    {
        std::lock_guard<std::mutex> lock(d->tasks.mutex());
        std::vector<RenderData>& v = d->tasks.values();
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i].outputInfo.taskId == uuid) {
                v[i].progress = percent;
                row = static_cast<int>(i);
                break;
            }
        }
    }
    if (row >= 0) {
        // Sent after the lock is released, because views may read the model at once. Only the
        // status cell is refreshed, so frequent progress updates do not cost the user the
        // selection, as a reset would. The empty role list means that all roles may have changed.
        emit dataChanged(index(row, 2), index(row, 2), {});
    }
}

void RenderTaskModel::taskCancel(const QString& uuid)
{
    // Passing true covers every running entry with this id, not just the first. Progress is left
    // as it was: data() hides it outside RUNNING, and it is zeroed when the task is put back in
    // WAITING.
    d->change(uuid, true, [](RenderData& t) {
        if (t.status != EM_RENDER_TASK_STATUS_RUNNING) {
            return false;
        }
        t.status = EM_RENDER_TASK_STATUS_PREPARE;
        return true;
    });
    d->flush();
}

void RenderTaskModel::setErrorType(const QString& uuid, EM_RENDER_TASK_ERROR_TYPE error)
{
    d->change(uuid, false, [error](RenderData& t) {
        // The numeric order of the error enum acts as a priority. An error equal to or below the
        // stored one changes neither type nor status, so a later, lower-ranked error cannot hide a
        // higher one.
        if (static_cast<int>(t.errorType) >= static_cast<int>(error)) {
            return false;
        }
        t.status = EM_RENDER_TASK_STATUS_FAILED;
        t.errorType = error;
        return true;
    });
    d->flush();
}

void RenderTaskModel::resetStatus(const QString& uuid)
{
    d->change(uuid, false, [](RenderData& t) {
        if (t.status != EM_RENDER_TASK_STATUS_FAILED) {
            return false;
        }
        t.status = EM_RENDER_TASK_STATUS_PREPARE;
        // Clearing the type matters as much as the status: setErrorType() compares against it, and
        // a repeat of the old error would otherwise be ignored on the next attempt.
        t.errorType = EM_RENDER_TASK_ERROR_NONE;
        t.progress = 0;
        return true;
    });
    d->flush();
}

// ---- View ----

RenderTaskView::RenderTaskView(QWidget* parent)
    : QTableView(parent)
{
}

// Call this after the model is set, since the header ignores widths for columns it does not have
// yet.
void RenderTaskView::initUi()
{
    setAttribute(Qt::WA_Hover, true);
    setMouseTracking(true);
    setColumnWidth(0, 216);
    setColumnWidth(1, 221);
    // The first two columns take 437 pixels and the status column fills whatever width remains.
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    // The vertical header still determines the row height when hidden, so every row is 28 pixels
    // high by default.
    verticalHeader()->setDefaultSectionSize(28);
    verticalHeader()->hide();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
}

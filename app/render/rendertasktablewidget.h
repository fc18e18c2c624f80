#pragma once
// The table of one page of the export queue. It owns the page's tasks: a copy
// of each task's RenderData keyed by the task's identifier, one row of three
// cell widgets per task in the order the tasks were added, and the state
// transitions the dialog asks for, mirrored into the cells.
//
// Threads: only the GUI thread adds, removes or changes tasks and touches the
// cells. Other threads read through the copy operations (copyRenderData,
// snapshot), which take the store lock; records handed out by address
// (getRenderData) are for the GUI thread alone.

#include "app/renderdata.h"

#include <QList>
#include <QMutex>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <functional>
#include <map>
#include <vector>

class RenderTaskTableColName;
class RenderTaskTableColStatus;
class RenderTaskTableColAction;

class RenderTaskTableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit RenderTaskTableWidget(QWidget* parent = nullptr);
    ~RenderTaskTableWidget() override;

    // Appends a row and stores a copy; -1 (and a warning) when a task with
    // that identifier is already stored: one identifier, one row, one record.
    int addItem(const RenderData& data);
    void removeItem(const QString& uuid);
    void removeItem(int row);
    void clearItems();

    // GUI thread only: the stored record, null when there is none.
    RenderData* getRenderData(const QString& uuid);
    RenderData* getRenderData(int row);
    // Any thread: a copy taken under the store lock; false when there is none.
    bool copyRenderData(const QString& uuid, RenderData& out) const;
    bool copyRenderData(int row, RenderData& out) const;
    // Any thread: copies of every record in row order.
    QList<RenderData> snapshot() const;
    // Any thread: the number of stored tasks.
    int taskCount() const;

    QList<int> getSelctedRows() const;
    void setAllChecked(bool checked);
    bool isAllChecked() const;
    // Every row's texts again in the language of the moment.
    void retranslate();
    void setComplete(bool complete) { m_complete = complete; }
    bool isComplete() const { return m_complete; }

    // With an empty identifier: whether any stored task runs.
    bool isRunning(const QString& uuid) const;
    int runTaskCount() const;
    int getStatus(const QString& uuid) const;

    void updateFileName(const QString& uuid, const QString& name);
    void setErrorType(const QString& uuid, EM_RENDER_TASK_ERROR_TYPE error);
    // Why a failed task failed, in the user's words (kept with the record).
    void setFailureReason(const QString& uuid, const LanguageText& reason);
    void resetStatus(const QString& uuid);
    void waitingAllTask();
    void prepareAllTask();
    void waitingOneTask(int row);
    void runningOneTask(const QString& uuid);
    void updateProcess(const QString& uuid, int percent);
    void taskCancel(const QString& uuid);

    int getRow(const QString& uuid) const;
    QString getUuid(int row) const;
    RenderTaskTableColName* getNameWidget(const QString& uuid) const;
    RenderTaskTableColName* getNameWidget(int row) const;
    RenderTaskTableColStatus* getStatusWidget(const QString& uuid) const;
    RenderTaskTableColStatus* getStatusWidget(int row) const;
    RenderTaskTableColAction* getActionWidget(const QString& uuid) const;
    RenderTaskTableColAction* getActionWidget(int row) const;

signals:
    void s_itemCheckChanged();
    void s_itemDelete(const QString& uuid, bool running);

public slots:
    void slot_exploreBtnClicked();
    void slot_deleteBtnClicked();

private:
    // What the cells of a row show.
    struct CellState {
        EM_RENDER_TASK_STATUS status;
        EM_RENDER_TASK_ERROR_TYPE error;
        int progress;
        LanguageText reason;
        bool cancelled;
    };
    enum Refresh : int {
        NameStatus = 1,
        NameError = 2,
        CellStatus = 4,
        CellError = 8,
        CellProgress = 16,
    };
    // Changes one record under the store lock; refreshes the row's cells
    // afterwards when `change` returned true.
    void changeOne(const QString& uuid, int refresh, const std::function<bool(RenderData&)>& change);
    void refreshRow(int row, const CellState& state, int refresh);

    std::map<QString, RenderData> m_store;
    std::vector<QString> m_rowUuids; // row order, beside the store for readers off the GUI thread
    mutable QMutex m_mutex;
    bool m_complete = false;
};

// The item delegate of the model form of the task list: a selected item keeps
// the text colour its model gives it.
class RenderTaskDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RenderTaskDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

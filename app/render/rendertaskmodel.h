#pragma once
// The task list in Qt's model/view form: a table model over copies of the
// tasks (file name, export path, status) with the queue's state transitions,
// and the table view with its display settings. The dialog shows its tasks
// through the widget table; these stand beside it for hosts that want a view.

#include "app/renderdata.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <memory>

class RenderTaskModelPrivate;

class RenderTaskModel : public QAbstractTableModel, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit RenderTaskModel(QObject* parent = nullptr);
    ~RenderTaskModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void onLanguageChange() override;

    void addData(const RenderData& data);
    // Copies; a default record when there is none.
    RenderData getData(int row) const;
    RenderData getData(const QString& uuid) const;
    void removeData(int row);
    void removeData(const QString& uuid);
    void clearData();
    // The new name first, the identifier second.
    void updateFileName(const QString& fileName, const QString& uuid);
    int runTaskCount() const;

    void waitingAllTask();
    void prepareAllTask();
    void waitingOneTask(int row);
    void runningOneTask(const QString& uuid);
    void updateProcess(const QString& uuid, int percent);
    void taskCancel(const QString& uuid);
    void setErrorType(const QString& uuid, EM_RENDER_TASK_ERROR_TYPE error);
    void resetStatus(const QString& uuid);

private:
    friend class RenderTaskModelPrivate;
    std::shared_ptr<RenderTaskModelPrivate> d;
};

class RenderTaskView : public QTableView {
    Q_OBJECT
public:
    explicit RenderTaskView(QWidget* parent = nullptr);
    // Display settings; the owner calls it once after construction.
    void initUi();
};

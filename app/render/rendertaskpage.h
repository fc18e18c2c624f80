#pragma once
// One page of the export queue dialog: a header row (check-all box with the
// file-name caption, status and action captions) above the task table. The
// dialog talks only to the page, which forwards to its table, keeps the
// header box in step with the rows and passes the table's signals on.

#include "app/renderdata.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QLabel;
class RenderTaskTableWidget;

class RenderTaskPage : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit RenderTaskPage(QWidget* parent = nullptr);
    ~RenderTaskPage() override;

    int itemCount() const;
    int addItem(const RenderData& data);
    void removeItem(const QString& uuid);
    void removeItem(int row);
    void clearItems();
    QList<int> getSelctedRows() const;
    // GUI thread only.
    RenderData* getRenderData(const QString& uuid);
    RenderData* getRenderData(int row);
    // Any thread: copies under the table's lock.
    bool copyRenderData(const QString& uuid, RenderData& out) const;
    QList<RenderData> snapshot() const;
    bool isAllChecked() const;
    bool isRunning(const QString& uuid) const;
    int runTaskCount() const;
    int getStatus(const QString& uuid) const;

    void updateFileName(const QString& uuid, const QString& name);
    void setErrorType(const QString& uuid, EM_RENDER_TASK_ERROR_TYPE error);
    void resetStatus(const QString& uuid);
    void waitingAllTask();
    void prepareAllTask();
    void waitingOneTask(int row);
    void runningOneTask(const QString& uuid);
    void updateProcess(const QString& uuid, int percent);
    void taskCancel(const QString& uuid);
    void setComplete(bool complete);

    void onLanguageChange() override;

    RenderTaskTableWidget* table() const { return m_table; }
    QCheckBox* headerCheckBox() const { return m_nameCheck; }
    QLabel* statusCaption() const { return m_labelStatus; }
    QLabel* actionCaption() const { return m_labelAction; }

signals:
    void s_itemCheckChanged();
    void s_itemDelete(const QString& uuid, bool running);

public slots:
    void slot_nameCheckClicked();
    void slot_itemCheckChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setColumnWidths();
    // After rows went: the header box re-evaluated, the check change told.
    void rowsRemoved();

    QWidget* m_headerWidget;
    QWidget* m_nameWidget;
    QCheckBox* m_nameCheck;
    QLabel* m_labelStatus;
    QLabel* m_labelAction;
    RenderTaskTableWidget* m_table;
};

#pragma once
// The batch export queue: a dialog with the output queue and the completed
// queue. It runs the queued exports one at a time through the pipeline,
// checks each task before it starts and all queued tasks in the background
// while it is shown, follows progress, stop, cancel, finish and failure, and
// keeps the display awake during a run. The export dialog adds tasks and
// makes their output names unique through it.

#include "app/dialogbase.h"
#include "app/renderdata.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QPushButton;
class QStackedWidget;
class RenderTaskDialogPrivate;
class RenderTaskPage;
struct RenderJob;
namespace velmor {
class EZLoadingWidget;
class TitleBar;
class ToolButton;
} // namespace velmor

class RenderTaskDialog : public DialogBase, public velmor::LanguageListen {
    Q_OBJECT
public:
    // Free bytes on the volume of a folder.
    using FreeSpaceProvider = std::function<qint64(const QString& folder)>;
    // Reports one export that ended normally.
    using ExportReporter = std::function<void(const OutputInfo& output, const RenderConfig& config)>;

    explicit RenderTaskDialog(QWidget* parent = nullptr);
    ~RenderTaskDialog() override;

    // From the export dialog (GUI thread): queue one task, then start the
    // newest `taskCount` of them.
    void addOneRenderTask(const RenderData& data);
    void executeTasks(int taskCount);
    // Any thread: makes the file name of `info` unique against the disk and
    // the queued tasks: name, name(1), name(2) ...
    void checkFileNameExist(OutputInfo& info) const;
    // Any thread: a sequence folder path not on disk and not used by another
    // queued task: path, path(1), path(2) ...
    QString sequenceFilePath(const QString& path, const QString& uuid) const;
    // Tasks that failed for lack of space are queued again.
    void retryAllNoSpace();

    int exec() override;
    // The steps of exec() before the dialog runs: background check started,
    // editor dimmed, dialog centred on the editor window.
    void prepareOpen();

    void onLanguageChange() override;

    // Free space of an output folder's volume (the file system's own figure
    // unless set). Called from the check thread too.
    void setFreeSpaceProvider(FreeSpaceProvider provider);
    // What reports a normally finished export (the export tracking unless set).
    void setExportReporter(ExportReporter reporter);

    // Parts, for the editor window and tests.
    RenderTaskPage* outputPage() const;
    RenderTaskPage* completedPage() const;
    QPushButton* outputQueueButton() const;
    QPushButton* completedQueueButton() const;
    QPushButton* deleteButton() const;
    QPushButton* clearButton() const;
    QPushButton* stopButton() const;
    QPushButton* renderSelectedButton() const;
    QPushButton* renderAllButton() const;
    QStackedWidget* stackedWidget() const;
    velmor::TitleBar* titleBar() const;
    velmor::EZLoadingWidget* loadingWidget() const;
    velmor::ToolButton* douyinButton() const;
    velmor::ToolButton* deoVRButton() const;
    // Identifiers still to start in the current run, in order.
    QStringList waitingUuids() const;
    bool isSleepPrevented() const;
    bool isSpaceNotEnough() const { return m_spaceNotEnough.load(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    void onUpdateRenderProgress(QSharedPointer<RenderJob> job, int frame);
    void onStitchFrameFinished(QSharedPointer<RenderJob> job);
    void onStitchFinished(QString uuid);
    void onStitchFailed(QString uuid);
    void onStitchingCanceled(QString uuid);
    void onCheckTimeout();
    void onItemDelete(const QString& uuid, bool running);
    void onStopBtnClicked();
    void onRenderSelectedBtnClicked();
    void onOutputQueueBtnClicked();
    void onCompletedQueueBtnClicked();
    void onDeleteBtnClicked();
    void onClearBtnClicked();
    void onItemCheckChanged();
    void onDouyinBtnClicked();
    void onDeoVRBtnClicked();

private:
    friend class RenderTaskDialogPrivate;
    std::shared_ptr<RenderTaskDialogPrivate> d;
    std::atomic<bool> m_spaceNotEnough { false };
    bool m_isNoSpacePromptShown = false;
};

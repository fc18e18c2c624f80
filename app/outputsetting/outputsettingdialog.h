#pragma once
// The modal export settings dialog: the rows "Video" and "Photo" that the
// selection needs, the export page of the first selected item's family for
// the chosen row, and Add (queue the tasks) and Export (queue and start them
// and open the render task dialog). Tasks are built on the global thread
// pool while a spinner covers the dialog.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QDialog>
#include <QMap>
#include <memory>

class AbstractOutputSettingPage;
class OutputListItemWidget;
class OutputSettingDialog;
class OutputSettingDialogImp;
class QListWidget;
class QPushButton;
class QStackedWidget;
class RenderTaskDialog;
struct SourceInfo;
namespace velmor {
class EZLoadingWidget;
class TitleBar;
}

class OutputSettingDialogPrivate {
public:
    explicit OutputSettingDialogPrivate(OutputSettingDialog* owner);

    void init();
    void resetUi();
    AbstractOutputSettingPage* getOutputSettingDialog(const SourceInfo& source, bool isPhoto) const;
    // Runs the builder for every selected item on the pool, then `done` on
    // the GUI thread with the number of tasks queued.
    void runJob(const QList<int>& selection, std::function<void(int)> done);
    // Shows the caption where no window manager frames the dialog, which then
    // grows by its height.
    void placeCaption();

    OutputSettingDialog* q;
    velmor::EZLoadingWidget* spinner = nullptr;
    QMap<int, AbstractOutputSettingPage*> pages;
    QMap<int, OutputListItemWidget*> rows;
    RenderTaskDialog* renderTaskDialog = nullptr;
    std::shared_ptr<OutputSettingDialogImp> imp;
    bool taskIsAdd = false;
    bool loading = false;
    QListWidget* list = nullptr;
    QStackedWidget* stack = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* exportButton = nullptr;
    QWidget* dialogWidget = nullptr;
    // The caption with the close button, shown where no window manager
    // frames the dialog.
    velmor::TitleBar* titleBar = nullptr;
};

class OutputSettingDialog : public QDialog, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit OutputSettingDialog(QWidget* parent = nullptr);
    ~OutputSettingDialog() override;

    void setTaskDialog(RenderTaskDialog* dialog);
    int exec() override;
    bool taskIsAdd() const;
    void onLanguageChange() override;

    // Parts, for the editor window and tests.
    QListWidget* listWidget() const;
    QStackedWidget* stackedWidget() const;
    QPushButton* addButton() const;
    QPushButton* exportButton() const;
    velmor::EZLoadingWidget* loadingWidget() const;
    velmor::TitleBar* titleBar() const;
    AbstractOutputSettingPage* page(int key) const;
    OutputListItemWidget* rowWidget(int row) const;
    // Resets the pages and rows for the current selection (what exec() does
    // before the dialog runs).
    void prepareOpen();

    // Runs the render task dialog after an Export (its exec() unless set).
    void setRenderTaskRunner(std::function<void(RenderTaskDialog*)> runner);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public slots:
    void onAddBtnClicked();
    void onExportBtnClicked();
    void onCurrentRowChanged(int row);

private:
    friend class OutputSettingDialogPrivate;
    std::shared_ptr<OutputSettingDialogPrivate> d;
    std::function<void(RenderTaskDialog*)> m_runner;
};

#pragma once
// The project start page: the first window of the program. New Project makes
// a project and opens the editor; the cards of the saved projects open,
// rename and delete them. The page keeps no project data of its own: the
// list model holds the cards and the project manager every project.

#include "app/project/projectlistmodel.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QWidget>
#include <memory>

class ProjectWidgetPrivate;
class ProjectWidgetForm;
class LoadingWidget;
class QLabel;
class QMenuBar;
namespace velmor {
class ToolButton;
}

class ProjectWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit ProjectWidget(QWidget* parent = nullptr);
    ~ProjectWidget() override;

    // Rescans the projects on the global thread pool; the cards shown stay
    // until the scan's records replace them (with none known, the page says
    // the projects are being listed).
    void init();
    void clear();
    void showLoading(bool show);
    void showSaved();
    // `name`, or `name` followed by "(n)" with the smallest n that no other
    // card than the one at `index` carries.
    QString checkFileNameExist(QString name, const QModelIndex& index);
    void updateMacMenuText();
    void onLanguageChange() override;

    // Whether a project is being opened (its files read off the GUI thread).
    bool isOpening() const;

    // Set before the page is shown again after the editor: the next show
    // event shows the notice of the editor's save: that it is being saved
    // while it is written, then "Project saved" for 3 s.
    bool needShowSaved = false;

    // The page's parts, for tests.
    ProjectListWidget* listWidget() const;
    ProjectListModel* listModel() const;
    ProjectListItemDelegate* listDelegate() const;
    velmor::ToolButton* newProjectButton() const;
    QLabel* countLabel() const;
    QLabel* emptyPictureLabel() const;
    QLabel* emptyTextLabel() const;
    QLabel* savedLabel() const;
    LoadingWidget* loadingWidget() const;
    QMenuBar* pageMenuBar() const;

public slots:
    void onNewProjectBtnClicked();
    void onItemDoubleClicked(const QModelIndex& index);
    void onDragFiles(const QStringList& fileList);
    void onActionTriggled(ProjectListWidget::EM_PROJECTLIST_ACTION_TYPE type);
    void onEditFinished(const QModelIndex& index, QString projName);
    void onParseLocalExistProj(const ProjectData& projectData);
    void onParseLocalExistProjComplete();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class ProjectWidgetPrivate;
    std::shared_ptr<ProjectWidgetPrivate> d;
    ProjectWidgetForm* ui = nullptr;
};

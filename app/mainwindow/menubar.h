#pragma once
// The strip below the editor's title bar: a (hidden) log-in area, the name of
// the media shown last and a right spacer. The editor keeps it hidden and
// never attaches it to the observer hub.

#include "app/mainwindow/observer/datamanagerobserver.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class QLabel;
class QPushButton;
class MenuBarPrivate;

class MenuBar : public DataManagerObserver, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit MenuBar(QWidget* parent = nullptr);
    ~MenuBar() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool empty) override;
    void onLanguageChange() override;

    QLabel* mediaLabel() const;
    QLabel* iconLabel() const;
    QPushButton* loginButton() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Form;
    Form* m_ui = nullptr;
    std::shared_ptr<MenuBarPrivate> d;
};

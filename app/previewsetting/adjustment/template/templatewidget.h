#pragma once
// The row of four projection templates of the older adjustment panel:
// perspective, tiny planet, crystal ball and cylindrical. A click switches the
// current item to the template's projection mode and hands the template's
// view on (updateViewParam) for the panel's body to write; every frame marks
// the template that matches the current view.

#include <QWidget>

#include <memory>

#include "app/project/data/renderconfig.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

class QPushButton;
class TemplateWidgetPrivate;

class TemplateWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit TemplateWidget(QWidget* parent = nullptr);
    ~TemplateWidget() override;

    // Marks the template of the configuration's reframed view.
    void updateUi(const RenderConfig& config);
    void onLanguageChange() override;

    // The button of that object name ("PerspectiveBtn", ...), or null.
    QPushButton* button(const QString& objectName) const;
    // The template view of a button.
    RenderConfig::MainViewParams templateView(QPushButton* button) const;

signals:
    void updateViewParam(const RenderConfig::MainViewParams& viewParam);

public slots:
    void onBtnClicked();
    void onSwitchDefaultPerspective();

private:
    std::shared_ptr<TemplateWidgetPrivate> d;
};

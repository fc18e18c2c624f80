#pragma once
// The older right-hand settings panel: one page per camera family (360
// cameras, the stereo camera, the second brand's camera), shown by the media
// kind of each finished preview frame, with a sync button that copies edits
// between items, and buttons that open the render-task and export dialogs.
// It owns the copy and paste of edits by shortcut (codes 19 and 20) and the
// export shortcut (code 23). No window creates it; a host places it like any
// other observer widget and attaches it to the observer hub.

#include "app/mainwindow/observer/datamanagerobserver.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QList>
#include <QString>
#include <memory>

class AbstractSettingPage;
class OutputSettingDialog;
class QPushButton;
class RenderTaskDialog;
class SettingWidgetPrivate;
namespace velmor {
class LoadingTipsDialog;
class ToolButton;
} // namespace velmor

class SettingWidget : public DataManagerObserver, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit SettingWidget(QWidget* parent = nullptr);
    ~SettingWidget() override;

    void onSelectIndexChanged(const QList<int>& selectIndexs);
    void onSyncBtnClicked();
    void onRenderBtnClicked();
    void onOutputBtnClicked();

    void curJobTypeChange(RenderJob::JobType type) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool empty) override;
    void enterAITrackStage() override;
    void leaveAITrackStage() override;
    void onLanguageChange() override;

    // Parts, for hosts and tests.
    QPushButton* syncButton() const;
    velmor::ToolButton* renderButton() const;
    velmor::ToolButton* outputButton() const;
    QWidget* placeholder() const;
    AbstractSettingPage* page(int key) const;
    AbstractSettingPage* currentPage() const;
    int currentIndex() const;
    RenderTaskDialog* taskDialog() const;
    OutputSettingDialog* outputDialog() const;
    velmor::LoadingTipsDialog* loadingDialog() const;
    QString copiedItem() const { return m_copiedItem; }

public slots:
    void onCopyProperty();
    void onPasteProperty();
    void onExportMedia();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class SettingWidgetPrivate;
    struct Form;
    Form* ui = nullptr;
    std::shared_ptr<SettingWidgetPrivate> d;
    QString m_copiedItem;
};

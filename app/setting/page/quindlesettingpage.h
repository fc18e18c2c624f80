#pragma once
// The legacy settings page of the second brand's camera. It tells VR180
// material from panoramic material and shows a source summary and an edit
// section: the VR180 output mode (both eyes, left eye, right eye),
// stabilisation, the mask, defringe, lens colour aberration correction,
// optical flow and horizon correction switches, and the output frame rate.
// Every control stores the current item's configuration with a refresh (no
// undo record); the page redraws itself from each finished frame and never
// writes back while it does.

#include "app/setting/page/abstractsettingpage.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class QuindleSettingPagePrivate;

class QuindleSettingPage : public AbstractSettingPage, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit QuindleSettingPage(QWidget* parent = nullptr);
    ~QuindleSettingPage() override;

    void curJobTypeChanged(RenderJob::JobType type) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    bool canSync(const QList<int>& selected, int index) override;
    void onLanguageChange() override;

    void onFpsResetBtnClicked();

private:
    friend class QuindleSettingPagePrivate;
    struct Form;
    Form* ui = nullptr;
    std::shared_ptr<QuindleSettingPagePrivate> d;
};

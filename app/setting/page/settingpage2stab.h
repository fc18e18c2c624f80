#pragma once
// The stabilisation page: off, anti-shake, horizon steady and view-lock
// steady (only off and on for photos and stereo 3D media), and the visual
// enhancement, an estimation of the gyroscope bias from the video's pictures
// in the render worker, after which the stabilisation can use the estimated
// bias. Choices are one undo step each; a successful enhancement is one undo
// step of its switch; playback leaves the undo history alone.

#include "app/setting/page/settingpage2base.h"

#include <QVariant>

class QLabel;
class QPushButton;

namespace myWidget {
class AttribList;
class AttribItemBase;
class AttribItemButton;
class AttribItemCaption;
class AttribItemHead;
class AttribItemLine;
class AttribItemRadio;
} // namespace myWidget

namespace settingPage2 {

class SettingPage2Stab : public SettingPage2Base {
    Q_OBJECT
public:
    // The stabilisation choices (also the undo values of a choice).
    enum Choice { ChoiceOff = 0, ChoiceAntiShake = 1, ChoiceHorizon = 2, ChoiceFullLock = 3 };

    explicit SettingPage2Stab(QWidget* parent = nullptr);
    ~SettingPage2Stab() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    int getGroupCount() override;
    bool isGroupValidate(const RenderConfig& config, int group) override;
    void onLanguageChange() override;

    // Writes stab_mode and gravity_correction into the current item (nothing
    // without an item) and re-renders.
    static void setStablization(int stabMode, bool gravity);
    void startEnhance(int frame);
    void onEnhanceTipsBtnClicked();

    bool isOnOffMode() const { return m_onOffMode; }
    bool isEnhancing() const { return m_enhancing; }
    bool isEnhancePending() const { return m_enhancePending; }

    myWidget::AttribList* list() const { return m_list; }
    myWidget::AttribItemHead* headRow() const { return m_headItem; }
    myWidget::AttribItemRadio* offRow() const { return m_offRadio; }
    myWidget::AttribItemRadio* antiShakeRow() const { return m_antiShakeRadio; }
    myWidget::AttribItemRadio* horizonRow() const { return m_horizonRadio; }
    myWidget::AttribItemRadio* fullLockRow() const { return m_fullLockRadio; }
    myWidget::AttribItemCaption* visualEnhancementRow() const { return m_visualEnhancementItem; }
    myWidget::AttribItemButton* enhanceRow() const { return m_enhanceBtnItem; }
    QPushButton* tipButton() const { return m_tipBtn; }

public slots:
    void slot_attribChanged(myWidget::AttribItemBase* item, int index, const QVariant& value, int extra);
    void slot_attribClicked(myWidget::AttribItemBase* item, int index);
    void slot_visualBiasEstimationProgress(float percent);
    void slot_visualBiasEstimationFinished(bool ok);
    void onResetBtnClicked() override;

private:
    void choose(int choice);
    void onEnhanceClicked();
    // The application's enhancing flag (and its signal to the other panels).
    void setEnhancing(bool enhancing);

    myWidget::AttribList* m_list = nullptr;
    myWidget::AttribItemHead* m_headItem = nullptr;
    myWidget::AttribItemBase* m_spaceItem = nullptr;
    myWidget::AttribItemRadio* m_offRadio = nullptr;
    myWidget::AttribItemRadio* m_antiShakeRadio = nullptr;
    myWidget::AttribItemRadio* m_horizonRadio = nullptr;
    myWidget::AttribItemRadio* m_fullLockRadio = nullptr;
    myWidget::AttribItemLine* m_modeLine = nullptr;
    myWidget::AttribItemCaption* m_visualEnhancementItem = nullptr;
    myWidget::AttribItemButton* m_enhanceBtnItem = nullptr;
    QPushButton* m_tipBtn = nullptr;
    QLabel* m_betaLabel = nullptr;

    bool m_isImage = false;
    bool m_onOffMode = false;
    bool m_resetToHorizon = false;
    bool m_enhanced = false;
    int m_enhanceFrame = -1;
    bool m_enhancePending = false;
    bool m_enhancing = false;
    // The item's use_visual_stab before Enhance switched it on: the undo
    // value of the step a successful enhancement records.
    bool m_visualStabBefore = false;
    bool m_playing = false;
};

} // namespace settingPage2

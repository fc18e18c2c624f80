#pragma once
// The stitching page: lens calibration (help, run, reset, export), stitching
// mode (normal, lens protector, dive), custom stitching (seam width, shell
// optimisation), stitching enhancement (off, optical flow, dynamic stitching)
// with close-up optimisation, horizon correction and lens colour aberration
// correction. Rows follow the current item's finished frames; every choice
// is one undo step and a store of the current configuration.
//
// Calibration actions run the calibration manager's workers. The run checks
// the free space of the camera's calibration folder first (at least
// kCalibrationMinFreeBytes) and runs the blocking worker call on the global
// thread pool behind a modal progress dialog. Reset and export act only on a
// camera serial that may name a folder and on a calibration folder inside the
// calibration store; reset asks first; both report their outcome.

#include "app/calibration/calibrationspace.h"
#include "app/setting/page/settingpage2base.h"

#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>

class CalibrationWorker;
class ProgressDialog;
namespace velmor {
class ReplyChannel;
}
class QPushButton;

namespace myWidget {
class AttribList;
class AttribItemBase;
class AttribItemButton;
class AttribItemCaption;
class AttribItemCheck;
class AttribItemHead;
class AttribItemLine;
class AttribItemRadio;
class AttribItemSlider;
} // namespace myWidget

namespace settingPage2 {

class SettingPage2Stit : public SettingPage2Base {
    Q_OBJECT
public:
    // A calibration run needs this many free bytes on the calibration
    // folder's volume (500 MiB).
    static constexpr int64_t kCalibrationMinFreeBytes = calibration::kMinFreeBytes;

    // Where the page finds its platform services; tests replace them. An
    // empty function restores the default (the calibration manager's workers,
    // the volume's free space, the folder dialog).
    using WorkerProvider = std::function<std::shared_ptr<CalibrationWorker>(int cameraType)>;
    using FreeSpaceProbe = std::function<qint64(const QString& folder)>;
    using FolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
    static void setWorkerProvider(WorkerProvider provider);
    static void setFreeSpaceProbe(FreeSpaceProbe probe);
    static void setFolderChooser(FolderChooser chooser);

    explicit SettingPage2Stit(QWidget* parent = nullptr);
    ~SettingPage2Stit() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    int getGroupCount() override;
    bool isGroupValidate(const RenderConfig& config, int group) override;
    void onLanguageChange() override;

    // Calibration operations.
    void onCalibrationTipsBtnClicked();
    void onCalibrationBtnClicked();
    void onCalibrationBtnClickedZelko();
    void onCalibrationBtnClickedOrvano();
    void onCalibrationResetBtnClicked();
    void onCalibrationOutputBtnClicked();
    void updateProgress(int percent);

    int calibrationCameraType() const { return m_calibrationCameraType; }

    // Rows and buttons, for the panel's tests.
    myWidget::AttribList* list() const { return m_list; }
    myWidget::AttribItemHead* headRow() const { return m_headItem; }
    myWidget::AttribItemCaption* calibrationRow() const { return m_calibrationItem; }
    myWidget::AttribItemButton* calibrateRow() const { return m_calibrationBtnItem; }
    QPushButton* tipButton() const { return m_tipBtn; }
    QPushButton* exportButton() const { return m_exportBtn; }
    QPushButton* resetButton() const { return m_resetBtn; }
    myWidget::AttribItemRadio* normalRow() const { return m_normalRadio; }
    myWidget::AttribItemRadio* lensProtectorsRow() const { return m_lensProtectorsRadio; }
    myWidget::AttribItemRadio* diveRow() const { return m_diveRadio; }
    myWidget::AttribItemCaption* customRow() const { return m_customItem; }
    myWidget::AttribItemSlider* seamWidthRow() const { return m_seamWidthSlider; }
    myWidget::AttribItemCheck* shellRow() const { return m_shellCheck; }
    myWidget::AttribItemRadio* enhancementOffRow() const { return m_enhancementOffRadio; }
    myWidget::AttribItemRadio* opticalFlowRow() const { return m_opticalFlowRadio; }
    myWidget::AttribItemRadio* dynamicStitchRow() const { return m_dynamicStitchRadio; }
    myWidget::AttribItemCheck* closeUpRow() const { return m_closeUpCheck; }
    myWidget::AttribItemCheck* gravityRow() const { return m_gravityCheck; }
    myWidget::AttribItemCheck* colorCorrectionRow() const { return m_colorCorrectionCheck; }
    ProgressDialog* progressDialog() const { return m_progressDialog; }

public slots:
    void slot_attribChanged(myWidget::AttribItemBase* item, int index, const QVariant& value, int extra);
    void slot_attribClicked(myWidget::AttribItemBase* item, int index);
    void slot_attribStartChange(myWidget::AttribItemBase* item, int index, int value);
    void slot_attribEndChange(myWidget::AttribItemBase* item, int index, int startValue, int endValue);
    void onResetBtnClicked() override;

private:
    void setupCalibration();
    void calibrationTextsOnLanguageChange();
    // Runs the worker on the pool behind the modal progress dialog; the
    // closing step follows on the GUI thread.
    void runCalibration(const std::shared_ptr<CalibrationWorker>& worker, bool zelko);
    void finishCalibration(bool ok, bool zelko);
    // The free-space check of the worker's calibration folder; shows the
    // too-little-space message and returns false when the run may not start.
    bool hasCalibrationSpace(const std::shared_ptr<CalibrationWorker>& worker);
    // The current item's serial may name a folder and its calibration folder
    // lies inside the calibration store; otherwise shows why and returns false.
    bool checkCalibrationTarget(const std::shared_ptr<CalibrationWorker>& worker);
    static std::shared_ptr<CalibrationWorker> calibrationWorker(int cameraType);

    void applyEnhancement(bool opticalFlow, bool dynamic);
    void applyStitchMode(int mode);
    void setSeamRowsVisible(bool visible);
    void setCalibrationButtonsEnabled(bool enabled);

    myWidget::AttribList* m_list = nullptr;
    myWidget::AttribItemHead* m_headItem = nullptr;
    myWidget::AttribItemBase* m_spaceItem = nullptr;
    myWidget::AttribItemCaption* m_calibrationItem = nullptr;
    myWidget::AttribItemButton* m_calibrationBtnItem = nullptr;
    myWidget::AttribItemLine* m_calibrationLine = nullptr;
    myWidget::AttribItemCaption* m_stitchModeItem = nullptr;
    myWidget::AttribItemRadio* m_normalRadio = nullptr;
    myWidget::AttribItemRadio* m_lensProtectorsRadio = nullptr;
    myWidget::AttribItemRadio* m_diveRadio = nullptr;
    myWidget::AttribItemLine* m_stitchModeLine = nullptr;
    myWidget::AttribItemCaption* m_customItem = nullptr;
    myWidget::AttribItemSlider* m_seamWidthSlider = nullptr;
    myWidget::AttribItemCheck* m_shellCheck = nullptr;
    myWidget::AttribItemLine* m_customLine = nullptr;
    myWidget::AttribItemCaption* m_enhancementItem = nullptr;
    myWidget::AttribItemRadio* m_enhancementOffRadio = nullptr;
    myWidget::AttribItemRadio* m_opticalFlowRadio = nullptr;
    myWidget::AttribItemRadio* m_dynamicStitchRadio = nullptr;
    myWidget::AttribItemCheck* m_closeUpCheck = nullptr;
    myWidget::AttribItemCheck* m_gravityCheck = nullptr;
    myWidget::AttribItemCheck* m_colorCorrectionCheck = nullptr;
    QPushButton* m_tipBtn = nullptr;
    QPushButton* m_exportBtn = nullptr;
    QPushButton* m_resetBtn = nullptr;

    ProgressDialog* m_progressDialog = nullptr;
    // What a calibration run on the pool reports to the page goes through
    // here; closed as the page goes, so a run that outlives it reports nothing.
    std::shared_ptr<velmor::ReplyChannel> m_reply;
    bool m_dragging = false;
    int m_calibrationCameraType = -1;
};

} // namespace settingPage2

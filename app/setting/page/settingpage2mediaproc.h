#pragma once
// The media-processing page: the stereo output mode and 3D adjustments of
// stereo-camera and VR180 items, lens colour aberration correction, defringe
// (automatic, or manual with colours picked from the preview), the VR180
// mask and screen inversion, the output frame rate and AI denoise of RAW
// stills. Convergence and parallel-view drags are applied off the GUI thread
// by the stereo parameter worker.

#include "app/setting/page/settingpage2base.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <array>
#include <memory>

class OrvaneZelkoWorkerThread;
class QCursor;
class QPushButton;
class QTextEdit;
namespace myWidget {
class AttribList;
class AttribItemBase;
class AttribItemCaption;
class AttribItemCheck;
class AttribItemCombo;
class AttribItemHead;
class AttribItemSlider;
} // namespace myWidget

namespace settingPage2 {

class SettingPage2MediaProc : public SettingPage2Base {
    Q_OBJECT
public:
    // Row numbers of the attribute list, from 1 (the head) down.
    enum Row : int {
        RowHead = 1,
        RowSpace = 2,
        RowModeCaption = 3,
        RowMode = 4,
        RowModeLine = 5,
        RowColorCorrection = 6,
        RowConvergence = 7,
        RowParallel = 8,
        RowDefringe = 9,
        RowDefringeMode = 10,
        RowPicker = 11,
        RowComment = 12,
        RowCompensation = 13,
        RowEdgeProtection = 14,
        RowDefringeLine = 15,
        RowMaskCaption = 16,
        RowVrConvergence = 17,
        RowInvert = 18,
        RowMask = 19,
        RowMaskLine = 20,
        RowFpsCaption = 21,
        RowFps = 22,
        RowAiDenoise = 23,
        RowCount = 24,
    };

    explicit SettingPage2MediaProc(QWidget* parent = nullptr);
    ~SettingPage2MediaProc() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    int getGroupCount() override;
    bool isGroupValidate(const RenderConfig& config, int group) override;
    void onLanguageChange() override;

    // Manual defringe: the automatic or manual mode of the current item.
    void setDefringeAuto(bool automatic);
    // Builds the help text of the manual mode (texts and the two key icons).
    void setCommentEdit();

    myWidget::AttribList* list() const { return m_list; }
    myWidget::AttribItemBase* row(Row n) const { return m_rows.at(size_t(n)); }
    bool isRowShown(Row n) const;
    myWidget::AttribItemCombo* modeCombo() const;
    myWidget::AttribItemCombo* fpsCombo() const;
    myWidget::AttribItemSlider* slider(Row n) const;
    QPushButton* autoButton() const { return m_autoBtn; }
    QPushButton* manualButton() const { return m_manualBtn; }
    QPushButton* pickerButton() const { return m_eyeBtn; }
    QPushButton* backwardButton() const { return m_backwardBtn; }
    QPushButton* clearButton() const { return m_clearBtn; }
    QTextEdit* commentEdit() const { return m_commentEdit; }
    // The frame-rate code of an entry text; 0 for a text without one.
    int fpsCode(const QString& text) const;
    bool isVr180Item() const { return m_isVr180; }

public slots:
    // Colour picking on or off; switching off commits the picked colours.
    // The page stack calls it with (false, true) when another page is shown.
    void setFetch(bool on, bool refresh);
    void slot_attribChanged(myWidget::AttribItemBase* item, int index, const QVariant& value, int extra);
    void slot_attribStartChange(myWidget::AttribItemBase* item, int index, int value);
    void slot_attribEndChange(myWidget::AttribItemBase* item, int index, int startValue, int endValue);
    void slot_attribClicked(myWidget::AttribItemBase* item, int index);
    void slot_activeSource(int index);
    void slot_autoBtnClicked();
    void slot_manualBtnClicked();
    void slot_eyeBtnClicked();
    void slot_backwardBtnClicked();
    void slot_clearBtnClicked();
    void onResetBtnClicked() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    template <typename RowType> RowType* addRow(Row n, int kind, const QString& caption = QString());
    void buildDefringeControls();
    void fillModeCombo(bool stereoItem);
    void relabelModeCombo();
    QString maskCaption() const;
    void fitCommentRow(int width);
    void showRows(const RenderConfig& config);
    void reloadDefringeControls(const RenderConfig& config);
    // The item's own frame rate, or `fallback` when the item has none.
    static double itemFps(const RenderConfig& config, double fallback);

    void changeMode(int position);
    void changeFps(int position);
    void sendStereoTask(int parallax, int translation);
    // Moves the picked colours of the item they were picked on into its
    // committed list (one undo step while that item is current).
    void commitPickedColors(bool refresh);

    myWidget::AttribList* m_list = nullptr;
    std::array<myWidget::AttribItemBase*, RowCount> m_rows {};
    QPushButton* m_autoBtn = nullptr;
    QPushButton* m_manualBtn = nullptr;
    QPushButton* m_eyeBtn = nullptr;
    QPushButton* m_backwardBtn = nullptr;
    QPushButton* m_clearBtn = nullptr;
    QTextEdit* m_commentEdit = nullptr;
    QMap<int, QString> m_fpsMap;
    bool m_sliderDragging = false;
    bool m_overlayWasOn = false;
    bool m_isVr180 = false;
    std::shared_ptr<OrvaneZelkoWorkerThread> m_worker;
    std::unique_ptr<QCursor> m_pickerCursor;
    // The item colour picking was switched on for (its uuid).
    QString m_pickingUuid;
};

} // namespace settingPage2

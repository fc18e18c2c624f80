#pragma once
// The colour page: output colour space, creative LUT ("style") with its
// strength, and the grading sliders of the current item. The page keeps no
// values: it shows the configuration of the current item's last finished
// frame, and every edit goes through the undo history into DataManager.

#include "app/setting/page/settingpage2base.h"

#include <QStringList>
#include <QVariant>
#include <vector>

class FindFileFunctionBase;
class QPushButton;
namespace myWidget {
class AttribList;
class AttribItemBase;
class AttribItemCaption;
class AttribItemCombo;
class AttribItemHead;
class AttribItemSlider;
} // namespace myWidget

namespace settingPage2 {

class SettingPage2Color : public SettingPage2Base {
    Q_OBJECT
public:
    // The colour-space entries: 0 "HDR - Rec.2020 HLG", 1 "SDR - Rec.709", 2 "VM-Log".
    enum FilterColorSpace { eHdrHlg = 0, eSdr709 = 1, eVmLog = 2 };

    explicit SettingPage2Color(QWidget* parent = nullptr);
    ~SettingPage2Color() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    int getGroupCount() override;
    bool isGroupValidate(const RenderConfig& config, int group) override;
    void onLanguageChange() override;

    // Refresh steps.
    void updateFilterLuts(int camera, const RenderConfig& config);
    void setColorSpaceString(FilterColorSpace choice, const RenderConfig& config);
    void setLutFileNames(const QStringList& paths);
    void setCurLutFileName(const QString& path);
    void showLut(bool show, const RenderConfig& config);
    void showAdjustment(bool show, bool enable);
    void updateLutUIData(const QStringList& names);

    // Edits.
    void onColorSpaceChange(const QString& text);
    void onStyleChange(const QString& name);
    void setColorAdjustParam(int index, float value);
    void onResetBtnClicked() override;

    static FilterColorSpace choiceFromConfig(int outputColorSpace);
    static int configFromChoice(FilterColorSpace choice);
    static FilterColorSpace choiceFromText(const QString& text);
    static QString textOfChoice(FilterColorSpace choice);

    // Rows by their place in the list (1 head ... 24 saturation).
    myWidget::AttribItemBase* row(int number) const;
    myWidget::AttribList* list() const { return m_list; }
    myWidget::AttribItemCombo* colorSpaceCombo() const { return m_colorSpace; }
    myWidget::AttribItemCombo* lutCombo() const { return m_lut; }
    myWidget::AttribItemCaption* styleRow() const { return m_style; }
    myWidget::AttribItemCaption* adjustmentRow() const { return m_adjust; }
    myWidget::AttribItemSlider* strengthSlider() const { return m_strength; }
    // The slider of a colour_adjust_params entry, or null (entries 0 and 9).
    myWidget::AttribItemSlider* paramSlider(int paramIndex) const;
    QPushButton* importButton() const { return m_import; }
    FindFileFunctionBase* lutLibrary() const { return m_library; }
    bool isFilterGroupValid() const { return m_filterGroup; }
    // Whether the LUT combo shows the item's LUT as missing from the folder.
    bool isLutMissing() const;

public slots:
    void slot_attribChanged(myWidget::AttribItemBase* item, int index, const QVariant& value, int extra);
    void slot_attribClicked(myWidget::AttribItemBase* item, int index);
    void slot_attribStartChange(myWidget::AttribItemBase* item, int index, int value);
    void slot_attribEndChange(myWidget::AttribItemBase* item, int index, int startValue, int endValue);
    void slot_lutCheckComplete();
    void slot_updateUI(const QStringList& names);

private:
    void makeLibrary();
    void setRowsVisible(int first, int last, bool visible);
    void removeMissingEntry();

    myWidget::AttribList* m_list = nullptr;
    myWidget::AttribItemHead* m_head = nullptr;
    myWidget::AttribItemCombo* m_colorSpace = nullptr;
    myWidget::AttribItemCaption* m_style = nullptr;
    myWidget::AttribItemCombo* m_lut = nullptr;
    myWidget::AttribItemSlider* m_strength = nullptr;
    myWidget::AttribItemCaption* m_adjust = nullptr;
    std::vector<std::pair<myWidget::AttribItemSlider*, int>> m_params; // slider, colour_adjust_params index
    QPushButton* m_import = nullptr;
    FindFileFunctionBase* m_library = nullptr;
    bool m_filterGroup = false;
    bool m_lutRows = false;
    bool m_dragging = false;
};

} // namespace settingPage2

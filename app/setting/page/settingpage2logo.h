/*
 * Declares a settings page that puts its controls into one attribute list and reacts to them
 * through slots. The four slot_attrib slots take the list's change, click and drag start and end
 * events, each naming the row as an item pointer, while two further slots take a file path. The
 * overrides tie the page to the base class, which brings in the job, frame, group, language and
 * reset events.
 */
#pragma once
// The logo page: the logo patch over a pole of the panorama (image, size,
// rotation, top or bottom) and the undo steps of custom logos added to and
// deleted from the project.

#include "app/setting/page/settingpage2base.h"

#include <QVariant>

// Forward declarations are enough because this header handles these classes as pointers; code that
// calls through an accessor has to include the real header.
class SettingLogoStyleItem2;
namespace myWidget {
class AttribList;
class AttribItemBase;
class AttribItemCombo;
class AttribItemHead;
class AttribItemSlider;
} // namespace myWidget

namespace settingPage2 {

class SettingPage2Logo : public SettingPage2Base {
    Q_OBJECT
public:
    explicit SettingPage2Logo(QWidget* parent = nullptr);
    ~SettingPage2Logo() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    int getGroupCount() override;
    bool isGroupValidate(const RenderConfig& config, int group) override;
    void onLanguageChange() override;
    void onResetBtnClicked() override;

    myWidget::AttribItemBase* row(int number) const;
    // These accessors hand out the stored pointer without passing on ownership, and return null
    // while the member is still unset.
    myWidget::AttribList* list() const { return m_list; }
    SettingLogoStyleItem2* styleList() const { return m_styles; }
    myWidget::AttribItemSlider* sizeSlider() const { return m_size; }
    myWidget::AttribItemSlider* rotationSlider() const { return m_rotation; }
    myWidget::AttribItemCombo* positionCombo() const { return m_position; }

public slots:
    void slot_attribChanged(myWidget::AttribItemBase* item, int index, const QVariant& value, int extra);
    void slot_attribClicked(myWidget::AttribItemBase* item, int index);
    void slot_attribStartChange(myWidget::AttribItemBase* item, int index, int value);
    void slot_attribEndChange(myWidget::AttribItemBase* item, int index, int startValue, int endValue);
    void slog_manualAddLogo(const QString& path);
    void slog_manualDeleteLogo(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showAdjustmentRows(bool show);

    // Pointers start as null, so a use before they are assigned can be detected.
    myWidget::AttribList* m_list = nullptr;
    myWidget::AttribItemHead* m_head = nullptr;
    SettingLogoStyleItem2* m_styles = nullptr;
    myWidget::AttribItemSlider* m_size = nullptr;
    myWidget::AttribItemSlider* m_rotation = nullptr;
    myWidget::AttribItemCombo* m_position = nullptr;
    bool m_dragging = false;
    bool m_firstShow = true;
};

} // namespace settingPage2

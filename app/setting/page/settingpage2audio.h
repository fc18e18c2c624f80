/*
 * Four radio rows and one check row stand for two fields of an item's configuration, the noise
 * level and the wind switch. Frames come in through the observer overrides and edits through the
 * slots; the row accessors give other code the same widgets the page works on.
 */
#pragma once
// The audio page: white-noise reduction level (off, low, medium, high) and
// the wind-noise reduction switch of items with four-channel camera audio.

#include "app/setting/page/settingpage2base.h"

#include <QVariant>
#include <array>

namespace myWidget {
class AttribList;
class AttribItemBase;
class AttribItemCaption;
class AttribItemHead;
class AttribItemRadio;
} // namespace myWidget

namespace settingPage2 {

class SettingPage2Audio : public SettingPage2Base {
    Q_OBJECT
public:
    explicit SettingPage2Audio(QWidget* parent = nullptr);
    ~SettingPage2Audio() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool empty) override;
    int getGroupCount() override;
    bool isGroupValidate(const RenderConfig& config, int group) override;
    void onLanguageChange() override;

    myWidget::AttribList* list() const { return m_list; }
    // The level must be 0 to 3: at() throws std::out_of_range otherwise, also for a negative
    // level, which becomes a huge index.
    myWidget::AttribItemRadio* levelRow(int level) const { return m_levels.at(size_t(level)); }
    myWidget::AttribItemCaption* windRow() const { return m_wind; }

public slots:
    void slot_attribChanged(myWidget::AttribItemBase* item, int index, const QVariant& value, int extra);
    void slot_attribClicked(myWidget::AttribItemBase* item, int index);
    void onResetBtnClicked() override;

private:
    myWidget::AttribList* m_list = nullptr;
    myWidget::AttribItemHead* m_head = nullptr;
    // The fixed-height gap between the head and the level caption; it carries no value.
    myWidget::AttribItemBase* m_space = nullptr;
    myWidget::AttribItemCaption* m_levelCaption = nullptr;
    // Indexed by the stored level, so m_levels[0] is "off".
    std::array<myWidget::AttribItemRadio*, 4> m_levels {};
    myWidget::AttribItemCaption* m_wind = nullptr;
};

} // namespace settingPage2

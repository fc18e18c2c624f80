#pragma once
// The dashboard page: the GPS dashboard switch of the current item and the
// nine element switches of its dashboard.

#include "app/setting/page/settingpage2base.h"

#include <QVariant>

class QPushButton;
class SettingGpsItem;
namespace myWidget {
class AttribList;
class AttribItemBase;
class AttribItemCaption;
class AttribItemHead;
} // namespace myWidget

namespace settingPage2 {

class SettingPage2Dash : public SettingPage2Base {
    Q_OBJECT
public:
    explicit SettingPage2Dash(QWidget* parent = nullptr);
    ~SettingPage2Dash() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    int getGroupCount() override;
    bool isGroupValidate(const RenderConfig& config, int group) override;
    void onLanguageChange() override;

    void onResetBtnClicked() override;
    void onItemGpsCheckChange(int index, bool on);

    myWidget::AttribList* list() const { return m_list; }
    myWidget::AttribItemCaption* switchRow() const { return m_switch; }
    SettingGpsItem* gpsItem() const { return m_gps; }
    QPushButton* tipButton() const { return m_tip; }

public slots:
    void slot_attribChanged(myWidget::AttribItemBase* item, int index, const QVariant& value, int extra);
    void slot_attribClicked(myWidget::AttribItemBase* item, int index);
    void slot_tipBtnClicked();

private:
    myWidget::AttribList* m_list = nullptr;
    myWidget::AttribItemHead* m_head = nullptr;
    myWidget::AttribItemCaption* m_switch = nullptr;
    SettingGpsItem* m_gps = nullptr;
    QPushButton* m_tip = nullptr;
};

} // namespace settingPage2

/*
 * Gives settings pages their common behaviour and neutral defaults. A page is attached to the data
 * subject on construction, records the media kind of the frames passed up to it, and answers the
 * group questions with "no groups" until a subclass overrides them. Subclasses filter frames with
 * isCurrentItemFrame, guard edits with hasItem and route head clicks through handleHeadClick.
 */
#include "app/setting/page/settingpage2base.h"

#include "app/mainwindow/observer/datamanagersubject.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"

namespace settingPage2 {

SettingPage2Base::SettingPage2Base(QWidget* parent)
    : DataManagerObserver(parent)
{
    DataManagerSubject::instance()->attach(this);
}

SettingPage2Base::~SettingPage2Base() = default;

void SettingPage2Base::curJobTypeChange(RenderJob::JobType) { }

void SettingPage2Base::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // Without a job the flags keep the values of the previous frame.
    if (!job) {
        return;
    }
    const SourceInfo::OrvaneMedia kind = job->renderConfig.source_info.media_kind;
    m_zelko = kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO;
    m_quindleVr180 = kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    // Derived from the other two, so after a frame exactly one of the three flags is set; before
    // the first one all are false.
    m_other = !m_zelko && !m_quindleVr180;
}

void SettingPage2Base::mediaEmpty(bool) { }

int SettingPage2Base::getGroupCount()
{
    return 0;
}

bool SettingPage2Base::isValidate(const RenderConfig& config)
{
    // Both calls are virtual, and groups after the first valid one are not asked. An override with
    // side effects must not count on being called for each group.
    for (int group = 0; group < getGroupCount(); ++group) {
        if (isGroupValidate(config, group)) {
            return true;
        }
    }
    return false;
}

bool SettingPage2Base::isGroupValidate(const RenderConfig&, int)
{
    return false;
}

void SettingPage2Base::onResetBtnClicked() { }

void SettingPage2Base::handleHeadClick(myWidget::AttribItemBase* head, myWidget::AttribItemBase* item, int index)
{
    if (item != head) {
        return;
    }
    if (index == 1) {
        emit s_close();
    } else if (index == 0) {
        onResetBtnClicked();
    }
}

bool SettingPage2Base::isCurrentItemFrame(const QSharedPointer<RenderJob>& job)
{
    // The null test comes first because the rest dereferences job.
    return job && job->jobType != RenderJob::JOB_EXPORT
        && job->renderConfig.source_info.source_index == DataManager::instance()->getCurSourceInfoIndex();
}

bool SettingPage2Base::hasItem()
{
    return DataManager::instance()->getRenderConfigCount() > 0;
}

} // namespace settingPage2

#include "app/setting/page/settingpage2info.h"

#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/mediaproc/mediainformation.h"
#include "app/setting/page/pageform.h"
#include "app/vepublicfunc.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QListWidgetItem>

namespace settingPage2 {

SettingPage2Info::SettingPage2Info(QWidget* parent)
    : SettingPage2Base(parent)
{
    m_list = setupPageForm(this, "SettingPage2InfoClass", "SettingPage2Info");
    m_head = static_cast<myWidget::AttribItemHead*>(
        m_list->addAttribItem(myWidget::eAttribItemHead, tr_key("Setting_Information")));
    m_space = m_list->addAttribItem(myWidget::eAttribItemBase);
    m_space->setFixedHeight(8);
    m_lines = static_cast<myWidget::AttribItemLabels*>(m_list->addAttribItem(myWidget::eAttribItemLabels));
    m_path = static_cast<myWidget::AttribItemLabel*>(m_list->addAttribItem(myWidget::eAttribItemLabel));
    if (QWidget* label = m_path->getCaptionWidget()) {
        label->setStyleSheet(QStringLiteral("font-size: 12px"));
    }
    m_path->setFixedHeight(20);

    connect(m_list, &myWidget::AttribList::s_attribChanged, this, &SettingPage2Info::slot_attribChanged);
    connect(m_list, &myWidget::AttribList::s_attribClicked, this, &SettingPage2Info::slot_attribClicked);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SettingPage2Info::~SettingPage2Info()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void SettingPage2Info::curJobTypeChange(RenderJob::JobType) { }

// The page keeps its last text and path when the media list empties.
void SettingPage2Info::mediaEmpty(bool) { }

int SettingPage2Info::getGroupCount()
{
    return 1;
}

bool SettingPage2Info::isGroupValidate(const RenderConfig&, int group)
{
    return group == 0;
}

void SettingPage2Info::showLines(const QStringList& lines)
{
    // The labels row shows rich text; texts from the file stay plain.
    QStringList escaped;
    for (const QString& line : lines) {
        escaped << line.toHtmlEscaped();
    }
    m_lines->setTexts(escaped);
}

void SettingPage2Info::updateInformationOrvano(const SourceInfo& info)
{
    showLines(mediainfo::informationLines(info, mediainfo::Family::Orvane));
}

void SettingPage2Info::updateInformationZelko(const SourceInfo& info)
{
    showLines(mediainfo::informationLines(info, mediainfo::Family::Zelko));
}

void SettingPage2Info::updateInformationQuindle(const SourceInfo& info)
{
    showLines(mediainfo::informationLines(info, mediainfo::Family::Quindle));
}

void SettingPage2Info::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!isCurrentItemFrame(job)) {
        return;
    }
    SettingPage2Base::stitchFrameFinished(job);
    const SourceInfo& info = job->renderConfig.source_info;
    if (isZelkoMedia()) {
        updateInformationZelko(info);
    } else if (isOtherMedia()) {
        updateInformationOrvano(info);
    } else if (isQuindleVr180Media()) {
        updateInformationQuindle(info);
    }
    const int type = info.metadata ? int(info.metadata->type) : -1;
    const QString firmware = info.metadata ? QString::fromStdString(info.metadata->softwareVersion) : QString();
    m_lines->addText(mediainfo::modelLine(mediainfo::modelName(type, info.exif_values), firmware).toHtmlEscaped());
    m_lines->addText(QStringLiteral("Location:"));
    if (QListWidgetItem* entry = m_list->item(2)) {
        const QSize size = m_lines->size();
        if (size.isValid()) {
            entry->setSizeHint(size);
        }
    }
    m_filePath = info.file_name;
    m_path->setText(m_filePath);
    m_path->enableLink(true, QString());
}

void SettingPage2Info::locateFile()
{
    VePublicFunc::locateFile(m_filePath);
}

void SettingPage2Info::slot_attribChanged(myWidget::AttribItemBase*, int, const QVariant&, int) { }

void SettingPage2Info::slot_attribClicked(myWidget::AttribItemBase* item, int index)
{
    if (item == m_head) {
        if (index == 1) {
            emit s_close();
        }
        return;
    }
    if (item == m_path) {
        locateFile();
    }
}

void SettingPage2Info::onLanguageChange()
{
    m_head->setCaption(tr_key("Setting_Information"), 12);
}

} // namespace settingPage2

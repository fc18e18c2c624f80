/*
 * Builds the column of checkable buttons and turns their clicks into one selection, kept in
 * m_selected. Clicks and outside calls both go through setCurSel(), which moves the check mark and
 * then emits s_showSetting(). A change of the media selection arrives queued from DataManager and
 * ends in s_canSync() with the result of canSync(). The dialog shown by sync() comes from a maker
 * kept in a mutex-guarded static, which has to be set before sync() can show anything.
 */
#include "app/setting/bar/settingbar.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDialog>
#include <QPushButton>
#include <QVariant>
#include <QVBoxLayout>
#include <mutex>

namespace {

const char* const kModule = "SettingBar";

struct ButtonInfo {
    const char* objectName;
    const char* tipKey;
};
// The position in this table is both the number cast to eSettingType and the key in m_buttons, so
// the entries have to stay in the order of the enum.
const ButtonInfo kButtons[8] = {
    { "stabButton", "SettingWidget_Stabilizaiton" },
    { "mediaProcButton", "SettingWidget_Process" },
    { "stitButton", "SettingWidget_Stitch" },
    { "dashButton", "Setting_Dashboard" },
    { "colorButton", "Setting_Color" },
    { "audioButton", "Preview_Setting_Audio" },
    { "logoButton", "Setting_Logo" },
    { "infoButton", "Setting_Information" },
};

std::mutex& makerMutex()
{
    static std::mutex mutex;
    return mutex;
}

SettingBar::SyncDialogMaker& syncMaker()
{
    static SettingBar::SyncDialogMaker maker;
    return maker;
}

// An item without metadata counts as ORVANE_TYPE_NONE, so two such items compare as the same
// camera in isSameMode().
velmor::OrvaneType cameraOf(const SourceInfo& info)
{
    return info.metadata ? info.metadata->type : velmor::ORVANE_TYPE_NONE;
}

int layoutOf(const SourceInfo& info)
{
    return info.metadata ? info.metadata->layoutKind : velmor::EM_LAYOUT_NOT_SET;
}

} // namespace

void SettingBar::setSyncDialogMaker(SyncDialogMaker maker)
{
    std::lock_guard<std::mutex> lock(makerMutex());
    syncMaker() = std::move(maker);
}

SettingBar::SettingBar(QWidget* parent)
    : DataManagerObserver(parent)
{
    qRegisterMetaType<eSettingType>("eSettingType");
    setObjectName(QStringLiteral("SettingBarClass"));
    setWindowTitle(QStringLiteral("SettingBar"));
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("content"));
    outer->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setSpacing(16);
    column->setContentsMargins(0, 16, 0, 0);
    for (int type = 0; type < 8; ++type) {
        auto* button = new QPushButton(m_content);
        button->setObjectName(QLatin1String(kButtons[type].objectName));
        button->setCheckable(true);
        button->setFixedSize(32, 32);
        button->setText(QString());
        button->setToolTipDuration(0);
        button->setProperty("type", QStringLiteral("icon"));
        column->addWidget(button, 0, Qt::AlignHCenter);
        m_buttons.insert(type, button);
        // The button has already toggled itself when clicked arrives; setCurSel() then sets the
        // check marks again to match m_selected.
        connect(button, &QPushButton::clicked, this, [this, type] {
            setCurSel(m_selected == type ? eSettingNone : eSettingType(type));
        });
    }
    column->addStretch();
    setFixedWidth(48);
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("settingbar_orvane.qss")));
    // Queued, so the slot runs from the event loop after the code that changed the selection has
    // returned, and looks up the current item at that later moment.
    connect(DataManager::instance(), &DataManager::selectIndexChanged, this, &SettingBar::slot_selectIndexChanged,
        Qt::QueuedConnection);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SettingBar::~SettingBar()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

// setChecked() does not emit clicked, so moving the check mark cannot lead back into this method.
// The signal goes out last, when m_selected and the buttons already agree, and is sent even if the
// type was selected before.
void SettingBar::setCurSel(eSettingType type)
{
    if (QPushButton* old = m_buttons.value(int(m_selected), nullptr)) {
        old->setChecked(false);
    }
    m_selected = type;
    if (QPushButton* now = m_buttons.value(int(type), nullptr)) {
        now->setChecked(true);
    }
    emit s_showSetting(type);
}

void SettingBar::setTypeEnable(eSettingType type, bool enable)
{
    if (type == m_selected && !enable) {
        setCurSel(eSettingNone);
    }
    if (QPushButton* button = m_buttons.value(int(type), nullptr)) {
        button->setVisible(enable);
    }
}

void SettingBar::showContent(bool show)
{
    m_content->setVisible(show);
}

void SettingBar::sync(int sourceIndex)
{
    SyncDialogMaker maker;
    {
        // The maker is copied out and the lock released before the dialog runs: exec() spins a
        // nested event loop, and a setSyncDialogMaker() call from there would otherwise block on a
        // mutex its own thread holds.
        std::lock_guard<std::mutex> lock(makerMutex());
        maker = syncMaker();
    }
    if (!maker) {
        logW(kModule, __FUNCTION__, __LINE__, "no parameter-sync dialog is available\n");
        return;
    }
    // One dialog per request, gone when it closes.
    std::unique_ptr<QDialog> dialog = maker(this, sourceIndex);
    if (dialog) {
        dialog->exec();
    }
}

SourceInfo SettingBar::getSourceInfo() const
{
    return DataManager::instance()->getCurRenderConfig().source_info;
}

void SettingBar::slot_selectIndexChanged(const QList<int>& selected)
{
    emit s_canSync(canSync(selected, -1));
}

bool SettingBar::canSync(const QList<int>& selected, int index)
{
    RenderConfig reference;
    // Without a current config the answer is no, before the helpers below fetch that config with
    // no such test.
    if (!DataManager::instance()->tryGetCurRenderConfig(reference)) {
        return false;
    }
    const SourceInfo& ref = reference.source_info;
    bool family = false;
    if (ref.media_kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180) {
        family = isSameModeQuindle(selected, index);
    } else if (ref.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        family = isSameModeOrvaneZelko(selected, index);
    } else {
        family = isSameModeOrvane(selected, index);
    }
    // A sync needs the current item and at least one more: with item 2 current, the selection {2}
    // fails on its size, {0, 1} for lacking the current item, and {0, 2} goes on to isSameMode().
    if (!family || selected.size() < 2 || !selected.contains(DataManager::instance()->getCurSourceInfoIndex())) {
        return false;
    }
    return isSameMode(selected, index);
}

namespace {
SourceInfo referenceInfo(int index)
{
    return index < 0 ? DataManager::instance()->getCurRenderConfig().source_info
                     : DataManager::instance()->getRenderConfigByIndex(index).source_info;
}
} // namespace

bool SettingBar::isSameModeOrvaneZelko(const QList<int>&, int index)
{
    return cameraOf(referenceInfo(index)) == velmor::ORVANE_TYPE_ZELKO;
}

bool SettingBar::isSameModeQuindle(const QList<int>&, int index)
{
    return cameraOf(referenceInfo(index)) == velmor::ORVANE_TYPE_QUINDLE;
}

// A negative test: it passes for camera types other than ZELKO, including the NONE of an item
// without metadata.
bool SettingBar::isSameModeOrvane(const QList<int>&, int index)
{
    return cameraOf(referenceInfo(index)) != velmor::ORVANE_TYPE_ZELKO;
}

// Compares the selected items with the reference and stops at the first mismatch. An empty
// selection would give true, but canSync() has turned that away before it calls here.
bool SettingBar::isSameMode(const QList<int>& selected, int index)
{
    const SourceInfo ref = referenceInfo(index);
    for (int i : selected) {
        const SourceInfo c = DataManager::instance()->getRenderConfigByIndex(i).source_info;
        if (ref.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO
            && c.media_kind != SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
            return false;
        }
        if (cameraOf(c) != cameraOf(ref) || layoutOf(c) != layoutOf(ref)) {
            return false;
        }
        if ((ref.isImage() && !c.isImage()) || (ref.isVideo() && !c.isVideo())) {
            return false;
        }
    }
    return true;
}

void SettingBar::curJobTypeChange(RenderJob::JobType) { }

void SettingBar::stitchFrameFinished(QSharedPointer<RenderJob>) { }

void SettingBar::mediaEmpty(bool) { }

void SettingBar::onLanguageChange()
{
    auto* language = velmor::VeLanguageManager::instance();
    for (int type = 0; type < 8; ++type) {
        m_buttons.value(type)->setToolTip(language->getValue(QLatin1String(kButtons[type].tipKey)));
    }
}

// The empty body leaves the press accepted, so a click between the buttons does not travel on to
// the parent widget as it would with the base class.
void SettingBar::mousePressEvent(QMouseEvent*) { }

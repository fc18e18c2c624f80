/*
 * Shows the settings of one source item as a tree of checkable rows and copies the checked ones to
 * the other selected items. enterPage stores the source index and fillTree adds just the rows that
 * suit that item; a click on the paste button reads the source again, gathers the types of the
 * checked rows and runs syncItem for each of them on each target. The row type links the two
 * halves: a new row in fillTree needs a branch in syncItem, or pasting it changes nothing. A
 * negative index stands for the current item.
 */
#include "app/setting/paramsync/paramsyncdialog.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/bar/settingbar.h"
#include "app/setting/paramsync/paramsynctree.h"
#include "app/setting/settingparammanager.h"
#include "app/vepublicfunc.h"
#include "base/pbfile.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const char* kModule = "ParamSyncDialog";
const char* kBuiltInLogoPrefix = ":/images/images/setting/Orvane/logo_style";

using T = ParamSyncTreeItem;

QString text(const char* key) { return velmor::VeLanguageManager::instance()->getValue(QLatin1String(key)); }

// The dashboard cell of a row type; null for other types.
template <class Gps> auto cellOf(Gps& gps, T::eItemType type) -> decltype(&gps.date)
{
    // The return type follows the argument: a const switch gives pointers to const cells, a
    // mutable one gives writable cells, so syncItem can use the same mapping for source and
    // target. It compiles because the members returned here share one type.
    switch (type) {
    case T::eItemDashboardLogo: return &gps.logoIcon;
    case T::eItemDashboardDate: return &gps.date;
    case T::eItemDashboardTimer: return &gps.timer;
    case T::eItemDashboardSpeedometer: return &gps.speedometer;
    case T::eItemDashboardRoute: return &gps.gpsRoute;
    case T::eItemDashboardLatLon: return &gps.latAndLon;
    case T::eItemDashboardDistance: return &gps.distance;
    case T::eItemDashboardElevation: return &gps.elevation;
    case T::eItemDashboardSlope: return &gps.slope;
    default: return nullptr;
    }
}

// Stabilisation as the page's choice: 0 off, 1 anti-shake, 2 horizon
// steady, 3 view lock.
int stabChoice(const RenderConfig& config)
{
    // Full lock is tested first and ignores gravity_correction. Anti-shake with gravity_correction
    // gives 2, without it 1; other modes give 0 even if gravity_correction is set.
    if (config.stab_mode == RenderConfig::STAB_FULL_LOCK) {
        return 3;
    }
    if (config.stab_mode == RenderConfig::STAB_ANTI_SHAKE) {
        return config.gravity_correction ? 2 : 1;
    }
    return 0;
}

int enhancementChoice(const RenderConfig& config)
{
    // use_dynamic_stitch counts only while optical flow is on: on with dynamic gives 2, on alone
    // gives 1, and off gives 0 whatever the other flag says.
    if (!config.optical_flow_on) {
        return 0;
    }
    return config.use_dynamic_stitch ? 2 : 1;
}

} // namespace

ParamSyncDialog::ParamSyncDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ParamSyncDialog"));
    auto* outer = new QVBoxLayout(this);
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("dialog"));
    outer->addWidget(m_body);
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    m_titleBar = new velmor::TitleBar(m_body);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    bodyLayout->addWidget(m_titleBar);
    m_content = new QWidget(m_body);
    m_content->setObjectName(QStringLiteral("content"));
    bodyLayout->addWidget(m_content);
    auto* contentLayout = new QVBoxLayout(m_content);
    m_annonceLabel = new QLabel(m_content);
    m_annonceLabel->setObjectName(QStringLiteral("annonceLabel"));
    m_annonceLabel->setWordWrap(true);
    contentLayout->addWidget(m_annonceLabel);
    m_tree = new ParamSyncTree(m_content);
    m_tree->setObjectName(QStringLiteral("treeWidget"));
    m_tree->setHeaderHidden(true);
    contentLayout->addWidget(m_tree);
    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    m_pasteBtn = new QPushButton(m_content);
    m_pasteBtn->setObjectName(QStringLiteral("pasteBtn"));
    m_pasteBtn->setFixedSize(92, 32);
    bottom->addWidget(m_pasteBtn);
    contentLayout->addLayout(bottom);

    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("ParamSyncDialog.qss")));
    m_titleBar->hide();
    setWindowTitle(text("Setting_Copy_Edits"));
    outer->setContentsMargins(0, 0, 0, 0);
    setFixedSize(482, 598);
    m_body->setStyleSheet(QStringLiteral("#dialog{border-radius:0px;}"));
    m_annonceLabel->setText(text("Setting_Param_Sync_Tips"));
    m_pasteBtn->setText(text("Setting_Paste"));
    m_pasteBtn->setProperty("type", QStringLiteral("green"));
    // The rows take their width from the tree when they are made, before the
    // dialog is first shown: lay the form out now, outer layouts first.
    outer->activate();
    bodyLayout->activate();
    contentLayout->activate();
    connect(m_pasteBtn, &QPushButton::clicked, this, &ParamSyncDialog::slot_pasteBtnClicked);
}

ParamSyncDialog::~ParamSyncDialog() = default;

void ParamSyncDialog::registerInSettingBar()
{
    // The setting bar receives a function that makes the dialog, and the tree is filled before the
    // dialog is handed over. The unique_ptr owns the dialog although it also has a Qt parent, so
    // the holder has to destroy it before the parent goes.
    SettingBar::setSyncDialogMaker([](QWidget* parent, int sourceIndex) -> std::unique_ptr<QDialog> {
        auto dialog = std::make_unique<ParamSyncDialog>(parent);
        dialog->enterPage(sourceIndex);
        return dialog;
    });
}

void ParamSyncDialog::enterPage(int index)
{
    m_index = index;
    fillTree();
}

bool ParamSyncDialog::readSource(RenderConfig& config) const
{
    // An index of zero or more names an item in the list and is checked against the count; a
    // negative one takes the current item. When the answer is false, config holds nothing to sync
    // from.
    if (m_index >= 0) {
        // An index outside the list would read a default configuration and
        // paste its defaults over the targets.
        if (m_index >= DataManager::instance()->getRenderConfigCount()) {
            logW(kModule, __FUNCTION__, __LINE__, "source index %d is no item: nothing to sync from\n", m_index);
            return false;
        }
        config = DataManager::instance()->getRenderConfigByIndex(m_index);
        return true;
    }
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        logW(kModule, __FUNCTION__, __LINE__, "no current item: nothing to sync from\n");
        return false;
    }
    return true;
}

QString ParamSyncDialog::logoStyleText(const std::string& logoPath)
{
    if (logoPath.empty()) {
        return text("Setting_Logo_StyleNone");
    }
    const QString path = QString::fromStdString(logoPath);
    const QString prefix = QLatin1String(kBuiltInLogoPrefix);
    // A path outside the built-in set is shown whole. For a built-in one the part after the
    // prefix, up to the first dot, is kept: "...logo_style3.png" leaves "3.png", the dot is at 1,
    // and the result is the translated label followed by "3".
    if (!path.startsWith(prefix)) {
        return path;
    }
    QString rest = path.mid(prefix.size());
    const int dot = rest.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        rest.truncate(dot);
    }
    return text("Setting_Logo_Style") + rest;
}

void ParamSyncDialog::fillTree()
{
    // Cleared before the source is read, so a failed read leaves an empty tree and not the rows of
    // an earlier item.
    m_tree->clear();
    RenderConfig config;
    if (!readSource(config)) {
        return;
    }
    const SourceInfo& info = config.source_info;
    const int kind = int(info.media_kind);
    const bool photo = info.isImage();
    const bool single = info.isSingleMedia();
    const bool vr180 = VePublicFunc::isVr180(info);
    // metadata may be null; the item then counts as having no camera type, not as two-lens and not
    // as stitched.
    const velmor::OrvaneType camera = info.metadata ? info.metadata->type : velmor::ORVANE_TYPE_NONE;
    const bool twoLens = info.metadata && info.metadata->layoutKind == 1;
    const bool stitched = info.metadata && info.metadata->stitched;
    const auto mediaGroup = [&config](int group) {
        return SettingParamManager::isMediaProcGroupValidate(config, group);
    };
    const auto stitGroup = [&config](int group) { return SettingParamManager::isStitGroupValidate(config, group); };
    const QVariant none;

    m_tree->setVr180(vr180);
    ParamSyncTree* t = m_tree;
    // This row must stay the first top-level one: the paste skips index 0.
    t->addItem(nullptr, T::eItemSelectAll, photo, none);

    if (kind != 7) {
        QTreeWidgetItem* group = t->addItem(nullptr, T::eItemRenderMode, photo, none);
        t->addItem(group, T::eItemEditMode, photo, int(config.proj_mode));
        t->addItem(group, T::eItemAspectRatio, photo, config.aspect_ratio);
        // A photo gets the composition row, while the field-of-view row needs a single-media video
        // with key frames. Both copy the reframe view, and an item never offers the two together.
        if (photo) {
            t->addItem(group, T::eItemComposition, photo, none);
        }
        if (!photo && single && config.use_key_frames) {
            t->addItem(group, T::eItemFov, photo, none);
        }
    }

    if (SettingParamManager::isStabValidate(config)) {
        // Stabilisation is a top-level row without children, a shape the paste handles separately.
        t->addItem(nullptr, T::eItemStabilization, photo, stabChoice(config));
    }

    if (SettingParamManager::isMediaProcValidate(config)) {
        QTreeWidgetItem* group = t->addItem(nullptr, T::eItemMediaProcess, photo, none);
        if (mediaGroup(0)) {
            // 0 is off, 1 is on without manual mode, 2 is on with manual mode. The two rows below
            // appear just while defringe is on.
            t->addItem(group, T::eItemDefringe, photo,
                !config.defringe_on ? 0 : (config.defringe_manual_mode ? 2 : 1));
            if (config.defringe_on) {
                t->addItem(group, T::eItemColorCompensation, photo, config.defringe_fill_color_neighbourhood);
                t->addItem(group, T::eItemEdgeColorProtection, photo, config.defringe_use_chroma_similarity);
            }
        }
        if (mediaGroup(1) && vr180) {
            t->addItem(group, T::eItemInvert, photo, config.do_flip);
        }
        if (mediaGroup(1)) {
            t->addItem(group, T::eItemMask, photo, config.use_mask);
        }
        if (mediaGroup(2)) {
            t->addItem(group, T::eItemDenoise, photo, none);
            t->addItem(group, T::eItemSharpen, photo, none);
        }
        if (mediaGroup(3)) {
            t->addItem(group, T::eItemFrameRate, photo, int(config.em_videoType));
        }
        if (mediaGroup(4)) {
            t->addItem(group, T::eItemStereoMode, photo, int(config.stereo_mode));
        }
        // This row and the stitch group's colour correction row write the same field,
        // color_correction_on, and differ in when they are offered.
        if (mediaGroup(4) && (kind == 7 || !vr180)) {
            t->addItem(group, T::eItemColorCorrection, photo, config.color_correction_on);
        }
        // The cast to unsigned lets one comparison do: modes 0 and 1 are left out, while a
        // negative value would turn into a large number and pass. This row does not depend on
        // mediaGroup(4).
        if ((kind == 7 || vr180) && unsigned(config.stereo_mode) >= 2u) {
            t->addItem(group, T::eItemConvergence, photo, int(config.parallax_adjust));
        }
        if (mediaGroup(5)) {
            t->addItem(group, T::eItemAiDenoise, photo, config.ai_denoise);
        }
    }

    if (SettingParamManager::isStitValidate(config)) {
        QTreeWidgetItem* group = t->addItem(nullptr, T::eItemStitch, photo, none);
        if (stitGroup(1)) {
            t->addItem(group, T::eItemStitchMode, photo, int(config.lens_cover_mode));
            t->addItem(group, T::eItemCustomStitch, photo, config.use_advanced_stitch_options);
        }
        // Worked out once because the close-up row depends on it as well. With optical flow off
        // and use_dynamic_stitch on, the enhancement row shows 0 and the close-up row is still
        // added.
        const bool enhancement = stitGroup(2) && kind != 7 && kind != 9 && twoLens && !stitched;
        if (enhancement) {
            t->addItem(group, T::eItemStitchEnhancement, photo, enhancementChoice(config));
        }
        if (enhancement && (config.optical_flow_on || config.use_dynamic_stitch)) {
            t->addItem(group, T::eItemCloseUp, photo, config.use_closeup_optimization);
        }
        // For photos only. Kind 9 is let in by a rule of its own: any stereo mode but 2, whether
        // stitched or not. Kind 7 never gets the row.
        if (stitGroup(2) && photo
            && ((kind != 7 && kind != 9 && !stitched) || (kind == 9 && config.stereo_mode != 2))) {
            t->addItem(group, T::eItemGravityCorrection, photo, config.gravity_correction);
        }
        if (stitGroup(2) && (vr180 || (kind != 7 && !single && !stitched))) {
            t->addItem(group, T::eItemStitchColorCorrection, photo, config.color_correction_on);
        }
    }

    if (SettingParamManager::isDashboardValidate(config)) {
        QTreeWidgetItem* group = t->addItem(nullptr, T::eItemDashboard, photo, none);
        const RenderConfig::GpsSwitch& gps = config.gps_switch;
        t->addItem(group, T::eItemDashboardSwitch, photo, gps.is_enable);
        // With the dashboard off only the switch is listed, so pasting it turns the dashboard off
        // in the targets and leaves their cell settings alone.
        if (gps.is_enable) {
            t->addItem(group, T::eItemDashboardLogo, photo, gps.logoIcon.enable);
            t->addItem(group, T::eItemDashboardDate, photo, gps.date.enable);
            t->addItem(group, T::eItemDashboardSpeedometer, photo, gps.speedometer.enable);
            t->addItem(group, T::eItemDashboardTimer, photo, gps.timer.enable);
            t->addItem(group, T::eItemDashboardRoute, photo, gps.gpsRoute.enable);
            t->addItem(group, T::eItemDashboardLatLon, photo, gps.latAndLon.enable);
            t->addItem(group, T::eItemDashboardDistance, photo, gps.distance.enable);
            t->addItem(group, T::eItemDashboardElevation, photo, gps.elevation.enable);
            t->addItem(group, T::eItemDashboardSlope, photo, gps.slope.enable);
        }
    }

    if (SettingParamManager::isColorValidate(config)) {
        QTreeWidgetItem* group = t->addItem(nullptr, T::eItemColor, photo, none);
        // Colour space, style and strength need this camera type or VR180; the adjustment row
        // further down is added without that test.
        if (SettingParamManager::isColorGroupValidate(config, 0)
            && (camera == velmor::ORVANE_TYPE_TARVO_MAX || vr180)) {
            t->addItem(group, T::eItemColorSpace, photo, int(config.output_color_space));
            const QString style = config.cur_LUT.isEmpty()
                ? QStringLiteral("None")
                : QString::fromStdString(velmor::PbFile(config.cur_LUT.toStdString()).baseName());
            t->addItem(group, T::eItemColorStyle, photo, style);
            // Shown in percent with the fraction cut off: 0.5 gives 50 and 0.505 also gives 50.
            t->addItem(group, T::eItemColorStrength, photo, int(config.lut_strength * 100.0f));
        }
        t->addItem(group, T::eItemColorAdjustment, photo, config.use_color_adjust);
    }

    if (SettingParamManager::isAudioValidate(config)) {
        QTreeWidgetItem* group = t->addItem(nullptr, T::eItemAudio, photo, none);
        t->addItem(group, T::eItemNoiseLevel, photo, int(config.noise_reduction_level));
        t->addItem(group, T::eItemWindNoise, photo, config.wind_noise_reduction);
    }

    if (SettingParamManager::isLogoValidate(config)) {
        QTreeWidgetItem* group = t->addItem(nullptr, T::eItemLogo, photo, none);
        t->addItem(group, T::eItemLogoStyle, photo, logoStyleText(config.logo_path));
        t->addItem(group, T::eItemLogoSize, photo, config.logo_fov);
        t->addItem(group, T::eItemLogoRotation, photo, config.logo_rotation);
        t->addItem(group, T::eItemLogoPosition, photo, config.logo_is_top);
    }

    // Both calls come last because they act on rows that already exist; the dialog opens with
    // everything selected.
    t->expandAll();
    t->setAllChecked(true);
}

void ParamSyncDialog::syncNormalParam(const RenderConfig& source, RenderConfig& target)
{
    // Views travel with the edit mode just for a video source that is not single-media. For other
    // sources the composition and field-of-view rows carry them, so syncing the mode leaves the
    // target's views as they are.
    if (source.source_info.isVideo() && !source.source_info.isSingleMedia()) {
        target.mainview_params_equi = source.mainview_params_equi;
        target.mainview_params_reframe = source.mainview_params_reframe;
    }
}

// Copies the fields behind one row type and leaves the target's other fields alone. Fields that
// have a meaning only together are copied in one branch.
void ParamSyncDialog::syncItem(T::eItemType type, const RenderConfig& source, RenderConfig& target)
{
    switch (type) {
    case T::eItemEditMode:
        target.proj_mode = source.proj_mode;
        target.use_cylinder_projection_mode = source.use_cylinder_projection_mode;
        // The views of both modes go with the mode they belong to.
        syncNormalParam(source, target);
        break;
    case T::eItemAspectRatio:
        target.aspect_ratio = source.aspect_ratio;
        break;
    case T::eItemFov:
        target.mainview_params_reframe = source.mainview_params_reframe;
        target.use_key_frames = source.use_key_frames;
        break;
    case T::eItemComposition:
        target.mainview_params_reframe = source.mainview_params_reframe;
        // From the equi view only the three angles are taken; its other values stay the target's.
        target.mainview_params_equi.roll = source.mainview_params_equi.roll;
        target.mainview_params_equi.pitch = source.mainview_params_equi.pitch;
        target.mainview_params_equi.yaw = source.mainview_params_equi.yaw;
        break;
    case T::eItemStabilization:
        // Both fields are needed, because stabChoice reads choice 2 from anti-shake together with
        // gravity_correction.
        target.stab_mode = source.stab_mode;
        target.gravity_correction = source.gravity_correction;
        break;
    case T::eItemDefringe:
        target.defringe_on = source.defringe_on;
        target.defringe_manual_mode = source.defringe_manual_mode;
        break;
    case T::eItemColorCompensation:
        target.defringe_fill_color_neighbourhood = source.defringe_fill_color_neighbourhood;
        break;
    case T::eItemEdgeColorProtection:
        target.defringe_use_chroma_similarity = source.defringe_use_chroma_similarity;
        break;
    case T::eItemMask:
        target.use_mask = source.use_mask;
        break;
    case T::eItemInvert:
        target.do_flip = source.do_flip;
        break;
    case T::eItemFrameRate:
        target.em_videoType = source.em_videoType;
        break;
    case T::eItemStereoMode:
        target.stereo_mode = source.stereo_mode;
        break;
    case T::eItemColorCorrection:
    case T::eItemStitchColorCorrection:
        target.color_correction_on = source.color_correction_on;
        break;
    case T::eItemConvergence:
        target.parallax_adjust = source.parallax_adjust;
        break;
    case T::eItemAiDenoise:
        target.ai_denoise = source.ai_denoise;
        break;
    case T::eItemStitchMode:
        target.lens_cover_mode = source.lens_cover_mode;
        break;
    case T::eItemCustomStitch:
        // Seam width and shell optimisation have no rows of their own and come along with this
        // one.
        target.use_advanced_stitch_options = source.use_advanced_stitch_options;
        target.seam_width = source.seam_width;
        target.use_shell_optimization = source.use_shell_optimization;
        break;
    case T::eItemStitchEnhancement:
        // enhancementChoice is formed from these two flags, so copying one alone could give the
        // target a different choice than the source.
        target.use_dynamic_stitch = source.use_dynamic_stitch;
        target.optical_flow_on = source.optical_flow_on;
        break;
    case T::eItemCloseUp:
        target.use_closeup_optimization = source.use_closeup_optimization;
        break;
    case T::eItemGravityCorrection:
        target.gravity_correction = source.gravity_correction;
        break;
    case T::eItemDashboardSwitch:
        target.gps_switch.is_enable = source.gps_switch.is_enable;
        break;
    case T::eItemColorSpace:
        target.output_color_space = source.output_color_space;
        break;
    case T::eItemColorStyle:
        target.use_lut = source.use_lut;
        target.cur_LUT = source.cur_LUT;
        break;
    case T::eItemColorStrength:
        target.lut_strength = source.lut_strength;
        break;
    case T::eItemColorAdjustment: {
        target.use_color_adjust = source.use_color_adjust;
        // Entries 0 and 9 are not the colour page's and stay the target's.
        const size_t n = std::min(source.color_adjust_params.size(), target.color_adjust_params.size());
        // Indices 1 to 8, 10 and 11 are copied, as far as both vectors reach. With 12 entries on
        // both sides that is ten values; if one side holds 6, only 1 to 5 are copied.
        for (size_t i = 1; i < n && i <= 11; ++i) {
            if (i != 9) {
                target.color_adjust_params[i] = source.color_adjust_params[i];
            }
        }
        break;
    }
    case T::eItemNoiseLevel:
        target.noise_reduction_level = source.noise_reduction_level;
        break;
    case T::eItemWindNoise:
        target.wind_noise_reduction = source.wind_noise_reduction;
        break;
    case T::eItemLogoStyle:
        target.logo_path = source.logo_path;
        break;
    case T::eItemLogoSize:
        target.logo_fov = source.logo_fov;
        break;
    case T::eItemLogoRotation:
        target.logo_rotation = source.logo_rotation;
        break;
    case T::eItemLogoPosition:
        target.logo_is_top = source.logo_is_top;
        break;
    default:
        // The dashboard cells land here. The whole cell is copied, not just its enable flag, and
        // the source pointer needs no test because the same type gives a cell on both sides. A
        // type without a cell changes nothing.
        if (RenderConfig::GpsCellInfo* cell = cellOf(target.gps_switch, type)) {
            *cell = *cellOf(source.gps_switch, type);
        }
        break;
    }
}

void ParamSyncDialog::slot_pasteBtnClicked()
{
    RenderConfig source;
    // The source is read afresh, so the pasted values are those at the time of the click, even if
    // the item was edited after the tree was filled. If it cannot be read, the dialog closes
    // without a change.
    if (!readSource(source)) {
        accept();
        return;
    }
    DataManager* data = DataManager::instance();
    const int sourceIndex = m_index >= 0 ? m_index : data->getCurSourceInfoIndex();
    const QList<int> selected = data->getSelectedIndex();
    for (int index : selected) {
        if (index == sourceIndex) {
            continue;
        }
        RenderConfig target = data->getRenderConfigByIndex(index);
        std::vector<T::eItemType> types;
        for (int i = 1; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = m_tree->topLevelItem(i);
            // A group left without children is passed over; stabilisation is the one childless row
            // that carries a setting.
            if (top->childCount() == 0) {
                if (m_tree->getItemType(top) == T::eItemStabilization && m_tree->isChecked(top)) {
                    types.push_back(T::eItemStabilization);
                }
                continue;
            }
            // Only the children's own check marks count here, not that of the group above them.
            for (int c = 0; c < top->childCount(); ++c) {
                QTreeWidgetItem* child = top->child(c);
                if (m_tree->isChecked(child)) {
                    types.push_back(m_tree->getItemType(child));
                }
            }
        }
        // Rows that share a field, such as stabilisation and gravity correction, copy the same
        // source value, so the order of types does not affect the result. The lambda refers to
        // locals of this pass and has to be run before the pass ends.
        const auto apply = [&](RenderConfig& item) {
            for (T::eItemType type : types) {
                syncItem(type, source, item);
            }
        };
        // Without a uuid the item is addressed by its index and the changed copy is written back
        // whole. With one, the copy in target serves just to supply the uuid.
        if (target.source_info.uuid.isEmpty()) {
            apply(target);
            data->updateRenderConfig(target, index, true);
        } else {
            // Only the pasted settings change in the stored item.
            data->editRenderConfigByUuid(target.source_info.uuid, apply, false, true);
        }
    }
    accept();
}

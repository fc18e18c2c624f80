/*
 * Implements what the settings pages share: deciding whether edits may be synced between items,
 * feeding the sync dialog, resetting the current item and sizing or folding sections. The sync
 * tests build on each other, from canSyncItemsOf through the base canSync to isSameMode, and
 * compare items by camera, layout and media kind. Both resets follow one path: read the current
 * item into a local copy, change the copy, then store a named list of its fields. The item data
 * itself lives in DataManager and is read again on each call, so the page keeps no copy of it.
 */
#include "app/setting/page/abstractsettingpage.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/cell/settingtitlecell.h"
#include "app/setting/syncdialog/abstractparamsyncdialog.h"
#include "app/vesignaler.h"
#include "base/velog.h"
#include "base/worksession.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QLayout>

namespace {

const char* const kModule = "AbstractSettingPage";

// An item without metadata counts as camera type NONE, so two such items compare as equal in
// isSameMode.
int cameraOf(const SourceInfo& info)
{
    return info.metadata ? int(info.metadata->type) : int(velmor::ORVANE_TYPE_NONE);
}

int fovKindOf(const SourceInfo& info)
{
    return info.metadata ? info.metadata->layoutKind : 0;
}

bool stitchedOf(const SourceInfo& info)
{
    return info.metadata && info.metadata->stitched;
}

} // namespace

AbstractSettingPage::AbstractSettingPage(QWidget* parent)
    : QWidget(parent)
{
}

AbstractSettingPage::~AbstractSettingPage() = default;

bool AbstractSettingPage::canSync(const QList<int>& selected, int index)
{
    return isSameMode(selected, index);
}

// The base class never sets paramSyncDialog. A page that has not created its dialog gets a log
// line here and nothing opens.
void AbstractSettingPage::syncParam(int index)
{
    if (!paramSyncDialog) {
        logW(kModule, "syncParam", __LINE__, "paramSyncDialog is nullptr");
        return;
    }
    paramSyncDialog->enterPage(index);
    paramSyncDialog->exec();
}

bool AbstractSettingPage::canSyncItemsOf(
    const QList<int>& selected, int index, const std::function<bool(const SourceInfo&)>& ofFamily)
{
    // Copying an item onto itself alone would change nothing, so that selection is refused before
    // any item is read.
    if (index >= 0 && selected.size() == 1 && selected.first() == index) {
        return false;
    }
    DataManager* data = DataManager::instance();
    RenderConfig config;
    if (index >= 0) {
        config = data->getRenderConfigByIndex(index);
    } else if (!data->tryGetCurRenderConfig(config)) {
        return false;
    }
    // The class name is spelled out to bypass virtual dispatch: a page's canSync override can call
    // this function without ending in endless recursion.
    const bool base = AbstractSettingPage::canSync(selected, index);
    const SourceInfo& source = config.source_info;
    if (!ofFamily(source)) {
        return false;
    }
    if (index >= 0) {
        return base;
    }
    // With the current item as reference, it must be selected itself together with another item.
    // If its source_index is 2, the selection {2, 5} can pass, while {3, 5} and {2} can't.
    return selected.size() >= 2 && selected.contains(source.source_index) && base;
}

bool AbstractSettingPage::isSameMode(const QList<int>& indexes, int index)
{
    DataManager* data = DataManager::instance();
    RenderConfig reference;
    if (index >= 0) {
        reference = data->getRenderConfigByIndex(index);
    } else if (!data->tryGetCurRenderConfig(reference)) {
        // With no current item there is nothing to compare against, so only an empty list counts
        // as matching.
        return indexes.isEmpty();
    }
    const SourceInfo& ref = reference.source_info;
    for (int i : indexes) {
        const SourceInfo other = data->getRenderConfigByIndex(i).source_info;
        if (cameraOf(other) != cameraOf(ref) || fovKindOf(other) != fovKindOf(ref)) {
            return false;
        }
        // The kind is tested from the reference's side: a photo demands photos and a video demands
        // videos. A reference that is neither is matched by camera and layout alone.
        if ((ref.isImage() && !other.isImage()) || (ref.isVideo() && !other.isVideo())) {
            return false;
        }
    }
    return true;
}

ParamSyncCondition AbstractSettingPage::syncConditionOf(const QList<int>& indexes)
{
    // In the loop the "any" flags can only be raised and the "all" flags only lowered. The result
    // therefore rests on the starting values that ParamSyncCondition gives its members.
    ParamSyncCondition c;
    if (indexes.isEmpty()) {
        return c;
    }
    DataManager* data = DataManager::instance();
    const int current = data->getCurSourceInfoIndex();
    for (int i : indexes) {
        const SourceInfo info = data->getRenderConfigByIndex(i).source_info;
        const bool stitched = stitchedOf(info);
        // Both 0 and -1 count as not needing lens shading, and missing metadata is treated as 0. A
        // single such item, or a stitched one, clears allLensShading.
        const int lsc = info.metadata ? info.metadata->needLensShading : 0;
        c.anyStitched = c.anyStitched || stitched;
        c.anySingleLens = c.anySingleLens || info.isSingleMedia();
        c.all360 = c.all360 && fovKindOf(info) == velmor::EM_LAYOUT_PANORAMA_360;
        c.allFourChannelAudio = c.allFourChannelAudio && info.has_ambisonic;
        c.allLensShading = c.allLensShading && !stitched && lsc != 0 && lsc != -1;
        c.allTarvoMaxColorProfile
            = c.allTarvoMaxColorProfile && cameraOf(info) == velmor::ORVANE_TYPE_TARVO_MAX && info.color_profile > 0;
        // The current item is kept apart from the rest. With items {0, 2}, item 0 current at
        // profile 1 and item 2 at profile 0, currentInLog becomes true and othersInLog false. If
        // the current item is not listed, currentInLog keeps its starting value.
        if (i == current) {
            c.currentInLog = info.color_profile == 1;
        } else {
            c.othersInLog = c.othersInLog && info.color_profile == 1;
        }
    }
    return c;
}

void AbstractSettingPage::updateSyncAdditionalData(const QList<int>& indexes)
{
    if (!paramSyncDialog) {
        return;
    }
    // The flags are computed once per call, so this has to run again after the selection or the
    // items' profiles change.
    paramSyncDialog->setSyncCondition(syncConditionOf(indexes));
}

// Example: fullHeight 200, five rows 30 high, spacing 10 and two rows hidden give a pitch of 40
// and a height of 200 - 2 * 40 = 120.
void AbstractSettingPage::calculateHeight(QWidget* parent, int fullHeight)
{
    if (!parent) {
        logW(kModule, "calculateHeight", __LINE__, "parentWidget is nullptr");
        return;
    }
    // Widgets nested inside a row must not count as rows, hence direct children only.
    const QList<QWidget*> children = parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (children.isEmpty()) {
        return;
    }
    const int spacing = parent->layout() ? parent->layout()->spacing() : 0;
    // The first child's height stands for every row, so the result is exact only when all rows are
    // equally high.
    const int pitch = children.first()->height() + spacing;
    int visible = 0;
    for (QWidget* child : children) {
        // isVisibleTo ignores whether the parent itself is on screen, so the count is also right
        // before the page is first shown. isVisible would report every row as hidden then.
        visible += child->isVisibleTo(parent) ? 1 : 0;
    }
    const int hidden = children.size() - visible;
    parent->setFixedHeight(fullHeight - hidden * pitch);
}

void AbstractSettingPage::onResetBtnClicked()
{
    DataManager* data = DataManager::instance();
    if (data->getRenderConfigCount() == 0) {
        return;
    }
    RenderConfig config;
    if (!data->tryGetCurRenderConfig(config)) {
        return;
    }
    // A default-constructed record supplies the values to go back to. A field changed below
    // reaches the item only if the storeFields call also names it, so a new reset field needs both
    // edits.
    const RenderConfig d;
    const SourceInfo& source = config.source_info;
    const bool gyro = source.metadata && source.metadata->hasImu;

    // Sets the plain defaults first; the video and image branches further down then override them
    // where the source calls for it.
    config.stab_mode = d.stab_mode;
    config.gravity_correction = false;
    if (source.isVideo()) {
        // Horizon steady for 360 footage with gyroscope data.
        if (fovKindOf(source) == velmor::EM_LAYOUT_PANORAMA_360 && gyro) {
            config.stab_mode = RenderConfig::STAB_ANTI_SHAKE;
            config.gravity_correction = true;
        }
        config.fps = source.video_fps;
        config.em_videoType = d.em_videoType;
    }
    config.color_correction_on = d.color_correction_on;
    config.defringe_on = d.defringe_on;
    config.use_mask = d.use_mask;
    config.stereo_mode = d.stereo_mode;
    config.lens_cover_mode = d.lens_cover_mode;
    config.proj_mode = d.proj_mode;
    config.mainview_params_equi = d.mainview_params_equi;
    config.mainview_params_reframe = d.mainview_params_reframe;
    config.use_cylinder_projection_mode = d.use_cylinder_projection_mode;
    config.lsc_mode = d.lsc_mode;
    // The record's defaults: dynamic stitching off, optical flow on unless diving.
    config.use_dynamic_stitch = config.with_dynamic_stitch = d.use_dynamic_stitch;
    // Must come after lens_cover_mode has been reset above, since it follows the new value and not
    // the one the item had before.
    config.optical_flow_on = config.with_optical_flow_on = config.lens_cover_mode != 1;
    config.aspect_ratio = source.isSingleMedia() ? 1.0f : 2.0f;
    // Only the keyframes of the mode in use are cleared; the other list keeps the content it was
    // read with.
    if (config.isEquiMode()) {
        config.keyframes_equi.clear();
    } else {
        config.keyframes.clear();
    }
    config.track_segments.clear();
    // Replaces the default copied above, so colour correction is on after every reset.
    config.color_correction_on = true;
    if (source.isImage()) {
        config.gravity_correction = true;
        // Photos from this camera type keep the default defringe setting; other photos get it
        // switched on.
        if (cameraOf(source) != velmor::ORVANE_TYPE_ZELKO) {
            config.defringe_on = true;
        }
    }
    if (source.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        // A negative focus value is raised to 0 before the conversion, because -1 as unsigned
        // would become a huge number. Missing metadata also gives 0.
        const unsigned focus = source.metadata ? unsigned(std::max(0, source.metadata->focusValue)) : 0u;
        config.parallax_adjust = RenderConfig::getZELKOParallax(focus, source.isVideo());
        config.parallel_eye_translation = d.parallel_eye_translation;
    }
    // Frame indexes start at 0, so a clip of 300 frames ends at 299.
    config.end_frm_idx = int(source.frame_count) - 1;
    config.cur_frm_idx = d.cur_frm_idx;
    config.start_frm_idx = d.start_frm_idx;

    // The reset's own fields only: the rest of the item (its camera records
    // among them) stays as stored.
    itemedit::storeFields(config, true, false, &RenderConfig::stab_mode, &RenderConfig::gravity_correction,
        &RenderConfig::fps, &RenderConfig::em_videoType, &RenderConfig::color_correction_on, &RenderConfig::defringe_on,
        &RenderConfig::use_mask, &RenderConfig::stereo_mode, &RenderConfig::lens_cover_mode, &RenderConfig::proj_mode,
        &RenderConfig::mainview_params_equi, &RenderConfig::mainview_params_reframe,
        &RenderConfig::use_cylinder_projection_mode, &RenderConfig::lsc_mode, &RenderConfig::use_dynamic_stitch,
        &RenderConfig::with_dynamic_stitch, &RenderConfig::optical_flow_on, &RenderConfig::with_optical_flow_on,
        &RenderConfig::aspect_ratio, &RenderConfig::keyframes_equi, &RenderConfig::keyframes,
        &RenderConfig::track_segments, &RenderConfig::parallax_adjust, &RenderConfig::parallel_eye_translation,
        &RenderConfig::end_frm_idx, &RenderConfig::cur_frm_idx, &RenderConfig::start_frm_idx);
    // The signals and the preview restart come after the store, so whatever reads the item in
    // response finds the reset values. The restart runs on the pool and keeps the GUI thread free.
    emit VeSignaler::instance()->sig_deleteKeyPoints(source.source_index);
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    velmor::worksession::startOnPool({}, [] { DataManager::instance()->startPreviewAt(0, true); });
}

void AbstractSettingPage::onAudioResetBtnClicked()
{
    DataManager* data = DataManager::instance();
    if (data->getRenderConfigCount() == 0) {
        return;
    }
    RenderConfig config;
    if (!data->tryGetCurRenderConfig(config)) {
        return;
    }
    // Only these two audio fields are stored. Unlike the full reset, this one neither emits
    // signals nor restarts the preview.
    config.wind_noise_reduction = false;
    config.noise_reduction_level = RenderConfig::NOISE_REDUCTION_OFF;
    itemedit::storeFields(
        config, true, false, &RenderConfig::wind_noise_reduction, &RenderConfig::noise_reduction_level);
}

// The click flips the content's current state without asking the switch, so the content has to
// start out shown, matching a switch that starts checked.
void AbstractSettingPage::bindTitleBar(SettingTitleCell* cell, QWidget* content)
{
    if (!cell || !content) {
        return;
    }
    // The connection ends with the cell, not with the content, so the content must live as long as
    // the cell can be clicked. isHidden reports the widget's own hidden flag, so the flip stays
    // right even while a parent is not shown.
    connect(
        cell, &SettingTitleCell::switchBtnClicked, cell, [content] { content->setVisible(content->isHidden()); },
        Qt::DirectConnection);
}

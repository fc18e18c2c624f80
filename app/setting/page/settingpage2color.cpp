/*
 * Shows and edits the current item's output colour space, LUT and colour adjustment. The
 * constructor builds a fixed sequence of rows that the rest of the code addresses by number.
 * Finished frames refresh the rows with notification off, and row changes come back through
 * slot_attribChanged as an undo step plus a store. While a slider is dragged, m_dragging holds off
 * both the refresh and the undo steps: values are stored live and one step is pushed at the end.
 * The LUT names come from a library object that is replaced when the LUT manager finishes its
 * check.
 */
#include "app/setting/page/settingpage2color.h"

#include "app/lutmanager/lutmanager.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/pageform.h"
#include "app/setting/page/sourceInformation/titlecomboboxbasewidget.h"
#include "app/setting/settingparammanager.h"
#include "app/vepublicfunc.h"
#include "base/velog.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>

namespace settingPage2 {

namespace {

const char* const kModule = "SettingPage2Color";
// These texts are also the keys by which choiceFromText and setColorSpaceString recognise an
// entry, so they are not translated, and a changed text must stay the same on both sides.
const QString kHdr = QStringLiteral("HDR - Rec.2020 HLG");
const QString kSdr = QStringLiteral("SDR - Rec.709");
const QString kLog = QStringLiteral("VM-Log");
// Data of the entry that shows an item's LUT missing from the folder.
const QString kMissing = QStringLiteral("missing-lut");

// Ties a slider's caption to its slot in the parameter vector. The slots are neither in row order
// nor complete: 0 and 9 have no slider.
struct ParamRow {
    const char* key;
    int index; // in colour_adjust_params
};
// Rows 14-15 (white balance) and 17-24 (tone).
const ParamRow kWhiteBalance[] = { { "Setting_Color_Temp", 3 }, { "Setting_Color_Tint", 4 } };
// The order is the order on screen, and onLanguageChange relies on it to find each slider's
// caption.
const ParamRow kTone[] = { { "Setting_Color_Exposure", 1 }, { "Setting_Color_Contrast", 2 },
    { "Setting_Color_Highlights", 5 }, { "Setting_Color_Shadows", 6 }, { "Setting_Color_Whites", 7 },
    { "Setting_Color_Blacks", 8 }, { "Setting_Color_Vibrance", 10 }, { "Setting_Color_Saturation", 11 } };

// The cast is unchecked, so kind must be the item type that creates a Row.
template <typename Row> Row* add(myWidget::AttribList* list, myWidget::_eAttribItemType kind)
{
    return static_cast<Row*>(list->addAttribItem(kind));
}

} // namespace

SettingPage2Color::SettingPage2Color(QWidget* parent)
    : SettingPage2Base(parent)
{
    m_list = setupPageForm(this, "SettingPage2ColorClass", "SettingPage2Color");
    using namespace myWidget;
    // The numbers behind these lines are the one-based row numbers used by row() and
    // setRowsVisible(). Adding or removing a row here shifts all later ones, and the literal
    // numbers in the rest of the code must follow.
    m_head = add<AttribItemHead>(m_list, eAttribItemHead); // 1
    m_list->addAttribItem(eAttribItemBase)->setFixedHeight(8); // 2
    m_list->addAttribItem(eAttribItemCaption); // 3
    m_colorSpace = add<AttribItemCombo>(m_list, eAttribItemCombo); // 4
    m_list->addAttribItem(eAttribItemLine); // 5
    m_style = add<AttribItemCaption>(m_list, eAttribItemCaption); // 6
    m_lut = add<AttribItemCombo>(m_list, eAttribItemCombo); // 7
    m_list->addAttribItem(eAttribItemLine); // 8
    m_list->addAttribItem(eAttribItemCaption); // 9
    m_strength = add<AttribItemSlider>(m_list, eAttribItemSlider); // 10
    m_list->addAttribItem(eAttribItemLine); // 11
    m_adjust = add<AttribItemCaption>(m_list, eAttribItemCaption); // 12
    m_list->addAttribItem(eAttribItemCaption); // 13
    // Each slider is kept with its parameter index; m_params thus holds white balance at 0 and 1
    // and tone at 2 to 9.
    for (const ParamRow& p : kWhiteBalance) { // 14-15
        m_params.emplace_back(add<AttribItemSlider>(m_list, eAttribItemSlider), p.index);
    }
    m_list->addAttribItem(eAttribItemCaption); // 16
    for (const ParamRow& p : kTone) { // 17-24
        m_params.emplace_back(add<AttribItemSlider>(m_list, eAttribItemSlider), p.index);
    }

    m_strength->setRange(0, 100);
    m_strength->setDefaultValue(100);
    m_style->showCheckBox(true);
    m_style->setChecked(true);
    m_adjust->showCheckBox(true);
    m_adjust->setChecked(true);
    m_import = new QPushButton(m_lut);
    m_import->setFixedSize(28, 22);
    m_import->setIconSize(QSize(28, 22));
    m_import->setStyleSheet(QStringLiteral("QPushButton{icon:url(:/images/images/setting/Orvane/btn_add_nor.svg)}"));
    m_import->setProperty("type", QStringLiteral("icon"));
    m_import->setCursor(Qt::PointingHandCursor);
    m_lut->addWidget(0, m_import, false);
    m_lut->setVScrollBarAlwaysOn();
    // These two entries are permanent. The log entry comes and goes as the third one in
    // updateFilterLuts, which tells its presence by the item count.
    m_colorSpace->addString(kHdr);
    m_colorSpace->addString(kSdr);

    connect(m_list, &AttribList::s_attribChanged, this, &SettingPage2Color::slot_attribChanged);
    connect(m_list, &AttribList::s_attribClicked, this, &SettingPage2Color::slot_attribClicked);
    connect(m_list, &AttribList::s_attribStartChange, this, &SettingPage2Color::slot_attribStartChange);
    connect(m_list, &AttribList::s_attribEndChange, this, &SettingPage2Color::slot_attribEndChange);
    connect(LutManager::instance(), &LutManager::s_lutCheckComplete, this, &SettingPage2Color::slot_lutCheckComplete);
    // Needs m_import, whose click it connects to the library.
    makeLibrary();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SettingPage2Color::~SettingPage2Color()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

// Also called after a LUT check, so it connects everything that slot_lutCheckComplete has cut.
void SettingPage2Color::makeLibrary()
{
    m_library = new FindFileFunctionBase(this);
    connect(m_import, &QPushButton::clicked, m_library, &FindFileFunctionBase::onFunctionButtonClicked);
    connect(m_library, &FunctionBase::updateUI, this, &SettingPage2Color::slot_updateUI);
}

// Turns the one-based row number into the list's zero-based index: row(7), the LUT combo, is item
// 6.
myWidget::AttribItemBase* SettingPage2Color::row(int number) const
{
    return m_list->getItem(number - 1);
}

// Returns null for a parameter without a slider, such as 0 or 9.
myWidget::AttribItemSlider* SettingPage2Color::paramSlider(int paramIndex) const
{
    for (const auto& p : m_params) {
        if (p.second == paramIndex) {
            return p.first;
        }
    }
    return nullptr;
}

// Both ends are included: 9 to 11 covers the strength caption, its slider and the line below.
void SettingPage2Color::setRowsVisible(int first, int last, bool visible)
{
    for (int n = first; n <= last; ++n) {
        m_list->setItemVisible(row(n), visible);
    }
}

void SettingPage2Color::curJobTypeChange(RenderJob::JobType) { }

int SettingPage2Color::getGroupCount()
{
    return SettingParamManager::getColorGroupCount();
}

// Besides answering, a query for group 0 stores the result in m_filterGroup, which
// updateFilterLuts and showLut read. Group 0 must therefore be asked for the item before either of
// them runs.
bool SettingPage2Color::isGroupValidate(const RenderConfig& config, int group)
{
    const bool valid = SettingParamManager::isColorGroupValidate(config, group);
    if (group == 0) {
        m_filterGroup = valid;
    }
    return valid;
}

// ------------------------------------------------------------------ colour-space choice

SettingPage2Color::FilterColorSpace SettingPage2Color::choiceFromConfig(int outputColorSpace)
{
    // A value other than 0 and 1 counts as HDR, and configFromChoice writes HDR as 2.
    switch (outputColorSpace) {
    case 0:
        return eSdr709;
    case 1:
        return eVmLog;
    default:
        return eHdrHlg;
    }
}

int SettingPage2Color::configFromChoice(FilterColorSpace choice)
{
    switch (choice) {
    case eHdrHlg:
        return 2;
    case eSdr709:
        return 0;
    case eVmLog:
        return 1;
    }
    return 0;
}

SettingPage2Color::FilterColorSpace SettingPage2Color::choiceFromText(const QString& text)
{
    if (text == kSdr) {
        return eSdr709;
    }
    if (text == kLog) {
        return eVmLog;
    }
    // A text that is neither SDR nor log, even an empty one, is taken as HDR.
    return eHdrHlg;
}

QString SettingPage2Color::textOfChoice(FilterColorSpace choice)
{
    return choice == eSdr709 ? kSdr : choice == eVmLog ? kLog : kHdr;
}

// ------------------------------------------------------------------ refresh

void SettingPage2Color::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!isCurrentItemFrame(job)) {
        return;
    }
    SettingPage2Base::stitchFrameFinished(job);
    // A frame that finishes during a drag may carry an older value and would pull the slider away
    // from the mouse. The media flags above are still updated.
    if (m_dragging) {
        return;
    }
    const RenderConfig& config = job->renderConfig;
    // -1 stands for an item without metadata, which then matches no camera type.
    const int camera = config.source_info.metadata ? int(config.source_info.metadata->type) : -1;
    // Keeps the refresh from coming back through slot_attribChanged as edits with undo steps of
    // their own.
    m_list->enableNotifyAttribChange(false);
    // Called for its side effect: it sets m_filterGroup for updateFilterLuts on the next line.
    isGroupValidate(config, 0);
    updateFilterLuts(camera, config);
    // The configuration holds a fraction and the slider a percentage: 0.75 is shown as 75.
    m_strength->setValue(int(config.lut_strength * 100.0f));
    // The adjustment rows appear just for SDR output (value 0) of an item with a valid group 1.
    // The check box row goes with them, so nothing of the section is left for HDR or log.
    if (isGroupValidate(config, 1)) {
        const bool sdr = config.output_color_space == 0;
        m_list->setItemVisible(m_adjust, sdr);
        if (sdr) {
            m_adjust->setChecked(config.use_color_adjust);
            showAdjustment(true, config.use_color_adjust);
        } else {
            showAdjustment(false, true);
        }
    } else {
        m_list->setItemVisible(m_adjust, false);
        showAdjustment(false, true);
    }
    for (const auto& p : m_params) {
        // The vector may be shorter than the highest slot in the tables; a slider without a value
        // keeps its position.
        if (p.second < int(config.color_adjust_params.size())) {
            p.first->setValue(int(config.color_adjust_params[size_t(p.second)]));
        }
    }
    m_list->enableNotifyAttribChange(true);
}

void SettingPage2Color::updateFilterLuts(int camera, const RenderConfig& config)
{
    // Filter rows are offered for this one camera type and for VR180 items. For others rows 3 to
    // 11 are hidden, and the combos keep their old contents unseen.
    if (camera != velmor::ORVANE_TYPE_TARVO_MAX && !VePublicFunc::isVr180(config.source_info)) {
        setRowsVisible(3, 11, false);
        return;
    }
    m_style->setChecked(config.use_lut);
    for (int n : { 3, 4, 5, 6, 8 }) {
        m_list->setItemVisible(row(n), m_filterGroup);
    }
    m_list->setItemVisible(row(7), m_filterGroup && config.use_lut);
    // The strength rows make sense only with a LUT that is both switched on and chosen.
    setRowsVisible(9, 11, m_filterGroup && config.use_lut && !config.cur_LUT.isEmpty());
    if (!m_filterGroup) {
        return;
    }
    {
        // Adding or removing an entry can move the combo's current index, which must not look like
        // a choice by the user.
        const QSignalBlocker blocker(m_colorSpace->comboBox());
        // Log output is offered only for colour profile 1. Testing the count as well keeps
        // repeated frames from adding the entry twice or removing one that is not there.
        if (config.source_info.color_profile == 1 && m_colorSpace->getItemCount() == 2) {
            m_colorSpace->addString(kLog);
        } else if (config.source_info.color_profile != 1 && m_colorSpace->getItemCount() == 3) {
            m_colorSpace->removeItem(2);
        }
    }
    // Runs after the style box and the first row visibility are set, because it ends in showLut,
    // which reads that box and hides the LUT rows again for log output.
    setColorSpaceString(choiceFromConfig(config.output_color_space), config);
    // The names must be in place before the current LUT is looked up among them.
    setLutFileNames(config.lut_files);
    setCurLutFileName(config.cur_LUT);
}

void SettingPage2Color::setColorSpaceString(FilterColorSpace choice, const RenderConfig& config)
{
    const QString text = textOfChoice(choice);
    for (int i = 0; i < m_colorSpace->getItemCount(); ++i) {
        if (m_colorSpace->getString(i) == text) {
            m_colorSpace->setCurSel(i);
            break;
        }
    }
    // The rows follow the choice even when the combo has no matching entry and keeps its
    // selection.
    showLut(choice != eVmLog, config);
}

void SettingPage2Color::showLut(bool show, const RenderConfig& config)
{
    // Remembered so that a later click on the style box can call showLut without working out the
    // colour space again.
    m_lutRows = show;
    m_list->setItemVisible(row(6), m_filterGroup && show);
    m_list->setItemVisible(row(7), m_filterGroup && show && m_style->getChecked());
    m_list->setItemVisible(row(8), m_filterGroup && show);
    setRowsVisible(9, 11, show && config.use_lut && !config.cur_LUT.isEmpty());
}

void SettingPage2Color::showAdjustment(bool show, bool enable)
{
    for (int n = 13; n <= 24; ++n) {
        m_list->setItemVisible(row(n), show);
        // The enabled state is set only on rows being shown; callers that hide them can pass
        // either value for enable.
        if (show) {
            row(n)->setEnabled(enable);
        }
    }
}

void SettingPage2Color::setLutFileNames(const QStringList& paths)
{
    // When the library call returns false, the combo keeps its present entries.
    if (m_library && m_library->setCurrentFileListWithPath(paths)) {
        updateLutUIData(m_library->lutNames);
    }
}

void SettingPage2Color::updateLutUIData(const QStringList& names)
{
    // Clearing and refilling moves the current index; unblocked, that would be stored as a new
    // LUT. The selection is left to the caller, here setCurLutFileName right after.
    const QSignalBlocker blocker(m_lut->comboBox());
    m_lut->clearItems();
    m_lut->addStrings(names);
}

void SettingPage2Color::removeMissingEntry()
{
    const int missing = m_lut->getItemByData(kMissing);
    if (missing >= 0) {
        m_lut->removeItem(missing);
    }
}

bool SettingPage2Color::isLutMissing() const
{
    // Compares the entry's data, not its text, because the text is built from the file name and a
    // translation.
    return m_lut->getCurSelData() == QVariant(kMissing);
}

void SettingPage2Color::setCurLutFileName(const QString& path)
{
    const QSignalBlocker blocker(m_lut->comboBox());
    // Dropped before each lookup, so that there is at most one missing entry and it never outlives
    // the item it belonged to.
    removeMissingEntry();
    // With no names yet, the LUT folder is read here. "None" is put in front, which is why index 0
    // means no LUT below.
    if (m_library && m_library->lutNames.isEmpty()) {
        QStringList names { QStringLiteral("None") };
        QStringList paths;
        m_library->getContentFromLutsPath(names, paths);
        m_library->lutNames = names;
        m_lut->addStrings(names);
    }
    if (path.isEmpty() || path.toUpper() == QLatin1String("NONE")) {
        m_lut->setCurSel(0);
        return;
    }
    const QString name = FunctionBase::nameFromText(path);
    const int index = m_library ? m_library->lutNames.indexOf(name) : -1;
    // The combo's order can differ from the library's, since slot_updateUI only appends. The index
    // is used only if the combo shows the same name there; otherwise the entry is searched by its
    // exact text.
    if (index >= 0 && index < m_lut->getItemCount() && m_lut->getString(index) == name) {
        m_lut->setCurSel(index);
        return;
    }
    const int shown = m_lut->comboBox()->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (shown >= 0) {
        m_lut->setCurSel(shown);
        return;
    }
    // The item's LUT is not in the folder (a project opened elsewhere): it
    // stays set and is shown as missing until the user picks another one.
    logW(kModule, __FUNCTION__, __LINE__, "LUT not in the LUT folder: %s\n", path.toUtf8().constData());
    m_lut->setCurSel(m_lut->addString(name + QStringLiteral(" ") + tr_key("Setting_Color_Lut_Missing"), kMissing));
}

// ------------------------------------------------------------------ edits

void SettingPage2Color::slot_attribChanged(myWidget::AttribItemBase* item, int, const QVariant& value, int)
{
    if (item == m_colorSpace) {
        onColorSpaceChange(m_colorSpace->getCurString());
    } else if (item == m_lut) {
        // The missing entry is a notice, not a file. Handling it as a choice would overwrite the
        // item's LUT path, which is meant to stay set.
        if (isLutMissing()) {
            return;
        }
        onStyleChange(m_lut->getCurString());
    } else if (item == m_style) {
        if (!hasItem()) {
            return;
        }
        RenderConfig config = DataManager::instance()->getCurRenderConfig();
        HistoryManager::instance()->push(HISTORY_USE_LUT, value.toBool(), config.use_lut, 0);
        config.use_lut = value.toBool();
        itemedit::storeFields(config, true, false, &RenderConfig::use_lut);
        // Uses the freshly edited config, so the strength rows appear or vanish at once instead of
        // with the next frame.
        showLut(m_lutRows, config);
    } else if (item == m_adjust) {
        // Comes before the item check, so the rows follow the box even when there is nothing to
        // store.
        showAdjustment(true, value.toBool());
        if (!hasItem()) {
            return;
        }
        RenderConfig config = DataManager::instance()->getCurRenderConfig();
        HistoryManager::instance()->push(HISTORY_USE_COLOR_ADJUST, value.toBool(), config.use_color_adjust, 0);
        config.use_color_adjust = value.toBool();
        itemedit::storeFields(config, true, false, &RenderConfig::use_color_adjust);
    } else if (item == m_strength) {
        if (!hasItem()) {
            return;
        }
        const float strength = float(value.toInt()) / 100.0f;
        RenderConfig config = DataManager::instance()->getCurRenderConfig();
        // A drag reports many values on its way. Its single undo step is pushed by
        // slot_attribEndChange; only a change outside a drag is pushed here.
        if (!m_dragging) {
            HistoryManager::instance()->push(HISTORY_LUT_STRENGTH, strength, config.lut_strength, 0);
        }
        config.lut_strength = strength;
        if (m_dragging) {
            storeLive(config, [strength](RenderConfig& c) { c.lut_strength = strength; });
        } else {
            itemedit::storeFields(config, true, false, &RenderConfig::lut_strength);
        }
    } else {
        // What remains are the adjustment sliders; an item that is none of them is ignored.
        for (const auto& p : m_params) {
            if (p.first == item) {
                setColorAdjustParam(p.second, float(value.toInt()));
                return;
            }
        }
    }
}

void SettingPage2Color::setColorAdjustParam(int index, float value)
{
    if (!hasItem()) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    // The index comes from the row tables, while the vector's length comes from the item, so it is
    // checked before use.
    if (index < 0 || index >= int(config.color_adjust_params.size())) {
        return;
    }
    // The parameter index goes along as the last argument, since all parameters share one history
    // type. The push precedes the assignment below, which overwrites the old value.
    if (!m_dragging) {
        HistoryManager::instance()->push(
            HISTORY_COLOR_ADJUST_PARAM, value, config.color_adjust_params[size_t(index)], index);
    }
    config.color_adjust_params[size_t(index)] = value;
    // Only the one parameter: the stored item's others stay as they are.
    const auto edit = [index, value](RenderConfig& c) {
        // Checked again because the edit is applied to whichever configuration it is handed, whose
        // vector can have another length.
        if (index < int(c.color_adjust_params.size())) {
            c.color_adjust_params[size_t(index)] = value;
        }
    };
    if (m_dragging) {
        storeLive(config, edit);
    } else {
        itemedit::editShown(config, edit, true, false);
    }
}

void SettingPage2Color::onColorSpaceChange(const QString& text)
{
    if (!hasItem()) {
        return;
    }
    const int value = configFromChoice(choiceFromText(text));
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_OUTPUT_COLOR_SPACE, value, config.output_color_space);
    config.output_color_space = value;
    // Adjustment belongs to SDR output, so choosing HDR or log also switches it off. Both changes
    // are in one group: after SDR to HDR with adjustment on, a single undo restores value 0 and
    // the adjustment. Going back to SDR by hand does not switch it on again.
    if (value != 0) {
        HistoryManager::pushToVec(group, HISTORY_USE_COLOR_ADJUST, false, config.use_color_adjust);
        config.use_color_adjust = false;
    }
    HistoryManager::instance()->push(group, 0);
    itemedit::storeFields(config, true, false, &RenderConfig::output_color_space, &RenderConfig::use_color_adjust);
    showLut(text != kLog, config);
    m_list->setItemVisible(m_adjust, value == 0);
    // For SDR the rows are shown but stay disabled while the adjustment is off.
    showAdjustment(value == 0, value != 0 || config.use_color_adjust);
}

void SettingPage2Color::onStyleChange(const QString& name)
{
    if (!m_library) {
        return;
    }
    QString path = m_library->specialTextCombined(name);
    // The file can vanish after it was listed. The choice then becomes "None" with an empty path,
    // and the combo is moved there with signals blocked so that this slot is not entered a second
    // time.
    if (!path.isEmpty() && !QFileInfo::exists(path)) {
        logW(kModule, __FUNCTION__, __LINE__, "LUT file gone: %s\n", path.toUtf8().constData());
        path.clear();
        const QSignalBlocker blocker(m_lut->comboBox());
        m_lut->setCurSelText(QStringLiteral("None"));
    }
    if (!hasItem()) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    HistoryManager::instance()->push(HISTORY_CUR_LUT, path, config.cur_LUT, 0);
    config.cur_LUT = path;
    // The library's file list is stored with the choice, because a refresh passes lut_files back
    // to setLutFileNames.
    config.lut_files = m_library->lutPaths;
    itemedit::storeFields(config, true, false, &RenderConfig::cur_LUT, &RenderConfig::lut_files);
    {
        const QSignalBlocker blocker(m_lut->comboBox());
        // Once another LUT is stored, the missing entry has no use. Its removal can shift the
        // current index, hence the blocker.
        removeMissingEntry();
    }
    setRowsVisible(9, 11, !path.isEmpty());
}

void SettingPage2Color::slot_attribClicked(myWidget::AttribItemBase* item, int index)
{
    handleHeadClick(m_head, item, index);
}

void SettingPage2Color::slot_attribStartChange(myWidget::AttribItemBase*, int, int)
{
    // Set for a drag on any row; until it is cleared, refreshes stop and edits take the live path.
    m_dragging = true;
}

void SettingPage2Color::slot_attribEndChange(myWidget::AttribItemBase* item, int, int startValue, int endValue)
{
    // Cleared before the item check: if the last item went away during a drag, the page would
    // otherwise never refresh again.
    m_dragging = false;
    if (!hasItem()) {
        return;
    }
    saveAfterDrag();
    if (item == m_strength) {
        // The start value comes from the slider, as the configuration already holds the dragged
        // value. A drag from 100 to 40 gives one step with 0.4 as new and 1.0 as old value.
        HistoryManager::instance()->push(
            HISTORY_LUT_STRENGTH, float(endValue) / 100.0f, float(startValue) / 100.0f, 0);
        return;
    }
    for (const auto& p : m_params) {
        if (p.first == item) {
            HistoryManager::instance()->push(HISTORY_COLOR_ADJUST_PARAM, float(endValue), float(startValue), p.second);
            return;
        }
    }
}

void SettingPage2Color::onResetBtnClicked()
{
    if (!hasItem()) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    // All old values are gathered before config is changed and pushed as one group, so a single
    // undo restores the whole page.
    std::vector<_HistoryAction> group;
    HistoryManager::pushToVec(group, HISTORY_USE_LUT, true, config.use_lut);
    HistoryManager::pushToVec(group, HISTORY_OUTPUT_COLOR_SPACE, 0, config.output_color_space);
    HistoryManager::pushToVec(group, HISTORY_CUR_LUT, QString(), config.cur_LUT);
    HistoryManager::pushToVec(group, HISTORY_USE_COLOR_ADJUST, true, config.use_color_adjust);
    HistoryManager::pushToVec(group, HISTORY_LUT_STRENGTH, 1.0f, config.lut_strength);
    // Every slot is reset with its own index, including those without a slider.
    for (size_t i = 0; i < config.color_adjust_params.size(); ++i) {
        HistoryManager::pushToVec(group, HISTORY_COLOR_ADJUST_PARAM, 0.0f, config.color_adjust_params[i], int(i));
    }
    HistoryManager::instance()->push(group, 0);
    config.use_lut = true;
    config.output_color_space = 0;
    // An empty path is what setCurLutFileName shows as "None".
    config.cur_LUT.clear();
    config.use_color_adjust = true;
    config.lut_strength = 1.0f;
    std::fill(config.color_adjust_params.begin(), config.color_adjust_params.end(), 0.0f);
    itemedit::storeFields(config, true, false, &RenderConfig::use_lut, &RenderConfig::output_color_space,
        &RenderConfig::cur_LUT, &RenderConfig::use_color_adjust, &RenderConfig::lut_strength,
        &RenderConfig::color_adjust_params);
}

// ------------------------------------------------------------------ LUT library

void SettingPage2Color::slot_lutCheckComplete()
{
    // The old library is cut off before it is deleted, so none of its signals reaches the page
    // during the change. Were it left connected, one click on the import button would reach two
    // libraries.
    if (m_library) {
        disconnect(m_import, nullptr, m_library, nullptr);
        disconnect(m_library, nullptr, this, nullptr);
        delete m_library;
        m_library = nullptr;
    }
    makeLibrary();
}

// Merges new names into the combo without dropping what is there: with "None", "A" shown and "A",
// "B" reported, the result is "None", "A", "B". Names differing only in case count as different.
void SettingPage2Color::slot_updateUI(const QStringList& names)
{
    const QSignalBlocker blocker(m_lut->comboBox());
    const QString current = m_lut->getCurString();
    QStringList entries;
    QVariantList data;
    for (int i = 0; i < m_lut->getItemCount(); ++i) {
        entries << m_lut->getString(i);
        // The data is saved with the text, so that a missing entry keeps its mark and isLutMissing
        // still recognises it after the rebuild.
        data << m_lut->comboBox()->itemData(i);
    }
    m_lut->clearItems();
    for (int i = 0; i < entries.size(); ++i) {
        m_lut->addString(entries.at(i), data.at(i));
    }
    for (const QString& name : names) {
        if (!entries.contains(name, Qt::CaseSensitive)) {
            m_lut->addString(name);
            entries << name;
        }
    }
    // Selected by text, since clearing the combo has lost the index.
    m_lut->setCurSelText(current);
}

void SettingPage2Color::onLanguageChange()
{
    m_head->setCaption(tr_key("Setting_Information_Fillter"), 12);
    row(3)->setCaption(tr_key("Setting_Information_Color_Space"), 12);
    m_style->setCaption(tr_key("Setting_Color_Style"), 12);
    row(9)->setCaption(tr_key("Setting_Color_Strength"), 12);
    m_strength->setCaption(tr_key("Setting_Color_Strength"), 12);
    m_adjust->setCaption(tr_key("PreviewSetting_Adjustment"), 12);
    row(13)->setCaption(tr_key("Setting_Color_WhiteBalance"), 12);
    row(16)->setCaption(tr_key("Setting_Color_Tone"), 12);
    for (size_t i = 0; i < 2; ++i) {
        m_params[i].first->setCaption(tr_key(kWhiteBalance[i].key), 12);
    }
    // Tone sliders follow the two white-balance ones in m_params, hence the offset: kTone[0],
    // exposure, belongs to m_params[2]. The counts 2 and 8 must match the tables.
    for (size_t i = 0; i < 8; ++i) {
        m_params[i + 2].first->setCaption(tr_key(kTone[i].key), 12);
    }
}

} // namespace settingPage2

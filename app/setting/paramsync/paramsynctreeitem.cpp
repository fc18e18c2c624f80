/*
 * One row of the tree: a check box with the caption, a label with the value and a button that
 * expands the group. setItemType fills a table from values to display texts, and setValue looks
 * the value up there and puts the text, elided to the row's width, into the label. setTreeItem
 * links the row to its tree and item; without that link a click changes only the row's own box.
 * With it, a click spreads down to the children, then up to the parent and the select-all row,
 * while setChecked called from code changes just the one row.
 */
#include "app/setting/paramsync/paramsynctreeitem.h"

#include "app/setting/paramsync/paramsynctree.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidgetItem>

namespace {

using T = ParamSyncTreeItem;

// Caption keys by type; types outside the table have no caption.
const char* captionKey(T::eItemType type)
{
    // The keys go to the language manager exactly as spelled here, so changing a spelling in this
    // table alone changes which text is looked up.
    switch (type) {
    case T::eItemSelectAll: return "Import_Select_All";
    case T::eItemRenderMode: return "Setting_Render_Mode";
    case T::eItemEditMode: return "Setting_Render_EdittingMode";
    case T::eItemAspectRatio: return "Preview_Tool_Aspect_Ratio";
    case T::eItemFov: return "Preview_Tool_Fov";
    case T::eItemComposition: return "Preview_Tool_Edit";
    case T::eItemStabilization: return "SettingWidget_Stabilizaiton";
    case T::eItemMediaProcess: return "SettingWidget_Process";
    case T::eItemProjection: return "Setting_MediaProc_Projection";
    case T::eItemDefringe: return "SettingWidget_Defringe";
    case T::eItemColorCompensation: return "Setting_MediaProc_ColorCompensation";
    case T::eItemEdgeColorProtection: return "Setting_MediaProc_EdgeColorProtection";
    case T::eItemMask: return "Setting_Mask";
    case T::eItemDenoise: return "Setting_MediaProc_Denoise";
    case T::eItemSharpen: return "Setting_MediaProc_Sharpen";
    case T::eItemFrameRate: return "SettingWidget_FPS";
    case T::eItemStereoMode: return "RenderTask_ZELKO_Mode";
    case T::eItemColorCorrection: return "SettingWidget_Color_Correction";
    case T::eItemConvergence: return "Setting_Convergence";
    case T::eItemInvert: return "Setting_MediaProc_Invert";
    case T::eItemAiDenoise: return "Setting_MediaProc_AiDenoise";
    case T::eItemStitch: return "SettingWidget_Stitch";
    case T::eItemStitchMode: return "SettingWidget_StitchMode";
    case T::eItemCustomStitch: return "Setting_Stit_Custom";
    case T::eItemStitchEnhancement: return "Setting_Stitch_Enhancement";
    case T::eItemCloseUp: return "SettingWidget_Close_Up";
    case T::eItemGravityCorrection: return "SettingWidget_Gravity_Correction";
    case T::eItemStitchColorCorrection: return "SettingWidget_Color_Correction";
    case T::eItemDashboard: return "Setting_Dashboard";
    case T::eItemDashboardSwitch: return "Setting_Dashborad_Switch";
    case T::eItemDashboardLogo: return "Setting_Dashborad_Icon";
    case T::eItemDashboardDate: return "Setting_Dashborad_Date";
    case T::eItemDashboardTimer: return "Setting_Dashborad_Timer";
    case T::eItemDashboardSpeedometer: return "Setting_Dashborad_Speedometer";
    case T::eItemDashboardRoute: return "Setting_Dashborad_GPS";
    case T::eItemDashboardLatLon: return "Setting_Dashborad_Latitude_Longitude";
    case T::eItemDashboardDistance: return "Setting_Dashborad_Distance";
    case T::eItemDashboardElevation: return "Setting_Dashborad_Altitude";
    case T::eItemDashboardSlope: return "Setting_Dashborad_Slope";
    case T::eItemColor: return "Setting_Color";
    case T::eItemColorSpace: return "Setting_Information_Color_Space";
    case T::eItemColorStyle: return "Setting_Color_Style";
    case T::eItemColorStrength: return "Setting_Color_Strength";
    case T::eItemColorAdjustment: return "PreviewSetting_Adjustment";
    case T::eItemAudio: return "Preview_Setting_Audio";
    case T::eItemNoiseLevel: return "Preview_Setting_Audio_Noise_Level";
    case T::eItemWindNoise: return "Output_Setting_Wind_Noise_Protection";
    case T::eItemLogo: return "Setting_Logo";
    case T::eItemLogoStyle: return "Setting_Logo_Style";
    case T::eItemLogoSize: return "Setting_Logo_Size";
    case T::eItemLogoRotation: return "Setting_Logo_Rotation";
    case T::eItemLogoPosition: return "Setting_Logo_Position";
    default: return nullptr;
    }
}

QString text(const char* key) { return velmor::VeLanguageManager::instance()->getValue(QLatin1String(key)); }

bool isSwitchRow(T::eItemType type)
{
    switch (type) {
    case T::eItemColorCompensation:
    case T::eItemEdgeColorProtection:
    case T::eItemMask:
    case T::eItemColorCorrection:
    case T::eItemInvert:
    case T::eItemAiDenoise:
    case T::eItemCustomStitch:
    case T::eItemCloseUp:
    case T::eItemGravityCorrection:
    case T::eItemStitchColorCorrection:
    case T::eItemColorAdjustment:
    case T::eItemWindNoise:
        return true;
    default:
        // Relies on the enum order: a type inserted between eItemDashboardSwitch and
        // eItemDashboardSlope becomes an on/off row by itself.
        return type >= T::eItemDashboardSwitch && type <= T::eItemDashboardSlope;
    }
}

// Bool is left out on purpose of the comparison: true must not match a key of 1, nor 1 a key of
// true.
bool isNumber(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// Keys and values of one type compare exactly; an int value meets a float
// key by its number.
bool sameKey(const QVariant& a, const QVariant& b)
{
    if (a.userType() == b.userType()) {
        return a == b;
    }
    // An int 2 thus finds the aspect ratio key 2.0f and shows "2:1", while an int 1 given to an
    // on/off row finds no key and shows as "1".
    return isNumber(a) && isNumber(b) && a.toDouble() == b.toDouble();
}

} // namespace

ParamSyncTreeItem::ParamSyncTreeItem(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ParamSyncTreeItem"));
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    m_checkBox = new QCheckBox(this);
    m_checkBox->setObjectName(QStringLiteral("checkBox"));
    m_commentLabel = new QLabel(this);
    m_commentLabel->setObjectName(QStringLiteral("commentLabel"));
    m_expandBtn = new QPushButton(this);
    m_expandBtn->setObjectName(QStringLiteral("expandBtn"));
    m_expandBtn->setFixedSize(14, 14);
    m_expandBtn->setIconSize(QSize(14, 14));
    m_expandBtn->setFocusPolicy(Qt::NoFocus);
    // Stays hidden until setTreeItem knows the row's level and type.
    m_expandBtn->hide();
    layout->addWidget(m_checkBox);
    layout->addWidget(m_commentLabel);
    layout->addWidget(m_expandBtn);
    layout->addStretch();
    // install passes this height on to the view as the item's size hint.
    setFixedHeight(30);

    // A dynamic property that a style sheet can select on. Later changes need repolish to become
    // visible.
    m_checkBox->setProperty("type", m_checkType);
    m_expandBtn->setProperty("type", QStringLiteral("expand"));
    // clicked, unlike toggled, is not emitted by setChecked. The handler can therefore set other
    // rows' boxes without starting their handlers in turn.
    connect(m_checkBox, &QCheckBox::clicked, this, &ParamSyncTreeItem::slot_checkBoxClicked);
    connect(m_expandBtn, &QPushButton::clicked, this, &ParamSyncTreeItem::slot_expandBtnClicked);
}

ParamSyncTreeItem::~ParamSyncTreeItem() = default;

QString ParamSyncTreeItem::getItemTypeCaption(eItemType type)
{
    const char* key = captionKey(type);
    if (!key) {
        return QString();
    }
    QString caption = text(key);
    // The row is a single line high, so line breaks in these two captions are taken out.
    if (type == eItemDefringe || type == eItemWindNoise) {
        caption.remove(QLatin1Char('\n'));
    }
    return caption;
}

void ParamSyncTreeItem::setCaption(const QString& caption) { m_checkBox->setText(caption); }

// Call it on a fresh row, before setTreeItem and setValue, which depend on the type and the table.
// It adds entries and removes none.
void ParamSyncTreeItem::setItemType(eItemType type, bool photo, bool vr180)
{
    m_type = type;
    setCaption(getItemTypeCaption(type));
    switch (type) {
    case eItemEditMode:
        addValueString(3, text(vr180 ? "PreviewSetting_VR180" : "PreviewSetting_Default"));
        addValueString(2, text("PreviewSetting_Reframe"));
        addValueString(4, text("PreviewSetting_Reframe"));
        break;
    case eItemAspectRatio:
        // The keys are floats. A double 16.0 / 9.0 differs from this key in the later digits and
        // would not match, whereas 0.5625 and 0.75 are exact in both types.
        addValueString(16.0f / 9.0f, QStringLiteral("16:9"));
        addValueString(0.5625f, QStringLiteral("9:16"));
        addValueString(4.0f / 3.0f, QStringLiteral("4:3"));
        addValueString(0.75f, QStringLiteral("3:4"));
        addValueString(1.0f, QStringLiteral("1:1"));
        addValueString(2.35f, QStringLiteral("2.35:1"));
        addValueString(2.0f, QStringLiteral("2:1"));
        break;
    case eItemStabilization:
        addValueString(0, text("Setting_Off"));
        addValueString(1, text("SettingWidget_Anti_Shake"));
        addValueString(2, text(photo ? "Setting_Stab_On" : "SettingWidget_Horizon_Stabilization"));
        addValueString(3, text("SettingWidget_Full_Lock"));
        break;
    case eItemDefringe:
        addValueString(0, text("Setting_Off"));
        addValueString(1, text("Setting_MediaProc_Auto"));
        addValueString(2, text("Setting_MediaProc_Manual"));
        break;
    case eItemFrameRate: {
        addValueString(0, text("SettingWidget_Original"));
        addValueString(11, QStringLiteral("3"));
        static const char* const rates[] = { "23.976", "24", "25", "29.97", "30", "48", "50", "59.94", "60", "120" };
        for (int i = 0; i < 10; ++i) {
            // The position in the array fixes the key: i = 4 registers 5 as "30", and i = 9
            // registers 10 as "120". Key 11 lies outside this run and is added above; inserting a
            // rate in the middle would shift all keys after it.
            addValueString(i + 1, QLatin1String(rates[i]));
        }
        break;
    }
    case eItemStereoMode:
        addValueString(2, text("RenderTask_Side_By_Side"));
        addValueString(5, text("RenderTask_Parallel_View"));
        addValueString(3, text("RenderTask_Half_Side_By_Side"));
        addValueString(4, text("RenderTask_Top_Bottom"));
        // Values 0 and 1 are told apart only for VR180; otherwise both show the same mono text.
        addValueString(0, text(vr180 ? "RenderTask_Left" : "RenderTask_Mono"));
        addValueString(1, text(vr180 ? "RenderTask_Right" : "RenderTask_Mono"));
        break;
    case eItemStitchMode:
        // -1 and 0 both show as normal.
        addValueString(-1, text("Setting_Normal"));
        addValueString(0, text("Setting_Normal"));
        addValueString(1, text("Setting_DiveMode"));
        addValueString(2, text("Setting_Lens_Protectors"));
        break;
    case eItemStitchEnhancement:
        addValueString(0, text("Setting_Stitch_Enhancement_Off"));
        addValueString(1, text("SettingWidget_Optical_Flow").remove(QLatin1Char('\n')));
        addValueString(2, text("Preview_Dynamic_Stitching"));
        break;
    case eItemColorSpace:
        addValueString(2, QStringLiteral("HDR - Rec.2020 HLG"));
        addValueString(3, QStringLiteral("HDR - Rec.2020 HLG"));
        addValueString(0, QStringLiteral("SDR - Rec.709"));
        addValueString(1, QStringLiteral("VM-Log"));
        break;
    case eItemNoiseLevel:
        addValueString(0, text("Preview_Setting_Audio_Noise_Off"));
        addValueString(1, text("Preview_Setting_Audio_Noise_Low"));
        addValueString(2, text("Preview_Setting_Audio_Noise_Medium"));
        addValueString(3, text("Preview_Setting_Audio_Noise_High"));
        break;
    case eItemLogoPosition:
        // Bool keys, so the value has to arrive as a bool to be found.
        addValueString(true, text("Setting_Logo_Position_Top"));
        addValueString(false, text("Setting_Logo_Position_Bottom"));
        break;
    default:
        // Types that reach this point and are not on/off rows get no table; setValue shows their
        // value as plain text.
        if (isSwitchRow(type)) {
            addValueString(true, text("Setting_On"));
            addValueString(false, text("Setting_Off"));
        }
        break;
    }
}

void ParamSyncTreeItem::setTreeItem(ParamSyncTree* tree, QTreeWidgetItem* item)
{
    if (!item) {
        return;
    }
    m_tree = tree;
    m_item = item;
    // Only top-level rows get the button, except select-all and stabilization. The type decides,
    // not the child count, because a newly installed item has no children yet.
    m_expandBtn->setVisible(!item->parent() && m_type != eItemSelectAll && m_type != eItemStabilization);
}

// Replaces the text of an equal key, so each key occurs once and setValue can stop at the first
// match. Equality is that of sameKey: 1 and 1.0f are the same key.
void ParamSyncTreeItem::addValueString(const QVariant& key, const QString& text)
{
    for (auto& entry : m_values) {
        if (sameKey(entry.first, key)) {
            entry.second = text;
            return;
        }
    }
    m_values.emplace_back(key, text);
}

void ParamSyncTreeItem::setValue(const QVariant& value)
{
    // The raw value is kept, whatever text ends up in the label.
    m_value = value;
    for (const auto& entry : m_values) {
        if (sameKey(entry.first, value)) {
            setComment(entry.second);
            return;
        }
    }
    // No entry matches: a frame rate value of 5 shows "30" from the table, but 42 would show "42".
    setComment(value.toString());
}

// Elides once, for the current width, and keeps only the shortened text. After a later resize the
// value has to be set again to use the new room.
void ParamSyncTreeItem::setComment(const QString& text)
{
    // The label's position depends on the caption's width, so pending layout work is done before
    // x() is read.
    layout()->activate();
    // For a row 360 wide at x 0 with the label at 120, this leaves 360 - 0 - 120 - 30 = 210 pixels
    // for the text.
    const int room = width() - x() - m_commentLabel->x() - 30;
    m_commentLabel->setText(m_commentLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, qMax(room, 0)));
    // The label takes the new text's width now, not at the next layout pass.
    layout()->invalidate();
    layout()->activate();
}

QString ParamSyncTreeItem::getComment() const { return m_commentLabel->text(); }

void ParamSyncTreeItem::setCheckType(const QString& type)
{
    // Skips the restyling when the look stays the same, which is the usual case when many rows are
    // set at once.
    if (type == m_checkType) {
        return;
    }
    m_checkBox->setProperty("type", type);
    repolish(m_checkBox);
    m_checkType = type;
}

// The box itself has two states; "mixed" is only a look on top of it. Callers pass checked as
// false along with partial, so isChecked is false for a mixed row.
void ParamSyncTreeItem::setChecked(bool checked, bool partial)
{
    setCheckType(partial ? QStringLiteral("mixed") : QStringLiteral("new"));
    m_checkBox->setChecked(checked);
}

bool ParamSyncTreeItem::isChecked() const { return m_checkBox->isChecked(); }

// Direct children only, in tree order. The result is empty before setTreeItem, and children
// without a row widget are left out.
std::vector<ParamSyncTreeItem*> ParamSyncTreeItem::childRows() const
{
    std::vector<ParamSyncTreeItem*> rows;
    if (!m_tree || !m_item) {
        return rows;
    }
    for (int i = 0; i < m_item->childCount(); ++i) {
        if (ParamSyncTreeItem* row = m_tree->getWidget(m_item->child(i))) {
            rows.push_back(row);
        }
    }
    return rows;
}

void ParamSyncTreeItem::setAllChildChecked(bool checked)
{
    for (ParamSyncTreeItem* row : childRows()) {
        row->setChecked(checked, false);
    }
}

// With two of three children checked, some is true and all is false; with three of three it is the
// reverse. The return value is false both when no child is checked and when there are no children.
bool ParamSyncTreeItem::getAllChildrenChecked(bool& all, bool& some) const
{
    int on = 0;
    int off = 0;
    for (ParamSyncTreeItem* row : childRows()) {
        ++(row->isChecked() ? on : off);
    }
    all = on > 0 && off == 0;
    some = on > 0 && off > 0;
    return on > 0;
}

void ParamSyncTreeItem::setCheckStateByChildren()
{
    bool all = false;
    bool some = false;
    if (getAllChildrenChecked(all, some)) {
        setChecked(all, some);
    } else {
        // Reached with no checked child, so a row without children ends up unchecked as well.
        setCheckType(QStringLiteral("new"));
        m_checkBox->setChecked(false);
    }
}

void ParamSyncTreeItem::slot_checkBoxClicked()
{
    // Qt has already toggled the box, so this is the new state. A mixed row was unchecked
    // underneath, so clicking it checks the whole group.
    const bool state = m_checkBox->isChecked();
    setCheckType(QStringLiteral("new"));
    if (!m_tree || !m_item) {
        return;
    }
    if (m_type == eItemSelectAll) {
        // Starts at 1 to skip this row. Every other row takes the same state, so nothing has to be
        // counted afterwards.
        for (int i = 1; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = m_tree->topLevelItem(i);
            if (ParamSyncTreeItem* row = m_tree->getWidget(top)) {
                row->setChecked(state, false);
                row->setAllChildChecked(state);
            }
        }
        return;
    }
    // Children first, since the refresh at the end counts them. Unchecking one of three checked
    // children leaves the parent with 2 on and 1 off, hence mixed, and the select-all row then
    // turns mixed too.
    setAllChildChecked(state);
    if (QTreeWidgetItem* parent = m_item->parent()) {
        if (ParamSyncTreeItem* row = m_tree->getWidget(parent)) {
            row->setCheckStateByChildren();
        }
    }
    m_tree->refreshCheckAllState();
}

void ParamSyncTreeItem::slot_expandBtnClicked()
{
    if (!m_item) {
        return;
    }
    // The button's look is not changed here: the tree's expanded and collapsed signals call
    // setExpanded, so it also follows when the item is opened in another way.
    m_item->setExpanded(!m_item->isExpanded());
}

void ParamSyncTreeItem::setExpanded(bool expanded)
{
    // The property names what the next click does: an open group shows "collapse".
    m_expandBtn->setProperty("type", expanded ? QStringLiteral("collapse") : QStringLiteral("expand"));
    repolish(m_expandBtn);
}

// Changing a dynamic property does not by itself re-evaluate the style sheet; unpolishing and
// polishing again makes the new "type" take effect.
void ParamSyncTreeItem::repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

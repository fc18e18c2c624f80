/*
 * Lets the user tick groups of render settings and copies the ticked ones from one source item to
 * the selected items. The dialog forwards to a private object that holds the boxes, the saved tick
 * states and the source index. enterPage has to come first: it sets the index, shows the boxes
 * that suit the source and restores saved ticks. Paste then saves the ticks, runs the ticked
 * groups in a fixed order and closes the dialog. Simple groups are member copies here; the others
 * go through the paramsync rules.
 */
#include "app/setting/syncdialog/quindleparamsyncdialog.h"

#include "app/project/data/renderconfig.h"
#include "app/setting/syncdialog/paramsynckit.h"
#include "app/setting/syncdialog/paramsyncrules.h"
#include "external/qt_module/basewidget/layout/flowlayout.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using paramsync::SyncItem;

namespace {

// One table drives the boxes, their labels and the saved states, and its ids are the keys of
// checkBoxMap. A new item needs a row here, an id in kApplyOrder and a case in both shown and
// apply: without the first case its box shows for every source, without the second a tick copies
// nothing.
const QList<SyncItem>& items()
{
    static const QList<SyncItem> list {
        { QuindleParamSyncDialog::Mode, "mode", "Setting_Render_Mode" },
        { QuindleParamSyncDialog::Stabilization, "stabilization", "SettingWidget_Stabilizaiton" },
        { QuindleParamSyncDialog::Mask, "mask", "Setting_Mask" },
        { QuindleParamSyncDialog::Defringe, "defringe", "SettingWidget_Defringe" },
        { QuindleParamSyncDialog::ColorCorrection, "colorCorrection", "SettingWidget_Color_Correction" },
        { QuindleParamSyncDialog::OpticalFlow, "opticalFlow", "SettingWidget_Optical_Flow" },
        { QuindleParamSyncDialog::GravityCorrection, "gravityCorrection", "SettingWidget_Gravity_Correction" },
        { QuindleParamSyncDialog::Fps, "fps", "SettingWidget_FPS" },
        { QuindleParamSyncDialog::Ratio, "ratio", "Preview_Tool_Aspect_Ratio" },
        { QuindleParamSyncDialog::Adjustment, "adjustment", "PreviewSetting_Adjustment" },
    };
    return list;
}

// The groups in the order Paste applies them: the view before the ratio.
constexpr int kApplyOrder[] = { 0, 1, 2, 3, 4, 5, 6, 7, 9, 8 };

constexpr SourceInfo::OrvaneMedia k360 = SourceInfo::ORVANE_MEDIA_QUINDLE_360;
constexpr SourceInfo::OrvaneMedia kVR180 = SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
constexpr SourceInfo::OrvaneMedia kSingle = SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE;

} // namespace

class QuindleParamSyncDialogPrivate {
public:
    explicit QuindleParamSyncDialogPrivate(QuindleParamSyncDialog* dialog)
        : q(dialog)
    {
    }
    ~QuindleParamSyncDialogPrivate()
    {
        // Runs while the dialog's members are destroyed, before its QWidget base deletes the
        // remaining children. A box deleted here has left its parent's child list by then, so it
        // is not deleted twice.
        for (auto it = checkBoxMap.begin(); it != checkBoxMap.end(); ++it) {
            delete it.value();
            it.value() = nullptr;
        }
        checkBoxMap.clear();
    }

    void buildForm()
    {
        frame = paramsync::buildFrame(q, QStringLiteral("QuindleParamSyncDialog"), QSize(680, 456), QSize(620, 362));
        // The numbers fit the 620 x 362 size above: 20 + 580 + 20 = 620 across, and the button's
        // right edge, 500 + 100 = 600, is level with the group box.
        groupBox = new QWidget(frame.container);
        groupBox->setObjectName(QStringLiteral("groupBox"));
        groupBox->setGeometry(20, 70, 580, 228);
        frame.titleLabel->setGeometry(20, 20, 580, 40);
        frame.pasteBtn->setGeometry(500, 318, 100, 24);
    }

    void init()
    {
        QObject::connect(frame.pasteBtn, &QPushButton::clicked, q, &QuindleParamSyncDialog::onPasteBtnClicked);
        auto* flow = new velmor::FlowLayout(groupBox, 20, 20, 0, 20, 0, 20);
        checkBoxMap = paramsync::createBoxes(q, flow, items(), QSize(186, 32));
    }

    // Decides from the source alone; the targets are not looked at. A side-by-side VR180 photo,
    // for example, gets Mode, Mask, Defringe, ColorCorrection and Ratio, while the same photo in
    // another stereo mode gets GravityCorrection instead of Ratio.
    static bool shown(int id, const RenderConfig& source)
    {
        const SourceInfo& info = source.source_info;
        const SourceInfo::OrvaneMedia kind = info.media_kind;
        const bool bothEyes = kind == kVR180 && source.stereo_mode == RenderConfig::STEREO_MODE_SIDE_BY_SIDE;
        switch (id) {
        case QuindleParamSyncDialog::Mode:
        case QuindleParamSyncDialog::Mask:
            return kind == kVR180;
        case QuindleParamSyncDialog::Stabilization:
            return info.media_type == SourceInfo::MEDIA_TYPE_VIDEO && !info.is_timelapse;
        case QuindleParamSyncDialog::ColorCorrection:
            return kind != kSingle;
        case QuindleParamSyncDialog::OpticalFlow:
            return kind == k360;
        case QuindleParamSyncDialog::GravityCorrection:
            return info.isImage() && (kind == k360 || (kind == kVR180 && !bothEyes));
        case QuindleParamSyncDialog::Fps:
            return info.isVideo();
        case QuindleParamSyncDialog::Ratio:
            return kind == k360 || bothEyes;
        case QuindleParamSyncDialog::Adjustment:
            return kind != kVR180;
        default: // defringe
            return true;
        }
    }

    void initUi()
    {
        const RenderConfig source = paramsync::sourceConfig(sourceIndex);
        for (auto it = checkBoxMap.cbegin(); it != checkBoxMap.cend(); ++it) {
            it.value()->setVisible(shown(it.key(), source));
        }
    }

    void syncUi()
    {
        const QJsonObject param = store.readStates();
        if (!param.isEmpty()) {
            paramsync::restoreStates(param, items(), checkBoxMap);
        }
    }

    static void apply(int id, const RenderConfig& s, RenderConfig& t)
    {
        switch (id) {
        case QuindleParamSyncDialog::Mode:
            // Mode runs before Ratio, whose rule for VR180 asks that both items show both eyes:
            // with Mode ticked, the target already has the source's stereo mode when that is
            // tested.
            t.stereo_mode = s.stereo_mode;
            t.aspect_ratio = s.aspect_ratio;
            break;
        case QuindleParamSyncDialog::Stabilization: {
            // The target's kind decides here, not the source's: view lock is not allowed onto a
            // kVR180 or kSingle target, whatever the source is.
            const SourceInfo::OrvaneMedia kind = t.source_info.media_kind;
            paramsync::copyStabilisation(s, t, kind != kVR180 && kind != kSingle);
            break;
        }
        case QuindleParamSyncDialog::Mask:
            t.use_mask = s.use_mask;
            break;
        case QuindleParamSyncDialog::Defringe:
            t.defringe_on = s.defringe_on;
            break;
        case QuindleParamSyncDialog::ColorCorrection:
            t.color_correction_on = s.color_correction_on;
            break;
        case QuindleParamSyncDialog::OpticalFlow:
            paramsync::copyOpticalFlowQuindle(s, t);
            break;
        case QuindleParamSyncDialog::GravityCorrection:
            t.gravity_correction = s.gravity_correction;
            break;
        case QuindleParamSyncDialog::Fps:
            paramsync::copyFrameRate(s, t);
            break;
        case QuindleParamSyncDialog::Ratio:
            paramsync::copyRatioQuindle(s, t);
            break;
        case QuindleParamSyncDialog::Adjustment:
            paramsync::copyAdjustment(s, t);
            break;
        default:
            break;
        }
    }

    void updateParam()
    {
        paramsync::copyToSelection(sourceIndex, [this](const RenderConfig& s, RenderConfig& t) {
            // kApplyOrder is followed rather than the map's ascending ids, since later rules read
            // what earlier ones wrote. Adjustment (9) may change the target's view mode and sets
            // the aspect that goes with it, so Ratio (8) has to work on the result.
            for (int id : kApplyOrder) {
                if (paramsync::applies(checkBoxMap.value(id))) {
                    apply(id, s, t);
                }
            }
        });
    }

    QuindleParamSyncDialog* q;
    QMap<int, QCheckBox*> checkBoxMap;
    int sourceIndex = -1;
    paramsync::CheckStateStore store { QStringLiteral("Velmor"), QStringLiteral("QuindleStudio"),
        QStringLiteral("Quindle_Render_Param") };
    paramsync::DialogFrame frame;
    QWidget* groupBox = nullptr;
};

QuindleParamSyncDialog::QuindleParamSyncDialog(QWidget* parent)
    : AbstractParamSyncDialog(parent)
    , d(std::make_shared<QuindleParamSyncDialogPrivate>(this))
{
    // buildForm creates the button and group box that init connects and fills, so it has to run
    // first.
    d->buildForm();
    QMetaObject::connectSlotsByName(this);
    d->init();
    finishConstruction(QStringLiteral("quindleparamsyncdialog.qss"));
}

QuindleParamSyncDialog::~QuindleParamSyncDialog() = default;

void QuindleParamSyncDialog::enterPage(int index)
{
    // The index goes first because initUi reads the source configuration through it; it is -1
    // until the first call.
    d->sourceIndex = index;
    d->initUi();
    d->syncUi();
}

void QuindleParamSyncDialog::onPasteBtnClicked()
{
    // Saved before the copy, so that the next enterPage can offer the same ticks.
    d->store.writeStates(items(), d->checkBoxMap);
    d->updateParam();
    close();
}

void QuindleParamSyncDialog::onLanguageChange()
{
    paramsync::setCommonTexts(this, d->frame);
    paramsync::labelBoxes(items(), d->checkBoxMap, false);
}

QCheckBox* QuindleParamSyncDialog::checkBox(int id) const { return d->checkBoxMap.value(id, nullptr); }

QPushButton* QuindleParamSyncDialog::pasteButton() const { return d->frame.pasteBtn; }

/*
 * Lets the user choose groups of edit settings and pastes them from one item to the other selected
 * ones. Two static tables tie each group's id to its stored key and its caption, and the check
 * boxes are created, labelled, saved and restored from them. The page must set the sync condition
 * before enterPage, which picks the source, shows the groups that apply and then restores the
 * stored ticks. Paste saves the ticks, copies the chosen groups to each target and closes the
 * dialog. The widgets and the source index live in the private class, which the dialog holds
 * through d.
 */
#include "app/setting/syncdialog/orvaneparamsyncdialog.h"

#include "app/project/data/renderconfig.h"
#include "app/setting/syncdialog/paramsyncrules.h"
#include "app/setting/syncdialog/paramsynckit.h"
#include "external/qt_module/basewidget/layout/flowlayout.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

using paramsync::SyncItem;

namespace {

// The id keys the check box map, the second entry names the box's state in the stored settings and
// the third is the caption's language key. Changing a second entry disconnects that box from the
// state users have already saved.
const QList<SyncItem>& stitchItems()
{
    static const QList<SyncItem> items {
        { OrvaneParamSyncDialog::StitchMode, "stitchMode", "SettingWidget_StitchMode" },
        { OrvaneParamSyncDialog::ColorSpace, "colorspace", "Setting_Information_Color_Space" },
        { OrvaneParamSyncDialog::Lut, "lut", "Setting_Information_Lut" },
        { OrvaneParamSyncDialog::Stabilization, "stabilization", "SettingWidget_Stabilizaiton" },
        { OrvaneParamSyncDialog::Defringe, "defringe", "SettingWidget_Defringe" },
        { OrvaneParamSyncDialog::ColorCorrection, "colorCorrection", "SettingWidget_Color_Correction" },
        { OrvaneParamSyncDialog::StitchEnhancement, "stitchEnhancement", "Setting_Stitch_Enhancement" },
        { OrvaneParamSyncDialog::Gravity, "gravity", "SettingWidget_Gravity_Correction" },
        { OrvaneParamSyncDialog::Vignetting, "vigentting", "SettingWidget_Vignetting_Optimize" },
        { OrvaneParamSyncDialog::Fps, "fps", "SettingWidget_FPS" },
        { OrvaneParamSyncDialog::Ratio, "ratio", "Preview_Tool_Aspect_Ratio" },
        { OrvaneParamSyncDialog::Adjustment, "adjustment", "PreviewSetting_Adjustment" },
    };
    return items;
}

// Audio ids are numbered on their own and may equal stitching ids, so the two groups keep separate
// maps and are renumbered only for the store.
const QList<SyncItem>& audioItems()
{
    static const QList<SyncItem> items {
        { OrvaneParamSyncDialog::NoiseReductionLevel, "noiseReductionLevel", "Preview_Setting_Audio_Noise_Level" },
        { OrvaneParamSyncDialog::WindNoiseReduction, "windNoiseReduction", "Output_Setting_Wind_Noise_Protection" },
    };
    return items;
}

// The stitching groups in the order Paste applies them.
constexpr int kApplyOrder[] = { 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 10, 8 };

// Dialog height with the audio block shown; without it the block's own height is taken off.
constexpr int kOpenHeight = 522;

// Single-lens kinds of two cameras are accepted as well as the 360 kinds; a kind not listed hides
// the stitching mode group.
bool stitchModeKind(SourceInfo::OrvaneMedia kind)
{
    switch (kind) {
    case SourceInfo::ORVANE_MEDIA_KESTRA_360:
    case SourceInfo::ORVANE_MEDIA_TARVO_360:
    case SourceInfo::ORVANE_MEDIA_TARVO_SINGLE:
    case SourceInfo::ORVANE_MEDIA_TARVO_MAX_360:
    case SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE:
        return true;
    default:
        return false;
    }
}

bool hasGyro(const SourceInfo& info) { return info.metadata && info.metadata->hasImu; }

} // namespace

// Holds the dialog's widgets, its source index and the store for the ticks. Only the check boxes
// are deleted by hand; the other widgets are left to their Qt parents.
class OrvaneParamSyncDialogPrivate {
public:
    explicit OrvaneParamSyncDialogPrivate(OrvaneParamSyncDialog* dialog)
        : q(dialog)
    {
    }
    ~OrvaneParamSyncDialogPrivate()
    {
        // Runs when the dialog releases d, before the QWidget base destroys its children. A
        // deleted QObject removes itself from its parent, so Qt does not delete these boxes a
        // second time.
        for (auto* map : { &stitchCheckBoxMap, &audioCheckBoxMap }) {
            for (auto it = map->begin(); it != map->end(); ++it) {
                delete it.value();
                it.value() = nullptr;
            }
            map->clear();
        }
    }

    void initTranslateTextMap()
    {
        for (const SyncItem& item : stitchItems()) {
            stitchTextMap.insert(item.id, item.labelKey);
        }
        for (const SyncItem& item : audioItems()) {
            audioTextMap.insert(item.id, item.labelKey);
        }
    }

    // Builds the frame, which supplies the container, title and Paste button, and stacks the
    // blocks in it. The group boxes are left without a layout, since init gives them their flow
    // layouts.
    void buildForm()
    {
        frame = paramsync::buildFrame(q, QStringLiteral("OrvaneParamSyncDialog"), QSize(721, 570), QSize(640, 469));
        auto* column = new QVBoxLayout(frame.container);
        column->setObjectName(QStringLiteral("verticalLayout_5"));
        column->setSpacing(20);
        column->setContentsMargins(20, 20, 20, 20);
        frame.titleLabel->setFixedHeight(40);
        column->addWidget(frame.titleLabel);

        stitchWidget = new QWidget(frame.container);
        stitchWidget->setObjectName(QStringLiteral("stitchWidget"));
        // The stitching block may vary between 195 and 220 pixels while the other rows are fixed.
        // At its largest the column needs 20 + 40 + 20 + 220 + 20 + 78 + 20 + 24 + 20 = 462
        // pixels.
        stitchWidget->setMinimumHeight(195);
        stitchWidget->setMaximumHeight(220);
        auto* stitchColumn = new QVBoxLayout(stitchWidget);
        stitchColumn->setObjectName(QStringLiteral("verticalLayout_3"));
        stitchColumn->setSpacing(8);
        stitchColumn->setContentsMargins(0, 0, 0, 0);
        stitchLabel = new QLabel(stitchWidget);
        stitchLabel->setObjectName(QStringLiteral("stitchLabel"));
        stitchLabel->setFixedHeight(16);
        stitchGroupBox = new QWidget(stitchWidget);
        stitchGroupBox->setObjectName(QStringLiteral("stitchGroupBox"));
        stitchColumn->addWidget(stitchLabel);
        stitchColumn->addWidget(stitchGroupBox);
        column->addWidget(stitchWidget);

        audioWidget = new QWidget(frame.container);
        audioWidget->setObjectName(QStringLiteral("audioWidget"));
        // This fixed height is also what initUi subtracts when the audio block is hidden, so
        // changing it changes the short dialog's height too.
        audioWidget->setFixedHeight(78);
        auto* audioColumn = new QVBoxLayout(audioWidget);
        audioColumn->setObjectName(QStringLiteral("verticalLayout_2"));
        audioColumn->setSpacing(10);
        audioColumn->setContentsMargins(0, 0, 0, 0);
        audioLabel = new QLabel(audioWidget);
        audioLabel->setObjectName(QStringLiteral("audioLabel"));
        audioGroupBox = new QWidget(audioWidget);
        audioGroupBox->setObjectName(QStringLiteral("audioGroupBox"));
        audioColumn->addWidget(audioLabel);
        audioColumn->addWidget(audioGroupBox);
        column->addWidget(audioWidget);

        auto* btnWidget = new QWidget(frame.container);
        btnWidget->setObjectName(QStringLiteral("btnWidget"));
        btnWidget->setFixedHeight(24);
        auto* row = new QHBoxLayout(btnWidget);
        row->setObjectName(QStringLiteral("horizontalLayout"));
        row->setSpacing(0);
        row->setContentsMargins(0, 0, 0, 0);
        // The expanding spacer takes up the free width and pushes Paste to the end of the row.
        row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        row->addWidget(frame.pasteBtn);
        column->addWidget(btnWidget);
    }

    void init()
    {
        // connectSlotsByName only wires slots named on_object_signal, which this one is not, so
        // Paste depends on this connection.
        QObject::connect(frame.pasteBtn, &QPushButton::clicked, q, &OrvaneParamSyncDialog::onPasteBtnClicked);
        auto* stitchFlow = new velmor::FlowLayout(stitchGroupBox, 20, 10, 0, 10, 0, 20);
        auto* audioFlow = new velmor::FlowLayout(audioGroupBox, 20, 10, 0, 10, 0, 20);
        // The returned maps are keyed by the table ids; visibility, storing and pasting all find
        // the boxes through them.
        stitchCheckBoxMap = paramsync::createBoxes(q, stitchFlow, stitchItems(), QSize(192, 32));
        audioCheckBoxMap = paramsync::createBoxes(q, audioFlow, audioItems(), QSize(192, 32));
    }

    // Combines facts about the whole selection, taken from the sync condition, with facts about
    // the source item. A group is hidden when one unsuitable item in the selection, or the source
    // itself, rules it out.
    bool stitchShown(int id, const RenderConfig& source) const
    {
        const ParamSyncCondition& c = q->syncCondition();
        const SourceInfo& info = source.source_info;
        switch (id) {
        case OrvaneParamSyncDialog::StitchMode:
            return stitchModeKind(info.media_kind) && !c.anyStitched;
        case OrvaneParamSyncDialog::ColorSpace:
            // With a source colour space of 1 the group stays only if every other selected item is
            // in the log profile; with another value that fact does not matter. The LUT group has
            // no such exception and is hidden whenever the source value is 1.
            return c.allTarvoMaxColorProfile && (source.output_color_space != 1 || c.othersInLog);
        case OrvaneParamSyncDialog::Lut:
            return c.allTarvoMaxColorProfile && source.output_color_space != 1;
        case OrvaneParamSyncDialog::Stabilization:
            // Metadata is needed here, because hasGyro is false without it.
            return info.isVideo() && hasGyro(info) && !c.anyStitched;
        case OrvaneParamSyncDialog::ColorCorrection:
            return !c.anySingleLens && !c.anyStitched;
        case OrvaneParamSyncDialog::StitchEnhancement:
            return c.all360 && !c.anyStitched;
        case OrvaneParamSyncDialog::Gravity:
            return info.isImage() && !c.anyStitched;
        case OrvaneParamSyncDialog::Vignetting:
            return c.allLensShading;
        case OrvaneParamSyncDialog::Fps:
            return info.isVideo();
        case OrvaneParamSyncDialog::Ratio:
            // An item that is neither video nor image has no ratio to offer, and neither has a
            // source in equirectangular mode.
            return (info.isVideo() || info.isImage()) && !source.isEquiMode();
        default: // defringe, adjustment
            return true;
        }
    }

    // Sets visibility only and leaves the ticks alone, so a hidden box can still be checked. Paste
    // therefore has to look at both.
    void initUi()
    {
        const RenderConfig source = paramsync::sourceConfig(sourceIndex);
        for (auto it = stitchCheckBoxMap.cbegin(); it != stitchCheckBoxMap.cend(); ++it) {
            it.value()->setVisible(stitchShown(it.key(), source));
        }
        const bool audio = q->syncCondition().allFourChannelAudio;
        audioWidget->setVisible(audio);
        for (QCheckBox* box : qAsConst(audioCheckBoxMap)) {
            // Each box gets its own flag besides the block's, so a box by itself tells whether its
            // group is offered.
            box->setVisible(audio);
        }
        // Gives 522 with audio and 522 - 78 = 444 without. It is set on every entry because the
        // same dialog may open for another selection.
        q->setFixedHeight(audio ? kOpenHeight : kOpenHeight - audioWidget->height());
    }

    // Both groups as one list for the store; the audio ids follow the
    // stitching ones (their keys differ, so one "param" object holds all).
    QMap<int, QCheckBox*> allBoxes() const
    {
        QMap<int, QCheckBox*> boxes = stitchCheckBoxMap;
        for (auto it = audioCheckBoxMap.cbegin(); it != audioCheckBoxMap.cend(); ++it) {
            // The stitching table has 12 entries, so an audio id of 0 becomes 12 and cannot
            // replace a stitching box, provided the stitching ids stay within 0 to 11.
            boxes.insert(it.key() + stitchItems().size(), it.value());
        }
        return boxes;
    }

    // Must shift by the same amount as allBoxes, or a stored state would be matched to the wrong
    // box.
    QList<SyncItem> allItemsRenumbered() const
    {
        QList<SyncItem> items = stitchItems();
        // The loop copies each entry, so the renumbering leaves the static table as it was.
        for (SyncItem item : audioItems()) {
            item.id += stitchItems().size();
            items.append(item);
        }
        return items;
    }

    void syncUi()
    {
        const QJsonObject param = store.readStates();
        // With nothing stored the boxes keep the state they have, rather than all being cleared.
        if (param.isEmpty()) {
            return;
        }
        paramsync::restoreStates(param, allItemsRenumbered(), allBoxes());
    }

    // Hands over every box, hidden ones included, under the same numbering that syncUi reads back.
    void syncParam() { store.writeStates(allItemsRenumbered(), allBoxes()); }

    // Copies one group from s, the source, to t, a target. Groups made of several linked fields go
    // through the shared paramsync helpers; an unknown id changes nothing.
    void applyStitch(int id, const RenderConfig& s, RenderConfig& t) const
    {
        switch (id) {
        case OrvaneParamSyncDialog::StitchMode:
            paramsync::copyStitchMode(s, t);
            break;
        case OrvaneParamSyncDialog::ColorSpace:
            t.output_color_space = s.output_color_space;
            break;
        case OrvaneParamSyncDialog::Lut:
            // The list of LUT files and the current choice go together, so the target does not end
            // up with a choice from a list it lacks.
            t.lut_files = s.lut_files;
            t.cur_LUT = s.cur_LUT;
            break;
        case OrvaneParamSyncDialog::Stabilization:
            // The last argument depends on the target rather than the source, so one paste can
            // treat single-lens and other targets differently.
            paramsync::copyStabilisation(s, t, !t.source_info.isSingleMedia());
            break;
        case OrvaneParamSyncDialog::Defringe:
            t.defringe_on = s.defringe_on;
            break;
        case OrvaneParamSyncDialog::ColorCorrection:
            t.color_correction_on = s.color_correction_on;
            break;
        case OrvaneParamSyncDialog::StitchEnhancement:
            paramsync::copyStitchEnhancement(s, t);
            break;
        case OrvaneParamSyncDialog::Gravity:
            t.gravity_correction = s.gravity_correction;
            break;
        case OrvaneParamSyncDialog::Vignetting:
            t.lsc_mode = s.lsc_mode;
            break;
        case OrvaneParamSyncDialog::Fps:
            paramsync::copyFrameRate(s, t);
            break;
        case OrvaneParamSyncDialog::Ratio:
            paramsync::copyRatio360(s, t);
            break;
        case OrvaneParamSyncDialog::Adjustment:
            paramsync::copyAdjustment(s, t);
            break;
        default:
            break;
        }
    }

    // Ticks are read inside the callback for each target; they stay the same throughout because
    // the dialog closes only afterwards.
    void updateParam()
    {
        paramsync::copyToSelection(sourceIndex, [this](const RenderConfig& s, RenderConfig& t) {
            // Only ids in this list are ever applied: a new stitching group needs an entry here as
            // well as in the table and in applyStitch. Where two groups write the same field, the
            // later one wins.
            for (int id : kApplyOrder) {
                if (paramsync::applies(stitchCheckBoxMap.value(id))) {
                    applyStitch(id, s, t);
                }
            }
            // The audio groups are single fields and are copied after all the stitching groups.
            if (paramsync::applies(audioCheckBoxMap.value(OrvaneParamSyncDialog::NoiseReductionLevel))) {
                t.noise_reduction_level = s.noise_reduction_level;
            }
            if (paramsync::applies(audioCheckBoxMap.value(OrvaneParamSyncDialog::WindNoiseReduction))) {
                t.wind_noise_reduction = s.wind_noise_reduction;
            }
        });
    }

    // Not owned: the dialog holds this object, so the pointer stays valid for as long as the
    // object is in use.
    OrvaneParamSyncDialog* q;
    QMap<int, QCheckBox*> stitchCheckBoxMap;
    QMap<int, QCheckBox*> audioCheckBoxMap;
    QMap<int, QString> stitchTextMap;
    QMap<int, QString> audioTextMap;
    // Set by enterPage and read both when the groups are shown and when they are pasted, so the
    // two steps work from the same item.
    int sourceIndex = -1;
    paramsync::CheckStateStore store { QStringLiteral("Velmor"), QStringLiteral("OrvaneStudio"),
        QStringLiteral("Orvane_Render_Param") };

    paramsync::DialogFrame frame;
    QWidget* stitchWidget = nullptr;
    QLabel* stitchLabel = nullptr;
    QWidget* stitchGroupBox = nullptr;
    QWidget* audioWidget = nullptr;
    QLabel* audioLabel = nullptr;
    QWidget* audioGroupBox = nullptr;
};

OrvaneParamSyncDialog::OrvaneParamSyncDialog(QWidget* parent)
    : AbstractParamSyncDialog(parent)
    , d(std::make_shared<OrvaneParamSyncDialogPrivate>(this))
{
    // The order matters: init needs the Paste button and group boxes made here, and
    // finishConstruction comes last because it calls onLanguageChange, which writes to the labels
    // and boxes.
    d->buildForm();
    QMetaObject::connectSlotsByName(this);
    d->initTranslateTextMap();
    d->init();
    finishConstruction(QStringLiteral("orvaneparamsyncdialog.qss"));
}

OrvaneParamSyncDialog::~OrvaneParamSyncDialog() = default;

// The index is stored first because initUi reads the source configuration through it. The sync
// condition must already describe the present selection, as it is read here and not asked for
// again.
void OrvaneParamSyncDialog::enterPage(int index)
{
    d->sourceIndex = index;
    d->initUi();
    d->syncUi();
}

void OrvaneParamSyncDialog::onPasteBtnClicked()
{
    // The ticks are saved before anything is copied, so the next opening starts from this choice.
    // Copying happens while the dialog is still open, with the boxes as the user left them.
    d->syncParam();
    d->updateParam();
    close();
}

// Runs once during construction and again when the language changes, so it sets every text anew
// and must not rely on enterPage having been called.
void OrvaneParamSyncDialog::onLanguageChange()
{
    auto* language = velmor::VeLanguageManager::instance();
    paramsync::setCommonTexts(this, d->frame);
    d->stitchLabel->setText(language->getValue(QStringLiteral("SettingWidget_Stitch")));
    paramsync::labelBoxes(stitchItems(), d->stitchCheckBoxMap, true);
    d->audioLabel->setText(language->getValue(QStringLiteral("Output_Setting_Audio")));
    paramsync::labelBoxes(audioItems(), d->audioCheckBoxMap, true);
}

// Null for an id without a box; the audio accessor below does the same and takes the audio table's
// own ids, not the shifted ones used for storing.
QCheckBox* OrvaneParamSyncDialog::stitchCheckBox(int id) const { return d->stitchCheckBoxMap.value(id, nullptr); }

QCheckBox* OrvaneParamSyncDialog::audioCheckBox(int id) const { return d->audioCheckBoxMap.value(id, nullptr); }

QPushButton* OrvaneParamSyncDialog::pasteButton() const { return d->frame.pasteBtn; }

QWidget* OrvaneParamSyncDialog::audioWidget() const { return d->audioWidget; }

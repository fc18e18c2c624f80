/*
 * Offers six groups of settings as check boxes and copies the ticked ones from a source item to
 * the other selected items. The item table drives the work: it decides which boxes exist, how
 * their ticks are stored and in which order groups are applied. The constructor builds the form
 * once; enterPage then records the source, shows the boxes that suit it and restores stored ticks.
 * A paste stores the ticks first and then copies. Display and copy share sourceIndex, so enterPage
 * has to run before a paste that is meant for a particular item.
 */
#include "app/setting/syncdialog/orvanezelkoparamsyncdialog.h"

#include "app/project/data/renderconfig.h"
#include "app/setting/syncdialog/paramsynckit.h"
#include "app/setting/syncdialog/paramsyncrules.h"
#include "external/qt_module/basewidget/layout/flowlayout.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using paramsync::SyncItem;

namespace {

const QList<SyncItem>& items()
{
    // The second member is both the key in the stored states and the stem of the box's object
    // name, so "mode" gives "modeCheckBox". Renaming it loses the user's stored tick for that box.
    static const QList<SyncItem> list {
        { OrvaneZelkoParamSyncDialog::Mode, "mode", "RenderTask_ZELKO_Mode" },
        { OrvaneZelkoParamSyncDialog::Stabilization, "stabilization", "SettingWidget_Stabilizaiton" },
        { OrvaneZelkoParamSyncDialog::ColorCorrection, "colorCorrection", "SettingWidget_Color_Correction" },
        { OrvaneZelkoParamSyncDialog::Vignetting, "vignetting", "SettingWidget_Vignetting_Optimize" },
        { OrvaneZelkoParamSyncDialog::Convergence, "convergence", "Setting_Convergence" },
        { OrvaneZelkoParamSyncDialog::Translation, "translation", "Setting_Parallel_Viewing_Adjustment" },
    };
    return list;
}

// Metadata is tested first because it may be null. Already stitched media never qualify, and both
// 0 and -1 count as no need, so for unstitched media a value of 1 gives true and -1 gives false.
bool needsLensShading(const SourceInfo& info)
{
    return info.metadata && !info.metadata->stitched && info.metadata->needLensShading != 0
        && info.metadata->needLensShading != -1;
}

} // namespace

class OrvaneZelkoParamSyncDialogPrivate {
public:
    // Runs in the dialog's own initialiser list, before the dialog's constructor body, so it
    // stores the pointer and builds nothing.
    explicit OrvaneZelkoParamSyncDialogPrivate(OrvaneZelkoParamSyncDialog* dialog)
        : q(dialog)
    {
    }
    ~OrvaneZelkoParamSyncDialogPrivate()
    {
        // The dialog's member d is destroyed before the QObject base deletes the remaining
        // children. A box deleted here removes itself from its parent, so Qt does not delete it a
        // second time.
        for (auto it = checkBoxMap.begin(); it != checkBoxMap.end(); ++it) {
            delete it.value();
            it.value() = nullptr;
        }
        checkBoxMap.clear();
    }

    void initTranslateTextMap()
    {
        for (const SyncItem& item : items()) {
            translateTextMap.insert(item.id, item.labelKey);
        }
    }

    void buildForm()
    {
        frame = paramsync::buildFrame(
            q, QStringLiteral("OrvaneZelkoParamSyncDialog"), QSize(700, 352), QSize(620, 258));
        // Placed by fixed coordinates inside the container: title from y 20 to 60, group from 70
        // to 194, button from 210 to 234, all within the fixed height of 258. A taller group needs
        // the other numbers changed too.
        groupBox = new QWidget(frame.container);
        groupBox->setObjectName(QStringLiteral("groupBox"));
        groupBox->setGeometry(20, 70, 601, 124);
        frame.pasteBtn->setGeometry(520, 210, 100, 24);
        frame.titleLabel->setGeometry(20, 20, 580, 40);
    }

    void init()
    {
        // connectSlotsByName matches only slots named on_object_signal, so this explicit
        // connection is what leads the button to the slot.
        QObject::connect(frame.pasteBtn, &QPushButton::clicked, q, &OrvaneZelkoParamSyncDialog::onPasteBtnClicked);
        auto* flow = new velmor::FlowLayout(groupBox, 10, 10, 0, 10, 0, 10);
        checkBoxMap = paramsync::createBoxes(q, flow, items(), QSize(192, 32));
    }

    // Looks at the source alone; the selected targets have no say in which boxes appear.
    static bool shown(int id, const RenderConfig& source)
    {
        const SourceInfo& info = source.source_info;
        switch (id) {
        case OrvaneZelkoParamSyncDialog::Stabilization:
            return info.media_type == SourceInfo::MEDIA_TYPE_VIDEO && !info.is_timelapse;
        case OrvaneZelkoParamSyncDialog::Vignetting:
            return needsLensShading(info);
        case OrvaneZelkoParamSyncDialog::Convergence:
            // Depends on the numeric order of the modes: a mode numbered at or above side by side
            // offers convergence, so the number given to a new mode matters.
            return source.stereo_mode >= RenderConfig::STEREO_MODE_SIDE_BY_SIDE;
        case OrvaneZelkoParamSyncDialog::Translation:
            return source.stereo_mode == RenderConfig::STEREO_MODE_PARALLEL_VIEW;
        default: // mode, colour correction
            return true;
        }
    }

    void initUi()
    {
        const RenderConfig source = paramsync::sourceConfig(sourceIndex);
        // Sets the visibility both ways, so a box hidden for an earlier source comes back. A
        // hidden box keeps its tick, but its group is left out of the paste.
        for (auto it = checkBoxMap.cbegin(); it != checkBoxMap.cend(); ++it) {
            it.value()->setVisible(shown(it.key(), source));
        }
    }

    void syncUi()
    {
        const QJsonObject param = store.readStates();
        // With no usable stored states the boxes keep their present ticks, which are all on after
        // construction.
        if (!param.isEmpty()) {
            paramsync::restoreStates(param, items(), checkBoxMap);
        }
    }

    void apply(int id, const RenderConfig& s, RenderConfig& t) const
    {
        switch (id) {
        case OrvaneZelkoParamSyncDialog::Mode:
            t.stereo_mode = s.stereo_mode;
            break;
        case OrvaneZelkoParamSyncDialog::Stabilization:
            // The one group here with a condition of its own: nothing is copied when either item
            // counts as stabilised by its metadata. The other groups are plain assignments.
            paramsync::copyStabilisationStereo(s, t);
            break;
        case OrvaneZelkoParamSyncDialog::ColorCorrection:
            t.color_correction_on = s.color_correction_on;
            break;
        case OrvaneZelkoParamSyncDialog::Vignetting:
            t.lsc_mode = s.lsc_mode;
            break;
        case OrvaneZelkoParamSyncDialog::Convergence:
            t.parallax_adjust = s.parallax_adjust;
            break;
        case OrvaneZelkoParamSyncDialog::Translation:
            t.parallel_eye_translation = s.parallel_eye_translation;
            break;
        default:
            break;
        }
    }

    void updateParam()
    {
        paramsync::copyToSelection(sourceIndex, [this](const RenderConfig& s, RenderConfig& t) {
            for (const SyncItem& item : items()) {
                // value() gives null for an id without a box, and applies() treats null as not
                // chosen.
                if (paramsync::applies(checkBoxMap.value(item.id))) {
                    apply(item.id, s, t);
                }
            }
        });
    }

    OrvaneZelkoParamSyncDialog* q;
    QMap<int, QCheckBox*> checkBoxMap;
    QMap<int, QString> translateTextMap;
    // Negative stands for the current item, which is the source until enterPage sets another.
    int sourceIndex = -1;
    paramsync::CheckStateStore store { QStringLiteral("Velmor"), QStringLiteral("OrvaneStudio"),
        QStringLiteral("Orvane_ZELKO_Render_Param") };
    paramsync::DialogFrame frame;
    QWidget* groupBox = nullptr;
};

OrvaneZelkoParamSyncDialog::OrvaneZelkoParamSyncDialog(QWidget* parent)
    : AbstractParamSyncDialog(parent)
    , d(std::make_shared<OrvaneZelkoParamSyncDialogPrivate>(this))
{
    // Comes first because init() puts the flow layout on the group box and connects the paste
    // button, both created here.
    d->buildForm();
    QMetaObject::connectSlotsByName(this);
    d->initTranslateTextMap();
    d->init();
    finishConstruction(QStringLiteral("orvanezelkoparamsyncdialog.qss"));
}

OrvaneZelkoParamSyncDialog::~OrvaneZelkoParamSyncDialog() = default;

void OrvaneZelkoParamSyncDialog::enterPage(int index)
{
    d->sourceIndex = index;
    d->initUi();
    d->syncUi();
}

void OrvaneZelkoParamSyncDialog::onPasteBtnClicked()
{
    // Stores the ticks of hidden boxes as well, so a choice survives a source that does not offer
    // it. Closing the dialog without pasting does not reach this call.
    d->store.writeStates(items(), d->checkBoxMap);
    d->updateParam();
    close();
}

void OrvaneZelkoParamSyncDialog::onLanguageChange()
{
    paramsync::setCommonTexts(this, d->frame);
    paramsync::labelBoxes(items(), d->checkBoxMap, true);
}

QCheckBox* OrvaneZelkoParamSyncDialog::checkBox(int id) const { return d->checkBoxMap.value(id, nullptr); }

QPushButton* OrvaneZelkoParamSyncDialog::pasteButton() const { return d->frame.pasteBtn; }

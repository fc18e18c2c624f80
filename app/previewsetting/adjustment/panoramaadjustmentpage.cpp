/*
 * Shows and edits the view of the current item through a column of cells, one for the key frame
 * and six for the view. On a finished frame the page reads the configuration and fills the cells;
 * when a cell reports a new value or a delete, the change is tried on a copy and then run on the
 * stored item. The private object maps cell keys to widgets, and a table sets their order, object
 * names and titles.
 */
#include "app/previewsetting/adjustment/panoramaadjustmentpage.h"

#include "app/preview/timeline/keyframelists.h"
#include "app/previewsetting/adjustment/viewparamcell.h"
#include "app/previewsetting/adjustment/viewwriteback.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderjob.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"

#include <QDebug>
#include <QVBoxLayout>

namespace {

struct CellSpec {
    int key;
    const char* name;
    const char* titleKey;
};

// The order here is the order of the rows. KeyFrame is listed for its title only, since init
// builds that cell separately.
const CellSpec kCells[] = {
    { PanoramaAdjustmentPage::KeyFrame, "KeyFrame", "Adjustment_Title_KeyFrame" },
    { PanoramaAdjustmentPage::Yaw, "Yaw", "Adjustment_Title_Yaw" },
    { PanoramaAdjustmentPage::Pitch, "Pitch", "Adjustment_Title_Pitch" },
    { PanoramaAdjustmentPage::Roll, "Roll", "Adjustment_Title_Roll" },
    { PanoramaAdjustmentPage::Fov, "Fov", "Adjustment_Title_Fov" },
    { PanoramaAdjustmentPage::Radius, "Radius", "Adjustment_Title_Radius" },
    { PanoramaAdjustmentPage::Distortion, "Distortion", "Adjustment_Title_ModeWeight" },
};

// Fixed notation with one decimal, so 12.34 becomes 12.3 and 100 becomes 100.0.
QString shown(float value) { return QString::number(double(value), 'f', 1); }

} // namespace

class PanoramaAdjustmentPagePrivate {
public:
    explicit PanoramaAdjustmentPagePrivate(PanoramaAdjustmentPage* page)
        : q(page)
    {
    }
    // Runs when the page drops d, before the QWidget base deletes its children. The cells are
    // children of m_container and leave it as they are deleted, so deleting the container
    // afterwards frees nothing twice.
    ~PanoramaAdjustmentPagePrivate()
    {
        for (AbstractViewParamCell* cell : qAsConst(m_mapCell)) {
            delete cell;
        }
        m_mapCell.clear();
        delete m_container;
    }

    void init()
    {
        m_container = q->buildContainer(QMargins(0, 10, 0, 10), 0);
        // The cast holds because buildContainer gives the container a QVBoxLayout.
        auto* column = static_cast<QVBoxLayout*>(m_container->layout());

        auto* keyFrame = new KeyFrameCell(m_container);
        keyFrame->setObjectName(QStringLiteral("KeyFrameCell"));
        QObject::connect(keyFrame, &KeyFrameCell::delBtnClicked, q, &PanoramaAdjustmentPage::onDeleteBtnClicked);
        m_mapCell.insert(PanoramaAdjustmentPage::KeyFrame, keyFrame);
        column->addWidget(keyFrame);
        for (const CellSpec& spec : kCells) {
            if (spec.key == PanoramaAdjustmentPage::KeyFrame) {
                continue;
            }
            auto* cell = new ViewParamCell(m_container);
            cell->setObjectName(QString::fromLatin1(spec.name) + QStringLiteral("Cell"));
            initCell(cell, spec);
            QObject::connect(cell, &AbstractViewParamCell::valueChange, q, &PanoramaAdjustmentPage::onValueChanged);
            m_mapCell.insert(spec.key, cell);
            column->addWidget(cell);
        }
    }

    // The angle cells take two ranges, -999 to 999 and 0 to 360. The field of view runs from 1 to
    // 179, while radius and distortion share the default case with 0 to 100 and no unit.
    static void initCell(ViewParamCell* cell, const CellSpec& spec)
    {
        const QString name = QString::fromLatin1(spec.name);
        switch (spec.key) {
        case PanoramaAdjustmentPage::Yaw:
        case PanoramaAdjustmentPage::Pitch:
        case PanoramaAdjustmentPage::Roll:
            cell->init(name, qMakePair(-999.0, 999.0), qMakePair(0.0, 360.0), qMakePair(3, 3), qMakePair(0, 1),
                qMakePair(true, true), 0.0, 1.0);
            break;
        case PanoramaAdjustmentPage::Fov:
            cell->init(name, qMakePair(1.0, 179.0), 3, 1, false, 100.0, 1.0);
            break;
        default: // radius, distortion
            cell->init(name, qMakePair(0.0, 100.0), 3, 1, false, 0.0, 0.1);
            cell->setUnitLabelVisible(false);
            break;
        }
        cell->showResetBtn(false);
    }

    // Gives null for an unknown key or a cell of another type. The callers pass only the six view
    // keys and use the result unchecked, so those must stay ViewParamCell objects.
    ViewParamCell* viewCell(int key) const { return qobject_cast<ViewParamCell*>(m_mapCell.value(key, nullptr)); }

    PanoramaAdjustmentPage* q;
    QMap<int, AbstractViewParamCell*> m_mapCell;
    QWidget* m_container = nullptr;
};

PanoramaAdjustmentPage::PanoramaAdjustmentPage(QWidget* parent)
    : AbstractAdjustmentPage(parent)
    , d(std::make_shared<PanoramaAdjustmentPagePrivate>(this))
{
    // onLanguageChange below looks up every cell without a null check, so init has to run before
    // it.
    d->init();
    connect(VeSignaler::instance(), &VeSignaler::sig_deleteKeyFrame, this, &PanoramaAdjustmentPage::onDeleteKeyFrame);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

PanoramaAdjustmentPage::~PanoramaAdjustmentPage()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

AbstractViewParamCell* PanoramaAdjustmentPage::cell(int key) const { return d->m_mapCell.value(key, nullptr); }

void PanoramaAdjustmentPage::onValueChanged(const QString& value, bool)
{
    if (DataManager::instance()->getRenderConfigCount() <= 0) {
        return;
    }
    // The changed cell is known only through sender(), so this slot has to be reached from a
    // cell's valueChange signal.
    auto* cell = qobject_cast<AbstractViewParamCell*>(sender());
    if (!cell) {
        qWarning() << "onValueChanged"
                   << "cell is nullptr";
        return;
    }
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    const int key = d->m_mapCell.key(cell, -1);
    const float shown = value.toFloat();
    applyViewCellValue(config, key, shown);
    stampViewParameterUsage(config);
    // Applied to the stored item itself: what tracking stored meanwhile stays.
    itemedit::editShown(
        config, [key, shown](RenderConfig& c) { applyViewCellValue(c, key, shown); }, true, false);
}

void PanoramaAdjustmentPage::onDeleteKeyFrame(int frameIndex)
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // This removal works on the copy and tells whether a user key frame stood there, so the cell
    // is cleared just in that case. The one below changes the stored item, and the signal goes out
    // either way.
    if (removeUserKeyFrameAt(modeKeyFrames(config), frameIndex)) {
        qDebug() << "delete key point:" << frameIndex;
        AbstractViewParamCell* keyFrame = d->m_mapCell.value(KeyFrame);
        keyFrame->setCurKeyFrame(false);
        keyFrame->setValue(QString());
    }
    itemedit::editShown(
        config, [frameIndex](RenderConfig& c) { removeUserKeyFrameAt(modeKeyFrames(c), frameIndex); }, true, false);
    emit deleteKeyPoint(frameIndex);
}

void PanoramaAdjustmentPage::onDeleteBtnClicked()
{
    setFocus(Qt::OtherFocusReason);
    RenderConfig config;
    if (DataManager::instance()->tryGetCurRenderConfig(config)) {
        onDeleteKeyFrame(config.cur_frm_idx);
    }
}

void PanoramaAdjustmentPage::keyPointChanged()
{
    for (AbstractViewParamCell* cell : qAsConst(d->m_mapCell)) {
        VePublicFunc::setVisible(cell, false);
    }
}

void PanoramaAdjustmentPage::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    RenderConfig config;
    if (!job || !DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    const bool equi = config.isEquiMode();
    // In this mode only the three angles are filled in; the other three cells keep their last text
    // and are hidden further down.
    if (equi) {
        for (int key : { Yaw, Pitch, Roll }) {
            d->viewCell(key)->setValue(shown(viewCellShownValue(config.mainview_params_equi, key)));
        }
    } else {
        for (int key : { Yaw, Pitch, Roll }) {
            d->viewCell(key)->setRange(qMakePair(-999.0, 999.0), qMakePair(0.0, 360.0));
        }
        for (int key : { Yaw, Pitch, Roll, Fov, Radius, Distortion }) {
            d->viewCell(key)->setValue(shown(viewCellShownValue(config.mainview_params_reframe, key)));
        }
    }
    VePublicFunc::setVisible(d->m_mapCell.value(KeyFrame), !config.source_info.isImage());
    for (int key : { Yaw, Pitch, Roll }) {
        VePublicFunc::setVisible(d->m_mapCell.value(key), true);
    }
    // Radius is locked when the projection weight is exactly 1.0; at 0.99 it can still be edited.
    d->m_mapCell.value(Radius)->setEnabled(config.mainview_params_reframe.projection_weight != 1.0f);
    for (int key : { Fov, Radius, Distortion }) {
        VePublicFunc::setVisible(d->m_mapCell.value(key), !equi);
    }

    // The cell is cleared first, so it stays empty when the second read fails, when no key stands
    // at the play head or when the key came from tracking.
    AbstractViewParamCell* keyFrame = d->m_mapCell.value(KeyFrame);
    keyFrame->setCurKeyFrame(false);
    keyFrame->setValue(QString());
    RenderConfig fresh;
    if (!DataManager::instance()->tryGetCurRenderConfig(fresh)) {
        return;
    }
    const RenderConfig::KeyFrame* key = firstKeyFrameAt(modeKeyFrames(fresh), fresh.cur_frm_idx);
    if (key && !key->is_tracking_frame) {
        keyFrame->setCurKeyFrame(true);
        keyFrame->setValue(keyFrameTimeText(key->frm_idx, fresh.fps));
    }
}

void PanoramaAdjustmentPage::onLanguageChange()
{
    auto* language = velmor::VeLanguageManager::instance();
    // Each entry of kCells must have a cell in the map, since the lookup is used unchecked.
    for (const CellSpec& spec : kCells) {
        d->m_mapCell.value(spec.key)->setTitleText(language->getValue(QString::fromLatin1(spec.titleKey)));
    }
}

/*
 * Turns a click on a field-of-view preset into a new view in the current configuration, and marks
 * the matching preset again after a rendered frame. The preset numbers travel as dynamic
 * properties on the buttons, so the click handler needs only its sender and the marking needs only
 * a comparison. Both directions take the configuration from DataManager, whose projection mode
 * also decides which of the two button sets is shown. The widgets live in a private object that
 * has to be initialised before texts are set.
 */
#include "app/previewsetting/adjustment/singlelensadjustmentpage.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderjob.h"

#include <QButtonGroup>
#include <QDebug>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// raduis is a whole number in hundredths; onRadioBtnClicked turns it into center_pos by dividing
// by 100 and multiplying by -2.
struct Preset {
    int fov;
    int raduis;
};

// Ultra, wide, linear, narrow.
const Preset kPlanar[] = { { 110, 20 }, { 100, 15 }, { 90, 10 }, { 70, 0 } };
const Preset kCylindrical[] = { { 170, 0 }, { 150, 0 }, { 140, 0 }, { 120, 0 } };
const char* const kTextKeys[] = { "Adjustment_Title_Ultra", "Adjustment_Title_Wide", "Adjustment_Title_Linear",
    "Adjustment_Title_Narrow" };

const char* const kFov = "fov";
const char* const kRaduis = "raduis";

} // namespace

class SingleLensAdjustmentPagePrivate {
public:
    explicit SingleLensAdjustmentPagePrivate(SingleLensAdjustmentPage* page)
        : q(page)
    {
    }
    // Runs while the page's members are destroyed, before the QWidget base deletes its children,
    // so these pointers are still valid. Deleting a child takes it out of its parent, hence the
    // container goes last and finds nothing left to delete twice.
    ~SingleLensAdjustmentPagePrivate()
    {
        delete m_fovLabel;
        qDeleteAll(m_listPlanarBtn);
        qDeleteAll(m_listCylindricalBtn);
        delete m_container;
    }

    void init()
    {
        m_container = q->buildContainer(QMargins(26, 10, 20, 10), 10);
        // The cast is unchecked, so buildContainer has to keep returning a widget with a
        // QVBoxLayout.
        auto* column = static_cast<QVBoxLayout*>(m_container->layout());
        m_fovLabel = new QLabel(QStringLiteral("FOV"), m_container);
        m_fovLabel->setObjectName(QStringLiteral("fovLabel"));
        m_fovLabel->setFixedHeight(25);
        column->addWidget(m_fovLabel);
        // One group spans both sets, so checking a cylindrical button also unchecks a planar one
        // while the group is exclusive.
        auto* group = new QButtonGroup(m_container);
        group->setExclusive(true);
        for (auto* list : { &m_listPlanarBtn, &m_listCylindricalBtn }) {
            const Preset* presets = list == &m_listPlanarBtn ? kPlanar : kCylindrical;
            for (int i = 0; i < 4; ++i) {
                auto* button = new QRadioButton(m_container);
                button->setFixedHeight(25);
                button->setProperty(kFov, presets[i].fov);
                button->setProperty(kRaduis, presets[i].raduis);
                group->addButton(button);
                column->addWidget(button);
                list->append(button);
                QObject::connect(button, &QRadioButton::clicked, q, &SingleLensAdjustmentPage::onRadioBtnClicked);
            }
        }
        column->addStretch();
    }

    // Shows the presets that fit the configuration's view mode.
    void switchBtn(const RenderConfig& config)
    {
        for (QRadioButton* button : m_listPlanarBtn + m_listCylindricalBtn) {
            button->hide();
        }
        // In equi mode neither set applies; the buttons are already hidden above, so only the
        // label is left to hide.
        if (config.isEquiMode()) {
            m_fovLabel->hide();
            return;
        }
        m_fovLabel->show();
        for (QRadioButton* button : presetList(config)) {
            button->show();
        }
    }

    // Projection modes other than cylindrical fall back to the planar set. The reference points at
    // a member list and lives as long as this object.
    const QList<QRadioButton*>& presetList(const RenderConfig& config) const
    {
        return config.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL ? m_listCylindricalBtn : m_listPlanarBtn;
    }

    SingleLensAdjustmentPage* q;
    QLabel* m_fovLabel = nullptr;
    QList<QRadioButton*> m_listPlanarBtn;
    QList<QRadioButton*> m_listCylindricalBtn;
    QWidget* m_container = nullptr;
};

SingleLensAdjustmentPage::SingleLensAdjustmentPage(QWidget* parent)
    : AbstractAdjustmentPage(parent)
    , d(std::make_shared<SingleLensAdjustmentPagePrivate>(this))
{
    // The widgets must exist before onLanguageChange, which dereferences the label and walks both
    // lists.
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SingleLensAdjustmentPage::~SingleLensAdjustmentPage()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

// Depends on sender(), so it has to be reached through a button's signal; a plain call ends at the
// warning.
void SingleLensAdjustmentPage::onRadioBtnClicked()
{
    auto* button = qobject_cast<QRadioButton*>(sender());
    if (!button) {
        qWarning() << "onRadioBtnClicked"
                   << "radioBtn is nullptr";
        return;
    }
    const int fov = button->property(kFov).toInt();
    const int raduis = button->property(kRaduis).toInt();
    qDebug() << "onRadioBtnClicked" << QStringLiteral("fovValue:%1 raduisValue:%2").arg(fov).arg(raduis);
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    config.mainview_params_reframe.fov = float(fov);
    // For example, raduis 15 gives 15 / 100.0 * -2 = -0.3, and 20 gives -0.4.
    config.mainview_params_reframe.center_pos = float(raduis / 100.0 * -2);
    itemedit::storeFields(config, true, false, &RenderConfig::mainview_params_reframe);
}

void SingleLensAdjustmentPage::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    RenderConfig config;
    if (!job || !DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // The job is only checked for null; the view and the mode come from the current configuration.
    d->switchBtn(config);
    const QList<QRadioButton*>& list = d->presetList(config);
    // An exclusive group keeps one button checked; lift it to clear them all.
    QButtonGroup* group = list.isEmpty() ? nullptr : list.first()->group();
    if (group) {
        group->setExclusive(false);
    }
    for (QRadioButton* button : list) {
        button->setChecked(false);
    }
    for (QRadioButton* button : list) {
        // Exact comparison works because the presets are small whole numbers, which float holds
        // exactly. A view with fov 95 matches no preset and leaves this set unmarked. setChecked
        // does not emit clicked, so marking a button never writes the configuration back.
        if (float(button->property(kFov).toInt()) == config.mainview_params_reframe.fov) {
            button->setChecked(true);
        }
    }
    if (group) {
        group->setExclusive(true);
    }
}

void SingleLensAdjustmentPage::onLanguageChange()
{
    auto* language = velmor::VeLanguageManager::instance();
    d->m_fovLabel->setText(language->getValue(QStringLiteral("Adjustment_Title_Fov")));
    for (const QList<QRadioButton*>* list : { &d->m_listPlanarBtn, &d->m_listCylindricalBtn }) {
        const Preset* presets = list == &d->m_listPlanarBtn ? kPlanar : kCylindrical;
        for (QRadioButton* button : *list) {
            for (int i = 0; i < 4; ++i) {
                // The fov finds the text: cylindrical 150 sits at index 1 and gets the "Wide" key.
                // The values within one set must therefore stay distinct, or the later duplicate's
                // text would win.
                if (button->property(kFov).toInt() == presets[i].fov) {
                    button->setText(language->getValue(QString::fromLatin1(kTextKeys[i])));
                }
            }
        }
    }
}

QLabel* SingleLensAdjustmentPage::fovLabel() const { return d->m_fovLabel; }

QList<QRadioButton*> SingleLensAdjustmentPage::planarButtons() const { return d->m_listPlanarBtn; }

QList<QRadioButton*> SingleLensAdjustmentPage::cylindricalButtons() const { return d->m_listCylindricalBtn; }

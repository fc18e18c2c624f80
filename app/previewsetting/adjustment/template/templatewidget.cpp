/*
 * Applies one of four fixed views to the current item and marks the one that the configuration
 * matches. A click stores the projection mode first and then emits the view for a receiver to
 * write, while updateUi goes the other way and derives the marks from the configuration alone.
 * Object names tie the parts together: they find buttons, decide the projection mode and form the
 * translation keys, so renaming one affects all three.
 */
#include "app/previewsetting/adjustment/template/templatewidget.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QPushButton>

namespace {

using View = RenderConfig::MainViewParams;

struct TemplateSpec {
    const char* objectName;
    View view;
};

// Left to right; smooth_param is 20 in all four.
const TemplateSpec kTemplates[] = {
    { "PerspectiveBtn", View { 0, 0, 0, 100, 0, 0, 20 } },
    { "AsteroidBtn", View { 0, 90, 0, 165, -1.0f, 0, 20 } },
    { "CrystalBallBtn", View { 0, 90, 0, 157, -1.1f, 0, 20 } },
    { "CylindricalBtn", View { 0, 0, 0, 120, 0, 1.0f, 20 } },
};

// These two names must equal entries of kTemplates, because byName looks them up and updateUi uses
// the result without a null check.
const QString kCylindrical = QStringLiteral("CylindricalBtn");
const QString kPerspective = QStringLiteral("PerspectiveBtn");

// Exact comparison, with smooth_param left out: a view with other smoothing still counts as the
// template, but the slightest change of angle or fov does not.
bool sameShape(const View& a, const View& b)
{
    return a.roll == b.roll && a.pitch == b.pitch && a.yaw == b.yaw && a.fov == b.fov && a.center_pos == b.center_pos
        && a.projection_weight == b.projection_weight;
}

} // namespace

class TemplateWidgetPrivate {
public:
    explicit TemplateWidgetPrivate(TemplateWidget* widget)
        : q(widget)
    {
    }
    // The buttons are children of the container, so they are deleted first and leave it as they
    // go; the reverse order would delete them twice.
    ~TemplateWidgetPrivate()
    {
        for (QPushButton* button : buttons) {
            delete button;
        }
        m_mapViewParam.clear();
        buttons.clear();
        delete m_container;
    }

    void init()
    {
        auto* outer = new QHBoxLayout(q);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        m_container = new QWidget(q);
        m_container->setObjectName(QStringLiteral("container"));
        outer->addWidget(m_container);
        auto* row = new QHBoxLayout(m_container);
        row->setContentsMargins(26, 0, 20, 0);
        row->setSpacing(55);
        for (const TemplateSpec& spec : kTemplates) {
            auto* button = new QPushButton(m_container);
            button->setObjectName(QString::fromLatin1(spec.objectName));
            button->setFocusPolicy(Qt::NoFocus);
            button->setFixedSize(20, 20);
            // The buttons are checkable but share no exclusive group, so updateUi has to clear old
            // marks itself.
            button->setCheckable(true);
            row->addWidget(button);
            m_mapViewParam.insert(button, spec.view);
            // The map is ordered by pointer value, so the list is what keeps the left-to-right
            // order.
            buttons.append(button);
            QObject::connect(button, &QPushButton::clicked, q, &TemplateWidget::onBtnClicked);
        }
        row->addStretch();
    }

    QPushButton* byName(const QString& name) const
    {
        for (QPushButton* button : buttons) {
            if (button->objectName() == name) {
                return button;
            }
        }
        return nullptr;
    }

    TemplateWidget* q;
    QMap<QPushButton*, View> m_mapViewParam;
    QList<QPushButton*> buttons; // left to right
    QWidget* m_container = nullptr;
};

TemplateWidget::TemplateWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<TemplateWidgetPrivate>(this))
{
    // Builds the buttons first, since onLanguageChange goes through them to set tooltips.
    d->init();
    connect(VeSignaler::instance(), &VeSignaler::sig_defaultSwitchPerspective, this,
        &TemplateWidget::onSwitchDefaultPerspective);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        VePublicFunc::isQuindleProject() ? QStringLiteral("templatewidget_quindle.qss")
                                         : QStringLiteral("templatewidget_orvane.qss")));
}

TemplateWidget::~TemplateWidget() { velmor::VeLanguageManager::instance()->unregistLanguageListen(this); }

void TemplateWidget::onBtnClicked()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button) {
        qWarning() << "btn is nullptr";
        return;
    }
    // value() would return a default-constructed view for an unknown button, and that view would
    // then be applied.
    if (!d->m_mapViewParam.contains(button)) {
        qWarning() << "m_mapViewParam not contains btn";
        return;
    }
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // Only the cylindrical template selects the cylindrical mode; AsteroidBtn, for instance,
    // stores false and PROJECTION_PLANAR. Both fields are set together so that they agree.
    const bool cylindrical = button->objectName() == kCylindrical;
    config.use_cylinder_projection_mode = cylindrical;
    config.proj_mode = cylindrical ? RenderConfig::PROJECTION_CYLINDRICAL : RenderConfig::PROJECTION_PLANAR;
    // The receiver writes the view and re-renders both changes together.
    itemedit::storeFields(config, false, false, &RenderConfig::use_cylinder_projection_mode, &RenderConfig::proj_mode);
    emit updateViewParam(d->m_mapViewParam.value(button));
}

void TemplateWidget::onSwitchDefaultPerspective()
{
    if (QPushButton* perspective = d->byName(kPerspective)) {
        // Emitting the button's own signal makes it the sender() in onBtnClicked. A direct call
        // would see the VeSignaler as sender and stop at the null check. The emit does not toggle
        // the button's checked state.
        emit perspective->clicked(false);
    }
}

// A single-media item is marked by projection mode alone, so one button is always checked whatever
// its angles. Other items need a full match of the view, and a freely navigated view leaves the
// row unmarked.
void TemplateWidget::updateUi(const RenderConfig& config)
{
    const bool single = config.source_info.isSingleMedia();
    for (const char* name : { "AsteroidBtn", "CrystalBallBtn" }) {
        VePublicFunc::setVisible(d->byName(QString::fromLatin1(name)), !single);
    }
    for (QPushButton* button : d->buttons) {
        button->setChecked(false);
    }
    if (single) {
        const bool cylinder = config.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL;
        d->byName(cylinder ? kCylindrical : kPerspective)->setChecked(true);
        return;
    }
    // The four templates differ in their fourth number (100, 165, 157, 120), so at most one can
    // match and the map's order does not matter.
    for (auto it = d->m_mapViewParam.cbegin(); it != d->m_mapViewParam.cend(); ++it) {
        if (sameShape(it.value(), config.mainview_params_reframe)) {
            it.key()->setChecked(true);
            return;
        }
    }
}

void TemplateWidget::onLanguageChange()
{
    auto* language = velmor::VeLanguageManager::instance();
    for (QPushButton* button : d->buttons) {
        // "AsteroidBtn" becomes the key "PreviewSetting_Asteroid".
        QString key = QStringLiteral("PreviewSetting_") + button->objectName();
        key.remove(QStringLiteral("Btn"));
        button->setToolTip(language->getValue(key));
    }
}

QPushButton* TemplateWidget::button(const QString& objectName) const { return d->byName(objectName); }

RenderConfig::MainViewParams TemplateWidget::templateView(QPushButton* button) const
{
    return d->m_mapViewParam.value(button);
}

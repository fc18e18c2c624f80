/*
 * Builds the panel body and keeps it in step with the current item. Data comes in with each
 * finished frame: stitchFrameFinished shows or hides the template row, picks the page for the kind
 * of media and passes the job on. Data goes out through onUpdateViewParam, reached from the
 * template row and from the signal hub, which writes a whole view into the stored item. Both
 * directions use the child widgets held by the private class.
 */
#include "app/previewsetting/adjustment/adjustmentwidget.h"

#include "app/mainwindow/observer/datamanagersubject.h"
#include "app/previewsetting/adjustment/panoramaadjustmentpage.h"
#include "app/previewsetting/adjustment/singlelensadjustmentpage.h"
#include "app/previewsetting/adjustment/template/templatewidget.h"
#include "app/previewsetting/adjustment/viewwriteback.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

// Holds the child widgets and the page map. The pointers own nothing: each widget has a Qt parent
// below q, which deletes it.
class AdjustmentWidgetPrivate {
public:
    explicit AdjustmentWidgetPrivate(AdjustmentWidget* widget)
        : q(widget)
    {
    }

    void buildForm()
    {
        q->setObjectName(QStringLiteral("adjustmentWidget"));
        q->resize(280, 264);
        auto* row = new QHBoxLayout(q);
        row->setObjectName(QStringLiteral("horizontalLayout_2"));
        row->setSpacing(0);
        row->setContentsMargins(0, 0, 0, 0);
        auto* container = new QWidget(q);
        container->setObjectName(QStringLiteral("containerWidget"));
        row->addWidget(container);
        auto* column = new QVBoxLayout(container);
        column->setObjectName(QStringLiteral("verticalLayout_2"));
        column->setSpacing(1);
        column->setContentsMargins(0, 0, 0, 0);
        templateWidget = new TemplateWidget(container);
        templateWidget->setObjectName(QStringLiteral("templateWidget"));
        templateWidget->setFixedHeight(48);
        column->addWidget(templateWidget);
        spaceWidget = new QWidget(container);
        spaceWidget->setObjectName(QStringLiteral("spaceWidget"));
        spaceWidget->setFixedHeight(1);
        column->addWidget(spaceWidget);
        viewParamWidget = new QWidget(container);
        viewParamWidget->setObjectName(QStringLiteral("viewParamWidget"));
        auto* stackColumn = new QVBoxLayout(viewParamWidget);
        stackColumn->setObjectName(QStringLiteral("verticalLayout"));
        stackColumn->setSpacing(0);
        stackColumn->setContentsMargins(0, 0, 0, 0);
        stackedWidget = new QStackedWidget(viewParamWidget);
        stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
        stackColumn->addWidget(stackedWidget);
        column->addWidget(viewParamWidget);
    }

    void init()
    {
        m_mapPage.insert(AdjustmentWidget::PanoramaPage, new PanoramaAdjustmentPage(viewParamWidget));
        m_mapPage.insert(AdjustmentWidget::SingleLensPage, new SingleLensAdjustmentPage(viewParamWidget));
        // A QMap iterates in ascending key order, so the panorama page (0) goes in first and the
        // single lens page (1) second. Each stack index therefore equals its PageKey, which
        // setCurrentIndex relies on in stitchFrameFinished.
        for (auto it = m_mapPage.cbegin(); it != m_mapPage.cend(); ++it) {
            stackedWidget->insertWidget(it.key(), it.value());
            QObject::connect(it.value(), &AbstractAdjustmentPage::deleteKeyPoint, q, &AdjustmentWidget::deleteKeyPoint);
        }
        QObject::connect(templateWidget, &TemplateWidget::updateViewParam, q, &AdjustmentWidget::onUpdateViewParam);
        QObject::connect(VeSignaler::instance(), &VeSignaler::sig_reframeUpdateViewParam, q,
            &AdjustmentWidget::onUpdateViewParam);
    }

    AdjustmentWidget* q;
    QMap<int, AbstractAdjustmentPage*> m_mapPage;
    TemplateWidget* templateWidget = nullptr;
    QWidget* spaceWidget = nullptr;
    QWidget* viewParamWidget = nullptr;
    QStackedWidget* stackedWidget = nullptr;
};

AdjustmentWidget::AdjustmentWidget(QWidget* parent)
    : DataManagerObserver(parent)
    , d(std::make_shared<AdjustmentWidgetPrivate>(this))
{
    // buildForm comes first because init parents the pages to viewParamWidget and fills
    // stackedWidget. Both come before attach, since the frame handler uses these pointers without
    // a null check.
    d->buildForm();
    d->init();
    // The observer base leaves the hub again when this widget is destroyed.
    DataManagerSubject::instance()->attach(this);
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        VePublicFunc::isQuindleProject() ? QStringLiteral("adjustmentwidget_quindle.qss")
                                         : QStringLiteral("adjustmentwidget_orvane.qss")));
}

AdjustmentWidget::~AdjustmentWidget() = default;

void AdjustmentWidget::curJobTypeChange(RenderJob::JobType jobType)
{
    // Editing is locked during playback and comes back with a job of another type.
    setEnabled(jobType != RenderJob::JOB_PLAY);
}

void AdjustmentWidget::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // Job types ordered after JOB_PLAY leave the panel as it is.
    if (!job || job->jobType > RenderJob::JOB_PLAY) {
        return;
    }
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    const bool reframed = !config.isEquiMode();
    VePublicFunc::setVisible(d->templateWidget, reframed);
    VePublicFunc::setVisible(d->spaceWidget, reframed);
    if (reframed) {
        d->templateWidget->updateUi(config);
    }
    // The index is set before the loop: a stack shows one page at a time, so isVisible then picks
    // the right one. While the whole panel is hidden no page is visible and none is refreshed.
    d->stackedWidget->setCurrentIndex(config.source_info.isSingleMedia() ? SingleLensPage : PanoramaPage);
    for (AbstractAdjustmentPage* page : qAsConst(d->m_mapPage)) {
        if (page->isVisible()) {
            page->stitchFrameFinished(job);
        }
    }
}

void AdjustmentWidget::onUpdateViewParam(const RenderConfig::MainViewParams& viewParam)
{
    setFocus(Qt::OtherFocusReason);
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    // The frame is read from the stored item inside the edit, so the view lands at the frame that
    // item is on when the edit runs, even if the copy above is older.
    itemedit::editShown(
        config, [viewParam](RenderConfig& c) { writeBackView(c, viewParam, c.cur_frm_idx); }, true, false);
}

void AdjustmentWidget::keyPointChange()
{
    // keyPointChanged is not part of the page base class, so the entry is cast back to its real
    // type; a missing entry gives null and ends in the warning.
    auto* panorama = qobject_cast<PanoramaAdjustmentPage*>(d->m_mapPage.value(PanoramaPage, nullptr));
    if (!panorama) {
        qWarning() << "keyPointChange"
                   << "panoAdjustmentPage is nullptr";
        return;
    }
    panorama->keyPointChanged();
}

TemplateWidget* AdjustmentWidget::templateWidget() const { return d->templateWidget; }

QStackedWidget* AdjustmentWidget::stackedWidget() const { return d->stackedWidget; }

AbstractAdjustmentPage* AdjustmentWidget::page(int key) const { return d->m_mapPage.value(key, nullptr); }

#include "app/setting/page/settingwidget.h"

#include "app/feedback/feedbackmanager.h"
#include "app/mainwindow/observer/datamanagersubject.h"
#include "app/outputsetting/outputsettingdialog.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/renderconfig.h"
#include "app/render/rendertaskdialog.h"
#include "app/setting/page/abstractsettingpage.h"
#include "app/setting/page/orvanesettingpage.h"
#include "app/setting/page/orvanezelkosettingpage.h"
#include "app/setting/page/quindlesettingpage.h"
#include "app/shortcut/shortcutconfig.h"
#include "app/shortcut/shortcutconfigmanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "external/qt_module/basewidget/loading/loadingtipsdialog.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QMap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const char* const kModule = "SettingWidget";

QString lang(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

} // namespace

struct SettingWidget::Form {
    QWidget* container = nullptr;
    QWidget* pageWidget = nullptr;
    QWidget* btnWidget = nullptr;
    QPushButton* syncBtn = nullptr;
    velmor::ToolButton* renderBtn = nullptr;
    velmor::ToolButton* outputBtn = nullptr;

    void setupUi(SettingWidget* w)
    {
        w->setObjectName(QStringLiteral("SettingWidget"));
        w->setWindowTitle(QStringLiteral("Form"));
        w->resize(270, 938);
        w->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        w->setMinimumSize(270, 0);
        auto* layout = new QVBoxLayout(w);
        layout->setObjectName(QStringLiteral("verticalLayout"));
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        container = new QWidget(w);
        container->setObjectName(QStringLiteral("container"));
        layout->addWidget(container);
        auto* inner = new QVBoxLayout(container);
        inner->setObjectName(QStringLiteral("verticalLayout_2"));
        inner->setSpacing(0);
        inner->setContentsMargins(0, 0, 0, 40);
        pageWidget = new QWidget(container);
        pageWidget->setObjectName(QStringLiteral("pageWidget"));
        inner->addWidget(pageWidget);
        inner->addItem(new QSpacerItem(20, 809, QSizePolicy::Minimum, QSizePolicy::Expanding));
        btnWidget = new QWidget(container);
        btnWidget->setObjectName(QStringLiteral("btnWidget"));
        btnWidget->setFixedHeight(76);
        btnWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        inner->addWidget(btnWidget);
        syncBtn = new QPushButton(QStringLiteral("Sync to selected"), btnWidget);
        syncBtn->setObjectName(QStringLiteral("syncBtn"));
        syncBtn->setGeometry(20, 0, 230, 28);
        syncBtn->setFixedSize(230, 28);
        renderBtn = new velmor::ToolButton(btnWidget, true);
        renderBtn->setObjectName(QStringLiteral("renderBtn"));
        renderBtn->setGeometry(20, 48, 120, 28);
        outputBtn = new velmor::ToolButton(btnWidget, true);
        outputBtn->setObjectName(QStringLiteral("outputBtn"));
        outputBtn->setGeometry(160, 48, 90, 28);
    }
};

class SettingWidgetPrivate {
public:
    explicit SettingWidgetPrivate(SettingWidget* owner)
        : q(owner)
    {
    }

    ~SettingWidgetPrivate()
    {
        for (AbstractSettingPage* page : qAsConst(pages)) {
            delete page;
        }
        pages.clear();
        delete m_taskDialog;
        delete m_outputDialog;
        delete m_loadingDialog;
        delete m_placeholder;
    }

    void init();
    void initToolBtn();
    void registerShortCut(QWidget* parent);
    void setCurrentIndex(int index);
    AbstractSettingPage* getSettingPage(const SourceInfo& info) const { return pages.value(pageKeyOf(info)); }
    AbstractSettingPage* currentPage() const
    {
        for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
            if (it.value() && !it.value()->isHidden()) {
                return it.value();
            }
        }
        return nullptr;
    }
    int currentIndex() const
    {
        for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
            if (it.value() && !it.value()->isHidden()) {
                return it.key();
            }
        }
        return 0;
    }
    void flashBtn();
    int copiedIndex() const
    {
        return q->m_copiedItem.isEmpty() ? -1 : DataManager::instance()->getRenderConfigIndexByUuid(q->m_copiedItem);
    }

    static int pageKeyOf(const SourceInfo& info)
    {
        if (info.media_kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180) {
            return 2;
        }
        return info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO ? 1 : 0;
    }

    SettingWidget* q;
    QMap<int, AbstractSettingPage*> pages;
    OutputSettingDialog* m_outputDialog = nullptr;
    RenderTaskDialog* m_taskDialog = nullptr;
    velmor::LoadingTipsDialog* m_loadingDialog = nullptr;
    QWidget* m_placeholder = nullptr;
};

void SettingWidgetPrivate::init()
{
    SettingWidget::Form* ui = q->ui;
    ui->syncBtn->setEnabled(false);

    m_placeholder = new QWidget(q);
    m_placeholder->setObjectName(QStringLiteral("placeHolder"));
    m_placeholder->setAttribute(Qt::WA_StyledBackground, true);
    m_placeholder->show();

    m_taskDialog = new RenderTaskDialog(q);
    m_taskDialog->hide();
    m_outputDialog = new OutputSettingDialog(q);
    m_outputDialog->hide();
    m_outputDialog->setTaskDialog(m_taskDialog);

    // One page per camera family: 0 the 360 cameras, 1 the stereo camera,
    // 2 the second brand's camera.
    pages.insert(0, new OrvaneSettingPage(q));
    pages.insert(1, new OrvaneZelkoSettingPage(q));
    pages.insert(2, new QuindleSettingPage(q));
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        auto* area = new QScrollArea(q);
        area->setObjectName(QStringLiteral("scrollArea_%1").arg(it.key()));
        area->move(0, 0);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setWidgetResizable(true);
        area->setWidget(it.value());
        it.value()->hide();
        area->hide();
        it.value()->setScrollArea(area);
    }
    setCurrentIndex(0);

    m_loadingDialog = new velmor::LoadingTipsDialog(q);
    m_loadingDialog->close();

    DataManager* data = DataManager::instance();
    QObject::connect(
        data, &DataManager::ZELKOImuProcessStarted, q,
        [this] {
            logD(kModule, "ZELKOImuProcessStarted", __LINE__, "Orvane Zelko imu process started");
            if (m_loadingDialog && m_loadingDialog->isHidden()) {
                m_loadingDialog->start();
            }
        },
        Qt::QueuedConnection);
    QObject::connect(
        data, &DataManager::ZELKOImuProcessFinished, q,
        [this] {
            logD(kModule, "ZELKOImuProcessFinished", __LINE__, "Orvane Zelko imu process finished");
            if (m_loadingDialog && !m_loadingDialog->isHidden()) {
                m_loadingDialog->stop();
            }
        },
        Qt::QueuedConnection);
    QObject::connect(
        data, &DataManager::selectIndexChanged, q, &SettingWidget::onSelectIndexChanged, Qt::QueuedConnection);
    QObject::connect(
        VeSignaler::instance(), &VeSignaler::taskCountChange, q,
        [this](int finished, int total) {
            q->ui->renderBtn->setText(QStringLiteral("%1/%2").arg(finished).arg(total));
            flashBtn();
        },
        Qt::QueuedConnection);
    QObject::connect(ui->syncBtn, &QPushButton::clicked, q, &SettingWidget::onSyncBtnClicked);
    QObject::connect(ui->renderBtn, &velmor::ToolButton::clicked, q, &SettingWidget::onRenderBtnClicked);
    QObject::connect(ui->outputBtn, &velmor::ToolButton::clicked, q, &SettingWidget::onOutputBtnClicked);
}

void SettingWidgetPrivate::initToolBtn()
{
    SettingWidget::Form* ui = q->ui;
    const bool quindle = VePublicFunc::isQuindleProject();
    ui->renderBtn->setIconLabelObjName(QStringLiteral("renderIconLabel"));
    ui->renderBtn->setTextLabelObjName(QStringLiteral("renderTextLabel"));
    ui->renderBtn->setLayoutMargins(10, 0, 10, 0);
    ui->renderBtn->setLayoutSpacing(15);
    ui->renderBtn->setText(QStringLiteral("0/0"));
    ui->outputBtn->setIconLabelObjName(QStringLiteral("outputIconLabel"));
    ui->outputBtn->setTextLabelObjName(QStringLiteral("outputTextLabel"));
    ui->outputBtn->setLayoutMargins(4, 0, 0, 0);

    const char* const renderBg[2][4]
        = { { "#1c1c1c", "#666666", "#494949", "#1c1c1c" }, { "#333333", "#494949", "#242525", "#333333" } };
    const char* const renderBorder[2][4]
        = { { "#bababa", "#666666", "#494949", "#383838" }, { "#bababa", "#383838", "#383838", "#545454" } };
    const char* const output[2][4]
        = { { "#45a4a1", "#5ebcb5", "#2e6663", "#494949" }, { "#f56b00", "#f68126", "#88430e", "#494949" } };
    const int e = quindle ? 1 : 0;
    for (int state = 0; state < 4; ++state) {
        ui->renderBtn->setColor(state, QColor(QString::fromLatin1(renderBg[e][state])));
        ui->renderBtn->setBorderColor(state, QColor(QString::fromLatin1(renderBorder[e][state])));
        ui->outputBtn->setColor(state, QColor(QString::fromLatin1(output[e][state])));
        ui->outputBtn->setBorderColor(state, QColor(QString::fromLatin1(output[e][state])));
    }
}

void SettingWidgetPrivate::registerShortCut(QWidget* parent)
{
    struct Entry {
        ShortCutFunctionCode code;
        void (SettingWidget::*slot)();
    };
    const Entry entries[] = {
        { SHORTCUT_SYNC, &SettingWidget::onCopyProperty },
        { SHORTCUT_PASTE_EDITITEM, &SettingWidget::onPasteProperty },
        { SHORTCUT_EXPORT_MEDIA, &SettingWidget::onExportMedia },
    };
    for (const Entry& entry : entries) {
        auto* shortcut = new CustomShortCut(parent);
        shortcut->setContext(Qt::ApplicationShortcut);
        ShortCutConfigManager* manager = ShortCutConfigManager::instance();
        if (manager && manager->regeisterShortcut(entry.code, shortcut)) {
            QObject::connect(shortcut, &QShortcut::activated, q, entry.slot);
        }
    }
}

void SettingWidgetPrivate::setCurrentIndex(int index)
{
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        AbstractSettingPage* page = it.value();
        const bool show = it.key() == index;
        if (page && page->isHidden() == show) {
            page->setVisible(show);
            if (QScrollArea* area = page->getScrollArea()) {
                area->setVisible(show);
            }
        }
    }
}

void SettingWidgetPrivate::flashBtn()
{
    if (VePublicFunc::isQuindleProject()) {
        q->ui->renderBtn->startAnimation(QColor(QStringLiteral("#333333")), QColor(QStringLiteral("#494949")), 500);
    } else {
        q->ui->renderBtn->startAnimation(QColor(QStringLiteral("#1c1c1c")), QColor(QStringLiteral("#666666")), 500);
    }
}

SettingWidget::SettingWidget(QWidget* parent)
    : DataManagerObserver(parent)
    , ui(new Form)
    , d(std::make_shared<SettingWidgetPrivate>(this))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground, true);
    QMetaObject::connectSlotsByName(this);
    d->init();
    d->registerShortCut(this);
    d->initToolBtn();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("settingwidget_quindle.qss")
            : QStringLiteral("settingwidget_orvane.qss")));
}

SettingWidget::~SettingWidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    // The hub must not reach the panel while its parts go.
    DataManagerSubject::detachIfAlive(this);
    d.reset();
    delete ui;
    ui = nullptr;
}

QPushButton* SettingWidget::syncButton() const
{
    return ui->syncBtn;
}

velmor::ToolButton* SettingWidget::renderButton() const
{
    return ui->renderBtn;
}

velmor::ToolButton* SettingWidget::outputButton() const
{
    return ui->outputBtn;
}

QWidget* SettingWidget::placeholder() const
{
    return d->m_placeholder;
}

AbstractSettingPage* SettingWidget::page(int key) const
{
    return d->pages.value(key);
}

AbstractSettingPage* SettingWidget::currentPage() const
{
    return d->currentPage();
}

int SettingWidget::currentIndex() const
{
    return d->currentIndex();
}

RenderTaskDialog* SettingWidget::taskDialog() const
{
    return d->m_taskDialog;
}

OutputSettingDialog* SettingWidget::outputDialog() const
{
    return d->m_outputDialog;
}

velmor::LoadingTipsDialog* SettingWidget::loadingDialog() const
{
    return d->m_loadingDialog;
}

void SettingWidget::onCopyProperty()
{
    DataManager* data = DataManager::instance();
    if (data->getRenderConfigCount() == 0) {
        return;
    }
    RenderConfig config;
    if (data->tryGetCurRenderConfig(config)) {
        m_copiedItem = config.source_info.uuid;
    }
}

void SettingWidget::onPasteProperty()
{
    if (ui->syncBtn->isEnabled()) {
        onSyncBtnClicked();
    }
}

void SettingWidget::onExportMedia()
{
    if (ui->outputBtn->isEnabled()) {
        onOutputBtnClicked();
    }
}

void SettingWidget::onSelectIndexChanged(const QList<int>& selectIndexs)
{
    AbstractSettingPage* page = d->currentPage();
    if (!page) {
        logW(kModule, "onSelectIndexChanged", __LINE__, "page is nullptr");
        return;
    }
    page->updateSyncAdditionalData(selectIndexs);
    const bool enabled = page->canSync(selectIndexs, d->copiedIndex());
    if (ui->syncBtn->isEnabled() != enabled) {
        ui->syncBtn->setEnabled(enabled);
    }
}

void SettingWidget::onSyncBtnClicked()
{
    AbstractSettingPage* page = d->currentPage();
    if (!page) {
        logW(kModule, "onSyncBtnClicked", __LINE__, "page is nullptr");
        return;
    }
    const int index = d->copiedIndex();
    page->syncParam(index);
    if (index >= 0) {
        DataManager* data = DataManager::instance();
        RenderConfig config;
        if (data->tryGetCurRenderConfig(config)) {
            // The synced item is re-rendered and saved; nothing of it is written again.
            itemedit::editShown(
                config, [](RenderConfig&) {}, true, false);
        }
    }
}

void SettingWidget::onRenderBtnClicked()
{
    if (!d->m_taskDialog) {
        logW(kModule, "onRenderBtnClicked", __LINE__, "m_taskDialog is nullptr");
        return;
    }
    FeedbackManager* feedback = FeedbackManager::instance();
    feedback->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    feedback->setTimerStatusChange(FeedbackManager::EM_RENDER_TASK_PAGE, true);
    d->m_taskDialog->exec();
    feedback->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
    feedback->setTimerStatusChange(FeedbackManager::EM_RENDER_TASK_PAGE, false);
}

void SettingWidget::onOutputBtnClicked()
{
    if (!d->m_outputDialog) {
        logW(kModule, "onOutputBtnClicked", __LINE__, "m_outputDialog is nullptr");
        return;
    }
    FeedbackManager* feedback = FeedbackManager::instance();
    feedback->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    feedback->setTimerStatusChange(FeedbackManager::EM_RENDER_PARAMETER_PAGE, true);
    d->m_outputDialog->exec();
    feedback->setTimerStatusChange(FeedbackManager::EM_RENDER_PARAMETER_PAGE, false);
    feedback->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
}

void SettingWidget::curJobTypeChange(RenderJob::JobType type)
{
    for (AbstractSettingPage* page : qAsConst(d->pages)) {
        if (page) {
            page->curJobTypeChanged(type);
        }
    }
    const bool playing = type == RenderJob::JOB_PLAY;
    ui->renderBtn->setEnabled(!playing);
    ui->outputBtn->setEnabled(!playing);
    if (playing) {
        ui->syncBtn->setEnabled(false);
        return;
    }
    onSelectIndexChanged(DataManager::instance()->getSelectedIndex());
}

void SettingWidget::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job) {
        logW(kModule, "stitchFrameFinished", __LINE__, "renderJob is nullptr");
        return;
    }
    if (int(job->jobType) > int(RenderJob::JOB_PLAY)) {
        return;
    }
    if (d->m_placeholder && !d->m_placeholder->isHidden()) {
        d->m_placeholder->hide();
    }
    const int key = SettingWidgetPrivate::pageKeyOf(job->renderConfig.source_info);
    if (!d->pages.value(key)) {
        logW(kModule, "stitchFrameFinished", __LINE__, "settingPage is nullptr");
        return;
    }
    d->setCurrentIndex(key);
    for (AbstractSettingPage* page : qAsConst(d->pages)) {
        if (page) {
            page->stitchFrameFinished(job);
        }
    }
}

void SettingWidget::mediaEmpty(bool empty)
{
    ui->renderBtn->setEnabled(!empty);
    ui->outputBtn->setEnabled(!empty);
    if (empty && d->m_placeholder) {
        d->m_placeholder->raise();
        d->m_placeholder->show();
    }
}

void SettingWidget::enterAITrackStage()
{
    ui->renderBtn->setEnabled(false);
    ui->outputBtn->setEnabled(false);
    DataManagerObserver::enterAITrackStage();
}

void SettingWidget::leaveAITrackStage()
{
    ui->renderBtn->setEnabled(true);
    ui->outputBtn->setEnabled(true);
    DataManagerObserver::leaveAITrackStage();
}

void SettingWidget::onLanguageChange()
{
    if (d->m_loadingDialog) {
        d->m_loadingDialog->setText(lang("Setting_Stabilization_Working"));
    }
    ui->syncBtn->setText(lang("Setting_Copy_Edits"));
}

void SettingWidget::resizeEvent(QResizeEvent* event)
{
    if (d->m_placeholder) {
        d->m_placeholder->resize(event->size());
        d->m_placeholder->raise();
    }
    const int height = event->size().height() - ui->btnWidget->height() - 60;
    for (AbstractSettingPage* page : qAsConst(d->pages)) {
        if (page && page->getScrollArea()) {
            page->getScrollArea()->setFixedSize(event->size().width(), std::max(0, height));
        }
    }
    DataManagerObserver::resizeEvent(event);
}

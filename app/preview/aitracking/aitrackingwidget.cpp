/*
 * Moves a strip of buttons from stage to stage. The current stage is held in the panel alone: the
 * strip's slots read it, emit a signal where the stage calls for one and hand the next stage to
 * switchAIStage, which shows the matching controls, places them and sets the strip's height.
 * Button clicks and outside callers share the same slots, so order matters inside them: the old
 * stage is read before the new one is set.
 */
#include "app/preview/aitracking/aitrackingwidget.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

namespace {
constexpr int kButtonWidth = 143;
constexpr int kButtonHeight = 32;
constexpr int kCloseSize = 20;
constexpr int kGap = 8;
constexpr int kStripHeight = 78;
constexpr int kIdleHeight = 20;
constexpr int kContainerWidth = 888;
constexpr int kContainerHeight = 68;
constexpr int kContainerTop = 10;

QString tr_(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

// Takes the space left over after the content, not the full length, and returns the leading
// margin. Content larger than its frame gives 0 and starts at the edge.
int centred(int available)
{
    return available > 0 ? available / 2 : 0;
}
} // namespace

class AITrackingWidgetPrivate {
public:
    AITrackingWidget* q = nullptr;
    int curSourceIndex = -1;
    AITrackingWidgetContainer* container = nullptr;
};

// ---------------------------------------------------------------- container

AITrackingWidgetContainer::AITrackingWidgetContainer(QWidget* parent)
    : QWidget(parent)
{
    initComponent();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(
        VePublicFunc::isQuindleProject() ? "aitrackingwidget_quindle.qss" : "aitrackingwidget_orvane.qss"));
}

AITrackingWidgetContainer::~AITrackingWidgetContainer()
{
    // Each deleted child takes itself off the panel's child list, so the QWidget destructor that
    // runs afterwards does not delete it again.
    delete m_clear;
    delete m_start;
    delete m_stop;
    delete m_delete;
    delete m_close;
    delete m_tip;
}

void AITrackingWidgetContainer::initComponent()
{
    auto makeButton = [this](QPushButton*& b, const char* name, int w, int h, const char* type) {
        if (b) {
            return;
        }
        b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(w, h);
        if (type) {
            b->setProperty("type", QString::fromLatin1(type));
        }
        b->setStyleSheet("font-size: 12px;font-weight: 500;");
        b->hide();
    };
    makeButton(m_clear, "clearAITrackButton", kButtonWidth, kButtonHeight, "gray");
    makeButton(m_start, "startAITrackButton", kButtonWidth, kButtonHeight, "green");
    makeButton(m_stop, "stopAITrackButton", kButtonWidth, kButtonHeight, "green");
    makeButton(m_delete, "deleteAITrackButton", kButtonWidth, kButtonHeight, "green");
    makeButton(m_close, "quitAITrackButton", kCloseSize, kCloseSize, nullptr);
    if (m_delete) {
        // -1 stands for no segment; enterOrLeaveDeleteUI stores the real frame index here and the
        // click handler reads it back.
        m_delete->setProperty("dataSource", -1);
    }
    if (!m_tip) {
        m_tip = new QLabel(this);
        m_tip->setObjectName("aiTrackTipLabel");
        m_tip->clear();
        m_tip->resize(size());
        m_tip->setAlignment(Qt::AlignCenter);
        m_tip->setScaledContents(true);
        m_tip->setWordWrap(true);
        m_tip->hide();
    }
}

void AITrackingWidgetContainer::switchAIStage(AITrackingWidget::AIStage stage)
{
    if (stage != m_stage) {
        // The stage has to be stored first, because uiAdjustLayout picks the buttons to place from
        // m_stage.
        m_stage = stage;
        uiAdjustLayout();
        if (m_tip) {
            m_tip->setVisible(stage == AITrackingWidget::AutoTipStage);
        }
        if (m_clear && m_start) {
            m_clear->setVisible(stage == AITrackingWidget::ManualSelectStage);
            m_start->setVisible(stage == AITrackingWidget::ManualSelectStage);
        }
        if (m_stop) {
            m_stop->setVisible(stage == AITrackingWidget::AITrackingStage);
        }
        if (m_delete) {
            m_delete->setVisible(stage == AITrackingWidget::AIDeleteStage);
        }
        if (m_close) {
            m_close->setVisible(true);
        }
    }
    // Runs even when the stage is unchanged, so a repeated NoStage still hides the panel and
    // brings the strip back to 20 pixels. The open height of 78 is the panel's top offset of 10
    // plus its height of 68.
    setVisible(stage != AITrackingWidget::NoStage);
    if (QWidget* strip = parentWidget()) {
        strip->setFixedHeight(stage == AITrackingWidget::NoStage ? kIdleHeight : kStripHeight);
    }
}

void AITrackingWidgetContainer::uiAdjustLayout()
{
    if (m_stage == AITrackingWidget::NoStage) {
        return;
    }
    const int W = width();
    const int H = height();
    switch (m_stage) {
    case AITrackingWidget::AutoTipStage:
        if (m_tip) {
            m_tip->resize(W, H);
        }
        break;
    case AITrackingWidget::ManualSelectStage:
        if (m_clear && m_start) {
            // Clear, gap and Start are centred as one block: in a panel of 888 by 68 the spare
            // width is 888 - 143 - 143 - 8 = 594, so Clear sits at x 297, Start at 448, and both
            // at y 18.
            const int x = centred(W - m_clear->width() - m_start->width() - kGap);
            m_clear->move(x, centred(H - m_clear->height()));
            m_start->move(x + m_clear->width() + kGap, centred(H - m_start->height()));
        }
        break;
    case AITrackingWidget::AITrackingStage:
    case AITrackingWidget::AIDeleteStage: {
        QPushButton* b = m_stage == AITrackingWidget::AITrackingStage ? m_stop : m_delete;
        if (b) {
            b->move(centred(W - b->width()), centred(H - b->height()));
        }
        break;
    }
    default:
        break;
    }
    if (m_close) {
        m_close->move(W - m_close->width() - 4, 4);
        // The tip label fills the panel and was created after the close button, so without the
        // raise it would cover it.
        m_close->raise();
    }
}

void AITrackingWidgetContainer::setAITip(const QString& text)
{
    if (m_tip) {
        m_tip->setText(text);
    }
}

void AITrackingWidgetContainer::paintEvent(QPaintEvent*)
{
    // A QWidget subclass gets its style sheet background only when it draws PE_Widget itself;
    // without this the panel's background and border would not appear.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void AITrackingWidgetContainer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    uiAdjustLayout();
}

// -------------------------------------------------------------------- strip

AITrackingWidget::AITrackingWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<AITrackingWidgetPrivate>())
{
    d->q = this;
    if (objectName().isEmpty()) {
        setObjectName("AITrackingWidget");
    }
    resize(846, 46);
    // Only the starting height: the first switchAIStage replaces both limits through
    // setFixedHeight.
    setMinimumHeight(46);
    setMaximumHeight(46);
    setWindowTitle("Form");
    d->container = new AITrackingWidgetContainer(this);
    d->container->hide();
    AITrackingWidgetContainer* c = d->container;
    connect(c->clearButton(), &QPushButton::clicked, this, &AITrackingWidget::clearAITrack);
    connect(c->startButton(), &QPushButton::clicked, this, &AITrackingWidget::startAITrack);
    connect(c->stopButton(), &QPushButton::clicked, this, &AITrackingWidget::stopAITrack);
    connect(c->closeButton(), &QPushButton::clicked, this, &AITrackingWidget::stopAITrack);
    // The index is read at the moment of the click, so the button reports the segment last stored.
    // The click itself does not change the stage.
    connect(c->deleteButton(), &QPushButton::clicked, this,
        [this] { emit manualDeteAITrack(d->container->deleteButton()->property("dataSource").toInt()); });
    setAttribute(Qt::WA_TranslucentBackground);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

AITrackingWidget::~AITrackingWidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

AITrackingWidgetContainer* AITrackingWidget::container() const
{
    return d->container;
}

AITrackingWidget::AIStage AITrackingWidget::stage() const
{
    return d->container ? d->container->stage() : NoStage;
}

void AITrackingWidget::readyAITrack()
{
    if (d->container) {
        d->container->switchAIStage(AutoTipStage);
    }
}

void AITrackingWidget::manualAIStartTrack()
{
    if (d->container) {
        d->container->switchAIStage(ManualSelectStage);
    }
}

void AITrackingWidget::clearAITrack()
{
    if (!d->container) {
        return;
    }
    // Only during target selection is there an area to clear; from other stages this just returns
    // to the tip.
    if (stage() == ManualSelectStage) {
        emit manualClearTrackArea();
    }
    d->container->switchAIStage(AutoTipStage);
}

void AITrackingWidget::startAITrack()
{
    if (!d->container) {
        return;
    }
    // The signal goes out only from target selection; a call from another stage switches the strip
    // to tracking without it.
    if (stage() == ManualSelectStage) {
        emit manualStartTrack();
    }
    d->container->switchAIStage(AITrackingStage);
    if (d->container->stopButton()) {
        // Stop begins each run disabled. enableManualStop can turn it on only after the switch
        // above, since it ignores calls made in other stages.
        d->container->stopButton()->setEnabled(false);
    }
}

void AITrackingWidget::stopAITrack()
{
    if (!d->container) {
        return;
    }
    // The stage is read before the switch to NoStage, which would otherwise make the argument
    // false every time. Stop during tracking sends true, close on the tip sends false.
    emit manualStopAITrack(stage() == AITrackingStage);
    d->container->switchAIStage(NoStage);
}

void AITrackingWidget::endedAITarck()
{
    hideAll();
}

void AITrackingWidget::hideAll()
{
    if (d->container) {
        d->container->switchAIStage(NoStage);
    }
}

void AITrackingWidget::enterOrLeaveDeleteUI(int frameIndex, bool enter)
{
    if (!d->container) {
        return;
    }
    if (d->container->deleteButton()) {
        // The index is stored before the button appears. Leaving resets it to -1 and goes to
        // NoStage whatever stage was showing.
        d->container->deleteButton()->setProperty("dataSource", enter ? frameIndex : -1);
    }
    d->container->switchAIStage(enter ? AIDeleteStage : NoStage);
}

void AITrackingWidget::enableManualStop(bool enable)
{
    if (d->container && stage() == AITrackingStage && d->container->stopButton()) {
        d->container->stopButton()->setEnabled(enable);
    }
}

bool AITrackingWidget::isDeleteStage() const
{
    return stage() == AIDeleteStage;
}

void AITrackingWidget::setCurSourceIndex(int index)
{
    d->curSourceIndex = index;
}

int AITrackingWidget::curSourceIndex() const
{
    return d->curSourceIndex;
}

void AITrackingWidget::onLanguageChange()
{
    AITrackingWidgetContainer* c = d->container;
    if (!c) {
        return;
    }
    c->clearButton()->setText(tr_("AITrack_Clear"));
    c->startButton()->setText(tr_("AITrack_Start"));
    c->stopButton()->setText(tr_("AITrack_Stop"));
    c->deleteButton()->setText(tr_("AITrack_Delete"));
    c->setAITip(tr_("ATTrack_Ready _Tip"));
}

void AITrackingWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (d->container) {
        // A strip narrower than the panel gives a negative x, so both ends are cut evenly: a width
        // of 846 gives -21, a width of 1000 gives 56.
        d->container->setGeometry((width() - kContainerWidth) / 2, kContainerTop, kContainerWidth, kContainerHeight);
    }
}

/*
 * Draws a cover over a window while work is going on, with a spinner from the base class or a
 * caption and bar in a child widget. Two things are tracked apart: m_stepCount decides whether the
 * spinner is painted, and m_progressMode decides which of the two stop methods takes effect.
 * Signals from VeSignaler move the bar and set the step count, and hiding the cover clears the
 * counts for the next run.
 */
#include "app/loadingwidget.h"

#include "app/vepublicfunc.h"
#include "app/vesignaler.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStyleOption>
#include <QVBoxLayout>

LoadingProgressWidget::LoadingProgressWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LoadingProgressWidgetClass"));
    resize(348, 84);
    setWindowTitle(QStringLiteral("LoadingProgressWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(24, 20, 24, 28);
    m_label = new QLabel(QStringLiteral("Loading..."), this);
    m_label->setObjectName(QStringLiteral("progressLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setFixedHeight(4);
    m_bar->setTextVisible(false);
    m_bar->setValue(24);
    layout->addWidget(m_bar);
    // A readable caption over any window; an application sheet may restyle it.
    setStyleSheet(QStringLiteral("LoadingProgressWidget { background-color: rgba(42, 43, 43, 230); border-radius: 8px; }"
                                 "#progressLabel { color: #e0e0e0; font-size: 14px; }"
                                 "#progressBar { background-color: #555555; border: none; border-radius: 2px; }"
                                 "#progressBar::chunk { background-color: %1; border-radius: 2px; }")
                      .arg(VePublicFunc::accentColor().name()));
}

void LoadingProgressWidget::setCaption(const QString& caption)
{
    m_label->setText(caption);
}

// The range goes first, as QProgressBar ignores a value outside its current range. A maximum of 0
// turns the bar into Qt's busy indicator.
void LoadingProgressWidget::setProgress(int value, int maximum)
{
    m_bar->setRange(0, maximum);
    m_bar->setValue(value);
}

// A QWidget subclass gets the background of its style sheet only if it draws PE_Widget itself;
// without this the rounded panel would be missing.
void LoadingProgressWidget::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

LoadingWidget::LoadingWidget(QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning)
    : velmor::EZLoadingWidget(parent, centerOnParent, disableParentWhenSpinning)
    , m_progress(new LoadingProgressWidget(this))
{
    m_progress->setObjectName(QStringLiteral("loadingProgress"));
    setLoadingColor(VePublicFunc::accentColor());
    m_progress->hide();
    connect(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading_progress, this,
        &LoadingWidget::slot_loadingProgress);
    connect(VeSignaler::instance(), &VeSignaler::sig_mainwinow_progress_Pos, this, &LoadingWidget::slot_progressPos);
}

void LoadingWidget::startLoading()
{
    m_progressMode = false;
    m_progress->setCaption(QStringLiteral("Loading..."));
    start();
}

// Does nothing during a progress run, so a loading that ends in between does not take the cover
// away; stopProgress() is its counterpart.
void LoadingWidget::stopLoading()
{
    if (m_progressMode) {
        return;
    }
    stop();
}

// An empty caption keeps the current one. With steps of 0 or 1 the spinner is still painted under
// the bar.
void LoadingWidget::startProgress(const QString& caption, int steps)
{
    m_progressMode = true;
    m_stepCount = steps;
    if (!caption.isEmpty()) {
        m_progress->setCaption(caption);
    }
    m_progress->show();
    start();
}

void LoadingWidget::stopProgress()
{
    if (!m_progressMode) {
        return;
    }
    m_progressMode = false;
    m_progress->hide();
    stop();
}

// index counts from 0, so index 0 of 3 fills the bar to 1 of 3. A single step shows the spinner
// and no bar.
void LoadingWidget::slot_loadingProgress(int index, int count)
{
    const bool spinner = paintsSpinner();
    m_stepCount = count;
    m_currentStep = index;
    m_progress->setProgress(index + 1, count);
    m_progress->setVisible(count >= 2);
    // The bar repaints itself; the cover changes only where the ring comes
    // or goes.
    if (paintsSpinner() != spinner) {
        update(spinnerRect());
    }
}

void LoadingWidget::slot_progressPos(int step)
{
    m_currentStep = step;
    m_progress->setProgress(step, m_stepCount);
}

// With the bar at 348 by 84, point (500, 300) puts its corner at (500 - 173, 300 - 41) = (327,
// 259). A later resize centres it on the cover again.
void LoadingWidget::setCenterPoint(const QPoint& point)
{
    velmor::EZLoadingWidget::setCenterPoint(point);
    m_progress->move(point.x() - (m_progress->width() - 1) / 2, point.y() - (m_progress->height() - 1) / 2);
}

void LoadingWidget::paintEvent(QPaintEvent* event)
{
    if (paintsSpinner()) {
        velmor::EZLoadingWidget::paintEvent(event);
    }
}

void LoadingWidget::resizeEvent(QResizeEvent* event)
{
    velmor::EZLoadingWidget::resizeEvent(event);
    m_progress->move((width() - m_progress->width()) / 2, (height() - m_progress->height()) / 2);
}

// With the count back at 0 the next showing starts with the spinner, unless startProgress() sets
// its steps first.
void LoadingWidget::hideEvent(QHideEvent* event)
{
    m_stepCount = 0;
    m_currentStep = 0;
    velmor::EZLoadingWidget::hideEvent(event);
}

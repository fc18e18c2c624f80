/*
 * Shows a fixed-size dialog whose bar is set directly or moved on by a timer. The constructor runs
 * buildForm() and then init(), which configures the widgets the first has made. Each timer tick
 * calls step(), which raises the bar's own value, so manual and timed progress share one state.
 * Starting and stopping go through a queued call, also when step() ends the run itself.
 */
#include "app/mainwindow/progressdialog.h"

#include "external/qt_module/basewidget/progressbar/progressbar.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"

#include <QDebug>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// At one percent per tick a run from 0 to 100 takes 100 ticks, or 50 seconds.
constexpr int kStepIntervalMs = 500;
} // namespace

class ProgressDialogPrivate {
public:
    explicit ProgressDialogPrivate(ProgressDialog* owner)
        : q(owner)
    {
    }

    void buildForm();
    void init();
    void step();

    ProgressDialog* q;
    // No parent: the private part owns it and it dies with the dialog.
    std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();
    // The widget pointers are null until buildForm() and belong to their Qt parents, not to this
    // class.
    velmor::TitleBar* titleBar = nullptr;
    QWidget* container = nullptr;
    velmor::ProgressBar* progressBar = nullptr;
    QLabel* tipsLabel = nullptr;
};

void ProgressDialogPrivate::buildForm()
{
    if (q->objectName().isEmpty()) {
        q->setObjectName(QStringLiteral("ProgressDialog"));
    }
    q->resize(580, 263);
    // Minimum and maximum equal the size set above, so the user cannot resize the dialog.
    q->setMinimumSize(580, 263);
    q->setMaximumSize(580, 263);
    q->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    q->setWindowTitle(QStringLiteral("Dialog"));

    auto* verticalLayout = new QVBoxLayout(q);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(40, 30, 40, 50);

    titleBar = new velmor::TitleBar(q);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    // The margins of 40 on both sides leave 580 - 80 = 500 pixels, which the title bar fills
    // exactly.
    titleBar->setFixedSize(500, 34);
    verticalLayout->addWidget(titleBar);

    container = new QWidget(q);
    container->setObjectName(QStringLiteral("container"));
    verticalLayout->addWidget(container);

    auto* verticalLayout2 = new QVBoxLayout(container);
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout2->setSpacing(10);
    verticalLayout2->setContentsMargins(42, 30, 42, 0);

    progressBar = new velmor::ProgressBar(container, true);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    progressBar->setFixedHeight(24);
    verticalLayout2->addWidget(progressBar);

    tipsLabel = new QLabel(container);
    tipsLabel->setObjectName(QStringLiteral("progressTipsLabel"));
    tipsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tipsLabel->setWordWrap(true);
    verticalLayout2->addWidget(tipsLabel);
}

void ProgressDialogPrivate::init()
{
    // step() and setProgress() clamp to these same bounds with literal numbers; change all three
    // together.
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setInteractive(false);
    progressBar->setValueTextVisible(true);
    progressBar->setValueTextAlignment(Qt::AlignCenter);
    progressBar->setValueTextPixelSize(12);
    progressBar->setValueColor(QColor(255, 255, 255));
    progressBar->setBackgroundColor(QColor(0x49, 0x49, 0x49));
    progressBar->setForegroundColor(QColor(0x45, 0xA4, 0xA1));

    titleBar->init(false, false, 25, 25);
    // Starts without the close flag; showCloseBtn() adds or removes it later.
    titleBar->setFlags(velmor::TitleBar::EM_TITLE);

    timer->setInterval(kStepIntervalMs);
    // With q as the context object the connection ends when the dialog is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(timer.get(), &QTimer::timeout, q, [this] { step(); });

    container->setStyleSheet(QStringLiteral("background-color: #333333;"));
    tipsLabel->setStyleSheet(QStringLiteral("font-size: 12px; color: #bababa;"));
    q->setShadowPixmap(QPixmap(QStringLiteral(":/images/images/common/Orvane/shadow.png")), 50, 50, 50, 50);
    // The #container rule matches the object name given in buildForm(); renaming the widget there
    // would lose the rounded lower corners.
    q->setStyleSheet(QStringLiteral("#titleBarContainer{border-top-left-radius: 10px;border-top-right-radius: "
                                    "10px;}#container{border-bottom-left-radius: 10px;border-bottom-right-radius: "
                                    "10px;}"));
}

// Advances the bar by one tick: 41 becomes 42, a negative value becomes 0, and 100 stays 100.
void ProgressDialogPrivate::step()
{
    const int value = progressBar->getValue();
    progressBar->setValue(value < 0 ? 0 : qMin(value + 1, 100));
    // Tests the value read before the increment, so 99 means the bar has just been set to 100.
    if (value >= 99) {
        qDebug().noquote() << "operator()"
                           << "progress is up to 100 stop timer";
        q->setTimerState(false);
    }
}

ProgressDialog::ProgressDialog(QWidget* parent)
    : DialogBase(parent)
    , d(std::make_shared<ProgressDialogPrivate>(this))
{
    d->buildForm();
    d->init();
}

ProgressDialog::~ProgressDialog()
{
    // No tick should arrive while the members and child widgets are being taken down.
    d->timer->stop();
}

void ProgressDialog::setProgress(int value)
{
    // Turns 140 into 100 and -5 into 0. A running timer is left alone and goes on from here: after
    // 60 the next tick gives 61.
    d->progressBar->setValue(qBound(0, value, 100));
}

int ProgressDialog::progress() const
{
    return d->progressBar->getValue();
}

// Returns before the change is made, so isTimerRunning() may still give the old state right
// afterwards. The bar is not reset: a start at 100 stops again after one tick, so call
// setProgress(0) before a new run.
void ProgressDialog::setTimerState(bool start)
{
    // Queued into the dialog's thread; a dialog gone meanwhile is skipped.
    QPointer<ProgressDialog> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, start] {
            if (!self) {
                return;
            }
            qDebug().noquote() << "operator()" << QStringLiteral("set timer status:%1").arg(start ? "start" : "stop");
            if (start) {
                // Starting a timer that already runs restarts its interval, which delays the next
                // tick.
                self->d->timer->start();
            } else {
                self->d->timer->stop();
            }
        },
        Qt::QueuedConnection);
}

bool ProgressDialog::isTimerRunning() const
{
    return d->timer->isActive();
}

void ProgressDialog::setText(const QString& title, const QString& text)
{
    // The window title and the title drawn in the dialog's own bar are separate, so both are set.
    setWindowTitle(title);
    d->titleBar->setTitleText(title);
    d->tipsLabel->setText(text);
}

void ProgressDialog::setValueColor(const QColor& color)
{
    d->progressBar->setValueColor(color);
}

void ProgressDialog::setBackgroundColor(const QColor& color)
{
    d->progressBar->setBackgroundColor(color);
}

void ProgressDialog::setForegroundColor(const QColor& color)
{
    d->progressBar->setForegroundColor(color);
}

void ProgressDialog::showCloseBtn(bool show)
{
    const long flags = d->titleBar->flags();
    // Changes the close bit alone and keeps the other flags as they were.
    d->titleBar->setFlags(show ? (flags | velmor::TitleBar::EM_CLOSE) : (flags & ~long(velmor::TitleBar::EM_CLOSE)));
}

void ProgressDialog::setCloseFunc(std::function<void()> func)
{
    d->titleBar->resetClosefunc(std::move(func));
}

velmor::TitleBar* ProgressDialog::titleBar() const
{
    return d->titleBar;
}

velmor::ProgressBar* ProgressDialog::progressBar() const
{
    return d->progressBar;
}

QLabel* ProgressDialog::tipsLabel() const
{
    return d->tipsLabel;
}

#include "app/dialogbase.h"

#include "app/vesignaler.h"

#include <QTimer>

namespace {
constexpr int kFadeIntervalMs = 50;
constexpr double kFadeStep = 0.2;
} // namespace

DialogBase::DialogBase(QWidget* parent)
    : velmor::MoveDialog(parent)
    , m_fadeTimer(new QTimer(this))
{
    connect(m_fadeTimer, &QTimer::timeout, this, &DialogBase::slot_timerFadeTimeout);
    // A message box over the dialog lifts the editor's mask when it closes,
    // though the dialog stays open: the mask comes back once that request
    // has been handled, unless the dialog went meanwhile.
    connect(VeSignaler::instance(), &VeSignaler::sig_mainwinow_mask, this, [this](bool show, const QRect&) {
        if (show || !isVisible() || m_fadingOut) {
            return;
        }
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !m_fadingOut) {
                emit VeSignaler::instance()->sig_mainwinow_mask(true, QRect());
            }
        });
    });
}

bool DialogBase::isFading() const
{
    return m_fadeTimer->isActive();
}

void DialogBase::FadeOut(bool close, int code)
{
    m_closeAfterFade = close;
    m_closeCode = code;
    m_fadingIn = false;
    m_fadingOut = true;
    m_fadeTimer->start(kFadeIntervalMs);
    emit VeSignaler::instance()->sig_mainwinow_mask(false, QRect());
}

void DialogBase::slot_timerFadeTimeout()
{
    if (m_fadingIn) {
        m_opacity += kFadeStep;
        setWindowOpacity(m_opacity);
        if (m_opacity >= 1.0) {
            m_fadeTimer->stop();
        }
        return;
    }
    m_opacity -= kFadeStep;
    setWindowOpacity(m_opacity);
    if (m_opacity <= 0.0) {
        m_fadeTimer->stop();
        // The dialog closes once it is invisible, and only once.
        if (m_closeAfterFade) {
            m_closeAfterFade = false;
            done(m_closeCode);
        }
    }
}

void DialogBase::showEvent(QShowEvent* event)
{
    Q_UNUSED(event);
    // Not passed on: the dialog stays where it was placed.
    emit VeSignaler::instance()->sig_mainwinow_mask(true, QRect());
    m_opacity = 0.0;
    setWindowOpacity(0.0);
    m_fadingIn = true;
    m_fadeTimer->start(kFadeIntervalMs);
}

void DialogBase::hideEvent(QHideEvent* event)
{
    if (!m_fadingOut) {
        emit VeSignaler::instance()->sig_mainwinow_mask(false, QRect());
    }
    velmor::MoveDialog::hideEvent(event);
}

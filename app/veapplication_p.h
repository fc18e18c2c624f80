#pragma once
// The application object's own state: the editor window and start page it
// owns, the service object, the logger and the editor's mouse hooks.

#include "app/veapplication.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>

namespace velmor {
class Logger_Qt;
}

class VeApplicationPrivate {
public:
    explicit VeApplicationPrivate(VeApplication* owner)
        : q(owner)
    {
    }
    ~VeApplicationPrivate();

    VeApplication* q;
    QPointer<QWidget> m_projectWidget;
    QObject* m_appObj = nullptr;
    std::unique_ptr<velmor::Logger_Qt> m_logger;
    // Set by createServices: only a started studio records its clean exit
    // (a bare application object, as in tests, leaves the settings alone).
    bool m_started = false;
    // A quit asked for by a signal: whether the page switch is connected
    // yet, and whether a quit came before it was.
    bool m_quitConnected = false;
    bool m_quitPending = false;
    bool m_quitDone = false; // the quit's switch has run
    // The page switches asked for and not run yet, in order; whether one
    // runs (it processes events while it waits); since when the first waits
    // for the dialogs' loops to return, and whether its next look is posted.
    QList<EM_MAINUI_TYPE> m_switchQueue;
    bool m_switching = false;
    QElapsedTimer m_switchWait;
    bool m_switchRetryPosted = false;
    // How many events the GUI thread is delivering, one inside another: 1
    // at the top of the event loop, more while a handler delivers events of
    // its own (a processEvents(), a nested loop).
    int m_deliveryDepth = 0;
    std::function<QRect()> m_fovPanoPos;
    std::function<void(QMouseEvent*)> m_onMouseEvent;
};

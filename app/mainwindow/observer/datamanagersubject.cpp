/*
 * Passes each store or signaler event on to the attached panels. The constructor binds the signals
 * to the slots, and each slot hands a small lambda to forEachObserver(), which does the walking.
 * The list holds bare pointers, so a panel must detach before it dies, and a flag outside the hub
 * tells late destructors whether there is still a hub to detach from.
 */
#include "app/mainwindow/observer/datamanagersubject.h"

#include "app/mainwindow/observer/datamanagerobserver.h"
#include "app/project/data/datamanager.h"
#include "app/vesignaler.h"

#include <QDebug>

#include <atomic>

namespace {
// Lives outside the hub so that it can still be read once the static hub is destroyed.
std::atomic<bool> g_hubAlive { false };
} // namespace

DataManagerSubject* DataManagerSubject::instance()
{
    static DataManagerSubject hub;
    return &hub;
}

DataManagerSubject::DataManagerSubject()
    : QObject(nullptr)
{
    DataManager* store = DataManager::instance();
    // Direct: the panels have handled the frame by the time the store's emit returns, on the
    // thread that emitted it.
    connect(store, &DataManager::stitchFrameFinished, this, &DataManagerSubject::onStitchFrameFinished,
        Qt::DirectConnection);
    // Queued: delivered later by the event loop, so a job type emitted just before a frame can
    // reach the panels after it.
    connect(store, &DataManager::curJobTypeChange, this, &DataManagerSubject::onCurJobTypeChange,
        Qt::QueuedConnection);
    connect(store, &DataManager::enterAITrackStage, this, &DataManagerSubject::onEnterAITrackStage,
        Qt::DirectConnection);
    connect(store, &DataManager::leaveAITrackStage, this, &DataManagerSubject::onLeaveAITrackStage,
        Qt::DirectConnection);
    connect(VeSignaler::instance(), &VeSignaler::mediaEmpty, this, &DataManagerSubject::onMediaEmpty,
        Qt::QueuedConnection);
    g_hubAlive.store(true);
}

DataManagerSubject::~DataManagerSubject()
{
    g_hubAlive.store(false);
}

void DataManagerSubject::detachIfAlive(DataManagerObserver* observer)
{
    // Tested before instance() is called, which would otherwise build the hub just for a detach or
    // return one already destroyed.
    if (g_hubAlive.load()) {
        instance()->detach(observer);
    }
}

void DataManagerSubject::attach(DataManagerObserver* observer)
{
    // A second entry would make the panel receive each event twice.
    if (observer == nullptr || m_observers.contains(observer)) {
        return;
    }
    m_observers.append(observer);
}

void DataManagerSubject::detach(DataManagerObserver* observer)
{
    m_observers.removeAll(observer);
}

void DataManagerSubject::clear()
{
    m_observers.clear();
}

template <typename Call> void DataManagerSubject::forEachObserver(Call call)
{
    // Walks a copy: an observer that an earlier one destroys (and so detaches)
    // during the walk is skipped instead of being called.
    const QList<DataManagerObserver*> snapshot = m_observers;
    // A panel attached during the walk is not in the copy and gets its first call with the next
    // event.
    for (DataManagerObserver* observer : snapshot) {
        if (m_observers.contains(observer)) {
            call(observer);
        }
    }
}

void DataManagerSubject::onStitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // Emitted ahead of the media check, so it goes out for dropped frames too.
    emit VeSignaler::instance()->sig_mainwinow_loading(false);
    if (VeSignaler::instance()->isMediaEmpty()) {
        qWarning().noquote() << "onStitchFrameFinished"
                             << "media is empty dont need to handle stitch frame finished";
        return;
    }
    forEachObserver([&job](DataManagerObserver* observer) { observer->stitchFrameFinished(job); });
}

void DataManagerSubject::onCurJobTypeChange(RenderJob::JobType jobType)
{
    if (VeSignaler::instance()->isMediaEmpty()) {
        qWarning().noquote() << "onCurJobTypeChange"
                             << "media is empty dont need to handle job type change";
        return;
    }
    forEachObserver([jobType](DataManagerObserver* observer) { observer->curJobTypeChange(jobType); });
}

// Not gated by isMediaEmpty() like the two slots above: the panels need this event precisely when
// the media is gone.
void DataManagerSubject::onMediaEmpty(bool empty)
{
    forEachObserver([empty](DataManagerObserver* observer) { observer->mediaEmpty(empty); });
}

void DataManagerSubject::onEnterAITrackStage()
{
    forEachObserver([](DataManagerObserver* observer) { observer->enterAITrackStage(); });
}

void DataManagerSubject::onLeaveAITrackStage()
{
    forEachObserver([](DataManagerObserver* observer) { observer->leaveAITrackStage(); });
}

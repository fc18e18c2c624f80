#include "app/setting/mediaproc/orvanezelkoworkerthread.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"

#include <QDebug>

#include <mutex>
#include <vector>

class OrvaneZelkoWorkerThreadPrivate {
public:
    explicit OrvaneZelkoWorkerThreadPrivate(OrvaneZelkoWorkerThread* owner) : q(owner) {}

    // Starts the next waiting task when the thread is idle (GUI thread).
    void execute()
    {
        if (q->isRunning()) {
            return; // its finished signal calls again
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (tasks.empty()) {
                return;
            }
            m_workParam = tasks.front();
            tasks.erase(tasks.begin());
        }
        q->start(QThread::InheritPriority);
    }

    OrvaneZelkoWorkerThread* q;
    std::vector<std::shared_ptr<OrvaneZelkoWorkerParam>> tasks; // oldest first
    std::mutex mutex;
    std::shared_ptr<OrvaneZelkoWorkerParam> m_workParam;
};

OrvaneZelkoWorkerThread::OrvaneZelkoWorkerThread(QObject* parent)
    : QThread(parent), d(std::make_shared<OrvaneZelkoWorkerThreadPrivate>(this))
{
    // Queued on this object's thread: execute always runs on the GUI thread.
    connect(this, &QThread::finished, this, [this] { d->execute(); }, Qt::QueuedConnection);
}

OrvaneZelkoWorkerThread::~OrvaneZelkoWorkerThread()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->tasks.clear();
    }
    wait();
}

void OrvaneZelkoWorkerThread::addTask(std::shared_ptr<OrvaneZelkoWorkerParam> task)
{
    if (!task) {
        return;
    }
    if (task->uuid.isEmpty()) {
        RenderConfig current;
        if (!DataManager::instance()->tryGetCurRenderConfig(current)) {
            qWarning() << "addTask" << "no current item: task dropped";
            return;
        }
        task->uuid = current.source_info.uuid;
    }
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->tasks.clear();
        d->tasks.push_back(std::move(task));
    }
    d->execute();
}

void OrvaneZelkoWorkerThread::clearTask()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->tasks.clear();
    }
    quit();
    wait();
}

void OrvaneZelkoWorkerThread::run()
{
    const std::shared_ptr<OrvaneZelkoWorkerParam> param = d->m_workParam;
    if (!param) {
        qWarning() << "run" << "m_workParam is nullptr";
        return;
    }
    // Only the two fields of the task's own item change, in one step under the
    // store lock: other edits of the item made meanwhile are kept, and an item
    // switch in between never receives this item's values.
    const int parallax = param->parallax_adjust;
    const int translation = param->parallel_eye_translation;
    DataManager::instance()->editRenderConfigByUuid(
        param->uuid,
        [parallax, translation](RenderConfig& config) {
            if (parallax != INT_MAX) {
                config.parallax_adjust = parallax;
            }
            if (translation != INT_MAX) {
                config.parallel_eye_translation = translation;
            }
        },
        true, false);
}

// Applies the stereo parameters dragged on the media-processing page to an
// item off the GUI thread. A task waiting while another is applied is replaced
// by every newer one, so a fast drag applies only its newest value next.
#pragma once

#include <QString>
#include <QThread>

#include <climits>
#include <memory>

// One task. INT_MAX in a field keeps the item's value. The item is the one
// current when the task was added (filled in by addTask when left empty); the
// task writes only its two fields into that item, never into another one.
struct OrvaneZelkoWorkerParam {
    int parallax_adjust = INT_MAX;
    int parallel_eye_translation = INT_MAX;
    QString uuid;
};

class OrvaneZelkoWorkerThreadPrivate;

class OrvaneZelkoWorkerThread : public QThread {
    Q_OBJECT
public:
    explicit OrvaneZelkoWorkerThread(QObject* parent = nullptr);
    // Waits for a task being applied.
    ~OrvaneZelkoWorkerThread() override;

    void addTask(std::shared_ptr<OrvaneZelkoWorkerParam> task);
    // Drops the waiting tasks and waits until the task being applied is stored.
    void clearTask();

protected:
    void run() override;

private:
    friend class OrvaneZelkoWorkerThreadPrivate;
    std::shared_ptr<OrvaneZelkoWorkerThreadPrivate> d;
};

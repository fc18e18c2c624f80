#pragma once
// The process-wide hub between the configuration store and the editor's
// panels: it receives DataManager's frame, job-type and AI-tracking events
// and VeSignaler's media-empty event once and calls every attached observer
// in attachment order. Frames and job types are dropped, with a warning,
// while no media is loaded. GUI thread only.

#include "app/project/data/renderjob.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>

class DataManagerObserver;

class DataManagerSubject : public QObject {
    Q_OBJECT
public:
    static DataManagerSubject* instance();

    // Appends the observer unless it is attached already.
    void attach(DataManagerObserver* observer);
    // Removes the observer; nothing happens when it is not attached.
    void detach(DataManagerObserver* observer);
    // Empties the list (the editor window's destructor).
    void clear();

    QList<DataManagerObserver*> observers() const { return m_observers; }

    // detach() on the hub unless the process is already past its destruction.
    static void detachIfAlive(DataManagerObserver* observer);

public slots:
    void onStitchFrameFinished(QSharedPointer<RenderJob> job);
    void onCurJobTypeChange(RenderJob::JobType jobType);
    void onMediaEmpty(bool empty);
    void onEnterAITrackStage();
    void onLeaveAITrackStage();

private:
    DataManagerSubject();
    ~DataManagerSubject() override;

    template <typename Call> void forEachObserver(Call call);

    QList<DataManagerObserver*> m_observers;
};

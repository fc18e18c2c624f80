#pragma once
// Interface of the editor's panels that follow the current item. A panel
// attached to DataManagerSubject receives the store's frames and job types,
// the media-empty state and the AI-tracking stages; it leaves the hub by
// itself when it is destroyed.

#include "app/project/data/renderjob.h"

#include <QSharedPointer>
#include <QWidget>

class DataManagerObserver : public QWidget {
    Q_OBJECT
public:
    explicit DataManagerObserver(QWidget* parent = nullptr);
    ~DataManagerObserver() override;

    virtual void curJobTypeChange(RenderJob::JobType jobType) = 0;
    virtual void stitchFrameFinished(QSharedPointer<RenderJob> job) = 0;
    virtual void mediaEmpty(bool empty) = 0;
    // Greys the panel out while AI tracking runs.
    virtual void enterAITrackStage();
    virtual void leaveAITrackStage();
};

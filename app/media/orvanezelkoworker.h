#pragma once
// Media worker of the stereo model: videos are the run of consecutive indices
// around the picked file (the stem is three characters shorter than the base
// name); photos are always single.

#include "app/media/orvaneworker.h"

#include <memory>

class OrvaneZelkoWorkerPrivate;

class OrvaneZelkoWorker : public OrvaneWorker {
    Q_OBJECT
public:
    explicit OrvaneZelkoWorker(QObject* parent = nullptr);
    ~OrvaneZelkoWorker() override;

    QList<QStringList> getMediaList(const QString& path, velmor::PbMutexList<QStringList>& lostMedias) override;
    int getIndex(const QString& path) const override;

private:
    std::shared_ptr<OrvaneZelkoWorkerPrivate> d;
};

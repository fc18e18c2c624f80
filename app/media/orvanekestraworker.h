#pragma once
// Media worker of the 8K model: split videos are the run of consecutive
// indices around the picked file; photos are grouped as a series, with the
// five-digit "H" index of its photo names read as a number.

#include "app/media/orvaneworker.h"

#include <memory>

class OrvaneKestraWorkerPrivate;

class OrvaneKestraWorker : public OrvaneWorker {
    Q_OBJECT
public:
    explicit OrvaneKestraWorker(QObject* parent = nullptr);
    ~OrvaneKestraWorker() override;

    QList<QStringList> getMediaList(const QString& path, velmor::PbMutexList<QStringList>& lostMedias) override;
    int getIndex(const QString& path) const override;
    int getImageIndex(const QString& path) const override;

private:
    std::shared_ptr<OrvaneKestraWorkerPrivate> d;
};

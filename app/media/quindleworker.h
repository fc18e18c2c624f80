#pragma once
// Media worker of the second brand's cameras: a video is cut into numbered
// segments with an optional "_proxy" copy each; a photo is one file or a pair
// of consecutively numbered files. A proxy whose video is missing goes to the
// lost-media list.

#include "app/media/orvaneworker.h"

#include <memory>

class QuindleWorkerPrivate;

class QuindleWorker : public OrvaneWorker {
    Q_OBJECT
public:
    explicit QuindleWorker(QObject* parent = nullptr);
    ~QuindleWorker() override;

    QList<QStringList> getMediaList(const QString& path, velmor::PbMutexList<QStringList>& lostMedias) override;
    QList<QList<QStringList>> getSingleList(
        const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList) override;
    int getIndex(const QString& path) const override;
    QString getProxyName(const QString& path) const override;
    int getImageIndex(const QString& path) const override;
    QList<QStringList> getImageList(const QFileInfoList& fileInfoList, const QString& path) override;

    // The segment video of a proxy; any other path unchanged.
    QString getSourceName(const QString& path) const;

private:
    std::shared_ptr<QuindleWorkerPrivate> d;
};

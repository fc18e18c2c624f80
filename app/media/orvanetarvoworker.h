#pragma once
// Media worker of the third-generation cameras (and the OEM camera): a video
// is cut into numbered segments, each kept as two lens files "_01" and "_02"
// (one lens file in the single-lens modes "O180_" and "Wide_"), with an
// optional "_proxy" copy per segment; photo series leave one file per shot.
// Segments whose lens files are incomplete go to the lost-media list.
//
// Suffixes are compared without letter case, and partner paths are taken
// from the names the folder lists, so that a partner whose suffix differs in
// case from the picked file's is found rather than reported lost.

#include "app/media/orvaneworker.h"

#include <QPair>
#include <memory>

class OrvaneTarvoWorkerPrivate;

class OrvaneTarvoWorker : public OrvaneWorker {
    Q_OBJECT
public:
    explicit OrvaneTarvoWorker(QObject* parent = nullptr);
    ~OrvaneTarvoWorker() override;

    QList<QStringList> getMediaList(const QString& path, velmor::PbMutexList<QStringList>& lostMedias) override;
    QList<QList<QStringList>> getSingleList(
        const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList) override;
    int getIndex(const QString& path) const override;
    QString getProxyName(const QString& path) const override;
    int getImageIndex(const QString& path) const override;

    // Name rules: the recording's sequence name (prefix, date, time); the
    // lens-1 file of a proxy; the lens pair of a segment file.
    QString getSeqName(const QString& path) const;
    QString getSourceName(const QString& path) const;
    QPair<QString, QString> getSourceMedia(const QString& path) const;

private:
    std::shared_ptr<OrvaneTarvoWorkerPrivate> d;
};

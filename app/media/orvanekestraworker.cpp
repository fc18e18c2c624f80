/*
 * Groups the files around a picked one by the number in the last field of their names. Videos and
 * photos take the same path: collect similar names from the folder, sort them, read their indices
 * and cut out the unbroken run holding the pick. The shared steps come from OrvaneWorker; this
 * class supplies the index readers they call.
 */
#include "app/media/orvanekestraworker.h"

#include "app/media/folderlisting_p.h"

#include <QDebug>
#include <QFileInfo>

class OrvaneKestraWorkerPrivate : public MediaWorkerPrivate<OrvaneKestraWorker> {
public:
    using MediaWorkerPrivate::MediaWorkerPrivate;
};

OrvaneKestraWorker::OrvaneKestraWorker(QObject* parent)
    : OrvaneWorker(parent)
    , d(std::make_shared<OrvaneKestraWorkerPrivate>(this))
{
    d->init();
}

OrvaneKestraWorker::~OrvaneKestraWorker() = default;

QList<QStringList> OrvaneKestraWorker::getMediaList(
    const QString& path, velmor::PbMutexList<QStringList>& lostMedias)
{
    Q_UNUSED(lostMedias);
    const std::shared_ptr<const FolderListing> folderFiles = listPickedFolder(path);
    if (!folderFiles) {
        return {};
    }
    const QFileInfoList& listing = folderFiles->infos();
    // The camera writes its video suffixes in capitals; anything else is
    // grouped as a photo series.
    const QString ext = suffix(path);
    if (ext != QLatin1String("MP4") && ext != QLatin1String("MOV")) {
        return getImageList(listing, path);
    }
    // Dropping the six index digits turns "O360_..._000012" into the stem "O360_...", underscore
    // included, which the other segments also contain.
    QStringList candidates = collectCandidates(listing, path, chopEnd(baseName(path), 6));
    sortMedias(candidates);
    return selectRun(candidates, getIndexList(candidates), getIndex(path), "getMediaList");
}

int OrvaneKestraWorker::getIndex(const QString& path) const
{
    return lastFieldIndex(path, "getIndex");
}

// Reads both "..._000012" and "..._00012H" as 12. A last field that is no number gives 0, a file
// that does not exist gives -1.
int OrvaneKestraWorker::getImageIndex(const QString& path) const
{
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << "getImageIndex" << QStringLiteral("media:%1 is not exists").arg(path);
        return -1;
    }
    const QString base = baseName(path);
    QString last = base.split(QLatin1Char('_')).last();
    if (base.endsWith(QLatin1Char('H'))) {
        last.remove(QLatin1Char('H'));
    }
    bool ok = false;
    const int index = last.toInt(&ok, 10);
    return ok ? index : 0;
}

/*
 * Groups segmented recordings by reducing each file name to a sequence name and then pairing the
 * "_01" and "_02" files of each segment. getMediaList returns the lens-1 files and the lens-2
 * files as two lists in which equal positions belong to the same segment, or a single list for the
 * single-lens modes. getSingleList then takes the first list and rebuilds the partner and proxy
 * paths from it by name. Both check built names against the folder listing, which also supplies
 * the spelling used on disk. Photos leave early for the series grouping in OrvaneWorker.
 */
#include "app/media/orvanetarvoworker.h"

#include "app/media/folderlisting_p.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

namespace {
bool isSingleLensName(const QString& base)
{
    return base.startsWith(QLatin1String("O180_"), Qt::CaseInsensitive)
        || base.startsWith(QLatin1String("Wide_"), Qt::CaseInsensitive);
}

bool isVideoSuffix(const QString& upperSuffix)
{
    return upperSuffix == QLatin1String("MP4") || upperSuffix == QLatin1String("MOV");
}

// Accepts ASCII digits only. Empty text counts as all digits, so the caller checks the length
// first.
bool allDigits(const QStringRef& text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}
} // namespace

class OrvaneTarvoWorkerPrivate : public MediaWorkerPrivate<OrvaneTarvoWorker> {
public:
    using MediaWorkerPrivate::MediaWorkerPrivate;
};

OrvaneTarvoWorker::OrvaneTarvoWorker(QObject* parent)
    : OrvaneWorker(parent)
    , d(std::make_shared<OrvaneTarvoWorkerPrivate>(this))
{
    d->init();
}

OrvaneTarvoWorker::~OrvaneTarvoWorker() = default;

// Cuts the lens or proxy ending and then the segment index: "O360_..._000012_01" becomes
// "O360_..._000012" and then "O360_...", ending in the time field. Files of one recording
// therefore share the result, whatever their segment or lens.
QString OrvaneTarvoWorker::getSeqName(const QString& path) const
{
    QString base = baseName(path);
    if (base.endsWith(QLatin1String("_01")) || base.endsWith(QLatin1String("_02"))) {
        base.chop(3);
    } else if (base.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive)) {
        base.chop(6);
    }
    // The size test comes first, as at() needs a valid position.
    if (base.size() >= 7 && base.at(base.size() - 7) == QLatin1Char('_') && allDigits(base.rightRef(6))) {
        base.chop(7);
    }
    return base;
}

// Maps "..._000012_proxy.mp4" to "..._000012_01.mp4". Other paths come back unchanged, so a lens-2
// file stays a lens-2 file.
QString OrvaneTarvoWorker::getSourceName(const QString& path) const
{
    const QString base = baseName(path);
    if (!base.contains(QLatin1String("proxy"))) {
        return path;
    }
    QString source = base;
    source.replace(QLatin1String("proxy"), QLatin1String("01"));
    return folder(path) + QLatin1Char('/') + source + QLatin1Char('.') + suffix(path);
}

// Replaces the last two characters of the base name, so the path must be a lens file and not a
// proxy. The pair is built from the name alone; callers check it against the listing.
QPair<QString, QString> OrvaneTarvoWorker::getSourceMedia(const QString& path) const
{
    const QString stem = folderWithSlash(path) + chopEnd(baseName(path), 2);
    const QString ext = QLatin1Char('.') + suffix(path);
    return { stem + QLatin1String("01") + ext, stem + QLatin1String("02") + ext };
}

// Both lens files of a segment give the same proxy name: "..._000012_01.mp4" and
// "..._000012_02.mp4" lead to "..._000012_proxy.mp4".
QString OrvaneTarvoWorker::getProxyName(const QString& path) const
{
    return folderWithSlash(path) + chopEnd(baseName(path), 2) + QLatin1String("proxy.") + suffix(path);
}

// The segment index is the field before the last one, as the last holds the lens:
// "O360_..._000012_01" gives 12. A field that is no number gives 0, a missing file or a name
// without "_" gives -1.
int OrvaneTarvoWorker::getIndex(const QString& path) const
{
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << "getIndex" << QStringLiteral("media:%1 is not exists").arg(path);
        return -1;
    }
    const QString base = baseName(path);
    if (!base.contains(QLatin1Char('_'))) {
        qWarning().noquote() << "getIndex" << QStringLiteral("media:%1 split result is inValid").arg(path);
        return -1;
    }
    const QStringList fields = base.split(QLatin1Char('_'));
    bool ok = false;
    // The check for "_" above guarantees at least two fields here.
    const int index = fields.at(fields.size() - 2).toInt(&ok, 10);
    return ok ? index : 0;
}

int OrvaneTarvoWorker::getImageIndex(const QString& path) const
{
    return lastFieldIndex(path, "getImageIndex");
}

QList<QStringList> OrvaneTarvoWorker::getMediaList(const QString& path, velmor::PbMutexList<QStringList>& lostMedias)
{
    const std::shared_ptr<const FolderListing> listing = listPickedFolder(path);
    if (!listing) {
        return {};
    }
    const QString upperSuffix = suffix(path).toUpper();
    if (!isVideoSuffix(upperSuffix)) {
        return getImageList(listing->infos(), path);
    }

    const FolderListing& names = *listing;
    // A picked proxy is handled as the lens-1 file of its segment from here on.
    const QString source = getSourceName(path);
    const bool singleLens = isSingleLensName(baseName(path));
    const QString seqName = getSeqName(path);
    const QString pickedFolder = folderWithSlash(path);
    const QString pickedExt = QLatin1Char('.') + suffix(path);

    QStringList candidates;
    QSet<QString> taken;
    // Only the files of this recording, in listing order.
    const QVector<int> recording = names.entriesByKey(
        QStringLiteral("sequence"), [this](const FolderListing::Entry& entry) { return getSeqName(entry.path); },
        seqName);
    for (int at : recording) {
        const QString& file = names.entries().at(at).path;
        if (isPhotoMedia(file) || suffix(file).compare(upperSuffix, Qt::CaseInsensitive) != 0) {
            continue;
        }
        // Lengths are compared after the proxy mapping, because "_proxy" is three characters
        // longer than "_01".
        const QString fileSource = getSourceName(file);
        if (fileSource.size() != source.size()) {
            continue;
        }
        // Partner paths carry the picked file's folder and suffix spelling, which makes the
        // comparison with source below exact; contains and resolve deal with a listed suffix in
        // other letter case.
        const QString lensStem = pickedFolder + chopEnd(baseName(fileSource), 1);
        const QString lens1 = lensStem + QLatin1Char('1') + pickedExt;
        const QString lens2 = lensStem + QLatin1Char('2') + pickedExt;
        const bool has1 = names.contains(lens1);
        const bool has2 = names.contains(lens2);
        if (singleLens) {
            if (has1 || has2) {
                if (!taken.contains(file)) {
                    taken.insert(file);
                    candidates.append(file);
                }
            } else {
                // Reached, for example, when a segment has only its proxy left: its lens-1 file is
                // reported.
                appendLostOnce(lostMedias, { names.resolve(lens1) });
            }
            continue;
        }
        // Only complete pairs become candidates, which keeps the two lens lists parallel.
        if (has1 && has2) {
            if (!taken.contains(file)) {
                taken.insert(file);
                candidates.append(file);
            }
        } else if (source == lens1 || source == lens2) {
            // Reported for the picked segment only; other incomplete segments are just left out.
            appendLostOnce(lostMedias, { names.resolve(lens1), names.resolve(lens2) });
        }
    }

    // All candidates share the sequence name, so every segment of the
    // recording stays in, also across a change of the index's leading digits
    // (segment 999 and segment 1000 belong to one recording).
    QStringList lensLeft;
    QStringList lensRight;
    for (const QString& candidate : candidates) {
        const QString base = baseName(candidate);
        if (!base.contains(seqName) || base.contains(QLatin1String("proxy"))) {
            continue;
        }
        bool ok = false;
        // The last two characters, "01" or "02", decide the list.
        const int lens = base.right(2).toInt(&ok, 10);
        if (ok && lens == 1 && !lensLeft.contains(candidate)) {
            lensLeft.append(candidate);
        } else if (ok && lens == 2 && !lensRight.contains(candidate)) {
            lensRight.append(candidate);
        }
    }
    sortMedias(lensLeft);
    sortMedias(lensRight);

    if (singleLens) {
        if (!lensLeft.isEmpty()) {
            return { lensLeft };
        }
        if (!lensRight.isEmpty()) {
            return { lensRight };
        }
        return {};
    }

    // Positions are used across both lists below, so unequal lengths would pair files of different
    // segments.
    if (lensLeft.isEmpty() || lensLeft.size() != lensRight.size()) {
        qWarning().noquote() << "getMediaList"
                             << QStringLiteral("mediaListLeft size:%1 mediaListRight size:%2 is inValid")
                                    .arg(lensLeft.size())
                                    .arg(lensRight.size());
        return {};
    }
    const QList<int> indexList = getIndexList(lensLeft);
    // A gap in the indices ends the item: with segments 10, 11 and 13 and 11 picked, 10 and 11 are
    // kept. If the picked segment was incomplete, its index is not in the list and the result is
    // empty.
    const QList<QStringList> run = selectRun(lensLeft, indexList, getIndex(names.resolve(source)), "getMediaList");
    if (run.isEmpty()) {
        return {};
    }
    const int start = lensLeft.indexOf(run.first().first());
    const int count = run.first().size();
    // The range found in the lens-1 list is applied unchanged to the lens-2 list.
    return { lensLeft.mid(start, count), lensRight.mid(start, count) };
}

QList<QList<QStringList>> OrvaneTarvoWorker::getSingleList(
    const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList)
{
    QList<QList<QStringList>> items;
    // False means that items already holds the final answer.
    if (!beginFamilySingleList(mediaList, refMediaList, items)) {
        return items;
    }
    const QStringList& first = mediaList.first();
    const std::shared_ptr<const FolderListing> listing = folderListing(first.first());
    const FolderListing& names = *listing;
    for (const QString& path : first) {
        const QPair<QString, QString> pair = getSourceMedia(path);
        // The pending list is searched by exact string, so the listed spelling is needed here.
        const QString lens1 = names.resolve(pair.first);
        const QString lens2 = names.resolve(pair.second);
        const QString proxy = names.resolve(getProxyName(path));
        if (!pendingContains(refMediaList, lens1) && !pendingContains(refMediaList, lens2)
            && !pendingContains(refMediaList, proxy)) {
            continue;
        }
        // Lens files and proxy leave together, so one segment yields one item even if several of
        // its files were picked.
        pendingRemoveAll(refMediaList, lens1);
        pendingRemoveAll(refMediaList, lens2);
        pendingRemoveAll(refMediaList, proxy);
        if (isSingleLensName(baseName(path))) {
            if (names.contains(lens1)) {
                items.append(QList<QStringList> { QStringList { lens1 } });
            } else if (names.contains(lens2)) {
                items.append(QList<QStringList> { QStringList { lens2 } });
            }
        } else {
            // A dual-lens item is two lists of one file each, in the order lens 1, lens 2.
            items.append(QList<QStringList> { QStringList { lens1 }, QStringList { lens2 } });
        }
    }
    return items;
}

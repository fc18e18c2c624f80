/*
 * Matches a picked file's name against tables of regular expressions to get a family number, and
 * passes the work to the worker stored under that number. getMediaList selects that worker and
 * remembers it; the single, combine and remove calls go to the remembered worker, and give up with
 * a warning when there is none. So getMediaList has to run first, and a new pick changes which
 * worker answers the calls after it. Lost file sets add up over the picks until resetLostMedias
 * empties the list and makes the workers forget their folder listings.
 */
#include "app/media/mediamanager.h"

#include "app/media/orvanekestraworker.h"
#include "app/media/orvanetarvoworker.h"
#include "app/media/orvaneworker.h"
#include "app/media/orvanezelkoworker.h"
#include "app/media/quindleworker.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>
#include <vector>

class MediaManagerPrivate {
public:
    explicit MediaManagerPrivate(MediaManager* owner)
        : q(owner)
    {
    }

    void init();
    int getMatchType(const QString& fileName) const;

    MediaManager* q;
    // Keyed by family number. Key 0 holds the base worker, which makes one group of the picked
    // file alone and serves names that no pattern claims.
    std::map<int32_t, std::shared_ptr<OrvaneWorker>> workers;
    // Ordered by key, so families are tried in ascending number and the first match wins.
    std::map<int32_t, std::vector<QRegularExpression>> patterns;
    // Shares ownership with the entry in workers; null until the first getMediaList.
    std::shared_ptr<OrvaneWorker> m_mediaWorker;
    velmor::PbMutexList<QStringList> lostMedias;
};

// Runs once, from the constructor. The keys of the workers and of the pattern table must agree,
// because getMediaList looks a worker up by the key getMatchType found. Key 0 has no patterns.
void MediaManagerPrivate::init()
{
    workers[0] = std::make_shared<OrvaneWorker>();
    workers[1] = std::make_shared<OrvaneKestraWorker>();
    workers[2] = std::make_shared<OrvaneTarvoWorker>();
    workers[3] = std::make_shared<OrvaneZelkoWorker>();
    workers[4] = std::make_shared<QuindleWorker>();

    // Case-sensitive; an unescaped "." matches any character, so the
    // extension part may also be empty.
    const std::map<int32_t, std::vector<const char*>> table {
        { 1,
            {
                "^O360_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^Wide_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^O360_[0-9]{8}_[0-9]{6}_[0-9]{5}H.[a-zA-Z0-9]*$",
                "^O180_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^Loop_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^Timelapse_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
            } },
        { 2,
            {
                "^Wide_[0-9]{8}_[0-9]{6}_[0-9]{6}_0[1-2]{1}.[a-zA-Z0-9]*$",
                "^Wide_[0-9]{8}_[0-9]{6}_[0-9]{6}_proxy.[a-zA-Z0-9]*$",
                "^O360_[0-9]{8}_[0-9]{6}_[0-9]{6}_0[1-2]{1}.[a-zA-Z0-9]*$",
                "^O360_[0-9]{8}_[0-9]{6}_[0-9]{6}_proxy.[a-zA-Z0-9]*$",
                "^O180_[0-9]{8}_[0-9]{6}_[0-9]{6}_0[1-2]{1}.[a-zA-Z0-9]*$",
                "^O180_[0-9]{8}_[0-9]{6}_[0-9]{6}_proxy.[a-zA-Z0-9]*$",
                "^D360_[0-9]{8}_[0-9]{6}_[0-9]{6}_0[1-2]{1}.[a-zA-Z0-9]*$",
                "^D360_[0-9]{8}_[0-9]{6}_[0-9]{6}_proxy.[a-zA-Z0-9]*$",
                "^D180_[0-9]{8}_[0-9]{6}_[0-9]{6}_0[1-2]{1}.[a-zA-Z0-9]*$",
                "^D180_[0-9]{8}_[0-9]{6}_[0-9]{6}_proxy.[a-zA-Z0-9]*$",
                "^Interval_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^AEB_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^DNG8_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
            } },
        { 3, { "^[0-9]{4}_[0-9]{8}_[0-9]{6}.*..*$" } },
        { 4,
            {
                "^B360_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^B180_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^N180_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^T360_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$",
                "^B360_[0-9]{8}_[0-9]{6}_[0-9]{6}_proxy.[a-zA-Z0-9]*$",
                "^B180_[0-9]{8}_[0-9]{6}_[0-9]{6}_proxy.[a-zA-Z0-9]*$",
                "^N180_[0-9]{8}_[0-9]{6}_[0-9]{6}_proxy.[a-zA-Z0-9]*$",
            } },
    };
    for (const auto& entry : table) {
        std::vector<QRegularExpression>& list = patterns[entry.first];
        for (const char* pattern : entry.second) {
            // Whole-name match: "$" alone would also accept a final line break.
            QRegularExpression expression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
            // Compiles the pattern now instead of at the first match.
            expression.optimize();
            list.push_back(expression);
        }
    }
}

// Looks at the name only, never at the disk. An export tag is cut out first, so that an exported
// photo is matched by the name of its source: "O360_..._000012_Output.jpg" is tested as
// "O360_..._000012.jpg".
int MediaManagerPrivate::getMatchType(const QString& fileName) const
{
    QString name = fileName;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString upperSuffix = dot < 0 ? QString() : name.mid(dot + 1).toUpper();
    // Exported videos end in "_Output": always one-file items.
    if (name.contains(QLatin1String("_Output"), Qt::CaseInsensitive)
        && (upperSuffix == QLatin1String("MOV") || upperSuffix == QLatin1String("MP4"))) {
        return -1;
    }
    // The longer tag has to come first: cutting only "_Output" from "..._000012_DNG_Output.dng"
    // would leave "..._000012_DNG.dng", which the patterns ending in a six-digit field reject.
    for (const QLatin1String tag : { QLatin1String("_DNG_Output"), QLatin1String("_Output") }) {
        const int at = name.indexOf(tag, 0, Qt::CaseInsensitive);
        if (at < 0) {
            continue;
        }
        // The cut runs from the tag to the next dot and keeps the suffix; a name with no dot after
        // the tag stays as it is.
        const int end = name.indexOf(QLatin1Char('.'), at);
        if (end >= 0) {
            name.remove(at, end - at);
        }
        break;
    }
    // "Wide_..._000012.mp4" is claimed by family 1. "Wide_..._000012_01.mp4" fails there, since
    // after the one free character only letters and digits may follow and ".mp4" brings a dot, so
    // family 2 gets it.
    for (const auto& entry : patterns) {
        for (const QRegularExpression& expression : entry.second) {
            if (expression.match(name).hasMatch()) {
                return entry.first;
            }
        }
    }
    return -1;
}

MediaManager::MediaManager(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<MediaManagerPrivate>(this))
{
    d->init();
}

MediaManager::~MediaManager() = default;

int MediaManager::getMatchType(const QString& fileName) const
{
    return d->getMatchType(fileName);
}

QList<QStringList> MediaManager::getMediaList(const QString& path)
{
    const QString fileName = QFileInfo(path).fileName();
    // Dropped before the lookup, so that a pick without a worker cannot leave the previous pick's
    // worker in charge of the later calls.
    d->m_mediaWorker.reset();
    const int type = d->getMatchType(fileName);
    // The "no family" result -1 is mapped to the base worker at key 0.
    const auto found = d->workers.find(type <= 0 ? 0 : type);
    if (found == d->workers.end() || !found->second) {
        qWarning().noquote() << "getMediaList"
                             << "m_mediaWorker is nullptr";
        return {};
    }
    d->m_mediaWorker = found->second;
    return d->m_mediaWorker->getMediaList(path, d->lostMedias);
}

QList<QList<QStringList>> MediaManager::getSingleList(
    const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList)
{
    if (!d->m_mediaWorker) {
        qWarning().noquote() << "getSingleList"
                             << "m_mediaWorker is nullptr";
        return {};
    }
    return d->m_mediaWorker->getSingleList(mediaList, refMediaList);
}

QList<QList<QStringList>> MediaManager::getCombineList(
    const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList)
{
    if (!d->m_mediaWorker) {
        qWarning().noquote() << "getCombineList"
                             << "m_mediaWorker is nullptr";
        return {};
    }
    return d->m_mediaWorker->getCombineList(mediaList, refMediaList);
}

void MediaManager::removeMedias(const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList)
{
    if (!d->m_mediaWorker) {
        qWarning().noquote() << "removeMedias"
                             << "m_mediaWorker is nullptr";
        return;
    }
    d->m_mediaWorker->removeMedias(mediaList, refMediaList);
}

void MediaManager::resetLostMedias()
{
    d->lostMedias.clear();
    // The run is over: the folder listings kept between its picks go too.
    for (auto& entry : d->workers) {
        // Asks every worker, not just the current one, because the picks of one run may have gone
        // to several families.
        entry.second->dropFolderListing();
    }
}

QList<QStringList> MediaManager::getLostMedias()
{
    const std::vector<QStringList> copy = d->lostMedias.toVector();
    return QList<QStringList>(copy.begin(), copy.end());
}

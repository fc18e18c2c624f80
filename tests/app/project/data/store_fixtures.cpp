/*
 * Gives store tests their items and observers. Items are built around a small file on disk, then
 * signals, Qt messages and project saves are gathered while the code under test runs, possibly on
 * several threads. Each observer attaches in its constructor, takes a mutex for every write, and
 * hands out copies, so a test can read results while work goes on. The test base drains the global
 * thread pool before it empties the shared store, both before and after a test.
 */
#include "tests/app/project/data/store_fixtures.h"

#include "app/vesignaler.h"

#include <QFile>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>

namespace fixtures {

// The file holds just the four bytes "item", so it exists but cannot be decoded. Index 2 with
// suffix "mp4" gives item_2.mp4. Each call makes a new uuid; a test that needs the same identity
// twice must overwrite it.
RenderConfig storeItem(const QTemporaryDir& dir, int index, int64_t frames, const QString& suffix)
{
    const QString path = dir.filePath(QString("item_%1.%2").arg(index).arg(suffix));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("item");
    }
    RenderConfig config;
    config.source_info.source_index = index;
    config.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    config.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_ORVANE_360;
    config.source_info.frame_count = frames;
    config.source_info.setFilename(path);
    config.source_info.stream_files = { QStringList { path } };
    return config;
}

StoreRecorder::StoreRecorder()
{
    DataManager* store = DataManager::instance();
    // Direct slots run in the emitting thread before the emit returns, so no event loop is needed
    // to record a signal. This is also why each slot locks the mutex.
    const auto direct = Qt::DirectConnection;
    QObject::connect(
        store, &DataManager::previewAt, &context, [this](auto job) { add("previewAt", job); }, direct);
    QObject::connect(
        store, &DataManager::previewUpdate, &context, [this](auto job) { add("previewUpdate", job); }, direct);
    QObject::connect(
        store, &DataManager::continuousPreview, &context, [this](auto job) { add("continuousPreview", job); }, direct);
    QObject::connect(
        store, &DataManager::startStitching, &context, [this](auto job) { add("startStitching", job); }, direct);
    QObject::connect(
        store, &DataManager::cancelStitching, &context, [this](auto job) { add("cancelStitching", job); }, direct);
    QObject::connect(
        store, &DataManager::stitchFrameFinished, &context, [this](auto job) { add("stitchFrameFinished", job); },
        direct);
    QObject::connect(
        store, &DataManager::curJobTypeChange, &context,
        [this](RenderJob::JobType type) {
            std::lock_guard<std::mutex> lock(mutex);
            changes.push_back(type);
        },
        direct);
    QObject::connect(
        store, &DataManager::selectIndexChanged, &context,
        [this](const QList<int>&) {
            std::lock_guard<std::mutex> lock(mutex);
            ++selections;
        },
        direct);
    QObject::connect(
        VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading, &context,
        [this](bool loading) {
            std::lock_guard<std::mutex> lock(mutex);
            // Counts only the false signals: true, false, false leaves 2.
            hidden += loading ? 0 : 1;
        },
        direct);
}

StoreRecorder::~StoreRecorder()
{
    QThreadPool::globalInstance()->waitForDone();
}

void StoreRecorder::add(const char* signal, QSharedPointer<RenderJob> job)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps a shared pointer, so the job outlives its sender and later changes to it show in the
    // record.
    sent.push_back({ signal, job });
}

std::vector<SentJob> StoreRecorder::jobs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
}

std::vector<RenderJob::JobType> StoreRecorder::typeChanges() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return changes;
}

int StoreRecorder::selectionChanges() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return selections;
}

int StoreRecorder::loadingHidden() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return hidden;
}

namespace {
// A Qt message handler is a plain function pointer and can carry no object, so its state is
// global. Keep one QtMessages alive at a time, since they would share the list and the saved
// handler.
std::mutex g_messageMutex;
std::vector<std::string> g_messages;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(g_messageMutex);
    g_messages.push_back(text.toStdString());
}
} // namespace

QtMessages::QtMessages()
{
    std::lock_guard<std::mutex> lock(g_messageMutex);
    g_messages.clear();
    g_previous = qInstallMessageHandler(collect);
}

QtMessages::~QtMessages()
{
    qInstallMessageHandler(g_previous);
}

std::vector<std::string> QtMessages::all() const
{
    std::lock_guard<std::mutex> lock(g_messageMutex);
    return g_messages;
}

// Matches a substring within one message, never across two.
bool QtMessages::contains(const std::string& text) const
{
    const auto lines = all();
    return std::any_of(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The pair holds the number of saves and the item count of the latest one, -1 until a save
// happens. The hook owns both shared pointers, so a call still running when the spy dies writes to
// live memory.
SaveSpy::SaveSpy()
    : counts(std::make_shared<std::pair<int, int>>(0, -1))
    , mutex(std::make_shared<std::mutex>())
{
    auto c = counts;
    auto m = mutex;
    DataManager::setProjectSaveHook([c, m](velmor::PbMutexList<RenderConfig>& list) {
        // The list's lock is released before the spy's is taken, so the two are never held
        // together. Three items, one without a uuid, record 2.
        int items = 0;
        {
            std::lock_guard<std::mutex> lock(list.mutex());
            for (const RenderConfig& config : list.values()) {
                items += config.source_info.uuid.isEmpty() ? 0 : 1;
            }
        }
        std::lock_guard<std::mutex> lock(*m);
        ++c->first;
        c->second = items;
    });
}

SaveSpy::~SaveSpy()
{
    DataManager::setProjectSaveHook({});
}

int SaveSpy::saves() const
{
    std::lock_guard<std::mutex> lock(*mutex);
    return counts->first;
}

int SaveSpy::lastSavedItems() const
{
    std::lock_guard<std::mutex> lock(*mutex);
    return counts->second;
}

void EmptyStoreTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    // Wait first: a task left running could refill the store after the clear.
    QThreadPool::globalInstance()->waitForDone();
    store()->clear();
}

void EmptyStoreTest::TearDown()
{
    QThreadPool::globalInstance()->waitForDone();
    store()->clear();
}

} // namespace fixtures

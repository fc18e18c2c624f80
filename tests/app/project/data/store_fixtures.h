#pragma once
// Helpers for the configuration store and undo history tests: items whose
// first file exists, a recorder of the store's job signals, and capture of
// Qt's warning stream.

#include "app/project/data/datamanager.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fixtures {

// A video item with index `index` whose one file exists in `dir`.
RenderConfig storeItem(const QTemporaryDir& dir, int index, int64_t frames = 300, const QString& suffix = "mp4");

// Everything the store sends while it lives (direct connections, any thread).
// The store sends some of it from the global thread pool, so the recorder
// waits for the pool's work before its lists go.
struct SentJob {
    std::string signal;
    QSharedPointer<RenderJob> job;
};

class StoreRecorder {
public:
    StoreRecorder();
    ~StoreRecorder();
    StoreRecorder(const StoreRecorder&) = delete;
    StoreRecorder& operator=(const StoreRecorder&) = delete;
    std::vector<SentJob> jobs() const;
    std::vector<RenderJob::JobType> typeChanges() const;
    int selectionChanges() const;
    int loadingHidden() const;

private:
    void add(const char* signal, QSharedPointer<RenderJob> job);

    mutable std::mutex mutex;
    std::vector<SentJob> sent;
    std::vector<RenderJob::JobType> changes;
    int selections = 0;
    int hidden = 0;
    // Last, so its connections end before the lists they fill.
    QObject context;
};

// Collects the Qt warnings and debug lines written while it lives.
class QtMessages {
public:
    QtMessages();
    ~QtMessages();
    std::vector<std::string> all() const;
    bool contains(const std::string& text) const;
};

// Records the saves the store asks for: the number of items with an identifier.
class SaveSpy {
public:
    SaveSpy();
    ~SaveSpy();
    int saves() const;
    int lastSavedItems() const;

private:
    std::shared_ptr<std::pair<int, int>> counts;
    std::shared_ptr<std::mutex> mutex;
};

// A test over an empty store with a folder for its items; the store's pool
// work is waited for and the store emptied again at its end.
class EmptyStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    static DataManager* store() { return DataManager::instance(); }
    QTemporaryDir dir;
};

} // namespace fixtures

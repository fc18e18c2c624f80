/*
 * Holds the project's items and turns edits and user requests into render jobs that leave as
 * signals. Item edits and start requests run inside land(); where the item list's own lock is
 * taken along with the store mutex, it comes second. publishRecord swaps in new camera records,
 * and a generation number tells stale whole-item copies from current ones. Finished frames return
 * through handOverFinishedJob, which moves the item's frame position before the signal goes on.
 * Two stabiliser lists run parallel to the items by index, so the three must grow, reset and clear
 * together.
 */
#include "app/project/data/datamanager.h"

#include <QMetaMethod>

#include "app/project/data/recordmetatypes.h"
#include "app/setting/settingparammanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/velog.h"
#include "base/worksession.h"
#include "ve_cv_core/imu_filter_stereo/imu_stab_gaussian.h"
#include "ve_cv_core/imu_filter_stereo/stabilize_handle.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaType>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <stdexcept>

namespace {

const char* const kModule = "DataManager";

using velmor::worksession::land;

// The current frame rendered again on the pool, in the session of the edit.
void refreshOnPool(DataManager* store)
{
    // The edits that call this still hold the store mutex, and startPreviewUpdate takes that mutex
    // too. On a pool thread the refresh waits until the edit and its save are done, so its job
    // copies the finished entry.
    velmor::worksession::startOnPool({}, [store] { store->startPreviewUpdate(); });
}

std::mutex& saveHookMutex()
{
    // A function-local static is built on first use and its construction is thread-safe, so a hook
    // can be set before any other part of the store exists.
    static std::mutex m;
    return m;
}

DataManager::ProjectSaveHook& saveHook()
{
    static DataManager::ProjectSaveHook hook;
    return hook;
}

QString invalidIndex(int index)
{
    return QString("index:%1 is inValid").arg(index);
}

QString invalidIdx(int index)
{
    return QString("idx:%1 is inValid").arg(index);
}

// The output projection the single-lens renderer builds for the configuration
// (observation types: equirectangular 1, cylindrical 2, planar 6); -1 for a
// view mode it has none for.
int wantedObservation(const RenderConfig& config)
{
    // Key frames win over the view mode: a planar configuration that uses key frames still gives
    // EQUIRECTANGULAR.
    if (config.use_key_frames) {
        return velmor::ObservationParameter::EQUIRECTANGULAR;
    }
    switch (config.proj_mode) {
    case RenderConfig::PROJECTION_PLANAR:
        return velmor::ObservationParameter::PLANAR;
    case RenderConfig::PROJECTION_CYLINDRICAL:
        return velmor::ObservationParameter::CYLINDRICAL;
    case RenderConfig::PROJECTION_EQUIRECTANGULAR:
        return velmor::ObservationParameter::EQUIRECTANGULAR;
    default:
        return -1;
    }
}

bool isProcessed(const velmor::ImuStabGaussian& s)
{
    // Both conditions are needed: getFisheyeStabilizer takes front() of the output projectors once
    // this is true, which an empty list would not allow.
    return s.isProcessed() && !s.getOutputProjectors().empty();
}

} // namespace

DataManager* DataManager::instance()
{
    // Built on the first call. As a QObject it belongs to the thread that makes that call, and its
    // queued slots run in that thread's event loop.
    static DataManager store;
    return &store;
}

DataManager::DataManager()
{
    // Qt can queue a signal to another thread only when the argument types are registered, so this
    // has to come before any such signal is emitted. A new argument type on a cross-thread signal
    // needs its line here as well.
    registerRecordMetaTypes();
    qRegisterMetaType<RenderJob::JobType>("RenderJob::JobType");
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<QSharedPointer<RenderJob>>("QSharedPointer<RenderJob>");
    qRegisterMetaType<SourceInfo>("SourceInfo");
    qRegisterMetaType<EM_RENDER_SELECTED_TYPE>("EM_RENDER_SELECTED_TYPE");
    // The tracking and detection signals cross to the render thread.
    qRegisterMetaType<cv::Rect_<int>>("cv::Rect_<int>");
    qRegisterMetaType<std::vector<cv::Rect_<int>>>("std::vector<cv::Rect_<int>>");
    // Queued, so the save runs later in the store's own thread and not inside the emitter's call,
    // where the emitter may still hold locks or be in the middle of its work.
    connect(this, &DataManager::trackingEnded, this, &DataManager::onTrackingEnded, Qt::QueuedConnection);
}

void DataManager::setProjectSaveHook(ProjectSaveHook hook)
{
    std::lock_guard<std::mutex> lock(saveHookMutex());
    saveHook() = std::move(hook);
}

void DataManager::saveProjectLocked()
{
    ProjectSaveHook hook;
    {
        // The hook is copied out and called after its lock is released. It may therefore take long
        // or set another hook without blocking on this mutex; a hook replaced during a save
        // finishes that save from the copy.
        std::lock_guard<std::mutex> lock(saveHookMutex());
        hook = saveHook();
    }
    if (!hook) {
        logW(kModule, __FUNCTION__, __LINE__, "no project is open: the items are not saved\n");
        return;
    }
    hook(renderConfigs);
}

// ---------------------------------------------------------------- items

int DataManager::getRenderConfigCount()
{
    return renderConfigs.size();
}

bool DataManager::isSourceProbeConnected() const
{
    // isSignalConnected is protected in QObject, so code outside the class needs this method to
    // learn whether sourceFileAdded has a receiver.
    return isSignalConnected(QMetaMethod::fromSignal(&DataManager::sourceFileAdded));
}

void DataManager::addRenderConfig(const RenderConfig& config, bool save)
{
    // The item and its two stabiliser entries are appended together because every cache lookup
    // uses the item's index. The current index comes from source_index and not from the list's
    // size, so the caller must have set it to the position the item gets: with two items present,
    // that is 2.
    land("an added item", [&] {
        renderConfigs.append(config);
        curSourceInfoIndex.store(config.source_info.source_index);
        zelkoStabilizers.append(QSharedPointer<velmor::StabilizeHandle>::create());
        fisheyeStabilizers.append(velmor::PbMutexList<QSharedPointer<velmor::ImuStabGaussian>>());
        if (save) {
            QMutexLocker locker(&mutex);
            saveProjectLocked();
        }
    });
}

bool DataManager::copyCurrentLocked(RenderConfig& config)
{
    return renderConfigs.at(curSourceInfoIndex.load(), config);
}

RenderConfig DataManager::getCurRenderConfig()
{
    QMutexLocker locker(&mutex);
    RenderConfig config;
    if (!copyCurrentLocked(config)) {
        // For callers that cannot go on without an item; tryGetCurRenderConfig reports the same
        // case by returning false, which suits moments such as after clear(), when the index is
        // -1.
        throw std::out_of_range("DataManager::getCurRenderConfig: no current item");
    }
    return config;
}

bool DataManager::tryGetCurRenderConfig(RenderConfig& config)
{
    QMutexLocker locker(&mutex);
    return copyCurrentLocked(config);
}

RenderConfig DataManager::getRenderConfigByIndex(int index)
{
    QMutexLocker locker(&mutex);
    RenderConfig config;
    if (!renderConfigs.at(index, config)) {
        // A bad index gives a default configuration, which looks the same as a slot emptied by
        // resetRenderConfig. A caller that must tell an item from neither has to look at its
        // contents.
        return RenderConfig();
    }
    return config;
}

bool DataManager::tryGetRenderConfigByUuid(const QString& uuid, RenderConfig& config)
{
    // Refused up front, so that an empty uuid cannot match a slot that has none.
    if (uuid.isEmpty()) {
        return false;
    }
    QMutexLocker locker(&mutex);
    // values() hands out the bare vector, so the list's lock has to be held for the whole walk,
    // including the copy of the entry found.
    std::lock_guard<std::mutex> lock(renderConfigs.mutex());
    for (const RenderConfig& entry : renderConfigs.values()) {
        if (entry.source_info.uuid == uuid) {
            config = entry;
            return true;
        }
    }
    return false;
}

bool DataManager::setEntryLocked(int index, const RenderConfig& config)
{
    std::lock_guard<std::mutex> lock(renderConfigs.mutex());
    auto& list = renderConfigs.values();
    if (index < 0 || static_cast<size_t>(index) >= list.size()) {
        return false;
    }
    RenderConfig& entry = list[static_cast<size_t>(index)];
    // Decides whether the stored camera records may survive the write. A different uuid, or an
    // empty one, means the slot receives another item, and the old item's records must not carry
    // over to it.
    const bool sameItem = !config.source_info.uuid.isEmpty() && entry.source_info.uuid == config.source_info.uuid;
    const auto metadata = entry.source_info.metadata;
    const auto imu = entry.source_info.imu_info;
    const uint64_t generation = entry.source_info.camera_generation;
    // The whole entry is overwritten first, which is why its records and generation were set aside
    // above; the shared pointers keep the old records alive until it is decided whether they go
    // back in.
    entry = config;
    if (!sameItem) {
        return true;
    }
    SourceInfo& info = entry.source_info;
    // Example: the stored item is at generation 5. A writer whose copy dates from 4 gets its
    // settings stored, but the records and the 5 stay. A writer at 5 with a new metadata pointer
    // brings its record in and the generation becomes 6, so other copies from 5 can no longer undo
    // it. At 5 with the same pointers nothing is adjusted.
    if (config.source_info.camera_generation < generation) {
        // A copy taken before the item's records were last replaced: they stay.
        info.metadata = metadata;
        info.imu_info = imu;
        info.camera_generation = generation;
    } else if (info.metadata != metadata || info.imu_info != imu) {
        // New records brought by the writer: copies taken before are older now.
        info.camera_generation = std::max(generation, config.source_info.camera_generation) + 1;
    }
    return true;
}

int DataManager::getRenderConfigIndexByUuid(const QString& uuid)
{
    QMutexLocker locker(&mutex);
    std::lock_guard<std::mutex> lock(renderConfigs.mutex());
    const auto& list = renderConfigs.values();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].source_info.uuid == uuid) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void DataManager::updateCurRenderConfig(const RenderConfig& config, bool refresh, bool save)
{
    land("an edit of the current item", [&] { updateCurLanded(config, refresh, save); });
}

void DataManager::updateCurLanded(const RenderConfig& config, bool refresh, bool save)
{
    QMutexLocker locker(&mutex);
    const int index = curSourceInfoIndex.load();
    if (!setEntryLocked(index, config)) {
        // Re-rendering or saving would act on an item the edit never reached.
        qWarning() << "updateCurRenderConfig" << QString("no current item (index %1): edit dropped").arg(index);
        return;
    }
    if (refresh) {
        // Scheduled before the save, but it cannot overtake it: the pool job needs the store
        // mutex, which is held until this method returns.
        refreshOnPool(this);
    }
    // A refresh also saves, even when save is false.
    if (refresh || save) {
        saveProjectLocked();
    }
}

void DataManager::updateRenderConfig(const RenderConfig& config, int index, bool save)
{
    land("an edit of an item", [&] {
        QMutexLocker locker(&mutex);
        // No preview refresh follows, even when index is the current item; a caller that wants the
        // new settings shown must ask for it separately.
        if (!setEntryLocked(index, config)) {
            qWarning() << "updateRenderConfig" << invalidIndex(index);
            return;
        }
        if (save) {
            saveProjectLocked();
        }
    });
}

bool DataManager::editRenderConfigByUuid(
    const QString& uuid, const std::function<void(RenderConfig&)>& edit, bool refresh, bool save)
{
    bool edited = false;
    // edited stays false unless the body runs and finds the item, so false covers both a write
    // that did not land and an unknown uuid.
    land("an edit of an item", [&] { edited = editByUuidLanded(uuid, edit, refresh, save); });
    return edited;
}

bool DataManager::editByUuidLanded(
    const QString& uuid, const std::function<void(RenderConfig&)>& edit, bool refresh, bool save)
{
    QMutexLocker locker(&mutex);
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(renderConfigs.mutex());
        auto& list = renderConfigs.values();
        const auto it = uuid.isEmpty() ? list.end()
                                       : std::find_if(list.begin(), list.end(),
                                           [&uuid](const RenderConfig& c) { return c.source_info.uuid == uuid; });
        if (it == list.end()) {
            qWarning() << "editRenderConfigByUuid" << QString("no item %1: edit dropped").arg(uuid);
            return false;
        }
        const auto metadata = it->source_info.metadata;
        const auto imu = it->source_info.imu_info;
        // The callback works on the stored entry itself, so settings it leaves alone keep their
        // latest values. It runs under the store mutex and the list's lock, a plain std::mutex: it
        // must be short and must not call store methods that lock the list again, or it would
        // deadlock.
        edit(*it);
        if (it->source_info.metadata != metadata || it->source_info.imu_info != imu) {
            // A publication: a whole write from a copy taken before it keeps it.
            ++it->source_info.camera_generation;
        }
        // Compared while the list is locked, since the iterator means nothing after that. The
        // refresh renders the current item, so an edit of another one starts no render, though
        // refresh still makes it save.
        current = static_cast<int>(it - list.begin()) == curSourceInfoIndex.load();
    }
    if (refresh && current) {
        refreshOnPool(this);
    }
    if (refresh || save) {
        saveProjectLocked();
    }
    return true;
}

template <typename Record>
QSharedPointer<Record> DataManager::publishRecord(const QString& uuid, QSharedPointer<Record> SourceInfo::*slot,
    const std::function<void(Record&)>& change, bool save, const char* name)
{
    // The entry of the item, under both locks; null when no item has the uuid.
    const auto entryOf = [this, &uuid](std::vector<RenderConfig>& list) -> RenderConfig* {
        const auto it = std::find_if(
            list.begin(), list.end(), [&uuid](const RenderConfig& c) { return c.source_info.uuid == uuid; });
        return it == list.end() ? nullptr : &*it;
    };
    // An optimistic update: take the record, change a copy without locks, and store it if the slot
    // still holds the record taken. With two writers starting from record A, the first stores B;
    // the second finds B where it took A, goes round, and applies its change to a copy of B, so
    // both changes survive.
    for (;;) {
        QSharedPointer<Record> taken;
        {
            QMutexLocker locker(&mutex);
            std::lock_guard<std::mutex> lock(renderConfigs.mutex());
            RenderConfig* entry = uuid.isEmpty() ? nullptr : entryOf(renderConfigs.values());
            if (entry == nullptr) {
                qWarning() << name << QString("no item %1: record not published").arg(uuid);
                return {};
            }
            // Holding this reference also keeps the old record's address from being reused, so the
            // pointer comparison further down cannot mistake a new record for the one taken.
            taken = entry->source_info.*slot;
        }
        // Made and changed without the locks: the copy shares the record's
        // sample arrays and tables, so it costs the same for any clip length,
        // and only what `change` writes is copied.
        auto fresh = taken ? QSharedPointer<Record>::create(*taken) : QSharedPointer<Record>::create();
        // May run several times for one call, each time on a new copy, so change must give the
        // right result when repeated and must not count on its side effects happening once.
        // Readers that hold the old record never see it half changed.
        change(*fresh);
        QMutexLocker locker(&mutex);
        {
            std::lock_guard<std::mutex> lock(renderConfigs.mutex());
            RenderConfig* entry = entryOf(renderConfigs.values());
            if (entry == nullptr) {
                qWarning() << name << QString("item %1 removed meanwhile: record not published").arg(uuid);
                return {};
            }
            if (entry->source_info.*slot != taken) {
                // Another record was published meanwhile: the change goes onto that one.
                continue;
            }
            entry->source_info.*slot = fresh;
            // A whole write from a copy taken before this keeps the new record.
            ++entry->source_info.camera_generation;
        }
        // The list's lock is released by now and the store mutex is still held, so the hook may
        // lock the list while the saved state is the one just published.
        if (save) {
            saveProjectLocked();
        }
        return fresh;
    }
}

QSharedPointer<velmor::OrvaneMetadata> DataManager::publishMetadata(
    const QString& uuid, const std::function<void(velmor::OrvaneMetadata&)>& change, bool save)
{
    QSharedPointer<velmor::OrvaneMetadata> published;
    // Null comes back when the item is unknown, was removed while the copy was being changed, or
    // when the write did not land. Callers have to check before using the record.
    land("a camera metadata record",
        [&] { published = publishRecord(uuid, &SourceInfo::metadata, change, save, "publishMetadata"); });
    return published;
}

QSharedPointer<velmor::ImuInfo> DataManager::publishImuInfo(
    const QString& uuid, const std::function<void(velmor::ImuInfo&)>& change, bool save)
{
    QSharedPointer<velmor::ImuInfo> published;
    land("an IMU record",
        [&] { published = publishRecord(uuid, &SourceInfo::imu_info, change, save, "publishImuInfo"); });
    return published;
}

void DataManager::resetRenderConfig(int index, bool save)
{
    land("the removal of an item", [&] {
        QMutexLocker locker(&mutex);
        // The slot is emptied and not erased, so later items keep their indices: after resetting 1
        // of the items 0, 1 and 2, the last is still 2 in this list and in both stabiliser lists.
        if (!renderConfigs.set(index, RenderConfig())) {
            qWarning() << "resetRenderConfig" << invalidIndex(index);
            return;
        }
        resetCachesAt(index);
        if (save) {
            saveProjectLocked();
        }
    });
}

void DataManager::updateCurFrameIndex(long frame)
{
    land("the current frame", [&] {
        QMutexLocker locker(&mutex);
        const int index = curSourceInfoIndex.load();
        std::lock_guard<std::mutex> lock(renderConfigs.mutex());
        auto& list = renderConfigs.values();
        if (index < 0 || static_cast<size_t>(index) >= list.size()) {
            qWarning() << "updateCurFrameIndex" << invalidIndex(index);
            return;
        }
        // Writes the one field in place, so a settings edit made by another thread is not
        // overwritten, as it could be by storing a whole copy. Nothing is saved here.
        list[static_cast<size_t>(index)].cur_frm_idx = static_cast<int32_t>(frame);
    });
}

void DataManager::saveProjectData()
{
    land("a project save", [&] {
        QMutexLocker locker(&mutex);
        saveProjectLocked();
    });
}

void DataManager::onTrackingEnded()
{
    saveProjectData();
}

void DataManager::clear()
{
    // The work of the closing editor writes nothing from here on; a write
    // of it in progress is waited for (bounded) before the store empties.
    velmor::worksession::renew();
    QMutexLocker locker(&mutex);
    renderConfigs.clear();
    clearCaches();
    // With -1 no item is current, so requests that arrive after closing find nothing to copy and
    // return instead of rendering.
    curSourceInfoIndex.store(-1);
    curJobType.store(RenderJob::JOB_PREVIEW);
    stitchStarting.store(false);
    selectedType.store(RENDER_SELECTED_ALL);
    selectedIndex.clear();
    std::lock_guard<std::mutex> lock(programConfigMutex);
    programConfig = ProgramConfig();
}

// ---------------------------------------------------- selection and switches

void DataManager::setSelectedIndex(QList<int>& indices)
{
    // Lists that share their data are equal, so the assignment would do nothing. The signal goes
    // out in either case.
    if (!selectedIndex.isSharedWith(indices)) {
        selectedIndex = indices;
    }
    emit selectIndexChanged(indices);
}

void DataManager::setCurJobType(RenderJob::JobType type)
{
    // exchange swaps and reports the old type in one step: when two threads set the same new type
    // at once, one of them sees the change and the signal goes out once.
    if (curJobType.exchange(type) != type) {
        emit curJobTypeChange(type);
    }
}

void DataManager::changeJobType(RenderJob::JobType type)
{
    setCurJobType(type);
}

void DataManager::setProgramConfig(const ProgramConfig& config)
{
    std::lock_guard<std::mutex> lock(programConfigMutex);
    programConfig = config;
}

void DataManager::updateProgramConfig(const ProgramConfig& config, bool refresh)
{
    // Stored before the refresh is scheduled, so the pool job cannot render with the previous
    // program settings.
    setProgramConfig(config);
    if (refresh) {
        refreshOnPool(this);
    }
}

ProgramConfig DataManager::getProgramConfig() const
{
    std::lock_guard<std::mutex> lock(programConfigMutex);
    return programConfig;
}

// ---------------------------------------------------------- start operations

bool DataManager::canStartPreview(int index)
{
    SourceInfo info;
    {
        // The source information is copied so that the list's lock is free during the file checks
        // below, which can be slow on a removable or network drive.
        std::lock_guard<std::mutex> lock(renderConfigs.mutex());
        const auto& list = renderConfigs.values();
        if (index < 0 || static_cast<size_t>(index) >= list.size()) {
            return false;
        }
        info = list[static_cast<size_t>(index)].source_info;
    }
    if (info.stream_files.isEmpty()) {
        qWarning() << "canStartPreview"
                   << "mediaList is empty";
        return false;
    }
    // The check looks at the first file of the first stream and no further; a true result says
    // nothing about the other files of the item.
    const QStringList& medias = info.stream_files.first();
    if (medias.isEmpty()) {
        qWarning() << "canStartPreview"
                   << "medias is empty";
        return false;
    }
    const QString& media = medias.first();
    QFileInfo file(media);
    if (!file.exists()) {
        qWarning() << "canStartPreview" << QString("media:%1 is not exists").arg(media);
        return false;
    }
    if (!file.isReadable()) {
        qWarning() << "canStartPreview" << QString("media:%1 can not read").arg(media);
        return false;
    }
    return true;
}

void DataManager::startPreview(int index, long frame, bool rawTip, bool opened)
{
    land("the opening of an item", [&] { startPreviewLanded(index, frame, rawTip, opened); });
}

void DataManager::startPreviewLanded(int index, long frame, bool rawTip, bool opened)
{
    QMutexLocker locker(&mutex);
    qDebug() << "void DataManager::startPreview : sourceIndex:" << index;
    if (!canStartPreview(index)) {
        qWarning() << "startPreview"
                   << "can not start preview";
        emit VeSignaler::instance()->sig_mainwinow_loading(false);
        return;
    }
    stitchStarting.store(false);

    // The store lock keeps every other writer of the entry out until it is
    // written back; the list lock is not held while the readers open, so the
    // reader may ask the store for counts.
    RenderConfig entry;
    if (!renderConfigs.at(index, entry)) {
        return;
    }
    // A frame of -1 means the position stored with the item, so an item opened again continues
    // where it was left.
    const long first = frame == -1 ? entry.cur_frm_idx : frame;
    int width = 0;
    int height = 0;
    VePublicFunc::getPreviewResolution(
        width, height, static_cast<RenderConfig::ProjectionMode>(entry.proj_mode), entry.aspect_ratio);
    entry.dst_width = width;
    entry.dst_height = height;
    // Set before the signals, so that a receiver asking for the current item already gets the new
    // one. openReader comes before previewAt, which lets a receiver of both hear of the files
    // before a frame of them is wanted.
    curSourceInfoIndex.store(index);
    emit openReader(entry.source_info);

    auto job = RenderJob::makeRenderJob(entry, OutputInfo(), first, first, RenderJob::JOB_PREVIEW, false);
    job->rawTip = rawTip;
    job->itemOpened = opened;
    if (opened) {
        {
            std::lock_guard<std::mutex> lock(programConfigMutex);
            programConfig.colorFetch = false;
        }
        // Colour adjustment stays on when its group is valid and the output colour space is 0.
        // With output_color_space 2, for instance, it is switched off in the stored item whatever
        // the group holds.
        if (entry.use_color_adjust
            && !(SettingParamManager::isColorGroupValidate(entry, 1) && entry.output_color_space == 0)) {
            entry.use_color_adjust = false;
        }
    }
    renderConfigs.set(index, entry);
    changeJobType(RenderJob::JOB_PREVIEW);
    emit previewAt(job);
}

void DataManager::startPreviewAt(long frame, bool seek)
{
    land("a preview request", [&] { startPreviewAtLanded(frame, seek); });
}

void DataManager::startPreviewAtLanded(long frame, bool seek)
{
    QMutexLocker locker(&mutex);
    qDebug() << "void DataManager::startPreviewAt(long frameIndex): frameIndex:" << frame;
    if (!canStartPreview(curSourceInfoIndex.load())) {
        qWarning() << "startPreviewAt"
                   << "can not start preview";
        emit VeSignaler::instance()->sig_mainwinow_loading(false);
        return;
    }
    RenderConfig config;
    if (!copyCurrentLocked(config)) {
        return;
    }
    // Example with 300 frames and a stored position of 40: -1 becomes 40, -7 becomes 0, and 500
    // becomes 299, the last frame.
    long f = frame == -1 ? config.cur_frm_idx : frame;
    if (f <= 0) {
        f = 0;
    }
    if (f >= config.source_info.frame_count) {
        f = static_cast<long>(config.source_info.frame_count - 1);
    }
    // The job carries the wanted frame and the stored position. The stored one does not move here;
    // handOverFinishedJob moves it when the frame has been made.
    auto job = RenderJob::makeRenderJob(config, OutputInfo(), f, config.cur_frm_idx, RenderJob::JOB_PREVIEW, true);
    job->seek = seek;
    changeJobType(RenderJob::JOB_PREVIEW);
    emit previewAt(job);
}

void DataManager::startPreviewUpdateRequest(const QString& screenshotPath, int width, int height,
    const QString& calibrationFolder, std::shared_ptr<CalibrationTicket::Promise> answer, bool canDrop,
    const char* name)
{
    // The promise is moved on only if the body runs. Otherwise it is let go of when this method
    // returns and, with no other holder, gives its ticket up, so a calibration waiter does not sit
    // out its full time.
    land(name,
        [&] { startUpdateLanded(screenshotPath, width, height, calibrationFolder, std::move(answer), canDrop, name); });
}

void DataManager::startUpdateLanded(const QString& screenshotPath, int width, int height,
    const QString& calibrationFolder, std::shared_ptr<CalibrationTicket::Promise> answer, bool canDrop,
    const char* name)
{
    QMutexLocker locker(&mutex);
    // An early return here or below destroys answer as well, which ends a calibration's wait with
    // GivenUp unless someone else holds the promise.
    if (curJobType.load() == RenderJob::JOB_PLAY) {
        // The coordinator stamps the next playback frames with the change.
        return;
    }
    RenderConfig config;
    if (!copyCurrentLocked(config)) {
        qWarning() << name << "no current item";
        return;
    }
    // The screenshot size goes into this job's copy; the stored item keeps its preview size, so
    // the next refresh is back to normal.
    if (!screenshotPath.isEmpty()) {
        config.dst_width = width;
        config.dst_height = height;
    }
    auto job = RenderJob::makeRenderJob(
        config, OutputInfo(), config.cur_frm_idx, config.cur_frm_idx, RenderJob::JOB_REFRESH, canDrop);
    job->screenshotPath = screenshotPath;
    job->calibrationFolder = calibrationFolder;
    job->calibration = std::move(answer);
    changeJobType(RenderJob::JOB_REFRESH);
    emit previewUpdate(job);
}

void DataManager::startPreviewUpdate()
{
    startPreviewUpdateRequest(QString(""), 0, 0, QString(""), nullptr, true, "startPreviewUpdate");
}

void DataManager::startPreviewScreenShot(QString path, int width, int height)
{
    qDebug() << "void DataManager::startPreviewScreenShot ";
    startPreviewUpdateRequest(path, width, height, QString(""), nullptr, true, "startPreviewScreenShot");
}

void DataManager::startPreviewCalibration(QString path)
{
    startPreviewCalibration(path, nullptr);
}

void DataManager::startPreviewCalibration(QString path, std::shared_ptr<CalibrationTicket::Promise> answer)
{
    qDebug() << "void DataManager::startPreviewCalibration ";
    // canDrop is false here, unlike for a refresh or a screenshot, because a worker may be waiting
    // for the outcome of this very request.
    startPreviewUpdateRequest(QString(""), 0, 0, path, std::move(answer), false, "startPreviewCalibration");
}

void DataManager::startPlayback(int start, int end, bool checkEnd, const char* name)
{
    land(name, [&] { startPlaybackLanded(start, end, checkEnd, name); });
}

void DataManager::startPlaybackLanded(int start, int end, bool checkEnd, const char* name)
{
    QMutexLocker locker(&mutex);
    RenderConfig config;
    if (!copyCurrentLocked(config)) {
        qWarning() << name << "no current item";
        return;
    }
    const int64_t count = config.source_info.frame_count;
    // An item without frames refuses any start, since even 0 is not below a count of 0.
    if (start < 0 || start >= count) {
        qWarning() << name << QString("startIndex:%1 is inValid").arg(start);
        return;
    }
    // Without checkEnd the end passed in is ignored and playback runs to the last frame: with 300
    // frames, a start of 10 plays 10 to 299.
    const int last = checkEnd ? end : static_cast<int>(count - 1);
    if (checkEnd && end < start) {
        // A range that ends before it starts would never reach its end.
        qWarning() << name << QString("endIndex:%1 is inValid").arg(end);
        return;
    }
    auto job = RenderJob::makeRenderJob(config, OutputInfo(), start, last, RenderJob::JOB_PLAY, false);
    changeJobType(RenderJob::JOB_PLAY);
    emit continuousPreview(job);
}

void DataManager::startContinuousPreview(int start)
{
    qDebug() << "void DataManager::startContinuousPreview(long frameIndex): start_idx:" << start;
    startPlayback(start, -1, false, "startContinuousPreview");
}

void DataManager::startRangePreview(int start, int end)
{
    qDebug() << "void DataManager::startRangePreview: start_idx:" << start << "end_idx:" << end;
    startPlayback(start, end, true, "startRangePreview");
}

void DataManager::startStitch(RenderConfig& config, const OutputInfo& output)
{
    logD(kModule, __FUNCTION__, __LINE__, "startStitch\n");
    land("an export", [&] { startStitchLanded(config, output); });
}

void DataManager::startStitchLanded(RenderConfig& config, const OutputInfo& output)
{
    QMutexLocker locker(&mutex);
    // Raised before any signal, so a stopStitch from here on waits for the export to get going.
    // setStitchStarted, the opening of an item, clear() and the time limit in stopStitch lower it
    // again.
    stitchStarting.store(true);
    emit openReader(config.source_info);
    const int index = config.source_info.source_index;
    {
        std::lock_guard<std::mutex> lock(renderConfigs.mutex());
        auto& list = renderConfigs.values();
        // Only over the same item: a slot deleted meanwhile stays empty.
        if (index >= 0 && static_cast<size_t>(index) < list.size()
            && list[static_cast<size_t>(index)].source_info.uuid == config.source_info.uuid) {
            // The item's published camera records stay (the export reads them from its own copy).
            SourceInfo& entry = list[static_cast<size_t>(index)].source_info;
            const auto metadata = entry.metadata;
            const auto imu = entry.imu_info;
            const uint64_t generation = entry.camera_generation;
            // Just the source information is written back; the item's other settings in the store
            // are not touched by an export. Records come from the configuration where the stored
            // entry had none.
            entry = config.source_info;
            entry.metadata = metadata ? metadata : entry.metadata;
            entry.imu_info = imu ? imu : entry.imu_info;
            // The higher number wins, so the generation never goes back: stored 3 and exported
            // copy 2 leaves 3, and copies older than 3 still count as stale.
            entry.camera_generation = std::max(generation, config.source_info.camera_generation);
        } else {
            qWarning() << "startStitch" << invalidIndex(index);
        }
    }
    // Built from the caller's configuration and not from the list entry, so the export goes ahead
    // with its own settings even when the slot no longer matched above.
    auto job = RenderJob::makeRenderJob(
        config, output, config.start_frm_idx, config.end_frm_idx, RenderJob::JOB_EXPORT, false);
    changeJobType(RenderJob::JOB_EXPORT);
    emit startStitching(job);
}

void DataManager::stopStitch()
{
    logD(kModule, __FUNCTION__, __LINE__, "stopStitch\n");
    QElapsedTimer waited;
    waited.start();
    const int limit = stitchStartTimeoutMs.load();
    // Waits without the store mutex, so the thread that starts the export can still use the store;
    // setStitchStarted needs no lock at all to end the wait. The caller is blocked meanwhile, in
    // steps of 5 ms up to the limit.
    while (stitchStarting.load()) {
        if (waited.elapsed() >= limit) {
            // No frame, writer failure or end of reading came: cancel anyway
            // rather than hang the caller.
            logW(kModule, __FUNCTION__, __LINE__, "export still starting after %d ms, cancelling it\n", limit);
            stitchStarting.store(false);
            break;
        }
        QThread::msleep(5);
    }
    land("the cancel of an export", [&] {
        QMutexLocker locker(&mutex);
        RenderConfig config;
        // The result is not needed: with no current item the configuration stays at its defaults
        // and the cancel is sent all the same.
        copyCurrentLocked(config);
        emit cancelStitching(RenderJob::makeRenderJob(config, OutputInfo(), -1, -1, RenderJob::JOB_END, false));
    });
}

void DataManager::setStitchStarted()
{
    stitchStarting.store(false);
}

void DataManager::handOverFinishedJob(QSharedPointer<RenderJob> job)
{
    const auto advance = [&] {
        QMutexLocker locker(&mutex);
        const int index = curSourceInfoIndex.load();
        std::lock_guard<std::mutex> lock(renderConfigs.mutex());
        auto& list = renderConfigs.values();
        // Only a frame of the current item advances it and carries its latest
        // settings. A frame of an item left meanwhile (a click on another one,
        // the editor closed) keeps its own snapshot and touches no slot.
        const QString& uuid = job->renderConfig.source_info.uuid;
        if (index >= 0 && static_cast<size_t>(index) < list.size() && !uuid.isEmpty()
            && list[static_cast<size_t>(index)].source_info.uuid == uuid) {
            // The position goes into the store first, and then the job takes the whole entry. Its
            // receivers so get the new position together with edits made while the frame was
            // rendering.
            list[static_cast<size_t>(index)].cur_frm_idx = job->cur_idx;
            job->renderConfig = list[static_cast<size_t>(index)];
        }
    };
    if (job && job->avData && job->jobType != RenderJob::JOB_EXPORT && job->jobType != RenderJob::JOB_END) {
        // A frame of the editor's earlier session changes no slot of this one
        // (the project opened again holds the same uuids).
        land(job->session, "the frame position of a finished job", advance);
    }
    // A frame of an ended session, or one handed over once its editor began
    // to close, reaches no widget: the editor it was made for may be gone.
    if (job && !velmor::worksession::reaches(job->session, "a finished frame")) {
        return;
    }
    // Jobs that skipped the step above are passed on too: export frames, end jobs, jobs without
    // avData, and even a null job, so receivers must check the pointer.
    emit stitchFrameFinished(job);
}

// ---------------------------------------------------------- stabiliser caches

void DataManager::forgetRequests(const std::vector<QSharedPointer<velmor::ImuStabGaussian>>& dropped)
{
    // Keys are filed under the raw address, so they must go before the stabilisers do. The
    // caller's vector still owns them during this call; freed earlier, an address could be given
    // to a new stabiliser, which would then lose its own key here or inherit a stale one.
    std::lock_guard<std::mutex> lock(requestMutex);
    for (const auto& s : dropped) {
        requestKeys.remove(s.data());
    }
}

void DataManager::resetCachesAt(int index)
{
    auto handle = QSharedPointer<velmor::StabilizeHandle>::create();
    zelkoStabilizers.set(index, handle);
    std::vector<QSharedPointer<velmor::ImuStabGaussian>> dropped;
    {
        std::lock_guard<std::mutex> outer(fisheyeStabilizers.mutex());
        auto& lists = fisheyeStabilizers.values();
        if (index >= 0 && static_cast<size_t>(index) < lists.size()) {
            auto& list = lists[static_cast<size_t>(index)];
            std::lock_guard<std::mutex> inner(list.mutex());
            // Swapped out and not cleared, so the stabilisers outlive the list locks and are
            // released when this method ends, after their keys are gone. The inner list itself
            // stays, which keeps the index valid.
            dropped.swap(list.values());
        }
    }
    forgetRequests(dropped);
}

void DataManager::clearCaches()
{
    zelkoStabilizers.clear();
    std::vector<QSharedPointer<velmor::ImuStabGaussian>> dropped;
    {
        std::lock_guard<std::mutex> outer(fisheyeStabilizers.mutex());
        for (auto& list : fisheyeStabilizers.values()) {
            std::lock_guard<std::mutex> inner(list.mutex());
            // The references are copied before the outer list is cleared, for the same reason as
            // in resetCachesAt: the objects must still exist when their keys are removed.
            for (const auto& s : list.values()) {
                dropped.push_back(s);
            }
        }
        fisheyeStabilizers.values().clear();
    }
    forgetRequests(dropped);
}

QSharedPointer<velmor::StabilizeHandle> DataManager::getZELKOStabilizer(int index)
{
    QSharedPointer<velmor::StabilizeHandle> handle;
    if (!zelkoStabilizers.at(index, handle)) {
        qWarning() << "getZELKOStabilizer" << invalidIdx(index);
        return {};
    }
    // The caller shares ownership, so a handle in use survives a reset of its slot; the next call
    // then returns the new one.
    return handle;
}

QSharedPointer<velmor::ImuStabGaussian> DataManager::getFisheyeStabilizer(int index, const RenderConfig& config)
{
    const bool single = config.source_info.isSingleMedia();
    const int want = single ? wantedObservation(config) : 0;
    const bool gravity = config.gravity_correction;
    // Settings of a request, for handing out an unprocessed stabiliser again.
    const int key = single ? ((want + 2) * 2 + (gravity ? 1 : 0)) : 0;
    const auto matches = [&](const velmor::ImuStabGaussian& s) {
        if (!isProcessed(s)) {
            return false;
        }
        // With several media any processed stabiliser will do; the projection and gravity settings
        // are compared for single media alone.
        if (!single) {
            return true;
        }
        const auto& first = s.getOutputProjectors().front();
        // A view mode without a projection (-1) matches no processed stabiliser, so such a request
        // ends with one that is still unprocessed.
        return want >= 0 && first && int(first->parameter.observation_type()) == want
            && s.getGravityCorrection() == gravity;
    };

    QSharedPointer<velmor::ImuStabGaussian> fresh;
    // Two passes at most. The first looks for a stabiliser to reuse and, finding none, makes one
    // after the locks are released; the second looks again and either returns what another thread
    // added meanwhile, dropping its own, or adds its own. Locks are taken in the order outer list,
    // inner list, requestMutex.
    for (;;) {
        {
            std::lock_guard<std::mutex> outer(fisheyeStabilizers.mutex());
            auto& lists = fisheyeStabilizers.values();
            if (index < 0 || static_cast<size_t>(index) >= lists.size()) {
                qWarning() << "getFisheyeStabilizer" << invalidIdx(index);
                return {};
            }
            auto& list = lists[static_cast<size_t>(index)];
            std::lock_guard<std::mutex> inner(list.mutex());
            auto& held = list.values();
            for (const auto& s : held) {
                if (s && matches(*s)) {
                    return s;
                }
            }
            {
                std::lock_guard<std::mutex> lock(requestMutex);
                for (auto it = held.rbegin(); it != held.rend(); ++it) {
                    // An unprocessed stabiliser has no projectors to compare yet, so the settings
                    // it was requested with stand in for them. Repeated requests before processing
                    // thus share one object instead of adding another each time; the newest is
                    // tried first.
                    if (*it && !isProcessed(**it) && requestKeys.value(it->data(), -1) == key) {
                        return *it;
                    }
                }
                if (fresh) {
                    held.push_back(fresh);
                    // List entry and key are added under the same locks, so another request cannot
                    // find the stabiliser without its key and make a duplicate.
                    requestKeys.insert(fresh.data(), key);
                    return fresh;
                }
            }
        }
        // Made without the locks; the list is searched again before it is added.
        fresh = QSharedPointer<velmor::ImuStabGaussian>::create();
    }
}

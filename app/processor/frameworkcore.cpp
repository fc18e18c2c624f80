#include "app/processor/frameworkcore.h"

#include "app/processor/audioworker.h"
#include "app/processor/processormetatypes.h"
#include "app/processor/renderworker.h"
#include "app/processor/trackingrun.h"
#include "app/processor/writerworker.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/exportfailure.h"
#include "app/project/data/recordmetatypes.h"
#include "app/project/data/renderjob.h"
#include "app/sourcereader/sourcereader.h"
#include "base/replychannel.h"
#include "base/stuckwork.h"
#include "base/velog.h"
#include "base/worksession.h"
#include "media_io/ffmpeg/avdata.h"
#include "ve_cv_core/orvane/camera_processor.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDebug>
#include <QEvent>
#include <QMetaMethod>
#include <QMetaObject>

#include <opencv2/core/types.hpp>

#include <string>
#include <vector>

Q_DECLARE_METATYPE(velmor::OrvaneMetadata)
Q_DECLARE_METATYPE(SourceInfo::MediaType)
Q_DECLARE_METATYPE(SourceInfo::VideoDecodeDevice)
Q_DECLARE_METATYPE(cv::Rect)
Q_DECLARE_METATYPE(std::vector<cv::Rect>)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {
const char* kModule = "FrameworkCore";

// Connects a signal and a slot found by name; the connection is left out,
// with a log line, while the receiver has no such slot yet.
bool connectByName(QObject* sender, const char* signal, QObject* receiver, const char* slot, Qt::ConnectionType type)
{
    const QMetaObject* sm = sender->metaObject();
    const QMetaObject* rm = receiver->metaObject();
    for (int i = 0; i < sm->methodCount(); ++i) {
        const QMetaMethod s = sm->method(i);
        if (s.methodType() != QMetaMethod::Signal || s.name() != signal) {
            continue;
        }
        for (int j = 0; j < rm->methodCount(); ++j) {
            const QMetaMethod r = rm->method(j);
            if (r.name() == slot && r.methodType() == QMetaMethod::Slot
                && QMetaObject::checkConnectArgs(s.methodSignature(), r.methodSignature())) {
                return bool(QObject::connect(sender, s, receiver, r, type));
            }
        }
    }
    logW(kModule, "init", __LINE__, "no %s::%s for %s yet; not connected\n", rm->className(), slot, signal);
    return false;
}
} // namespace

FrameworkCore::FrameworkCore()
{
    registerRecordMetaTypes();
    registerProcessorMetaTypes();
    trackingrun::registerTrackingMetaTypes();
    qRegisterMetaType<SourceInfo>("SourceInfo");
    qRegisterMetaType<RenderConfig>("RenderConfig");
    qRegisterMetaType<OutputInfo>("OutputInfo");
    qRegisterMetaType<std::shared_ptr<velmor::ffmpeg::AVData>>("pAVData");
    qRegisterMetaType<QSharedPointer<RenderJob>>("QSharedPointer<RenderJob>");
    qRegisterMetaType<velmor::OrvaneMetadata>("velmor::OrvaneMetadata");
    qRegisterMetaType<velmor::ImuInfo>("velmor::ImuInfo");
    qRegisterMetaType<velmor::CameraInfo>("velmor::CameraInfo");
    qRegisterMetaType<int>("ServiceName");
    qRegisterMetaType<SourceInfo::VideoDecodeDevice>("SourceInfo::VideoDecodeDevice");
    qRegisterMetaType<SourceInfo::MediaType>("SourceInfo::MediaType");
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<std::array<float, 3>>("std::array<float, 3>");
    qRegisterMetaType<std::vector<cv::Rect>>("std::vector<cv::Rect>");
    qRegisterMetaType<cv::Rect>("cv::Rect");
    qRegisterMetaType<std::vector<std::string>>("std::vector<std::string>");
}

FrameworkCore::~FrameworkCore()
{
    // The pipeline may be busy (a clip playing, an item's first frame on its
    // way): what runs is stopped before any thread is joined. The stream
    // readers wait for the render thread's progress while they read ahead,
    // and the render thread reports its progress to the readers: joining
    // either while the other still runs could wait for ever.
    // Each thread is waited for a grace time: one stuck for good (an open or
    // read the system does not end, as of a named pipe) is left behind with
    // its object, never freed, and the program's end ends the process
    // without it.
    using velmor::stuckwork::waitForThread;
    bool readerEnded = true;
    if (m_reader) {
        m_reader->disconnect();
        m_reader->quit();
        readerEnded = waitForThread(m_reader, "the stream reader thread");
        if (readerEnded) {
            // Its own thread has ended: the range reads are cancelled from here.
            m_reader->cancelReaders();
        } else {
            m_reader->leaveBehind();
        }
    }
    if (m_render) {
        // Drops the waiting frames and returns once the frame in hand is done
        // (a frame waiting for the writer's progress stops waiting), or after
        // the grace time when that frame never ends.
        m_render->cancelRenderingForQuit();
    }
    bool writerEnded = true;
    if (m_writer) {
        // The writer reports every written frame into the render worker on
        // its own thread: it is stopped before any worker goes, so no report
        // of this pipeline meets a worker being torn down. It is deleted last.
        m_writer->disconnect();
        m_writer->quit();
        writerEnded = waitForThread(m_writer, "the writer thread");
    }
    if (m_reader) {
        if (readerEnded) {
            delete m_reader;
        }
        m_reader = nullptr;
    }
    if (m_render) {
        // The render thread frees its engines while it still runs.
        m_render->releaseGpu();
        m_render->quit();
        if (waitForThread(m_render, "the render thread") && m_render->stopHelperThreads()) {
            // A reader left behind asks the render worker no more: its
            // probe answers "not working" from here on, so its wait ends.
            if (m_renderProbe) {
                m_renderProbe->close();
            }
            m_render->disconnect();
            delete m_render;
        } else {
            m_render->leaveBehind();
        }
        m_render = nullptr;
    }
    if (m_audio) {
        m_audio->disconnect();
        m_audio->quit();
        if (waitForThread(m_audio, "the audio thread")) {
            delete m_audio;
        }
        m_audio = nullptr;
    }
    if (m_writer) {
        if (writerEnded) {
            delete m_writer;
        } else {
            m_writer->leaveBehind();
        }
        m_writer = nullptr;
    }
}

void FrameworkCore::leaveBehind()
{
    m_leftBehind.store(true);
    DataManager* dm = DataManager::instance();
    if (m_reader) {
        // Its reports (to the store and to this hub), then the store's direct
        // requests; a read in progress ends as it would at the teardown.
        m_reader->disconnect();
        m_reader->leaveBehind();
        m_reader->quit();
    }
    if (m_writer) {
        m_writer->disconnect();
        m_writer->leaveBehind();
        m_writer->quit();
    }
    if (m_render) {
        // The store's queued requests (tracking, detection, the release of
        // its GL objects), then its direct reports and the model
        // initializer's answers; its own requests to the initializer stay,
        // as the frame in hand may wait on them.
        QObject::disconnect(dm, nullptr, m_render, nullptr);
        QObject::disconnect(m_render, nullptr, this, nullptr);
        if (m_audio) {
            QObject::disconnect(m_render, nullptr, m_audio, nullptr);
        }
        m_render->leaveBehind();
        m_render->quit();
    }
    if (m_audio) {
        m_audio->disconnect();
        m_audio->quit();
    }
    logW(kModule, "leaveBehind", __LINE__, "the pipeline is left behind; its workers take no more requests\n");
}

bool FrameworkCore::event(QEvent* event)
{
    if (event->type() == QEvent::MetaCall && m_leftBehind.load()) {
        // Queued before the hub was left behind (a frame, a request of the
        // store), delivered once its thread was let go: dropped.
        return true;
    }
    return QThread::event(event);
}

bool FrameworkCore::count(bool connected)
{
    if (connected) {
        ++m_connections;
    }
    return connected;
}

void FrameworkCore::init(QOpenGLContext* context)
{
    DataManager* dm = DataManager::instance();

    // 1. The reader.
    m_reader = new SourceReader();
    // Direct: the requests carry the record to fill in; the reader's gate
    // keeps a request on a pool thread out of a reader being torn down.
    m_connections += m_reader->connectStoreRequests();
    // The workers' reports that the store hands on to the widgets reach it
    // on its own thread, and only while the session of the job they report
    // on (the export's, for the writer's) is open and its editor is not
    // closing: one queued before the teardown is dropped there (with a log
    // line) rather than reach a widget of an editor gone.
    const auto endOfExport = [dm, session = m_exportSession](const char* what, void (DataManager::*report)(QString)) {
        return [dm, session, what, report](QString taskId) {
            if (velmor::worksession::reaches(session->load(), what)) {
                emit(dm->*report)(taskId);
            }
        };
    };
    count(connect(
        m_reader, &SourceReader::readerFinished, dm,
        [dm](QSharedPointer<RenderJob> job) {
            if (velmor::worksession::reaches(job ? job->session : 0, "the end of a read")) {
                emit dm->readerFinished(job);
            }
        },
        Qt::QueuedConnection));
    count(connect(m_reader, &SourceReader::readerFrameReady, this, &FrameworkCore::readerFrameReady, Qt::QueuedConnection));
    count(connect(m_reader, &SourceReader::readerFinished, this, &FrameworkCore::readerFinished, Qt::AutoConnection));
    m_reader->moveToThread(m_reader);
    m_reader->start(QThread::InheritPriority);

    // 2. Requests of the data manager, and the display hand-over.
    count(connect(dm, &DataManager::previewAt, this, &FrameworkCore::previewAt, Qt::QueuedConnection));
    count(connect(dm, &DataManager::previewUpdate, this, &FrameworkCore::previewUpdate, Qt::QueuedConnection));
    count(connect(dm, &DataManager::continuousPreview, this, &FrameworkCore::continuousPreview, Qt::QueuedConnection));
    count(connect(dm, &DataManager::startStitching, this, &FrameworkCore::startStitching, Qt::QueuedConnection));
    count(connect(dm, &DataManager::cancelStitching, this, &FrameworkCore::cancelStitching, Qt::QueuedConnection));
    count(connect(
        this, &FrameworkCore::stitchFrameFinished, this,
        [](QSharedPointer<RenderJob> job) {
            QMetaObject::invokeMethod(
                DataManager::instance(), [job] { DataManager::instance()->handOverFinishedJob(job); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection));

    // 3. The writer.
    m_writer = new WriterWorker();
    count(connect(this, SIGNAL(finished()), m_writer, SLOT(shutDown()), Qt::AutoConnection));
    count(connect(m_writer, &WriterWorker::writeFrameFinished, this, &FrameworkCore::writeFrameFinished, Qt::QueuedConnection));
    count(connect(m_writer, &WriterWorker::writeFrameFailed, this, &FrameworkCore::writeFrameFailed, Qt::QueuedConnection));
    count(connect(m_writer, &WriterWorker::stitchFinished, dm,
        endOfExport("the end of an export", &DataManager::stitchFinished), Qt::QueuedConnection));
    count(connect(m_writer, &WriterWorker::stitchCanceled, dm,
        endOfExport("the cancel of an export", &DataManager::stitchingCanceled), Qt::QueuedConnection));
    connect(m_writer, &WriterWorker::stitchFailed, dm, endOfExport("the failure of an export", &DataManager::stitchFailed),
        Qt::QueuedConnection);
    m_writer->moveToThread(m_writer);
    m_writer->start(QThread::InheritPriority);

    // 4. The render worker, sharing the preview's context.
    m_render = new RenderWorker();
    m_render->setSharedContext(context);
    count(connect(m_render, SIGNAL(started()), m_render, SLOT(initializeGL()), Qt::AutoConnection));
    count(connect(this, SIGNAL(finished()), m_render, SLOT(shutDown()), Qt::AutoConnection));
    count(connect(m_render, &RenderWorker::renderFrameFinished, this, &FrameworkCore::renderFrameFinished, Qt::QueuedConnection));
    count(connect(dm, &DataManager::destroyWorkers, m_render, &RenderWorker::releaseOpenglResources, Qt::QueuedConnection));
    count(connectByName(dm, "startTracking", m_render, "startTracking", Qt::QueuedConnection));
    count(connectByName(dm, "stopTracking", m_render, "stopTracking", Qt::QueuedConnection));
    count(connectByName(dm, "exitTracking", m_render, "exitTracking", Qt::QueuedConnection));
    count(connectByName(dm, "startDetection", m_render, "startDetection", Qt::QueuedConnection));
    count(connectByName(dm, "startVisualBiasEstimation", m_render, "startEstimateImuBias", Qt::QueuedConnection));
    m_render->moveToThread(m_render);
    m_render->start(QThread::InheritPriority);

    // 5. The audio worker.
    m_audio = new AudioWorker();
    count(connect(m_audio, &AudioWorker::processAudioFinished, this, &FrameworkCore::audioFrameFinished, Qt::QueuedConnection));
    count(connect(m_render, &RenderWorker::sendCurRotation, m_audio, &AudioWorker::setCurRotation, Qt::QueuedConnection));
    count(connect(m_audio, &QThread::started, m_audio, &AudioWorker::init, Qt::QueuedConnection));
    connect(m_audio, &AudioWorker::processAudioFailed, this, &FrameworkCore::audioFrameFailed, Qt::QueuedConnection);
    m_audio->moveToThread(m_audio);
    m_audio->start(QThread::InheritPriority);

    // The readers wait for a slow render thread as long as it is working, and
    // a read that ends early fails the export it was reading for. The failure
    // is queued before the reader's end report, so the writer is failed before
    // the end markers could finish the file as complete.
    // The readers keep the probe (a reader left behind by the teardown too):
    // it asks the render worker only while the worker is there.
    RenderWorker* render = m_render;
    m_renderProbe = velmor::ReplyChannel::make();
    m_reader->setPipelineActivity([render, probe = m_renderProbe] {
        bool working = false;
        probe->whileOpen([render, &working] { working = render->isWorking(); });
        return working;
    });
    connect(m_reader, &SourceReader::readerFailed, this, &FrameworkCore::readerFailed, Qt::QueuedConnection);
}

void FrameworkCore::readerFrameReady(QSharedPointer<RenderJob> render_job)
{
    if (!render_job) {
        return;
    }
    if (render_job->jobType == RenderJob::JOB_PLAY) {
        // A playback frame takes the latest settings of the item it was read
        // for, and only while that item is still current. A frame of an item
        // left meanwhile (its picture and sound still on their way when
        // another item was opened, or the editor closed) is dropped: stamped
        // with the new item's configuration it would be stitched with that
        // item's rig and stored as its frame.
        const QString uuid = render_job->renderConfig.source_info.uuid;
        RenderConfig config;
        const bool current = DataManager::instance()->tryGetCurRenderConfig(config);
        if (!current || config.source_info.uuid != uuid) {
            logV(kModule, __FUNCTION__, __LINE__, "playback frame %d of an item no longer current; dropped\n",
                render_job->cur_idx);
            return;
        }
        render_job->renderConfig = std::move(config);
    }
    if (render_job->avData && render_job->avData->mediaType == 1) {
        if (render_job->jobType == RenderJob::JOB_PLAY) {
            if (!m_render->isBiasEstimating()) {
                m_audio->appendJob(render_job);
            }
        } else if (render_job->jobType == RenderJob::JOB_EXPORT
            && render_job->outputInfo.outputType == OutputInfo::OUTPUT_VIDEO) {
            m_audio->appendJob(render_job);
        }
        return;
    }
    m_render->appendJob(render_job);
}

void FrameworkCore::readerFinished(QSharedPointer<RenderJob> render_job)
{
    qDebug() << "FrameworkCore::readerFinished";
    if (!render_job) {
        return;
    }
    const bool exported = render_job->jobType == RenderJob::JOB_EXPORT;
    render_job->jobType = RenderJob::JOB_END;
    m_render->appendJob(render_job);
    if (render_job->outputInfo.outputType == OutputInfo::OUTPUT_VIDEO) {
        if (exported) {
            // The audio worker gets an export's end once the render worker
            // has passed it (renderFrameFinished).
            m_exportEnd = render_job;
        } else {
            m_audio->appendJob(render_job);
        }
    }
}

void FrameworkCore::previewAt(QSharedPointer<RenderJob> render_job)
{
    if (render_job && render_job->itemOpened) {
        // The render thread makes the new item's buffers while the reader
        // decodes its first frame, instead of after it.
        QMetaObject::invokeMethod(m_render, "prepareResources", Qt::QueuedConnection,
            Q_ARG(QSharedPointer<RenderJob>, RenderJob::makeRenderJob(render_job, nullptr)));
    }
    QMetaObject::invokeMethod(m_reader, "previewAt", Qt::AutoConnection, Q_ARG(QSharedPointer<RenderJob>, render_job));
}

void FrameworkCore::previewUpdate(QSharedPointer<RenderJob> render_job)
{
    m_render->appendJob(render_job);
}

void FrameworkCore::continuousPreview(QSharedPointer<RenderJob> render_job)
{
    QMetaObject::invokeMethod(
        m_reader, "continuousPreview", Qt::AutoConnection, Q_ARG(QSharedPointer<RenderJob>, render_job));
}

void FrameworkCore::startStitching(QSharedPointer<RenderJob> render_job)
{
    if (render_job) {
        m_exportSession->store(render_job->session);
    }
    const bool prepared = m_writer->prepareOutput(render_job);
    if (m_leftBehind.load()) {
        // The open of the output was what held this thread: the export it
        // was for is over, and the store belongs to the next pipeline.
        return;
    }
    if (prepared) {
        QMetaObject::invokeMethod(
            m_reader, "startStitching", Qt::AutoConnection, Q_ARG(QSharedPointer<RenderJob>, render_job));
    } else {
        DataManager::instance()->setStitchStarted();
    }
}

void FrameworkCore::renderFrameFinished(QSharedPointer<RenderJob> render_job)
{
    if (!render_job) {
        return;
    }
    switch (render_job->jobType) {
    case RenderJob::JOB_PREVIEW:
    case RenderJob::JOB_REFRESH:
    case RenderJob::JOB_PLAY:
        emit stitchFrameFinished(render_job);
        break;
    case RenderJob::JOB_EXPORT:
        DataManager::instance()->setStitchStarted();
        m_writer->appendJob(render_job);
        break;
    case RenderJob::JOB_END:
        qDebug() << "FrameworkCore::renderFrameFinished END_STITCH";
        emit stitchFrameFinished(render_job);
        m_writer->appendJob(render_job);
        if (render_job == m_exportEnd) {
            // Every view of the range has been sent to the audio worker
            // before this: four-microphone sound still waiting for one (a
            // range of one frame read before its frame was rendered) is
            // turned with them and then drained, and no view of this export
            // reaches the audio worker after its end. (A cancel's end is
            // not handed on: the audio worker has dropped that export.)
            m_exportEnd.reset();
            m_audio->appendJob(render_job);
        }
        break;
    default:
        break;
    }
}

void FrameworkCore::audioFrameFinished(QSharedPointer<RenderJob> render_job)
{
    if (!render_job) {
        return;
    }
    if (render_job->jobType == RenderJob::JOB_END) {
        qDebug() << "FrameworkCore::audioFrameFinished END_STITCH";
        m_writer->appendJob(render_job);
    } else if (render_job->jobType == RenderJob::JOB_EXPORT) {
        m_writer->appendJob(render_job);
    }
}

void FrameworkCore::writeFrameFinished(QSharedPointer<RenderJob> render_job)
{
    emit stitchFrameFinished(render_job);
}

void FrameworkCore::stopWorkers(bool canceled)
{
    m_exportEnd.reset();
    QMetaObject::invokeMethod(m_reader, "cancelContinuousPreview", Qt::QueuedConnection);
    QMetaObject::invokeMethod(m_render, "cancelRendering", Qt::DirectConnection);
    QMetaObject::invokeMethod(m_audio, "cancelStitching", Qt::QueuedConnection);
    QMetaObject::invokeMethod(m_writer, "cancelStitching", Qt::QueuedConnection, Q_ARG(bool, canceled));
}

void FrameworkCore::writeFrameFailed()
{
    logW(kModule, __FUNCTION__, __LINE__, "writeFrameFailed\n");
    stopWorkers(false);
}

void FrameworkCore::audioFrameFailed(QString reason)
{
    logW(kModule, __FUNCTION__, __LINE__, "audioFrameFailed: %s\n", reason.toUtf8().constData());
    QMetaObject::invokeMethod(m_writer, "markFailed", Qt::QueuedConnection, Q_ARG(QString, reason),
        Q_ARG(int, exportfailure::SoundFailed));
    stopWorkers(false);
}

void FrameworkCore::readerFailed(QSharedPointer<RenderJob> render_job, QString message)
{
    logW(kModule, __FUNCTION__, __LINE__, "readerFailed: %s\n", message.toUtf8().constData());
    if (!render_job || render_job->jobType != RenderJob::JOB_EXPORT || m_writer->isStopped()
        || render_job->outputInfo.taskId != m_writer->outputInfo().taskId) {
        // A preview or playback that broke off, or an export that has already ended.
        return;
    }
    // Set at once (the flags are atomic): from here on the writer accepts
    // nothing, and its cancel ends the export as failed.
    m_writer->markFailed(QStringLiteral("reading the source failed: ") + message, exportfailure::SourceEndsEarly);
    stopWorkers(false);
}

void FrameworkCore::cancelStitching(QSharedPointer<RenderJob> render_job)
{
    stopWorkers(true);
    m_render->appendJob(render_job);
}

/*
 * Captures sound by letting a QAudioInput push bytes into this QIODevice. init() finds a device by
 * name, setDevice() settles the format, and reinit() builds the input and starts it. From then on
 * writeData() fills a ring, drainBlocks() cuts it into equal blocks and emitBlock() sends them out
 * with a running time stamp. Once a second writeData() also compares the bytes sent with the time
 * passed and adds silence for a large shortfall. bufferMutex guards the separate byte buffer, not
 * the ring.
 */
#include "external/qt_module/audiodevice/audiodevice/zaudiocapture.h"

#include "external/qt_module/audiodevice/audiodevice/audiodevicechoice.h"

#include <QAudioInput>
#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <cstring>

ZAudioCapture::ZAudioCapture(QString name, QObject* parent)
    : QIODevice(parent)
    , deviceName(std::move(name))
    , ring(size_t(kRingSize), 0)
{
}

ZAudioCapture::~ZAudioCapture()
{
    // The input is a QObject child, but children are deleted after this class's members; deleting
    // it here stops writes before the ring is gone.
    if (audioInput) {
        audioInput->stop();
        delete audioInput;
        audioInput = nullptr;
    }
}

bool ZAudioCapture::init(
    int sampleSize, int channelCount, int sampleRate, QAudioFormat::SampleType sampleType, QString name)
{
    qDebug() << "init"
             << "[UI Operation: ]" << sampleSize << channelCount << sampleRate << sampleType << name;
    // A name is required: unlike ZAudioDevice::init(), there is no fallback to a default device,
    // neither here nor when no name matches.
    if (name.isEmpty()) {
        initOk = false;
        return false;
    }
    format.setSampleSize(sampleSize);
    format.setChannelCount(channelCount);
    format.setSampleRate(sampleRate);
    format.setCodec("audio/pcm");
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(sampleType);
    const QList<QAudioDeviceInfo> inputs = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    for (int i = 0; i < inputs.size(); ++i) {
        if (inputs[i].isNull()) {
            qDebug() << "init"
                     << "[UI Operation: ]"
                     << "drop Audio Input Device:" << i << inputs[i].deviceName();
            continue;
        }
        qDebug() << "init"
                 << "[UI Operation: ]"
                 << "Audio Input Device:" << i << inputs[i].deviceName();
        // A case-sensitive substring match, and the first hit is taken: "USB" selects "USB Audio".
        if (inputs[i].deviceName().contains(name)) {
            initOk = setDevice(inputs[i]);
            return initOk;
        }
    }
    initOk = false;
    return false;
}

// On failure the present input stays in place. On success the format may have been changed to the
// device's nearest one, and capture is already running on return.
bool ZAudioCapture::setDevice(QAudioDeviceInfo device)
{
    if (!chooseAudioDevice(
            device, format, [] { return QAudioDeviceInfo::availableDevices(QAudio::AudioInput); }, "input")) {
        return false;
    }
    deviceInfo = device;
    reinit();
    return true;
}

void ZAudioCapture::reinit()
{
    if (audioInput) {
        stop();
        disconnect(audioInput, nullptr, this, nullptr);
        disconnect(this, &QIODevice::readyRead, this, &ZAudioCapture::slot_readyRead);
        delete audioInput;
        audioInput = nullptr;
    }
    // QAudioInput takes device and format at construction, so a change of either needs a new
    // object.
    audioInput = new QAudioInput(deviceInfo, format, this);
    connect(audioInput, &QAudioInput::notify, this, &ZAudioCapture::notified);
    connect(audioInput, &QAudioInput::stateChanged, this, &ZAudioCapture::stateChanged);
    start();
}

// For 48000 Hz, 2 channels and 16 bits, a frame is 4 bytes, a millisecond 48000 * 2 * 16 / 8000 =
// 192 bytes and a block 4 * 1024 = 4096 bytes. Unread ring bytes are dropped, while totalMs is
// kept, so time stamps run on across restarts.
bool ZAudioCapture::configureBlocks()
{
    const int frameBytes = format.channelCount() * format.sampleSize() / 8;
    bytesPerMs = format.sampleRate() * format.channelCount() * format.sampleSize() / 8000;
    blockSize = frameBytes * 1024;
    // A block larger than the ring could never fill up: the ring would stay full and the loop in
    // writeData() would not end. Zero sizes make writeData() discard its input instead.
    if (bytesPerMs <= 0 || blockSize <= 0 || blockSize > kRingSize) {
        qWarning() << "start"
                   << "[UI Operation: ]"
                   << "no block size for the format" << bytesPerMs << blockSize;
        bytesPerMs = 0;
        blockSize = 0;
        return false;
    }
    block.resize(blockSize);
    readPos = 0;
    fillCount = 0;
    return true;
}

void ZAudioCapture::start()
{
    if (!audioInput) {
        qWarning() << "start"
                   << "[UI Operation: ]"
                   << "no input";
        return;
    }
    if (audioInput->state() != QAudio::StoppedState) {
        qWarning() << "start"
                   << "[UI Operation: ]"
                   << "running status" << audioInput->state();
        return;
    }
    {
        QMutexLocker lock(&bufferMutex);
        buffer.clear();
    }
    const bool opened = open(QIODevice::WriteOnly);
    // Push mode: the input writes into this object, which is why it was opened for writing just
    // before.
    audioInput->start(this);
    qDebug() << "start"
             << "[UI Operation: ]"
             << "openWrite" << (opened ? "true" : "false");
    configureBlocks();
    qDebug() << "start"
             << "[UI Operation: ]"
             << "success " << bytesPerMs << blockSize;
    running = true;
}

void ZAudioCapture::stop()
{
    // Does nothing unless the input is active, so an idle or suspended input is left as it is.
    if (!running || !initOk || !audioInput || audioInput->state() != QAudio::ActiveState) {
        return;
    }
    qDebug() << "stop"
             << "[UI Operation: ]";
    {
        QMutexLocker lock(&bufferMutex);
        buffer.clear();
    }
    audioInput->stop();
    running = false;
}

void ZAudioCapture::flush()
{
    if (!audioInput) {
        return;
    }
    stop();
    // Drops the sound the input still holds, so capture resumes with fresh data.
    audioInput->reset();
    start();
}

void ZAudioCapture::clear()
{
    QMutexLocker lock(&bufferMutex);
    buffer.clear();
}

void ZAudioCapture::setVolume(int percent)
{
    volume = percent;
    if (audioInput) {
        // QAudioInput takes a factor, so 50 percent becomes 0.5.
        audioInput->setVolume(qreal(percent) / 100.0);
        qDebug() << "setVolume"
                 << "[UI Operation: ]" << percent << audioInput->volume();
    }
}

qint64 ZAudioCapture::readAudio()
{
    // The device supplies no data of its own: nothing is ever read here.
    const qint64 ready = audioInput ? audioInput->bytesReady() : 0;
    const qint64 wanted = std::min<qint64>(ready, 4096);
    QByteArray bytes(int(std::max<qint64>(wanted, 0)), 0);
    const qint64 got = wanted > 0 ? read(bytes.data(), wanted) : 0;
    qDebug() << "readAudio"
             << "[UI Operation: ]" << ready << wanted << got;
    QMutexLocker lock(&bufferMutex);
    if (got > 0) {
        buffer.append(bytes.constData(), int(got));
    }
    while (buffer.size() > 4096) {
        qDebug() << "readAudio"
                 << "emit capture_audio_frame";
        emit sig_readFrame(buffer.left(4096));
        buffer.remove(0, 4096);
    }
    return got;
}

void ZAudioCapture::slot_readyRead()
{
    qDebug() << "slot_readyRead"
             << "slot_readyRead";
}

void ZAudioCapture::stateChanged(QAudio::State state)
{
    if (!audioInput) {
        return;
    }
    qDebug() << "stateChanged"
             << "[UI Operation: ]"
             << "state = " << state;
    if (state == QAudio::ActiveState) {
        qDebug() << "stateChanged"
                 << "[UI Operation: ]"
                 << "bytesReady" << audioInput->bytesReady() << "bufferSize" << audioInput->bufferSize() << "periodSize"
                 << audioInput->periodSize() << "volume" << audioInput->volume();
    }
}

qint64 ZAudioCapture::readData(char*, qint64 size)
{
    return size;
}

double ZAudioCapture::nowMs() const
{
    return double(QDateTime::currentMSecsSinceEpoch());
}

// Captured and silent blocks both pass through here, so both count towards emittedBytes and
// totalMs. The stamp is the end of the block: with 4096 bytes at 192 per millisecond it grows by
// 21.33, reaching 64 after three. blockSize and bytesPerMs must be non-zero, which writeData()
// ensures by its first check.
void ZAudioCapture::emitBlock()
{
    const double blockMs = double(blockSize) / double(bytesPerMs);
    totalMs += blockMs;
    emit capture_audio_frame(block, blockMs, 0, totalMs);
    emittedBytes += blockSize;
}

void ZAudioCapture::drainBlocks()
{
    while (fillCount >= blockSize) {
        // A block may wrap round the ring's end. With readPos 188416 and 4096-byte blocks, 3584
        // bytes come from the end and 512 from the start, and readPos becomes 512.
        const int first = std::min(blockSize, kRingSize - readPos);
        // data() detaches the shared QByteArray, so blocks that receivers still hold are not
        // overwritten.
        std::memcpy(block.data(), ring.data() + readPos, size_t(first));
        std::memcpy(block.data() + first, ring.data(), size_t(blockSize - first));
        readPos = (readPos + blockSize) % kRingSize;
        fillCount -= blockSize;
        emitBlock();
    }
}

// Returns the full size even when bytes are discarded, so the input does not see a short write.
qint64 ZAudioCapture::writeData(const char* data, qint64 size)
{
    if (blockSize <= 0 || !data || size <= 0) {
        return size;
    }
    // In pieces that fit behind the unread bytes: a write larger than the
    // ring's free room never overwrites what has not been cut into blocks.
    qint64 done = 0;
    while (done < size) {
        // At least 1 here, since drainBlocks() leaves less than one block and a block fits the
        // ring. With 1000 bytes waiting, a write of 300000 goes in as 191000 and then 109000.
        const qint64 room = kRingSize - fillCount;
        const qint64 n = std::min<qint64>(room, size - done);
        qint64 copied = 0;
        // Runs at most twice: up to the ring's end, then from its start.
        while (copied < n) {
            const int at = (readPos + fillCount) % kRingSize;
            const int chunk = int(std::min<qint64>(n - copied, kRingSize - at));
            std::memcpy(ring.data() + at, data + done + copied, size_t(chunk));
            fillCount += chunk;
            copied += chunk;
        }
        done += n;
        drainBlocks();
    }

    const double now = nowMs();
    // The first write starts the clock. Blocks already cut from it are not counted, as they were
    // recorded before that moment.
    if (startTime <= 0.0) {
        startTime = now;
        emittedBytes = 0;
        silentCount = 0;
        nextCheck = 1000.0;
        return size;
    }
    const double elapsed = now - startTime;
    if (elapsed > nextCheck) {
        // 64-bit, because at 192 bytes per millisecond an int would overflow after about three
        // hours.
        const int64_t expected = int64_t(elapsed) * bytesPerMs;
        if (emittedBytes < expected) {
            const int64_t lag = (expected - emittedBytes) / blockSize;
            // Smaller lags pass as jitter. At 1001 ms, 192192 bytes are expected; with 163840
            // sent, the lag is 28352 / 4096 = 6 blocks, so 5 silent ones go out and one is left
            // for data still on its way.
            if (lag >= 5) {
                qDebug() << "writeData"
                         << "audio check , imageByteInSecond=" << expected << " , realByteInSecond=" << emittedBytes
                         << ", fillSampleCount " << (lag - 1);
                for (int64_t i = 0; i < lag - 1; ++i) {
                    block.fill(0);
                    emitBlock();
                    // Equality, so the warning appears once per clock start and not for each block
                    // after the fiftieth.
                    if (++silentCount == 50) {
                        qDebug() << "writeData"
                                 << "audio data zero fill count 50 , audio sample rate may be wrong";
                    }
                }
            }
        }
        nextCheck += 1000.0;
    }
    return size;
}

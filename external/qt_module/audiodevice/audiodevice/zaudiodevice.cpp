/*
 * Plays sound in pull mode: output() queues bytes and the QAudioOutput fetches them through
 * readData(), which applies the software volume. The fill level steers playback: a low buffer
 * suspends the output, and output() resumes it once enough has gathered. init() and setDevice()
 * choose the device and build the output, but start() must be called before output() accepts data.
 * bufferMutex guards the buffer and the prebuffering flag, and is released before calls that
 * change the output's state, since stateChanged() takes it too.
 */
#include "external/qt_module/audiodevice/audiodevice/zaudiodevice.h"

#include "external/qt_module/audiodevice/audiodevice/audiodevicechoice.h"

#include "base/velog.h"

#include <QAudioOutput>
#include <QDebug>

#include <algorithm>
#include <cstring>

namespace {
const char* kModule = "ZAudioDevice";
}

ZAudioDevice::ZAudioDevice(QString name, QObject* parent)
    : QIODevice(parent)
    , deviceName(std::move(name))
{
}

ZAudioDevice::~ZAudioDevice()
{
    if (audioOutput) {
        // The output is stopped and deleted while the buffer and mutex that readData() uses still
        // exist.
        stopSequence();
        delete audioOutput;
        audioOutput = nullptr;
    }
}

void ZAudioDevice::updateDevices()
{
    devices = QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
    for (int i = 0; i < devices.size(); ++i) {
        qDebug() << "updateDevices"
                 << "[UI Operation: ]"
                 << "Audio Output Device:" << i << devices[i].deviceName();
    }
}

bool ZAudioDevice::init(
    int sampleSize, int channelCount, int sampleRate, QAudioFormat::SampleType sampleType, QString name)
{
    format.setSampleSize(sampleSize);
    format.setChannelCount(channelCount);
    format.setSampleRate(sampleRate);
    format.setCodec("audio/pcm");
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(sampleType);
    logD(kModule, "init", __LINE__, "availableDevices\n");
    if (devices.isEmpty()) {
        updateDevices();
    }
    // An empty name means the system's default output, which is also the fallback when no listed
    // name contains the one asked for.
    if (name.isEmpty()) {
        initOk = setDevice(QAudioDeviceInfo::defaultOutputDevice());
        return initOk;
    }
    for (int i = 0; i < devices.size(); ++i) {
        if (devices[i].isNull()) {
            qDebug() << "init"
                     << "[UI Operation: ]"
                     << "drop Audio Output Device:" << i << devices[i].deviceName();
            continue;
        }
        if (devices[i].deviceName().contains(name)) {
            initOk = setDevice(devices[i]);
            return initOk;
        }
    }
    initOk = setDevice(QAudioDeviceInfo::defaultOutputDevice());
    qDebug() << "Audio Device not found:" << name;
    return initOk;
}

// The device is taken by value for a reason: the lambda below refreshes the device list, which
// would pull an element of that list from under a reference.
bool ZAudioDevice::setDevice(QAudioDeviceInfo device)
{
    if (!chooseAudioDevice(
            device, format,
            [this] {
                updateDevices();
                return devices;
            },
            "output")) {
        return false;
    }
    deviceInfo = device;
    reinit();
    return true;
}

void ZAudioDevice::reinit()
{
    logD(kModule, __FUNCTION__, __LINE__, "reinit\n");
    // Playback restarts only if the old output was running, so a first init() leaves the new one
    // stopped. The queued sound is lost in either case.
    bool running = false;
    if (audioOutput) {
        running = audioOutput->state() != QAudio::StoppedState;
        stopSequence();
        delete audioOutput;
        audioOutput = nullptr;
    }
    audioOutput = new QAudioOutput(deviceInfo, format, this);
    connect(audioOutput, &QAudioOutput::notify, this, &ZAudioDevice::notified);
    connect(audioOutput, &QAudioOutput::stateChanged, this, &ZAudioDevice::stateChanged);
    if (running) {
        start();
    }
}

// Empties the queue, then stops the output and closes this device so that start() can open it
// again. The inner scope frees the mutex before stop(), which can report a state change.
void ZAudioDevice::stopSequence()
{
    if (!audioOutput) {
        return;
    }
    logD(kModule, "stop", __LINE__, "ZAudioDevice Stop\n");
    {
        QMutexLocker lock(&bufferMutex);
        buffer.clear();
    }
    audioOutput->stop();
    close();
}

void ZAudioDevice::stop()
{
    stopSequence();
}

void ZAudioDevice::clear()
{
    QMutexLocker lock(&bufferMutex);
    buffer.clear();
}

void ZAudioDevice::flush()
{
    if (!audioOutput) {
        return;
    }
    stopSequence();
    audioOutput->reset();
    start();
}

void ZAudioDevice::start()
{
    if (!audioOutput) {
        return;
    }
    const QAudio::State state = audioOutput->state();
    // An active or suspended output is left alone, with its queued sound.
    if (state != QAudio::StoppedState && state != QAudio::IdleState) {
        return;
    }
    qDebug() << "start"
             << "[UI Operation: ]"
             << "state" << state;
    // Also clears the buffer, so sound queued beforehand is not played.
    stopSequence();
    // Unbuffered: the output pulls exactly what it asks for, nothing is read ahead.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    audioOutput->start(this);
    qDebug() << "start"
             << "[UI Operation: ]" << audioOutput << "volume" << audioOutput->volume();
}

QAudio::State ZAudioDevice::outputState() const
{
    return audioOutput ? audioOutput->state() : QAudio::StoppedState;
}

QAudio::Error ZAudioDevice::outputError() const
{
    return audioOutput ? audioOutput->error() : QAudio::NoError;
}

void ZAudioDevice::suspendOutput()
{
    if (audioOutput) {
        audioOutput->suspend();
    }
}

void ZAudioDevice::resumeOutput()
{
    if (audioOutput) {
        audioOutput->resume();
    }
}

void ZAudioDevice::output(const QByteArray& data)
{
    if (!hasOutput()) {
        return;
    }
    const QAudio::State state = outputState();
    // Data for a stopped or idle output is dropped rather than queued.
    if (state != QAudio::ActiveState && state != QAudio::SuspendedState) {
        return;
    }
    bool resume = false;
    {
        QMutexLocker lock(&bufferMutex);
        // At the limit the whole queue goes, not just its oldest part, which cuts the delay at
        // once. The test comes before the append, so the buffer can pass the limit by one call's
        // data.
        if (buffer.size() >= duration2Size(maxBufferDuration)) {
            qDebug() << "output"
                     << "[UI Operation: ]"
                     << "Flushing..." << buffer.size();
            buffer.clear();
        }
        buffer.append(data);
        resume = buffer.size() >= duration2Size(minBufferDuration);
    }
    // Done after unlocking, because resuming can make the output ask for data, and readData()
    // locks the same mutex.
    if (outputState() == QAudio::SuspendedState && resume) {
        qDebug() << "output"
                 << "[UI Operation: ]"
                 << "Resuming...";
        resumeOutput();
    }
}

// Two thresholds keep playback from flickering. If minBufferDuration came to 96000 bytes,
// prebuffering would give nothing below 96000, and playback would then run while more than 24000
// are queued. At or below that the output is suspended until output() has refilled the queue to
// 96000; an empty queue is reported by bufferCleared instead. The 0 returned in these cases means
// no data now.
qint64 ZAudioDevice::readData(char* data, qint64 maxSize)
{
    bool empty = false;
    {
        QMutexLocker lock(&bufferMutex);
        const int minFill = duration2Size(minBufferDuration);
        if (prebuffering && buffer.size() < minFill) {
            return 0;
        }
        prebuffering = false;
        if (float(buffer.size()) > float(minFill) / 4.0f) {
            qint64 n = std::min<qint64>(buffer.size(), maxSize);
            const qint64 copied = n;
            std::memcpy(data, buffer.constData(), size_t(n));
            // n is below maxSize only when the whole queue was taken. The added zero was not
            // queued, so copied, not n, is removed below.
            if ((n & 1) && maxSize > n) {
                // Whole 16-bit samples only: the buffer is used up, so the extra byte is zero.
                data[n] = 0;
                ++n;
            }
            buffer.remove(0, int(copied));
            // The software volume only on the sample types it understands.
            if (format.sampleType() == QAudioFormat::Float && format.sampleSize() == 32) {
                apply_f32_volume(volume, reinterpret_cast<unsigned char*>(data), int(n));
            } else if (format.sampleType() == QAudioFormat::SignedInt && format.sampleSize() == 16) {
                apply_s16le_volume(volume, reinterpret_cast<unsigned char*>(data), int(n), false);
            }
            return n;
        }
        empty = buffer.isEmpty();
    }
    // Outside the lock: the output may report its state change at once.
    if (empty) {
        emit bufferCleared(deviceName);
    } else {
        suspendOutput();
    }
    return 0;
}

// The device is opened for reading and fed through output(); bytes written here are dropped.
qint64 ZAudioDevice::writeData(const char*, qint64 size)
{
    return size;
}

qint64 ZAudioDevice::bytesAvailable() const
{
    QMutexLocker lock(&bufferMutex);
    return buffer.size() + QIODevice::bytesAvailable();
}

int ZAudioDevice::bufferedBytes()
{
    QMutexLocker lock(&bufferMutex);
    return buffer.size();
}

bool ZAudioDevice::isPrebuffering()
{
    QMutexLocker lock(&bufferMutex);
    return prebuffering;
}

void ZAudioDevice::stateChanged(QAudio::State state)
{
    // Idle with an underrun error means the output ran dry; other state changes need no action.
    if (state != QAudio::IdleState || outputError() != QAudio::UnderrunError) {
        return;
    }
    {
        QMutexLocker lock(&bufferMutex);
        // With this much queued, playback need not wait for a refill.
        if (buffer.size() > 65535) {
            return;
        }
        // Makes readData() hold back until the minimum fill is reached, while the suspended output
        // waits for output() to resume it.
        prebuffering = true;
    }
    qDebug() << "stateChanged"
             << "[UI Operation: ]"
             << "Suspend";
    suspendOutput();
}

void ZAudioDevice::setVolume(int percent)
{
    // A negative volume would flip the samples: none is silence.
    volume = std::max(0, percent);
}

// Sets the output's own volume as a factor, on top of the software percentage from setVolume().
void ZAudioDevice::setDeviceVolume(float value)
{
    if (!audioOutput) {
        return;
    }
    const qreal old = audioOutput->volume();
    if (old != qreal(value)) {
        qDebug() << "setDeviceVolume"
                 << "[UI Operation: ]" << old << "to" << value;
        audioOutput->setVolume(qreal(value));
    }
}

// Bytes of sound in the given time; 0.125 turns bits into bytes. At 48000 Hz, 2 channels and 16
// bits, 0.5 seconds give 96000. The result is cut to a whole byte, not to a whole frame.
int ZAudioDevice::duration2Size(float seconds) const
{
    return int(
        float(format.sampleRate()) * (float(format.channelCount()) * (float(format.sampleSize()) * seconds)) * 0.125f);
}

// Scales 16-bit little-endian samples in place. An odd last byte is left as it is, except at 0
// percent, where the whole range is cleared.
void ZAudioDevice::apply_s16le_volume(int percent, unsigned char* data, int length, bool copyChannel)
{
    if (!data || length <= 0) {
        return;
    }
    if (percent == 0) {
        std::memset(data, 0, size_t(length));
        return;
    }
    const int samples = length / 2;
    if (percent != 100) {
        for (int i = 0; i < samples; ++i) {
            // The bytes are joined as unsigned and then narrowed to int16_t to regain the sign,
            // whatever the machine's byte order.
            const int s = int(int16_t(uint16_t(data[2 * i]) | uint16_t(data[2 * i + 1] << 8)));
            int v;
            if (percent < 100) {
                // Cannot leave the 16-bit range below 100 percent, so no clamping is needed.
                // Division rounds towards zero: -3 at 50 percent gives -1.
                v = percent * s / 100;
            } else {
                const int p = percent * s;
                // 3276799 is the largest product that still divides to 32767. At 150 percent,
                // 30000 gives 4500000 and becomes 32767, while -30000 gives -45000 and becomes
                // -32768.
                if (p > 3276799) {
                    v = 32767;
                } else if (p / 100 < -32767) {
                    v = -32768;
                } else {
                    v = p / 100;
                }
            }
            data[2 * i] = uint8_t(v & 0xff);
            data[2 * i + 1] = uint8_t((v >> 8) & 0xff);
        }
    }
    // Copies the second sample of each pair over the first, so both stereo channels carry the
    // second one. It also runs at 100 percent, where scaling is skipped.
    if (copyChannel && length > 3) {
        for (int i = 0; i + 1 < samples; i += 2) {
            data[2 * i] = data[2 * i + 2];
            data[2 * i + 1] = data[2 * i + 3];
        }
    }
}

// At 100 percent the samples pass unchanged and unclamped; otherwise they are limited to -1..1, so
// 0.8 at 150 percent becomes 1. Up to three bytes after the last whole float stay as they are.
void ZAudioDevice::apply_f32_volume(int percent, unsigned char* data, int length)
{
    if (!data || length <= 0 || percent == 100) {
        return;
    }
    const float gain = float(std::max(0, percent)) / 100.f;
    for (int i = 0; i + 4 <= length; i += 4) {
        float s;
        // memcpy because the byte pointer need not be aligned for a float.
        std::memcpy(&s, data + i, 4);
        s = std::clamp(s * gain, -1.f, 1.f);
        std::memcpy(data + i, &s, 4);
    }
}

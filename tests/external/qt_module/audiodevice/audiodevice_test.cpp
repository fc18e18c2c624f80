// The audio devices driven as QIODevices, without a sound card: playback
// thresholds (minimum fill, low mark, overflow), odd byte counts, underrun
// suspension, software volume; capture blocks, the ring, and the clock check.

#include "external/qt_module/audiodevice/audiodevice/zaudiocapture.h"
#include "external/qt_module/audiodevice/audiodevice/zaudiodevice.h"

#include <QAudioDeviceInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Stands in for the sound card's output object.
class FakeOutputDevice : public ZAudioDevice {
public:
    FakeOutputDevice()
        : ZAudioDevice("fake")
    {
        QAudioFormat f;
        f.setSampleRate(48000);
        f.setChannelCount(2);
        f.setSampleSize(16);
        f.setSampleType(QAudioFormat::SignedInt);
        f.setCodec("audio/pcm");
        f.setByteOrder(QAudioFormat::LittleEndian);
        setFormat(f);
        setMinBufferDuration(1.0f);
        setMaxBufferDuration(5.0f);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    void useFormat(const QAudioFormat& f) { setFormat(f); }
    QAudio::State state = QAudio::ActiveState;
    QAudio::Error error = QAudio::NoError;
    int suspends = 0, resumes = 0;

protected:
    QAudio::State outputState() const override { return state; }
    QAudio::Error outputError() const override { return error; }
    bool hasOutput() const override { return true; }
    void suspendOutput() override
    {
        ++suspends;
        state = QAudio::SuspendedState;
    }
    void resumeOutput() override
    {
        ++resumes;
        state = QAudio::ActiveState;
    }
};

QByteArray bytes(int n, char v = 1)
{
    return QByteArray(n, v);
}

qint64 pull(ZAudioDevice& d, int maxSize, QByteArray* out = nullptr)
{
    QByteArray b(maxSize, 'x');
    const qint64 n = d.read(b.data(), maxSize);
    if (out) {
        *out = b.left(int(std::max<qint64>(n, 0)));
    }
    return n;
}

} // namespace

TEST(ZAudioDevice, SizesFromDurations)
{
    FakeOutputDevice d;
    EXPECT_EQ(d.duration2Size(1.0f), 192000);
    EXPECT_EQ(d.duration2Size(5.0f), 960000);
    EXPECT_EQ(d.duration2Size(0.25f), 48000);
    int viaMeta = 0;
    ASSERT_TRUE(QMetaObject::invokeMethod(&d, "duration2Size", Q_RETURN_ARG(int, viaMeta), Q_ARG(float, 1.0f)));
    EXPECT_EQ(viaMeta, 192000);
}

TEST(ZAudioDevice, PrebufferLowMarkResumeAndOverflow)
{
    FakeOutputDevice d;
    // Nothing until the minimum fill (192,000 bytes) is buffered.
    d.output(bytes(100000));
    EXPECT_EQ(pull(d, 4096), 0);
    EXPECT_TRUE(d.isPrebuffering());
    d.output(bytes(92000));
    EXPECT_EQ(pull(d, 4096), 4096);
    EXPECT_FALSE(d.isPrebuffering());
    // Handed out while more than 48,000 bytes are buffered.
    EXPECT_EQ(pull(d, 192000 - 4096 - 48000), 192000 - 4096 - 48000);
    EXPECT_EQ(d.bufferedBytes(), 48000);
    EXPECT_EQ(pull(d, 4096), 0);
    EXPECT_EQ(d.suspends, 1);
    EXPECT_EQ(d.state, QAudio::SuspendedState);
    // Resumes once the minimum fill is back.
    d.output(bytes(100000));
    EXPECT_EQ(d.resumes, 0);
    d.output(bytes(44000));
    EXPECT_EQ(d.resumes, 1);
    EXPECT_EQ(d.state, QAudio::ActiveState);
    // At the overflow mark the buffer is emptied before the new block.
    d.output(bytes(960000 - d.bufferedBytes()));
    EXPECT_EQ(d.bufferedBytes(), 960000);
    d.output(bytes(10));
    EXPECT_EQ(d.bufferedBytes(), 10);
    // Stopped or idle output: blocks are dropped.
    for (const QAudio::State s : { QAudio::StoppedState, QAudio::IdleState, QAudio::InterruptedState }) {
        d.state = s;
        d.output(bytes(10));
        EXPECT_EQ(d.bufferedBytes(), 10);
    }
    // An empty buffer reports itself.
    FakeOutputDevice e;
    e.setMinBufferDuration(0.f);
    QSignalSpy cleared(&e, &ZAudioDevice::bufferCleared);
    EXPECT_EQ(pull(e, 10), 0);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(cleared.first().at(0).toString(), "fake");
    EXPECT_EQ(e.suspends, 0);
}

TEST(ZAudioDevice, WholeSamplesAndBytesAvailable)
{
    FakeOutputDevice d;
    d.setMinBufferDuration(0.f);
    d.output(QByteArray("\x01\x02\x03\x04\x05", 5));
    EXPECT_EQ(d.bytesAvailable(), 5);
    QByteArray out;
    EXPECT_EQ(pull(d, 100, &out), 6);
    EXPECT_EQ(out, QByteArray("\x01\x02\x03\x04\x05\x00", 6));
    EXPECT_EQ(d.bufferedBytes(), 0);
    d.output(bytes(8));
    EXPECT_EQ(pull(d, 7), 7);
    EXPECT_EQ(d.bufferedBytes(), 1);
}

TEST(ZAudioDevice, UnderrunSuspendsOnlyWithLittleBuffered)
{
    FakeOutputDevice d;
    d.error = QAudio::UnderrunError;
    d.output(bytes(70000));
    d.stateChanged(QAudio::IdleState);
    EXPECT_EQ(d.suspends, 0);
    d.clear();
    d.output(bytes(60000));
    d.stateChanged(QAudio::IdleState);
    EXPECT_EQ(d.suspends, 1);
    EXPECT_TRUE(d.isPrebuffering());
    // Idle without an underrun, or another state: nothing.
    d.error = QAudio::NoError;
    d.stateChanged(QAudio::IdleState);
    d.error = QAudio::UnderrunError;
    d.stateChanged(QAudio::ActiveState);
    EXPECT_EQ(d.suspends, 1);
}

TEST(ZAudioDevice, SoftwareVolume)
{
    auto run = [](int percent, std::vector<int16_t> s, bool copy, int length = -1) {
        ZAudioDevice::apply_s16le_volume(percent, reinterpret_cast<unsigned char*>(s.data()),
            length < 0 ? int(s.size() * 2) : length, copy);
        return s;
    };
    EXPECT_EQ(run(50, { 1000, -1001 }, false), (std::vector<int16_t> { 500, -500 }));
    EXPECT_EQ(run(200, { 20000, -20000, 100 }, false), (std::vector<int16_t> { 32767, -32768, 200 }));
    EXPECT_EQ(run(0, { 20000, -20000 }, false), (std::vector<int16_t> { 0, 0 }));
    EXPECT_EQ(run(100, { 7, -7 }, false), (std::vector<int16_t> { 7, -7 }));
    EXPECT_EQ(run(100, { 1, 2, 3, 4 }, true), (std::vector<int16_t> { 2, 2, 4, 4 }));
    EXPECT_EQ(run(100, { 1, 2, 3, 4 }, true, 3), (std::vector<int16_t> { 1, 2, 3, 4 }));

    // The volume applies to what is handed out, in the sample type of the format.
    FakeOutputDevice d;
    d.setMinBufferDuration(0.f);
    d.setVolume(50);
    const std::vector<int16_t> s16 = { 1000, -1000 };
    d.output(QByteArray(reinterpret_cast<const char*>(s16.data()), 4));
    QByteArray out;
    ASSERT_EQ(pull(d, 4, &out), 4);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(out.constData())[0], 500);
    // Float samples are scaled as floats, not as pairs of 16-bit words.
    QAudioFormat f = d.audioFormat();
    f.setSampleSize(32);
    f.setSampleType(QAudioFormat::Float);
    d.useFormat(f);
    const float samples[2] = { 0.5f, -0.25f };
    d.output(QByteArray(reinterpret_cast<const char*>(samples), 8));
    ASSERT_EQ(pull(d, 8, &out), 8);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(out.constData())[0], 0.25f);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(out.constData())[1], -0.125f);
}

TEST(ZAudioDevice, DeviceChoiceWithoutSoundCard)
{
    ZAudioDevice d("");
    const bool any = !QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty();
    // Without any device the choice fails with a warning and no output is made.
    const bool ok = d.init(16, 2, 48000, QAudioFormat::SignedInt, "");
    EXPECT_EQ(ok, any);
    EXPECT_EQ(d.isInitOk(), any);
    const bool named = d.init(16, 2, 48000, QAudioFormat::SignedInt, "no such device name");
    EXPECT_EQ(named, any);
    if (!any) {
        // Control calls without an output change nothing.
        d.start();
        d.output(bytes(10));
        EXPECT_EQ(d.bufferedBytes(), 0);
        d.stop();
        d.setDeviceVolume(0.5f);
    }
}

namespace {

class ClockedCapture : public ZAudioCapture {
public:
    ClockedCapture()
        : ZAudioCapture("mic")
    {
        QAudioFormat f;
        f.setSampleRate(48000);
        f.setChannelCount(2);
        f.setSampleSize(16);
        f.setSampleType(QAudioFormat::SignedInt);
        f.setCodec("audio/pcm");
        setFormat(f);
        EXPECT_TRUE(configureBlocks());
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    double clock = 1e12;

protected:
    double nowMs() const override { return clock; }
};

} // namespace

TEST(ZAudioCapture, BlocksRingAndClockCheck)
{
    ClockedCapture c;
    EXPECT_EQ(c.bytesPerMilli(), 192);
    EXPECT_EQ(c.blockBytes(), 4096);
    QSignalSpy blocks(&c, &ZAudioCapture::capture_audio_frame);
    QByteArray data(10000, 0);
    for (int i = 0; i < data.size(); ++i) {
        data[i] = char(i % 251);
    }
    EXPECT_EQ(c.write(data), 10000);
    ASSERT_EQ(blocks.count(), 2);
    EXPECT_EQ(c.ringFill(), 1808);
    EXPECT_NEAR(blocks.at(0).at(1).toDouble(), 21.3333, 1e-3);
    EXPECT_NEAR(blocks.at(1).at(3).toDouble(), 2 * 4096 / 192.0, 1e-9);
    EXPECT_EQ(blocks.at(0).at(2).toInt(), 0);
    EXPECT_EQ(blocks.at(1).at(0).toByteArray(), data.mid(4096, 4096));

    // One second later: 150,000 bytes emitted against 192,000 expected, 10 blocks behind.
    ClockedCapture late;
    QSignalSpy lateBlocks(&late, &ZAudioCapture::capture_audio_frame);
    late.write(QByteArray(10, 0)); // starts the clock
    late.clock += 1001;
    // 36 blocks of 4096 = 147,456; with the 10 start bytes the first 147,466 bytes emit 36 blocks.
    late.write(QByteArray(147456 - 10, 0));
    // expected 1001 * 192 = 192,192; lag (192,192 - 147,456) / 4096 = 10 -> 9 silent blocks.
    EXPECT_EQ(late.silentBlocks(), 9);
    EXPECT_EQ(lateBlocks.count(), 36 + 9);
    EXPECT_EQ(lateBlocks.last().at(0).toByteArray(), QByteArray(4096, 0));

    // Four blocks behind inserts nothing.
    ClockedCapture close;
    close.write(QByteArray(10, 0));
    close.clock += 1001;
    close.write(QByteArray(4096 * 43 - 10, 0)); // 176,128 emitted: (192,192 - 176,128) / 4096 = 3
    EXPECT_EQ(close.silentBlocks(), 0);

    // A write larger than the ring loses nothing.
    ClockedCapture big;
    QSignalSpy bigBlocks(&big, &ZAudioCapture::capture_audio_frame);
    QByteArray huge(ZAudioCapture::kRingSize * 2 + 100, 0);
    for (int i = 0; i < huge.size(); ++i) {
        huge[i] = char((i / 4096) & 0x7f);
    }
    big.write(huge);
    ASSERT_EQ(bigBlocks.count(), huge.size() / 4096);
    for (int i = 0; i < bigBlocks.count(); ++i) {
        ASSERT_EQ(bigBlocks.at(i).at(0).toByteArray(), huge.mid(i * 4096, 4096)) << i;
    }
    EXPECT_EQ(big.ringFill(), huge.size() % 4096);
}

TEST(ZAudioCapture, NoNameNoDevice)
{
    ZAudioCapture c("mic");
    EXPECT_FALSE(c.init(16, 2, 48000, QAudioFormat::SignedInt, ""));
    c.start(); // no input: a warning only
    c.stop();
    EXPECT_EQ(c.readAudio(), 0);
}

#pragma once
// Records PCM sound from an input device. A QIODevice into which a
// QAudioInput writes in push mode; the captured stream is cut into blocks of
// 1024 sample frames, time-stamped, and kept in step with the wall clock by
// silent blocks when the input delivers less than its format promises.

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <vector>

class QAudioInput;

class ZAudioCapture : public QIODevice {
    Q_OBJECT
public:
    static constexpr int kRingSize = 192000;

    explicit ZAudioCapture(QString name, QObject* parent = nullptr);
    ~ZAudioCapture() override;

    bool init(int sampleSize, int channelCount, int sampleRate, QAudioFormat::SampleType sampleType, QString name);
    bool setDevice(QAudioDeviceInfo device);
    void reinit();
    void start();
    void stop();
    void flush();
    void clear();
    void setVolume(int percent);
    qint64 readAudio();

    // Block sizes for the current format (start() calls it); false when a
    // block would not fit the ring or the format is empty.
    bool configureBlocks();
    void setFormat(const QAudioFormat& f) { format = f; }
    int bytesPerMilli() const { return bytesPerMs; }
    int blockBytes() const { return blockSize; }
    int ringFill() const { return fillCount; }
    double totalMilliseconds() const { return totalMs; }
    int silentBlocks() const { return silentCount; }

signals:
    void capture_audio_frame(QByteArray block, double blockMs, int unused, double totalMs);
    void sig_readFrame(QByteArray block);
    void bufferCleared(QString name);

public slots:
    void slot_readyRead();
    void notified() {}
    void stateChanged(QAudio::State state);

protected:
    qint64 readData(char* data, qint64 size) override;
    qint64 writeData(const char* data, qint64 size) override;
    // Wall clock in milliseconds since the epoch; a subclass may stand in for it.
    virtual double nowMs() const;

private:
    void emitBlock();
    void drainBlocks();

    QString deviceName;
    bool initOk = false;
    QAudioFormat format;
    QAudioDeviceInfo deviceInfo;
    QAudioInput* audioInput = nullptr;
    int volume = 100;
    QMutex bufferMutex;
    QByteArray buffer;
    bool running = false;
    int bytesPerMs = 0;
    int blockSize = 0;
    QByteArray block;
    std::vector<char> ring;
    int readPos = 0;
    int fillCount = 0;
    double totalMs = 0.0;
    double startTime = -1.0;
    int64_t emittedBytes = 0;
    double nextCheck = 1000.0;
    int silentCount = 0;
};

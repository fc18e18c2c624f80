#pragma once
// Plays PCM sound on an output device. A QIODevice that a QAudioOutput reads
// in pull mode: the owner pushes blocks with output(), the audio system pulls
// them through readData(). Around the buffer the device holds playback back
// until a minimum fill, suspends and resumes the output, and empties an
// overfull buffer; it chooses the output device and format and applies a
// software volume.

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMutex>
#include <QString>

class QAudioOutput;

class ZAudioDevice : public QIODevice {
    Q_OBJECT
public:
    explicit ZAudioDevice(QString name, QObject* parent = nullptr);
    ~ZAudioDevice() override;

    void updateDevices();
    bool init(int sampleSize, int channelCount, int sampleRate, QAudioFormat::SampleType sampleType, QString name);
    bool setDevice(QAudioDeviceInfo device);
    void reinit();
    void start();
    void stop();
    void flush();
    void clear();
    void output(const QByteArray& data);
    void setVolume(int percent);
    void setDeviceVolume(float volume);
    void setMinBufferDuration(float seconds) { minBufferDuration = seconds; }
    void setMaxBufferDuration(float seconds) { maxBufferDuration = seconds; }
    Q_INVOKABLE int duration2Size(float seconds) const;
    // Software volume on signed 16-bit little-endian samples, in place; with
    // copyChannel the first sample of every pair takes the second's value.
    static void apply_s16le_volume(int percent, unsigned char* data, int length, bool copyChannel);
    // The same on 32-bit float samples, clipped to [-1, 1].
    static void apply_f32_volume(int percent, unsigned char* data, int length);

    bool isInitOk() const { return initOk; }
    const QAudioFormat& audioFormat() const { return format; }
    int bufferedBytes();
    bool isPrebuffering();
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

signals:
    void bufferCleared(QString name);

public slots:
    void notified() {}
    void stateChanged(QAudio::State state);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

    // The output object's state and controls; a subclass may stand in for a
    // sound card (tests drive the device without one).
    virtual QAudio::State outputState() const;
    virtual QAudio::Error outputError() const;
    virtual bool hasOutput() const { return audioOutput != nullptr; }
    virtual void suspendOutput();
    virtual void resumeOutput();
    void setFormat(const QAudioFormat& f) { format = f; }

private:
    void stopSequence();

    QString deviceName;
    bool initOk = false;
    bool prebuffering = true;
    QList<QAudioDeviceInfo> devices;
    QByteArray buffer;
    QAudioFormat format;
    QAudioDeviceInfo deviceInfo;
    QAudioOutput* audioOutput = nullptr;
    int volume = 100;
    mutable QMutex bufferMutex;
    float minBufferDuration = 0.5f;
    float maxBufferDuration = 4.0f;
};

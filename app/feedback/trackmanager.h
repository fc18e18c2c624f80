// Export tracking: after every export that finished normally, one signed
// record of what was exported and how is posted to the web service. The
// record (the machine and program, the imported source, the export's
// settings) is indented JSON; it travels Base64-encoded in a small envelope
// with an HMAC-SHA1 signature. Posting never blocks and never loops events:
// the reply is only logged, nothing is retried or stored.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

struct OutputInfo;
struct RenderConfig;
class SourceInfo;
class QNetworkAccessManager;
class QNetworkReply;

class TrackManager : public QObject {
    Q_OBJECT
public:
    static TrackManager* instance();
    explicit TrackManager(QObject* parent = nullptr);
    ~TrackManager() override;

    // The "track" section of the bundle's "config.json": "url" (the endpoint:
    // HTTPS, or plain HTTP to the loopback only) and "key" (the signing key
    // shared with the service). Missing or unusable entries keep what is set.
    void loadConfig();
    void loadConfig(const QString& path);
    QString url() const { return m_url; }
    void setUrl(const QString& url);
    void setSignKey(const QByteArray& key) { m_signKey = key; }
    // Transfer time-out of a post (3,000 ms unless set): aborted when no data moves that long.
    void setTransferTimeout(int ms) { m_timeoutMs = ms; }

    // Reports one finished export: a video record for a video source, else a photo record.
    void trackOutput(const OutputInfo& output, const RenderConfig& config);
    void trackOutputVideo(const OutputInfo& output, const RenderConfig& config);
    void trackOutputPhoto(const OutputInfo& output, const RenderConfig& config);

    // HMAC-SHA1 of `text` with the signing key, 40 upper-case hexadecimal digits.
    QByteArray getSign(const QByteArray& text) const;
    static QByteArray hmacSha1Hex(const QByteArray& key, const QByteArray& text);
    // The request body for a record: {"sign": ..., "track_data": Base64 of the record}.
    QByteArray envelope(const QByteArray& record) const;
    // Posts a body to the endpoint; the outcome arrives as requestFinished.
    // False (logged) when the endpoint or key is not usable.
    bool request(const QByteArray& body);

    // The record builders; they only read.
    static void getOutputVideoData(const OutputInfo& output, const RenderConfig& config, QByteArray& data);
    static void getOutputPhotoData(const OutputInfo& output, const RenderConfig& config, QByteArray& data);
    static void insertUserParam(QJsonObject& object);
    static QJsonObject buildVideoObject(const OutputInfo& output, const RenderConfig& config);
    static QJsonObject buildPhotoObject(const OutputInfo& output, const RenderConfig& config);
    static void insertImportParam(QJsonObject& object, const RenderConfig& config);

    static QString getCameraModel(int cameraType, const QString& firmware);
    static QString getCaptureMode(const RenderConfig& config);
    static QString getPhotoType(const SourceInfo& source);
    static QString getVideoOutputFormat(int outputType, int videoCodec);
    static QString getProresQualityType(int prores);
    static QString getBitrateType(int bitrateType);
    static QString getSourceDepth(int depth);
    static QString getColorSpace(int colorSpace);
    static QString getNoiseReduction(int level);
    static QString getLogoStyle(const QString& path);
    static QString getGpsSwitch(const RenderConfig& config);
    static QString getLensMode(int stereoMode);
    static QString getAspect(float ratio);
    static QString getPhotoOutputFormat(int imageFormat);

signals:
    // A post ended: the HTTP status (0 when there was none) and, for 200, the body.
    void requestFinished(int status, const QByteArray& reply);

private:
    void onReplyFinished(QNetworkReply* reply);

    QString m_url;
    QByteArray m_signKey;
    int m_timeoutMs = 3000;
    QNetworkAccessManager* m_network = nullptr;
};

#include "app/feedback/trackmanager.h"

#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/settingparammanager.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScreen>
#include <QSysInfo>
#include <QUrl>

#include <cmath>

namespace {

const char* const kDefaultUrl = "https://service.velmor.example/app/v3/tracks/insert";
constexpr qint64 kMaxReplyBytes = 1 << 20;

QString cutAtNul(const std::string& text)
{
    const size_t nul = text.find('\0');
    return QString::fromStdString(nul == std::string::npos ? text : text.substr(0, nul));
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString yesNo(bool yes)
{
    return yes ? QStringLiteral("yes") : QStringLiteral("no");
}

QString firstFileOf(const SourceInfo& source)
{
    if (!source.file_name.isEmpty()) {
        return source.file_name;
    }
    if (!source.stream_files.isEmpty() && !source.stream_files.first().isEmpty()) {
        return source.stream_files.first().first();
    }
    return QString();
}

// Equal within a relative tolerance: the difference, times 100,000, is at
// most the smaller of the two magnitudes (so a zero matches only zero).
bool nearlyEqual(float a, float b)
{
    return std::fabs(a - b) * 100000.f <= std::min(std::fabs(a), std::fabs(b));
}

QString fromTable(int value, std::initializer_list<const char*> names)
{
    if (value < 0 || value >= static_cast<int>(names.size())) {
        return QString();
    }
    return QLatin1String(*(names.begin() + value));
}

int cameraTypeOf(const RenderConfig& config)
{
    return config.source_info.metadata ? static_cast<int>(config.source_info.metadata->type) : -1;
}

QString resolutionOf(const SourceInfo& source)
{
    const std::pair<int, int> r = source.getResolution();
    return QStringLiteral("%1x%2").arg(r.first).arg(r.second);
}

QString outputPathKind(const OutputInfo& output, const RenderConfig& config, bool video)
{
    const QString first = firstFileOf(config.source_info);
    const QString expected = QFileInfo(first).canonicalPath() + QLatin1Char('/')
        + (VePublicFunc::isDremi360Project() ? QStringLiteral("DROutput") : QStringLiteral("VEOutput"));
    QString folder = output.outputFolder;
    if (video && output.outputType == OutputInfo::OUTPUT_IMAGE) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) {
            folder.truncate(slash);
        }
    }
    return folder == expected ? QStringLiteral("source") : QStringLiteral("specified");
}

void insertDefringe(QJsonObject& o, const RenderConfig& c)
{
    o.insert(QStringLiteral("defringe_switch"), onOff(c.defringe_on));
    if (c.defringe_on) {
        o.insert(QStringLiteral("defringe_mode"), c.defringe_manual_mode ? QStringLiteral("manual") : QStringLiteral("auto"));
    }
    QStringList options;
    if (c.defringe_fill_color_neighbourhood) {
        options << QStringLiteral("color_compensation");
    }
    if (c.defringe_use_chroma_similarity) {
        options << QStringLiteral("edge_color");
    }
    o.insert(QStringLiteral("defringe_options"), options.join(QLatin1Char(',')));
}

void insertStitchingMode(QJsonObject& o, const RenderConfig& c)
{
    const int mode = c.lens_cover_mode;
    const int camera = cameraTypeOf(c);
    const QString key = QStringLiteral("stitching_mode");
    if (mode != 1 && mode != 2) {
        o.insert(key, QStringLiteral("normal"));
    } else if (mode == 1 && camera == velmor::ORVANE_TYPE_KESTRA) {
        o.insert(key, QStringLiteral("drive_mode"));
    } else if (camera == velmor::ORVANE_TYPE_TARVO || camera == velmor::ORVANE_TYPE_TARVO_MAX) {
        if (mode == 2) {
            o.insert(key, QStringLiteral("lens_protector"));
        }
    } else if (c.source_info.isVR180Media() && mode == 2) {
        o.insert(key, QStringLiteral("lens_protector"));
    }
}

void insertStitchingGroup(QJsonObject& o, const RenderConfig& c)
{
    if (!SettingParamManager::isStitGroupValidate(c, 2)) {
        return;
    }
    const SourceInfo& s = c.source_info;
    const velmor::OrvaneMetadata* meta = s.metadata.data();
    const bool flow = s.media_kind != SourceInfo::ORVANE_MEDIA_ZELKO_STEREO
        && s.media_kind != SourceInfo::ORVANE_MEDIA_QUINDLE_VR180 && meta
        && meta->layoutKind == velmor::EM_LAYOUT_PANORAMA_360 && !meta->stitched;
    if (flow) {
        QString enhance = QStringLiteral("off");
        if (c.optical_flow_on && c.use_dynamic_stitch && c.lens_cover_mode != 1) {
            enhance = QStringLiteral("dynamic_stitch");
        } else if (c.optical_flow_on && c.lens_cover_mode != 1) {
            enhance = QStringLiteral("optical_flow");
        }
        o.insert(QStringLiteral("stitching_enhance"), enhance);
        if (c.optical_flow_on || c.use_dynamic_stitch) {
            o.insert(QStringLiteral("closeup_optimization"), onOff(c.use_closeup_optimization));
        }
    }
    o.insert(QStringLiteral("lens_color_aberration_correction"), onOff(c.color_correction_on));
}

void insertLogo(QJsonObject& o, const RenderConfig& c)
{
    o.insert(QStringLiteral("logo_style"), TrackManager::getLogoStyle(QString::fromStdString(c.logo_path)));
    const bool adjusted = !(c.logo_fov == 30.0f && c.logo_rotation == 0.0f && !c.logo_is_top);
    o.insert(QStringLiteral("logo_adjustment"), yesNo(adjusted));
}

void insertStereoCamera(QJsonObject& o, const RenderConfig& c)
{
    if (c.source_info.media_kind != SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        return;
    }
    o.insert(QStringLiteral("zelko_stabilization"), onOff(c.stab_mode != 0));
    o.insert(QStringLiteral("zelko_lens_mode"), TrackManager::getLensMode(c.stereo_mode));
    o.insert(QStringLiteral("zelko_convergence"), yesNo(c.parallax_adjust != 0));
    o.insert(QStringLiteral("zelko_parallel_adjust"), yesNo(c.parallel_eye_translation != 0));
}

QString singleLensFov(const RenderConfig& c)
{
    if (c.use_key_frames) {
        return QStringLiteral("custom");
    }
    const float fov = c.mainview_params_reframe.fov;
    const float centre = c.mainview_params_reframe.center_pos;
    if (c.use_cylinder_projection_mode && c.proj_mode == 4) {
        const std::pair<float, const char*> table[] = { { 170.f, "ultra" }, { 150.f, "wide" }, { 140.f, "linear" },
            { 120.f, "narrow" } };
        for (const auto& t : table) {
            if (fov == t.first) {
                return QLatin1String(t.second);
            }
        }
    } else if (!c.use_cylinder_projection_mode && c.proj_mode == 2) {
        const struct {
            float fov;
            float centre;
            const char* name;
        } table[] = { { 110.f, -0.4f, "ultra" }, { 100.f, -0.3f, "wide" }, { 90.f, -0.2f, "linear" },
            { 70.f, 0.f, "narrow" } };
        for (const auto& t : table) {
            if (fov == t.fov && nearlyEqual(centre, t.centre)) {
                return QLatin1String(t.name);
            }
        }
    }
    return QString();
}

void insertKeyFrameCounts(QJsonObject& o, const RenderConfig& c)
{
    const std::vector<RenderConfig::KeyFrame>& frames = c.proj_mode == 3 ? c.keyframes_equi : c.keyframes;
    int plain = 0, tracking = 0;
    for (const RenderConfig::KeyFrame& k : frames) {
        (k.is_tracking_frame ? tracking : plain) += 1;
    }
    o.insert(QStringLiteral("keyframe_amount"), plain);
    o.insert(QStringLiteral("ai_tracking_amount"), tracking / 2);
}

QByteArray document(const QString& eventId, const QJsonObject& props)
{
    QJsonObject root;
    TrackManager::insertUserParam(root);
    QJsonObject event;
    event.insert(QStringLiteral("event_id"), eventId);
    event.insert(QStringLiteral("props"), props);
    root.insert(QStringLiteral("events"), QJsonArray { event });
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace

// ---- Instance, configuration, transport ----

TrackManager* TrackManager::instance()
{
    static TrackManager* manager = new TrackManager();
    return manager;
}

TrackManager::TrackManager(QObject* parent)
    : QObject(parent)
    , m_url(QString::fromLatin1(kDefaultUrl))
{
}

TrackManager::~TrackManager() = default;

void TrackManager::loadConfig()
{
    loadConfig(VeApplication::configFilePath());
}

void TrackManager::loadConfig(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        qWarning() << "loadConfig" << QStringLiteral("config file:%1 is not exists").arg(path);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "loadConfig" << QStringLiteral("config file:%1 open failed").arg(path);
        return;
    }
    // A bundle configuration is small; a huge file is not one.
    const QByteArray bytes = file.read(1 << 20);
    file.close();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning() << "loadConfig" << "parse json failed";
        return;
    }
    const QJsonObject track = doc.object().value(QStringLiteral("track")).toObject();
    const QString url = track.value(QStringLiteral("url")).toString();
    if (!url.isEmpty()) {
        setUrl(url);
    }
    const QString key = track.value(QStringLiteral("key")).toString();
    if (!key.isEmpty()) {
        m_signKey = key.toUtf8();
    }
}

void TrackManager::setUrl(const QString& url)
{
    if (!velmor::QtCommonFunction::isServiceAddressAllowed(url)) {
        qWarning() << "loadConfig" << "track url refused (HTTPS only, plain HTTP to the loopback):" << url;
        return;
    }
    m_url = url;
}

QByteArray TrackManager::hmacSha1Hex(const QByteArray& key, const QByteArray& text)
{
    return QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha1).toHex().toUpper();
}

QByteArray TrackManager::getSign(const QByteArray& text) const
{
    return hmacSha1Hex(m_signKey, text);
}

QByteArray TrackManager::envelope(const QByteArray& record) const
{
    const QByteArray base64 = record.toBase64();
    QJsonObject body;
    body.insert(QStringLiteral("track_data"), QString::fromLatin1(base64));
    body.insert(QStringLiteral("sign"), QString::fromLatin1(getSign(QByteArrayLiteral("track_data=") + base64)));
    return QJsonDocument(body).toJson(QJsonDocument::Indented);
}

void TrackManager::trackOutput(const OutputInfo& output, const RenderConfig& config)
{
    if (config.source_info.isVideo()) {
        trackOutputVideo(output, config);
    } else {
        trackOutputPhoto(output, config);
    }
}

void TrackManager::trackOutputVideo(const OutputInfo& output, const RenderConfig& config)
{
    QByteArray record;
    getOutputVideoData(output, config, record);
    request(envelope(record));
}

void TrackManager::trackOutputPhoto(const OutputInfo& output, const RenderConfig& config)
{
    QByteArray record;
    getOutputPhotoData(output, config, record);
    request(envelope(record));
}

bool TrackManager::request(const QByteArray& body)
{
    if (m_signKey.isEmpty()) {
        qWarning() << "track" << "no signing key configured: export record not sent";
        return false;
    }
    const QUrl url = QUrl::fromUserInput(m_url);
    if (!url.isValid() || !velmor::QtCommonFunction::isServiceAddressAllowed(m_url)) {
        qWarning() << "track error: " << "endpoint not usable:" << m_url;
        return false;
    }
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        connect(m_network, &QNetworkAccessManager::finished, this, &TrackManager::onReplyFinished);
    }
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setTransferTimeout(m_timeoutMs);
    // The body is the signed record: its size is logged, not its content.
    qInfo() << "track: " << url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << "bytes:" << body.size();
    QNetworkReply* reply = m_network->post(req, body);
    // An answer is a few bytes: a reply that keeps coming is cut off.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxReplyBytes) {
            qWarning() << "track error: " << "reply too long, aborted";
            reply->abort();
        }
    });
    return true;
}

void TrackManager::onReplyFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        status = 0; // aborted by the transfer time-out: whatever came is not an answer
    }
    qInfo() << "track reply code: " << status;
    QByteArray body;
    if (status == 200 && error == QNetworkReply::NoError) {
        body = reply->read(64 * 1024);
        qInfo() << "track reply:" << body.left(512);
    } else {
        qWarning() << "track error: " << reply->errorString();
    }
    emit requestFinished(status, body);
}

// ---- Record ----

void TrackManager::getOutputVideoData(const OutputInfo& output, const RenderConfig& config, QByteArray& data)
{
    data = document(QStringLiteral("export_video_info"), buildVideoObject(output, config));
}

void TrackManager::getOutputPhotoData(const OutputInfo& output, const RenderConfig& config, QByteArray& data)
{
    data = document(QStringLiteral("export_photo_info"), buildPhotoObject(output, config));
}

void TrackManager::insertUserParam(QJsonObject& o)
{
    VeApplication* app = VeApplication::instance();
    o.insert(QStringLiteral("uuid"), app ? app->m_uuid : QString());
    o.insert(QStringLiteral("ip"), VePublicFunc::getLocalIp());
    o.insert(QStringLiteral("language"), VePublicFunc::getCurLanguageName());
    o.insert(QStringLiteral("software"), QStringLiteral("StudioOV"));
    o.insert(QStringLiteral("version"), QStringLiteral(VE_VERSION_NAME));
    o.insert(QStringLiteral("platform"), QStringLiteral("Linux"));
    o.insert(QStringLiteral("device_version"), QSysInfo::productVersion());
    o.insert(QStringLiteral("system"), QSysInfo::prettyProductName());
    o.insert(QStringLiteral("cpu_mode"), app ? app->m_cpuModel : QString());
    o.insert(QStringLiteral("gpu_mode"), app ? app->m_gpuModel : QString());
    const float mb = static_cast<float>(VePublicFunc::getUsageMemory()) * std::ldexp(1.0f, -20);
    o.insert(QStringLiteral("memory_usage"), QString::number(static_cast<double>(mb), 'f', 2) + QStringLiteral("MB"));
    QString screen;
    if (QScreen* s = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen()
                                                                                 : nullptr) {
        screen = QStringLiteral("%1x%2").arg(s->geometry().width()).arg(s->geometry().height());
    }
    o.insert(QStringLiteral("screen_resolution"), screen);
    o.insert(QStringLiteral("vr180_version"), VeApplication::isVR180Enable() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void TrackManager::insertImportParam(QJsonObject& o, const RenderConfig& config)
{
    const velmor::OrvaneMetadata* meta = config.source_info.metadata.data();
    const QString firmware = meta ? cutAtNul(meta->softwareVersion) : QString();
    o.insert(QStringLiteral("camera_model"), getCameraModel(cameraTypeOf(config), firmware));
    o.insert(QStringLiteral("capture_mode"), getCaptureMode(config));
    o.insert(QStringLiteral("fw_info"), firmware);
    o.insert(QStringLiteral("import_type"), QLatin1Char('.') + QFileInfo(firstFileOf(config.source_info)).suffix());
}

QJsonObject TrackManager::buildVideoObject(const OutputInfo& output, const RenderConfig& c)
{
    QJsonObject o;
    insertImportParam(o, c);
    const SourceInfo& s = c.source_info;
    o.insert(QStringLiteral("export_video_type"), c.proj_mode == 3 ? QStringLiteral("pano") : QStringLiteral("reframe"));
    o.insert(QStringLiteral("resolution"), resolutionOf(s));
    o.insert(QStringLiteral("export_resolution"), QStringLiteral("%1x%2").arg(output.width).arg(output.height));
    o.insert(QStringLiteral("fps"), s.video_fps);
    o.insert(QStringLiteral("format"), getVideoOutputFormat(output.outputType, output.videoCodec));
    o.insert(QStringLiteral("prores_preset"), getProresQualityType(output.prores));
    o.insert(QStringLiteral("bitrate"), getBitrateType(output.bitrateType));
    o.insert(QStringLiteral("export_audio"),
        output.ambisonicAudio ? QStringLiteral("spatial") : output.muteAudio ? QStringLiteral("off") : QStringLiteral("stereo"));
    o.insert(QStringLiteral("duration"), c.fps > 0.0 ? (c.end_frm_idx - c.start_frm_idx) / c.fps : 0.0);
    o.insert(QStringLiteral("path"), outputPathKind(output, c, true));
    if (output.youtubeMetaData) {
        o.insert(QStringLiteral("apply"), QStringLiteral("youtube_metadata"));
    }
    switch (c.stab_mode) {
    case 0:
        o.insert(QStringLiteral("stabilization"), QStringLiteral("off"));
        break;
    case 1:
        o.insert(QStringLiteral("stabilization"), c.gravity_correction ? QStringLiteral("horizon") : QStringLiteral("antishake"));
        break;
    case 2:
        o.insert(QStringLiteral("stabilization"), QStringLiteral("view_lock"));
        break;
    default:
        break;
    }
    o.insert(QStringLiteral("visual_enhancement"), yesNo(s.metadata && s.metadata->hasVisualBias));
    insertDefringe(o, c);
    o.insert(QStringLiteral("video_fps"), output.fps);
    o.insert(QStringLiteral("calibration"), yesNo(!c.rig_fn.isEmpty()));
    insertStitchingMode(o, c);
    o.insert(QStringLiteral("custom_stitching"), onOff(c.use_advanced_stitch_options));
    insertStitchingGroup(o, c);
    o.insert(QStringLiteral("color_depth"), getSourceDepth(s.bit_depth));
    o.insert(QStringLiteral("color_space"), getColorSpace(c.output_color_space));
    o.insert(QStringLiteral("style"), onOff(c.use_lut));
    o.insert(QStringLiteral("Lut_strength"), c.lut_strength == 1.0f ? QStringLiteral("no") : QStringLiteral("yes"));
    if (c.output_color_space == 0 && SettingParamManager::isColorGroupValidate(c, 1)) {
        o.insert(QStringLiteral("sdr_adjustment"), onOff(c.use_color_adjust));
        const std::pair<size_t, const char*> names[] = { { 3, "temp" }, { 4, "tint" }, { 1, "exposure" },
            { 2, "contrast" }, { 5, "highlights" }, { 6, "shadows" }, { 7, "whites" }, { 8, "blacks" },
            { 10, "vibrance" }, { 11, "saturation" } };
        QStringList set;
        for (const auto& n : names) {
            // A shorter list from an older project reports its missing entries as zero.
            if (n.first < c.color_adjust_params.size() && c.color_adjust_params[n.first] != 0.0f) {
                set << QLatin1String(n.second);
            }
        }
        o.insert(QStringLiteral("sdr_adjustment_detail"), set.isEmpty() ? QStringLiteral("none") : set.join(QLatin1Char(',')));
    }
    o.insert(QStringLiteral("white_noise_reduction"), getNoiseReduction(c.noise_reduction_level));
    o.insert(QStringLiteral("wind_noise_reduction"), onOff(c.wind_noise_reduction));
    insertLogo(o, c);
    if (c.use_cylinder_projection_mode && c.proj_mode == 4) {
        o.insert(QStringLiteral("projection_switch"), QStringLiteral("cylindrical"));
    } else if (!c.use_cylinder_projection_mode && c.proj_mode == 2) {
        o.insert(QStringLiteral("projection_switch"), QStringLiteral("planar"));
    }
    if (s.isSingleMedia()) {
        o.insert(QStringLiteral("single_lens_fov"), singleLensFov(c));
    }
    o.insert(QStringLiteral("gps_dashboard"), getGpsSwitch(c));
    const QFileInfo first(firstFileOf(s));
    const QString gpx = first.path() + QLatin1Char('/') + first.fileName().section(QLatin1Char('.'), 0, 0) + QStringLiteral(".gpx");
    o.insert(QStringLiteral("export_gpx_file"), yesNo(!first.fileName().isEmpty() && QFileInfo::exists(gpx)));
    insertStereoCamera(o, c);
    o.insert(QStringLiteral("vr_mask"), onOff(c.use_mask));
    o.insert(QStringLiteral("video_aspect"), getAspect(c.aspect_ratio));
    insertKeyFrameCounts(o, c);
    return o;
}

QJsonObject TrackManager::buildPhotoObject(const OutputInfo& output, const RenderConfig& c)
{
    QJsonObject o;
    insertImportParam(o, c);
    o.insert(QStringLiteral("export_photo_type"), c.proj_mode == 3 ? QStringLiteral("pano") : QStringLiteral("reframe"));
    o.insert(QStringLiteral("resolution"), resolutionOf(c.source_info));
    o.insert(QStringLiteral("export_resolution"), QStringLiteral("%1x%2").arg(output.width).arg(output.height));
    o.insert(QStringLiteral("format"), getPhotoOutputFormat(output.imageFormat));
    o.insert(QStringLiteral("path"), outputPathKind(output, c, false));
    if (output.unstitchedPano) {
        o.insert(QStringLiteral("apply"), QStringLiteral("single_lens_unfolded_view"));
    }
    insertDefringe(o, c);
    o.insert(QStringLiteral("calibration"), yesNo(!c.rig_fn.isEmpty()));
    insertStitchingMode(o, c);
    o.insert(QStringLiteral("custom_stitching"), onOff(c.use_advanced_stitch_options));
    insertStitchingGroup(o, c);
    o.insert(QStringLiteral("horizon_correction"), onOff(c.gravity_correction));
    insertLogo(o, c);
    insertStereoCamera(o, c);
    o.insert(QStringLiteral("vr_mask"), onOff(c.use_mask));
    o.insert(QStringLiteral("photo_aspect"), getAspect(c.aspect_ratio));
    return o;
}

// ---- Value tables ----

QString TrackManager::getCameraModel(int cameraType, const QString& firmware)
{
    if (cameraType == velmor::ORVANE_TYPE_KESTRA && firmware.startsWith(QLatin1Char('P'), Qt::CaseInsensitive)) {
        return QStringLiteral("orvanekestrahalvorn");
    }
    return fromTable(cameraType, { "orvane", "orvanekestra", "orvanekestravikra", "orvaneplimo", "orvanetarvo",
                                     "orvanezelko", "quindle", "orvanetarvomax", "dremi360" });
}

QString TrackManager::getCaptureMode(const RenderConfig& config)
{
    const SourceInfo& s = config.source_info;
    const QString tag = s.metadata ? cutAtNul(s.metadata->captureMode) : QString();
    const std::pair<const char*, const char*> table[] = { { "video", "video" }, { "image", "jpg+dng" },
        { "dng8", "dng8" }, { "interval", "interval" }, { "live", "live" }, { "timelapse_video", "timelapse_video" },
        { "time_fusion", "time_fushion" }, { "aeb", "aeb" }, { "_loop", "loop" } };
    for (const auto& t : table) {
        if (tag == QLatin1String(t.first)) {
            return QLatin1String(t.second);
        }
    }
    return s.isVideo() ? QStringLiteral("video") : getPhotoType(s);
}

QString TrackManager::getPhotoType(const SourceInfo& s)
{
    if (s.metadata && cutAtNul(s.metadata->captureMode) == QLatin1String("time_fusion")) {
        return QStringLiteral("time_fushion");
    }
    const QFileInfo first(firstFileOf(s));
    const int type = s.media_type;
    if (first.fileName().section(QLatin1Char('.'), 0, 0).startsWith(QLatin1String("aeb"), Qt::CaseInsensitive)
        && !s.stream_files.isEmpty() && s.stream_files.first().size() >= 2
        && (type == SourceInfo::MEDIA_TYPE_IMAGE_BRACKET || type == SourceInfo::MEDIA_TYPE_RAW_BRACKET)) {
        return QStringLiteral("aeb");
    }
    switch (type) {
    case 1:
    case 3:
    case 4:
        return type == 4 && first.suffix().compare(QLatin1String("dng"), Qt::CaseInsensitive) == 0
            ? QStringLiteral("dng8")
            : QStringLiteral("jpg+dng");
    case 5:
    case 6:
        return QStringLiteral("jpg+dng");
    case 7:
    case 8:
        return QStringLiteral("interval");
    case 9:
    case 10:
        return QStringLiteral("time_fushion");
    default:
        return QString();
    }
}

QString TrackManager::getVideoOutputFormat(int outputType, int videoCodec)
{
    if (outputType == OutputInfo::OUTPUT_IMAGE) {
        return QStringLiteral("jpg_sequence");
    }
    if (outputType != OutputInfo::OUTPUT_VIDEO) {
        return QString();
    }
    return fromTable(videoCodec, { "mp4_h264", "mp4_h265", "mov_prores" });
}

QString TrackManager::getProresQualityType(int prores)
{
    return fromTable(prores, { "422hq", "422", "422lt", "422proxy" });
}

QString TrackManager::getBitrateType(int bitrateType)
{
    return fromTable(bitrateType, { "high", "standard", "low", "custom" });
}

QString TrackManager::getSourceDepth(int depth)
{
    return fromTable(depth, { "8bit", "10bit", "12bit", "14bit", "16bit" });
}

QString TrackManager::getColorSpace(int colorSpace)
{
    return fromTable(colorSpace, { "sdr", "vmlog", "hdr", "hdr" });
}

QString TrackManager::getNoiseReduction(int level)
{
    return fromTable(level, { "off", "low", "medium", "high" });
}

QString TrackManager::getLogoStyle(const QString& path)
{
    if (path.isEmpty()) {
        return QStringLiteral("none");
    }
    for (int i = 1; i <= 6; ++i) {
        if (path == QStringLiteral(":/images/images/setting/Orvane/logo_style%1.png").arg(i)) {
            return QStringLiteral("Style%1").arg(i);
        }
    }
    return QStringLiteral("Custom_logo");
}

QString TrackManager::getGpsSwitch(const RenderConfig& config)
{
    const RenderConfig::GpsSwitch& g = config.gps_switch;
    if (!g.is_enable) {
        return QString();
    }
    const std::pair<bool, const char*> cells[] = { { g.logoIcon.enable, "icon" }, { g.date.enable, "date" },
        { g.speedometer.enable, "speedometer" }, { g.timer.enable, "timer" }, { g.gpsRoute.enable, "gps_route" },
        { g.latAndLon.enable, "latitude_longitude" }, { g.distance.enable, "distance" },
        { g.elevation.enable, "elevation" }, { g.slope.enable, "slope" } };
    QStringList on;
    for (const auto& c : cells) {
        if (c.first) {
            on << QLatin1String(c.second);
        }
    }
    return on.join(QLatin1Char(','));
}

QString TrackManager::getLensMode(int stereoMode)
{
    return fromTable(stereoMode, { "mono", "mono", "sbs", "half_sbs", "top_bottom", "parallel_view" });
}

QString TrackManager::getAspect(float ratio)
{
    const std::pair<float, const char*> table[] = { { 16.0f / 9.0f, "16_9" }, { 9.0f / 16.0f, "9_16" },
        { 4.0f / 3.0f, "4_3" }, { 3.0f / 4.0f, "3_4" }, { 1.0f, "1_1" }, { 2.35f, "235_1" }, { 2.0f, "2_1" } };
    for (const auto& t : table) {
        if (nearlyEqual(ratio, t.first)) {
            return QLatin1String(t.second);
        }
    }
    return QString();
}

QString TrackManager::getPhotoOutputFormat(int imageFormat)
{
    return fromTable(imageFormat, { "JPG", "PNG", "Tiff", "BMP", "DNG", "Heif", "Avif", "JXL", "EXR" });
}

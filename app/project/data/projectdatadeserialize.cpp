#include "app/project/data/projectdatadeserialize.h"

#include "app/project/data/projectdataserialize.h"
#include "external/qt_module/qt_utils/regularqfile.h"
#include "ve_common/std_utils/wholenumber.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

QString joinPath(const QString& dir, const QString& fileName)
{
    QString folder = dir;
    while (folder.size() > 1 && folder.endsWith('/')) {
        folder.chop(1);
    }
    return folder + "/" + fileName;
}

// Value rules: the value is taken only when it has the expected type.
void readBool(const QJsonObject& o, const char* key, bool& out, bool fallback)
{
    const QJsonValue v = o.value(key);
    out = v.isBool() ? v.toBool() : fallback;
}

bool wholeNumber(const QJsonValue& v, int32_t& out)
{
    if (!v.isDouble()) {
        return false;
    }
    return velmor::wholeInt32(v.toDouble(), out);
}

void readInt(const QJsonObject& o, const char* key, int32_t& out, int32_t fallback)
{
    if (!wholeNumber(o.value(key), out)) {
        out = fallback;
    }
}

void readFloat(const QJsonObject& o, const char* key, float& out, float fallback)
{
    const QJsonValue v = o.value(key);
    out = v.isDouble() ? static_cast<float>(v.toDouble()) : fallback;
}

void readDouble(const QJsonObject& o, const char* key, double& out, double fallback)
{
    const QJsonValue v = o.value(key);
    out = v.isDouble() ? v.toDouble() : fallback;
}

QString readString(const QJsonObject& o, const char* key, const QString& fallback)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : fallback;
}

QUuid readUuid(const QJsonObject& o, const char* key)
{
    return QUuid(readString(o, key, QString()));
}

void readSlot(const QJsonObject& params, const QString& name, OutputParams& p)
{
    const QJsonValue v = params.value(name);
    if (!v.isObject() || v.toObject().isEmpty()) {
        return; // an empty or mistyped slot stays unset
    }
    const QJsonObject s = v.toObject();
    OutputParamSlot& slot = ProjectDataSerialize::outputSlot(p, name);
    slot.isSet = true;
    for (const QString& key : ProjectDataSerialize::outputSlotKeys(name)) {
        const ProjectDataSerialize::SlotField f = ProjectDataSerialize::outputSlotField(slot, key);
        if (f.number) {
            readInt(s, key.toLatin1().constData(), *f.number, 0);
        } else {
            readBool(s, key.toLatin1().constData(), *f.flag, false);
        }
    }
}

int hexPair(const QString& text, int from)
{
    bool ok = false;
    const int v = text.mid(from, 2).toInt(&ok, 16);
    return ok ? v : 0;
}

QMutex g_openHookMutex;
ProjectDataDeserialize::OpenHook g_openHook;

ProjectDataDeserialize::OpenHook currentOpenHook()
{
    QMutexLocker lock(&g_openHookMutex);
    return g_openHook;
}

} // namespace

void ProjectDataDeserialize::setOpenHookForTest(OpenHook hook)
{
    QMutexLocker lock(&g_openHookMutex);
    g_openHook = std::move(hook);
}

ProjectDataDeserialize::ProjectDataDeserialize(QObject* parent)
    : QObject(parent)
{
}

bool ProjectDataDeserialize::isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\')
        && !name.contains(QChar(0));
}

bool ProjectDataDeserialize::isSafeAbsolutePath(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0))) {
        return false;
    }
    for (const QString& part : path.split('/')) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

bool ProjectDataDeserialize::readJsonFromFile(QJsonObject& json, QString dir, QString fileName)
{
    qInfo().noquote() << "readJsonFromFile. filePath:" + dir + ", fileName:" + fileName;
    const QString path = joinPath(dir, fileName);
    m_errorString.clear();
    m_fileMissing = false;
    m_passingFailure = false;
    const OpenHook hook = currentOpenHook();
    const int injected = hook ? hook(path) : 0;
    // Only a regular file, and never through a link: a named pipe (unpacked
    // with a project, or in a synced folder) would block the open, and with
    // it the scan, for good; a link would make another program's file the
    // project's.
    std::string why = injected != 0 ? std::strerror(injected) : std::string();
    QFile file;
    const bool opened = injected == 0 && velmor::openOwnRegularQFile(file, path, &why);
    if (!opened) {
        // errno is EIO when QFile did not take the opened file: neither
        // missing nor passing.
        const int cause = injected != 0 ? injected : errno;
        m_fileMissing = cause == ENOENT;
        m_passingFailure = velmor::isPassingOpenError(cause);
        m_errorString = QString::fromStdString(why);
        qWarning().noquote() << "read prj file faield. " + path + " (" + m_errorString + ")";
        return false;
    }
    const QString tooLarge = QStringLiteral("larger than %1 MiB").arg(kMaxFileBytes / (1024 * 1024));
    if (file.size() > kMaxFileBytes) {
        m_errorString = tooLarge;
        qWarning().noquote() << "read prj file faield. " + path + " is " + tooLarge;
        return false;
    }
    // Read by what the file really holds: a buffer sized by the cap would
    // cost the cap for every small file.
    QByteArray bytes;
    bytes.reserve(static_cast<int>(file.size()));
    char chunk[64 * 1024];
    for (;;) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got < 0) {
            m_passingFailure = velmor::isPassingOpenError(errno);
            m_errorString = file.errorString();
            qWarning().noquote() << "read prj file faield. " + path + " (" + m_errorString + ")";
            return false;
        }
        if (got == 0) {
            break;
        }
        if (bytes.size() + got > kMaxFileBytes) {
            m_errorString = tooLarge;
            qWarning().noquote() << "read prj file faield. " + path + " is " + tooLarge;
            return false;
        }
        bytes.append(chunk, static_cast<int>(got));
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        m_errorString = QStringLiteral("not valid JSON: ") + error.errorString() + QStringLiteral(" at offset ")
            + QString::number(error.offset);
        qWarning().noquote() << "readJsonFromFile. QJsonDocument::fromJson failed. " + path + ": " + error.errorString()
                + " at offset " + QString::number(error.offset);
        return false;
    }
    if (!doc.isObject()) {
        m_errorString = QStringLiteral("not a JSON object");
        qWarning().noquote() << "readJsonFromFile. doc.isObject() failed. " + path;
        return false;
    }
    json = doc.object();
    return true;
}

bool ProjectDataDeserialize::deserialProjectData(ProjectData& data, QJsonObject json)
{
    data.uuid = readUuid(json, "uuid");
    data.product = readString(json, "product", QStringLiteral("unkown"));
    readInt(json, "productVersion", data.productVersion, 0);
    data.projectName = readString(json, "projectName", QStringLiteral("unkown"));
    data.createTime = QDateTime::fromString(readString(json, "createTime", QString()), kProjectTimeFormat);
    data.lastModifyTime = QDateTime::fromString(readString(json, "lastModifyTime", QString()), kProjectTimeFormat);
    // The icon is a thumbnail beside the project file: a plain name only.
    data.iconPath = readString(json, "iconPath", QString());
    if (!data.iconPath.isEmpty() && !isPlainFileName(data.iconPath)) {
        qWarning().noquote() << "project file: iconPath is not a plain file name, ignored: " + data.iconPath;
        data.iconPath.clear();
    }
    data.defaultItem = readUuid(json, "defaultItem");
    const QJsonValue logos = json.value("vecCustomLogo");
    if (logos.isArray()) {
        for (const QJsonValue& v : logos.toArray()) {
            const QString path = v.toString();
            if (!path.isEmpty() && !isSafeAbsolutePath(path)) {
                qWarning().noquote() << "project file: custom logo is not an absolute path, ignored: " + path;
                data.vecCustomLogo.append(QString());
            } else {
                data.vecCustomLogo.append(path);
            }
        }
    }
    const QJsonValue items = json.value("vecItemData");
    if (items.isArray()) {
        for (const QJsonValue& v : items.toArray()) {
            if (v.isObject()) {
                ProjectItemData item;
                deserialProjectItemData(item, v.toObject());
                data.vecItemData.append(item);
            }
        }
    }
    if (json.contains("outputParams")) {
        deserialProjectOutputParams(data.outputParams, json.value("outputParams").toObject());
    }
    return true;
}

bool ProjectDataDeserialize::deserialProjectItemData(ProjectItemData& item, QJsonObject json)
{
    item.uuid = readUuid(json, "uuid");
    item.displayName = readString(json, "displayName", QString());
    item.vecFilePath.clear();
    const QJsonValue groups = json.value("vecFilePath");
    if (groups.isArray()) {
        for (const QJsonValue& g : groups.toArray()) {
            if (!g.isArray()) {
                continue;
            }
            QStringList names;
            for (const QJsonValue& n : g.toArray()) {
                names.append(n.toString());
            }
            item.vecFilePath.append(names);
        }
    }
    return true;
}

bool ProjectDataDeserialize::deserialProjectOutputParams(OutputParams& p, QJsonObject json)
{
    for (const QString& name : ProjectDataSerialize::outputSlotNames()) {
        readSlot(json, name, p);
    }
    return true;
}

bool ProjectDataDeserialize::dserialMainViewParams(RenderConfig::MainViewParams& v, QJsonObject o)
{
    readFloat(o, "roll", v.roll, 0.0f);
    readFloat(o, "pitch", v.pitch, 0.0f);
    readFloat(o, "yaw", v.yaw, 0.0f);
    readFloat(o, "fov", v.fov, 0.0f);
    readFloat(o, "center_pos", v.center_pos, 0.0f);
    readFloat(o, "projection_weight", v.projection_weight, 0.0f);
    readFloat(o, "smooth_param", v.smooth_param, 20.0f);
    return true;
}

bool ProjectDataDeserialize::deserialKeyFrame(RenderConfig::KeyFrame& f, QJsonObject o)
{
    const QJsonValue view = o.value("main_view");
    if (view.isObject()) {
        dserialMainViewParams(f.main_view, view.toObject());
    }
    readInt(o, "smooth_mode", f.smooth_mode, 4);
    readInt(o, "frm_idx", f.frm_idx, 0);
    readBool(o, "is_tracking_frame", f.is_tracking_frame, false);
    return true;
}

bool ProjectDataDeserialize::deserialTrackingFrame(RenderConfig::TrackingFrame& f, QJsonObject o)
{
    const QJsonValue view = o.value("main_view");
    if (view.isObject()) {
        dserialMainViewParams(f.main_view, view.toObject());
    }
    readInt(o, "frm_idx", f.frm_idx, 0);
    return true;
}

bool ProjectDataDeserialize::deserialTrackingSegment(RenderConfig::TrackingSegment& s, QJsonObject o)
{
    s.trackframes.clear();
    const QJsonValue frames = o.value("trackframes");
    if (frames.isArray()) {
        const QJsonArray a = frames.toArray();
        s.trackframes.reserve(static_cast<size_t>(a.size()));
        for (const QJsonValue& v : a) {
            if (v.isObject()) {
                RenderConfig::TrackingFrame f;
                deserialTrackingFrame(f, v.toObject());
                s.trackframes.push_back(f);
            }
        }
    }
    readInt(o, "preprare_bbox.x", s.preprare_bbox.x, 0);
    readInt(o, "preprare_bbox.y", s.preprare_bbox.y, 0);
    readInt(o, "preprare_bbox.width", s.preprare_bbox.width, 0);
    readInt(o, "preprare_bbox.height", s.preprare_bbox.height, 0);
    readInt(o, "trk_stab_mode", s.trk_stab_mode, 0);
    readInt(o, "start_idx", s.start_idx, 0);
    readInt(o, "end_idx", s.end_idx, 0);
    readInt(o, "valid_start_idx", s.valid_start_idx, 0);
    readInt(o, "valid_end_idx", s.valid_end_idx, 0);
    return true;
}

bool ProjectDataDeserialize::deserialSpeedEffect(RenderConfig::SpeedEffect& e, QJsonObject o)
{
    readInt(o, "speed_mode", e.speed_mode, 0);
    readInt(o, "speed_ratio", e.speed_ratio, 1);
    readInt(o, "start_idx", e.start_idx, 0);
    readInt(o, "end_idx", e.end_idx, 0);
    return true;
}

bool ProjectDataDeserialize::deserialVRDisplayParams(RenderConfig::VRDisplayParams& p, QJsonObject o)
{
    readFloat(o, "pitch", p.pitch, 0.0f);
    readFloat(o, "yaw", p.yaw, 0.0f);
    readFloat(o, "h_fov", p.h_fov, 100.0f);
    return true;
}

bool ProjectDataDeserialize::deserialGpsCellInfo(RenderConfig::GpsCellInfo& c, QJsonObject o)
{
    readBool(o, "enable", c.enable, false);
    readFloat(o, "x", c.x, 0.0f);
    readFloat(o, "y", c.y, 0.0f);
    readFloat(o, "w", c.w, 0.0f);
    readInt(o, "alignHorz", c.alignHorz, 0);
    readInt(o, "alignVert", c.alignVert, 0);
    return true;
}

bool ProjectDataDeserialize::deserialGpsParams(RenderConfig::GpsSwitch& g, QJsonObject o)
{
    readBool(o, "is_enable", g.is_enable, false);
    const auto cell = [this, &o](const char* key, RenderConfig::GpsCellInfo& c) {
        const QJsonValue v = o.value(key);
        if (v.isObject()) {
            deserialGpsCellInfo(c, v.toObject());
        }
    };
    cell("orvaneIcon", g.logoIcon);
    cell("date", g.date);
    cell("speedometer", g.speedometer);
    cell("timer", g.timer);
    cell("compass", g.compass);
    cell("gpsRoute", g.gpsRoute);
    cell("latAndLon", g.latAndLon);
    cell("distance", g.distance);
    cell("elevation", g.elevation);
    cell("slope", g.slope);
    return true;
}

bool ProjectDataDeserialize::deserialDefringeManualParams(std::vector<cv::Vec3b>& colors, QJsonArray json)
{
    for (const QJsonValue& v : json) {
        const QString text = v.toString();
        if (text.size() != 7 || !text.startsWith('#')) {
            continue;
        }
        colors.emplace_back(static_cast<uchar>(hexPair(text, 1)), static_cast<uchar>(hexPair(text, 3)),
            static_cast<uchar>(hexPair(text, 5)));
    }
    return true;
}

bool ProjectDataDeserialize::deserialColorAdjustParams(std::vector<float>& values, QJsonArray json)
{
    const size_t n = std::min(values.size(), static_cast<size_t>(json.size()));
    for (size_t i = 0; i < n; ++i) {
        const QJsonValue v = json.at(static_cast<int>(i));
        values[i] = v.isDouble() ? static_cast<float>(v.toDouble()) : 0.0f;
    }
    return true;
}

bool ProjectDataDeserialize::deserialRenderConfig(RenderConfig& c, QJsonObject o)
{
    const auto object = [&o](const char* key, auto&& apply) {
        const QJsonValue v = o.value(key);
        if (v.isObject()) {
            apply(v.toObject());
        }
    };
    const auto keyFrames = [this, &o](const char* key, std::vector<RenderConfig::KeyFrame>& out) {
        const QJsonValue v = o.value(key);
        if (!v.isArray()) {
            return;
        }
        out.clear();
        for (const QJsonValue& e : v.toArray()) {
            if (e.isObject()) {
                RenderConfig::KeyFrame k;
                deserialKeyFrame(k, e.toObject());
                out.push_back(k);
            }
        }
    };
    // A name where a name is meant: rig and LUT files are looked up in their folders.
    const auto plainName = [&o](const char* key) {
        QString name = readString(o, key, QString());
        if (!name.isEmpty() && !isPlainFileName(name)) {
            qWarning().noquote() << QString("render configuration: %1 is not a plain file name, ignored: ").arg(key)
                    + name;
            name.clear();
        }
        return name;
    };

    c.rig_fn = plainName("rig_fn");
    keyFrames("keyframes_equi", c.keyframes_equi);
    object("mainview_params_equi", [&](const QJsonObject& v) { dserialMainViewParams(c.mainview_params_equi, v); });
    object("vrdisplay_params", [&](const QJsonObject& v) { deserialVRDisplayParams(c.vrdisplay_params, v); });
    object("gps_switch", [&](const QJsonObject& v) { deserialGpsParams(c.gps_switch, v); });
    keyFrames("keyframes", c.keyframes);
    object(
        "mainview_params_reframe", [&](const QJsonObject& v) { dserialMainViewParams(c.mainview_params_reframe, v); });
    readBool(o, "use_key_frames", c.use_key_frames, true);
    readBool(o, "gravity_correction", c.gravity_correction, true);
    readBool(o, "optical_flow_on", c.optical_flow_on, true);
    readBool(o, "with_optical_flow_on", c.with_optical_flow_on, true);
    readBool(o, "use_dynamic_stitch", c.use_dynamic_stitch, false);
    readBool(o, "with_dynamic_stitch", c.with_dynamic_stitch, false);
    readBool(o, "use_closeup_optimization", c.use_closeup_optimization, false);
    readBool(o, "use_mask", c.use_mask, false);
    readBool(o, "use_cylinder_projection_mode", c.use_cylinder_projection_mode, false);
    readInt(o, "lens_cover_mode", c.lens_cover_mode, -1);
    readInt(o, "lsc_mode", c.lsc_mode, -1);
    readBool(o, "use_advanced_stitch_options", c.use_advanced_stitch_options, false);
    readInt(o, "seam_width", c.seam_width, 0);
    readBool(o, "use_shell_optimization", c.use_shell_optimization, false);
    readBool(o, "do_flip", c.do_flip, false);
    readBool(o, "use_visual_stab", c.use_visual_stab, false);
    readBool(o, "deepisp_preview", c.deepisp_preview, false);
    readInt(o, "stereo_mode", c.stereo_mode, 2);
    readInt(o, "parallax_adjust", c.parallax_adjust, 0);
    readInt(o, "parallel_eye_translation", c.parallel_eye_translation, 0);
    readBool(o, "show_3Dpreview", c.show_3Dpreview, false);
    readBool(o, "do_rectification", c.do_rectification, false);
    readInt(o, "proj_mode", c.proj_mode, 0);
    if (c.proj_mode == 0) {
        // Files from before the projection modes: the cylinder switch decides.
        c.proj_mode
            = c.use_cylinder_projection_mode ? RenderConfig::PROJECTION_CYLINDRICAL : RenderConfig::PROJECTION_PLANAR;
    }
    readInt(o, "stab_mode", c.stab_mode, 0);
    readBool(o, "color_correction_on", c.color_correction_on, false);
    readBool(o, "defringe_on", c.defringe_on, false);
    readFloat(o, "aspect_ratio", c.aspect_ratio, 16.0f / 9.0f);
    readFloat(o, "aspect_ratio_equi", c.aspect_ratio_equi, 0.0f);
    readFloat(o, "aspect_ratio_reframe", c.aspect_ratio_reframe, 0.0f);
    readInt(o, "dst_width", c.dst_width, 0);
    readInt(o, "dst_height", c.dst_height, 0);
    readInt(o, "track_width", c.track_width, 1920);
    readInt(o, "track_height", c.track_height, 1080);
    readBool(o, "wind_noise_reduction", c.wind_noise_reduction, false);
    readInt(o, "noise_reduction_level", c.noise_reduction_level, 0);
    readDouble(o, "fps", c.fps, 30.0);
    readInt(o, "em_videoType", c.em_videoType, 0);
    {
        const QJsonValue v = o.value("speed_effects");
        if (v.isArray()) {
            c.speed_effects.clear();
            for (const QJsonValue& e : v.toArray()) {
                if (e.isObject()) {
                    RenderConfig::SpeedEffect s;
                    deserialSpeedEffect(s, e.toObject());
                    c.speed_effects.push_back(s);
                }
            }
        }
    }
    readInt(o, "cur_frm_idx", c.cur_frm_idx, 0);
    readInt(o, "start_frm_idx", c.start_frm_idx, 0);
    readInt(o, "end_frm_idx", c.end_frm_idx, 0);
    {
        const QJsonValue v = o.value("track_segments");
        if (v.isArray()) {
            c.track_segments.clear();
            for (const QJsonValue& e : v.toArray()) {
                if (e.isObject()) {
                    RenderConfig::TrackingSegment s;
                    deserialTrackingSegment(s, e.toObject());
                    c.track_segments.push_back(std::move(s));
                }
            }
        }
    }
    readInt(o, "track_segment_idx", c.track_segment_idx, -1);
    c.lut_files.clear();
    c.cur_LUT = plainName("cur_LUT");
    readInt(o, "output_color_space", c.output_color_space, 0);
    readInt(o, "refIdx", c.refIdx, 0);
    readBool(o, "defringe_manual_mode", c.defringe_manual_mode, false);
    readBool(o, "defringe_fill_color_neighbourhood", c.defringe_fill_color_neighbourhood, false);
    readBool(o, "defringe_use_chroma_similarity", c.defringe_use_chroma_similarity, false);
    deserialDefringeManualParams(c.defringe_info.colors, o.value("defringe_manual_color_total").toArray());
    readBool(o, "use_lut", c.use_lut, false);
    readFloat(o, "lut_strength", c.lut_strength, 0.0f);
    readBool(o, "use_color_adjust", c.use_color_adjust, false);
    deserialColorAdjustParams(c.color_adjust_params, o.value("color_adjust_params").toArray());
    {
        QString logo = readString(o, "logo_path", QString());
        if (!logo.isEmpty() && !isSafeAbsolutePath(logo)) {
            qWarning().noquote() << "render configuration: logo_path is not an absolute path, ignored: " + logo;
            logo.clear();
        }
        c.logo_path = logo.toUtf8().toStdString();
    }
    readFloat(o, "logo_fov", c.logo_fov, 0.0f);
    readFloat(o, "logo_rotation", c.logo_rotation, 0.0f);
    readBool(o, "logo_is_top", c.logo_is_top, false);
    return true;
}

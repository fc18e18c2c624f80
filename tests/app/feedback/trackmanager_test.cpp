// Export tracking: the signature against the RFC 2202 HMAC-SHA1 vectors, the
// envelope, golden video and photo records built by the rules, the value
// tables' edge cases, the configuration, and the post to a local server that
// never blocks the caller (200 counts, 201 does not, silence times out).
#include "app/feedback/trackmanager.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/vepublicfunc.h"
#include "lutservice/lutservice.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

QJsonObject parse(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

QString editionFolder()
{
    return VePublicFunc::isDremi360Project() ? QStringLiteral("DROutput") : QStringLiteral("VEOutput");
}

void writeFile(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

QSharedPointer<velmor::OrvaneMetadata> metadata(velmor::OrvaneType type, const std::string& firmware, const std::string& mode)
{
    auto meta = QSharedPointer<velmor::OrvaneMetadata>::create();
    meta->type = type;
    meta->softwareVersion = firmware;
    meta->captureMode = mode;
    meta->layoutKind = velmor::EM_LAYOUT_PANORAMA_360;
    return meta;
}

// Every key of the golden object with its value, and no other key.
void expectSameKeysAndValues(const QJsonObject& props, const QJsonObject& golden)
{
    ASSERT_FALSE(golden.isEmpty());
    for (auto it = golden.begin(); it != golden.end(); ++it) {
        EXPECT_EQ(props.value(it.key()), it.value()) << it.key().toStdString();
    }
    for (auto it = props.begin(); it != props.end(); ++it) {
        EXPECT_TRUE(golden.contains(it.key())) << "unexpected " << it.key().toStdString();
    }
}

RenderConfig::KeyFrame keyFrame(bool tracking)
{
    RenderConfig::KeyFrame k;
    k.is_tracking_frame = tracking;
    return k;
}

} // namespace

TEST(TrackManager, SignaturesMatchTheRfc2202Vectors)
{
    const struct {
        QByteArray key;
        QByteArray data;
        const char* digest;
    } vectors[] = {
        { QByteArray(20, '\x0b'), "Hi There", "B617318655057264E28BC0B6FB378C8EF146BE00" },
        { "Jefe", "what do ya want for nothing?", "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79" },
        { QByteArray(20, '\xaa'), QByteArray(50, '\xdd'), "125D7342B9AC11CD91A39AF48AA17B4F63F175D3" },
        { QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xcd'),
            "4C9007F4026250C6BC8414F9BF50C86C2D7235DA" },
        { QByteArray(20, '\x0c'), "Test With Truncation", "4C1A03424B55E07FE7F27BE1D58BB9324A9A5A04" },
        { QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
            "AA4AE5E15272D00E95705637CE8A3B55ED402112" },
        { QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
            "E8E99D0F45237D786D6BBAA7965C7808BBFF1A91" },
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(TrackManager::hmacSha1Hex(v.key, v.data), QByteArray(v.digest)) << v.digest;
    }
    TrackManager manager;
    manager.setSignKey("Jefe");
    EXPECT_EQ(manager.getSign("what do ya want for nothing?"), QByteArray("EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"));
}

TEST(TrackManager, EnvelopeSignsTheBase64TextWithItsPrefix)
{
    TrackManager manager;
    manager.setSignKey("k3yK3yK3y1");
    const QByteArray record = "{\n    \"a\": \"b\"\n}\n";
    const QByteArray body = manager.envelope(record);
    // Indented, "sign" before "track_data".
    EXPECT_LT(body.indexOf("\"sign\""), body.indexOf("\"track_data\""));
    EXPECT_TRUE(body.contains("\n    \"sign\": \""));
    const QJsonObject o = parse(body);
    ASSERT_EQ(o.size(), 2);
    const QByteArray data = o.value("track_data").toString().toLatin1();
    EXPECT_EQ(QByteArray::fromBase64(data), record);
    EXPECT_FALSE(data.contains('\n'));
    const QByteArray sign = o.value("sign").toString().toLatin1();
    ASSERT_EQ(sign.size(), 40);
    for (char c : sign) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
    }
    EXPECT_EQ(sign, TrackManager::hmacSha1Hex("k3yK3yK3y1", "track_data=" + data));
    EXPECT_NE(sign, TrackManager::hmacSha1Hex("k3yK3yK3y1", record.toBase64()));
    // One character more in the record changes the signature.
    EXPECT_NE(parse(manager.envelope(record + " ")).value("sign").toString().toLatin1(), sign);
}

TEST(TrackManager, GoldenVideoRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const QString clip = folder + "/VID_001.MP4";
    writeFile(clip);
    writeFile(folder + "/VID_001.gpx");

    RenderConfig c;
    SourceInfo& s = c.source_info;
    s.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    s.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    s.file_name = clip;
    s.stream_files = { QStringList { clip } };
    s.video_fps = 29.97;
    s.lens_width = 1920;
    s.lens_height = 1920;
    s.bit_depth = 1;
    s.metadata = metadata(velmor::ORVANE_TYPE_TARVO, std::string("1.2.7.0\0\0", 9), std::string("video\0", 6));
    s.metadata->hasVisualBias = true;
    c.start_frm_idx = 10;
    c.end_frm_idx = 70;
    c.fps = 30.0;
    c.proj_mode = 2;
    c.use_cylinder_projection_mode = false;
    c.stab_mode = 1;
    c.gravity_correction = true;
    c.defringe_on = true;
    c.defringe_manual_mode = false;
    c.defringe_fill_color_neighbourhood = true;
    c.defringe_use_chroma_similarity = true;
    c.lens_cover_mode = 0;
    c.use_advanced_stitch_options = false;
    c.optical_flow_on = true;
    c.use_dynamic_stitch = true;
    c.use_closeup_optimization = false;
    c.color_correction_on = true;
    c.output_color_space = 0;
    c.use_lut = true;
    c.lut_strength = 0.99f;
    c.use_color_adjust = true;
    c.color_adjust_params[4] = 5.0f; // tint
    c.color_adjust_params[11] = -3.0f; // saturation
    c.color_adjust_params[0] = 1.0f; // not reported
    c.noise_reduction_level = 2;
    c.wind_noise_reduction = true;
    c.logo_path = ":/images/images/setting/Orvane/logo_style3.png";
    c.gps_switch.is_enable = true;
    c.gps_switch.date.enable = true;
    c.gps_switch.slope.enable = true;
    c.gps_switch.compass.enable = true; // not reported
    c.use_mask = false;
    c.aspect_ratio = 2.0f;
    c.keyframes = { keyFrame(true), keyFrame(false), keyFrame(true), keyFrame(true), keyFrame(false) };
    c.keyframes_equi = { keyFrame(false) };

    OutputInfo o;
    o.outputType = OutputInfo::OUTPUT_VIDEO;
    o.videoCodec = OutputInfo::CODEC_H265;
    o.prores = 1;
    o.bitrateType = 1;
    o.muteAudio = true;
    o.fps = 25.0;
    o.width = 1920;
    o.height = 960;
    o.youtubeMetaData = true;
    o.outputFolder = folder + "/" + editionFolder();

    QByteArray data;
    TrackManager::getOutputVideoData(o, c, data);
    ASSERT_TRUE(data.endsWith("\n"));
    EXPECT_TRUE(data.contains("\n    \"events\": [\n        {\n"));
    const QJsonObject root = parse(data);
    for (const char* key : { "uuid", "ip", "language", "software", "version", "platform", "device_version", "system",
             "cpu_mode", "gpu_mode", "memory_usage", "screen_resolution", "vr180_version" }) {
        EXPECT_TRUE(root.contains(QLatin1String(key))) << key;
    }
    EXPECT_EQ(root.size(), 14);
    EXPECT_EQ(root.value("software").toString(), "StudioOV");
    EXPECT_EQ(root.value("version").toString(), "1.0.0.4");
    EXPECT_TRUE(root.value("memory_usage").toString().endsWith("MB"));
    EXPECT_EQ(root.value("vr180_version").toString(), "FALSE");
    const QJsonArray events = root.value("events").toArray();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].toObject().value("event_id").toString(), "export_video_info");
    const QJsonObject props = events[0].toObject().value("props").toObject();

    const QJsonObject golden = parse(R"({
        "camera_model": "orvanetarvo", "capture_mode": "video", "fw_info": "1.2.7.0", "import_type": ".MP4",
        "export_video_type": "reframe", "resolution": "3840x1920", "export_resolution": "1920x960",
        "fps": 29.97, "format": "mp4_h265", "prores_preset": "422", "bitrate": "standard", "export_audio": "off",
        "duration": 2, "path": "source", "apply": "youtube_metadata", "stabilization": "horizon",
        "visual_enhancement": "yes", "defringe_switch": "on", "defringe_mode": "auto",
        "defringe_options": "color_compensation,edge_color", "video_fps": 25, "calibration": "no",
        "stitching_mode": "normal", "custom_stitching": "off", "stitching_enhance": "dynamic_stitch",
        "closeup_optimization": "off", "lens_color_aberration_correction": "on", "color_depth": "10bit",
        "color_space": "sdr", "style": "on", "Lut_strength": "yes", "sdr_adjustment": "on",
        "sdr_adjustment_detail": "tint,saturation", "white_noise_reduction": "medium", "wind_noise_reduction": "on",
        "logo_style": "Style3", "logo_adjustment": "no", "projection_switch": "planar", "gps_dashboard": "date,slope",
        "export_gpx_file": "yes", "vr_mask": "off", "video_aspect": "2_1", "keyframe_amount": 2,
        "ai_tracking_amount": 1
    })");
    expectSameKeysAndValues(props, golden);
    // Exported as images, the folder is compared without its last part.
    o.outputType = OutputInfo::OUTPUT_IMAGE;
    o.outputFolder = folder + "/" + editionFolder() + "/VID_001_seq";
    const QJsonObject seq = TrackManager::buildVideoObject(o, c);
    EXPECT_EQ(seq.value("format").toString(), "jpg_sequence");
    EXPECT_EQ(seq.value("path").toString(), "source");
}

TEST(TrackManager, GoldenPhotoRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = dir.path() + "/IMG_002.jpg";
    writeFile(photo);
    RenderConfig c;
    SourceInfo& s = c.source_info;
    s.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
    s.media_kind = SourceInfo::ORVANE_MEDIA_KESTRA_360;
    s.file_name = photo;
    s.stream_files = { QStringList { photo } };
    s.lens_width = 3000;
    s.lens_height = 3000;
    s.metadata = metadata(velmor::ORVANE_TYPE_KESTRA, "p1.0.3", "");
    c.proj_mode = 3;
    c.rig_fn = "/some/rig.xml";
    c.lens_cover_mode = 1;
    c.use_advanced_stitch_options = true;
    c.optical_flow_on = false;
    c.use_dynamic_stitch = false;
    c.color_correction_on = false;
    c.gravity_correction = false;
    c.logo_path = "/home/user/my_logo.png";
    c.logo_is_top = true;
    c.use_mask = true;
    c.aspect_ratio = 1.7777f;
    OutputInfo o;
    o.outputType = OutputInfo::OUTPUT_IMAGE;
    o.imageFormat = OutputInfo::IMAGE_HEIC;
    o.width = 6000;
    o.height = 3000;
    o.unstitchedPano = true;
    o.outputFolder = dir.path() + "/elsewhere";

    QByteArray data;
    TrackManager::getOutputPhotoData(o, c, data);
    const QJsonObject event = parse(data).value("events").toArray().at(0).toObject();
    EXPECT_EQ(event.value("event_id").toString(), "export_photo_info");
    const QJsonObject props = event.value("props").toObject();
    const QJsonObject golden = parse(R"({
        "camera_model": "orvanekestrahalvorn", "capture_mode": "jpg+dng", "fw_info": "p1.0.3", "import_type": ".jpg",
        "export_photo_type": "pano", "resolution": "6000x3000", "export_resolution": "6000x3000", "format": "Heif",
        "path": "specified", "apply": "single_lens_unfolded_view", "defringe_switch": "off", "defringe_options": "",
        "calibration": "yes", "stitching_mode": "drive_mode", "custom_stitching": "on", "stitching_enhance": "off",
        "lens_color_aberration_correction": "off", "horizon_correction": "off", "logo_style": "Custom_logo",
        "logo_adjustment": "yes", "vr_mask": "on", "photo_aspect": ""
    })");
    expectSameKeysAndValues(props, golden);
}

TEST(TrackManager, ValueTablesAtTheirEdges)
{
    EXPECT_EQ(TrackManager::getCameraModel(1, "P2"), "orvanekestrahalvorn");
    EXPECT_EQ(TrackManager::getCameraModel(1, "1.0"), "orvanekestra");
    EXPECT_EQ(TrackManager::getCameraModel(4, "p"), "orvanetarvo");
    EXPECT_EQ(TrackManager::getCameraModel(9, ""), "");
    EXPECT_EQ(TrackManager::getCameraModel(-1, ""), "");
    EXPECT_EQ(TrackManager::getAspect(1.7777f), "");
    EXPECT_EQ(TrackManager::getAspect(16.0f / 9.0f), "16_9");
    EXPECT_EQ(TrackManager::getAspect(2.35f), "235_1");
    EXPECT_EQ(TrackManager::getAspect(0.0f), "");
    EXPECT_EQ(TrackManager::getLogoStyle(""), "none");
    EXPECT_EQ(TrackManager::getLogoStyle(":/images/images/setting/Orvane/logo_style6.png"), "Style6");
    EXPECT_EQ(TrackManager::getLogoStyle(":/images/images/setting/Quindle/logo_style1.png"), "Custom_logo");
    EXPECT_EQ(TrackManager::getVideoOutputFormat(0, 2), "mov_prores");
    EXPECT_EQ(TrackManager::getVideoOutputFormat(0, 7), "");
    EXPECT_EQ(TrackManager::getColorSpace(3), "hdr");
    EXPECT_EQ(TrackManager::getLensMode(5), "parallel_view");
    EXPECT_EQ(TrackManager::getPhotoOutputFormat(8), "EXR");
    EXPECT_EQ(TrackManager::getSourceDepth(5), "");

    RenderConfig c;
    c.source_info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
    c.source_info.metadata = metadata(velmor::ORVANE_TYPE_TARVO, "", std::string("time_fusion\0", 12));
    EXPECT_EQ(TrackManager::getCaptureMode(c), "time_fushion");
    c.source_info.metadata->captureMode = "";
    c.source_info.media_type = SourceInfo::MEDIA_TYPE_RAW_BURST;
    c.source_info.file_name = "/x/IMG_1.DNG";
    EXPECT_EQ(TrackManager::getCaptureMode(c), "dng8");
    c.source_info.media_type = SourceInfo::MEDIA_TYPE_IMAGE_BRACKET;
    c.source_info.file_name = "/x/AEB_0001.jpg";
    c.source_info.stream_files = { QStringList { "/x/AEB_0001.jpg", "/x/AEB_0002.jpg" } };
    EXPECT_EQ(TrackManager::getCaptureMode(c), "aeb");

    // Video-only keys: stabilisation outside its table is left out; one-lens fields of view.
    OutputInfo o;
    RenderConfig v;
    v.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    v.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
    v.stab_mode = 7;
    v.lens_cover_mode = 1; // not camera type 1: no stitching mode
    v.use_key_frames = false;
    v.proj_mode = 2;
    v.use_cylinder_projection_mode = false;
    v.mainview_params_reframe.fov = 100.0f;
    v.mainview_params_reframe.center_pos = -0.25f;
    v.gps_switch.is_enable = true;
    v.gps_switch.compass.enable = true;
    v.lut_strength = 1.0f;
    QJsonObject props = TrackManager::buildVideoObject(o, v);
    EXPECT_FALSE(props.contains("stabilization"));
    EXPECT_FALSE(props.contains("stitching_mode"));
    EXPECT_EQ(props.value("single_lens_fov").toString(), "");
    EXPECT_EQ(props.value("gps_dashboard").toString(), "");
    EXPECT_EQ(props.value("Lut_strength").toString(), "no");
    EXPECT_EQ(props.value("sdr_adjustment_detail").toString(), "none");
    v.mainview_params_reframe.center_pos = -0.3f;
    EXPECT_EQ(TrackManager::buildVideoObject(o, v).value("single_lens_fov").toString(), "wide");
    v.use_key_frames = true;
    EXPECT_EQ(TrackManager::buildVideoObject(o, v).value("single_lens_fov").toString(), "custom");
    v.use_cylinder_projection_mode = true;
    v.proj_mode = 4;
    v.use_key_frames = false;
    v.mainview_params_reframe.fov = 170.0f;
    EXPECT_EQ(TrackManager::buildVideoObject(o, v).value("single_lens_fov").toString(), "ultra");
    EXPECT_EQ(TrackManager::buildVideoObject(o, v).value("projection_switch").toString(), "cylindrical");
}

TEST(TrackManager, ConfigurationKeepsTheDefaultForUnusableEntries)
{
    QTemporaryDir dir;
    TrackManager manager;
    const QString def = manager.url();
    EXPECT_TRUE(def.startsWith("https://"));
    EXPECT_TRUE(def.endsWith("/app/v3/tracks/insert"));
    const QString path = dir.path() + "/config.json";
    auto write = [&](const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    manager.loadConfig(dir.path() + "/missing.json");
    EXPECT_EQ(manager.url(), def);
    const QByteArray cases[] = {
        "{ \"track\": { \"url\": \"\" } }",
        "{ \"update\": { \"url\": \"https://other/\" } }",
        "not json {",
        "{ \"track\": { \"url\": \"http://example.com/app/v3/tracks/insert\" } }", // plain HTTP off the loopback
        "{ \"track\": { \"url\": 5 } }",
    };
    for (const QByteArray& text : cases) {
        write(text);
        manager.loadConfig(path);
        EXPECT_EQ(manager.url(), def) << text.constData();
    }
    write("{ \"vr180\": true, \"track\": { \"url\": \"https://track.example/app/v3/tracks/insert\", \"key\": \"AbCdEfGh1j\" } }");
    manager.loadConfig(path);
    EXPECT_EQ(manager.url(), "https://track.example/app/v3/tracks/insert");
    EXPECT_EQ(manager.getSign("x"), TrackManager::hmacSha1Hex("AbCdEfGh1j", "x"));
}

TEST(TrackManager, PostsWithoutBlockingAndOnly200CountsAsSuccess)
{
    vetest::LutService server;
    ASSERT_TRUE(server.start());
    const QString path = "/app/v3/tracks/insert";
    TrackManager manager;
    manager.setUrl(server.url(path));
    manager.setTransferTimeout(2000);
    QSignalSpy done(&manager, &TrackManager::requestFinished);

    // No key: nothing is sent.
    EXPECT_FALSE(manager.request("{}"));
    manager.setSignKey("AbCdEfGh1j");

    vetest::HttpRoute ok;
    ok.body = "{\"code\":0}";
    ok.delayMs = 300;
    server.setRoute(path, ok);
    RenderConfig c;
    c.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    OutputInfo o;
    manager.trackOutput(o, c);
    // Returned without running an event loop: the (delayed) answer cannot have been handled yet.
    EXPECT_EQ(done.count(), 0);
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
    EXPECT_EQ(done.at(0).at(0).toInt(), 200);
    EXPECT_EQ(done.at(0).at(1).toByteArray(), QByteArray("{\"code\":0}"));
    EXPECT_EQ(server.lastHeaders().value("content-type"), "application/json");
    const QJsonObject body = parse(server.lastBody());
    const QByteArray data = body.value("track_data").toString().toLatin1();
    EXPECT_EQ(body.value("sign").toString().toLatin1(), TrackManager::hmacSha1Hex("AbCdEfGh1j", "track_data=" + data));
    EXPECT_EQ(parse(QByteArray::fromBase64(data)).value("events").toArray().at(0).toObject().value("event_id").toString(),
        "export_video_info");

    vetest::HttpRoute created;
    created.status = 201;
    server.setRoute(path, created);
    EXPECT_TRUE(manager.request("{}"));
    ASSERT_TRUE(waitFor([&] { return done.count() == 2; }));
    EXPECT_EQ(done.at(1).at(0).toInt(), 201);
    EXPECT_TRUE(done.at(1).at(1).toByteArray().isEmpty());

    // Accepts and says nothing: dropped after the transfer time-out, status 0.
    vetest::HttpRoute silent;
    silent.delayMs = 4000;
    server.setRoute(path, silent);
    EXPECT_TRUE(manager.request("{}"));
    ASSERT_TRUE(waitFor([&] { return done.count() == 3; }));
    EXPECT_EQ(done.at(2).at(0).toInt(), 0);
}

TEST(TrackManager, GarbageAndOversizedRepliesAreOnlyLogged)
{
    vetest::LutService server;
    ASSERT_TRUE(server.start());
    const QString path = "/app/v3/tracks/insert";
    TrackManager manager;
    manager.setUrl(server.url(path));
    manager.setSignKey("AbCdEfGh1j");
    QSignalSpy done(&manager, &TrackManager::requestFinished);
    vetest::HttpRoute garbage;
    QByteArray bytes(300 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    garbage.body = bytes;
    server.setRoute(path, garbage);
    EXPECT_TRUE(manager.request("{}"));
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
    EXPECT_EQ(done.at(0).at(0).toInt(), 200);
    // Read within a bound, never parsed or acted on.
    EXPECT_EQ(done.at(0).at(1).toByteArray(), bytes.left(64 * 1024));
    // A reply that never ends is cut off.
    vetest::HttpRoute endless;
    endless.mode = vetest::HttpRoute::Mode::Endless;
    server.setRoute(path, endless);
    EXPECT_TRUE(manager.request("{}"));
    ASSERT_TRUE(waitFor([&] { return done.count() == 2; }, 30000));
    EXPECT_EQ(done.at(1).at(0).toInt(), 0);
    EXPECT_TRUE(done.at(1).at(1).toByteArray().isEmpty());
    // A refused address is never asked.
    manager.setUrl(QStringLiteral("http://example.com/app/v3/tracks/insert"));
    EXPECT_EQ(manager.url(), server.url(path));
}

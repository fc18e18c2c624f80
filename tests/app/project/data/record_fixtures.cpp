#include "record_fixtures.h"

#include "media_io/ffmpeg/outputstream.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

namespace fixtures {

SourceInfo filledSourceInfo()
{
    SourceInfo s;
    s.lens_count = 2;
    s.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    s.bit_depth = 1;
    s.color_profile = 2;
    s.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    s.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_360;
    s.decode_device = SourceInfo::DECODE_DEVICE_CPU;
    s.decode_output = SourceInfo::DECODE_OUTPUT_ALTERNATE;
    s.is_prores = true;
    s.stream_delays = { 0.0f, 0.033f };
    s.imu_frame_offset = 3;
    s.lost_frames = { 5, 9 };
    s.metadata->type = velmor::ORVANE_TYPE_TARVO_MAX;
    s.metadata->layoutKind = velmor::EM_LAYOUT_PANORAMA_360;
    s.metadata->serialNumber = "SN123";
    s.imu_info->frame_times = { 0.0, 0.5 };
    s.camera_info.focalScale = 0.9f;
    s.camera_info.fovAngles.resize(2);
    s.dng_info.width = 4000;
    s.dng_info.whiteLevel = 16383;
    s.dng_info.colorMatrix2 = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    s.dng_infos = { s.dng_info, s.dng_info };
    s.rig.num_cams = 2;
    s.rig.info = "rig text";
    s.duration = 12.5;
    s.video_fps = 29.97;
    s.record_fps = 30.0;
    s.timestamp_fps = 29.5;
    s.frame_count = 375;
    s.lens_width = 3840;
    s.lens_height = 3840;
    s.frame_width = 7680;
    s.frame_height = 3840;
    s.display_width = 7680;
    s.display_height = 3840;
    s.is_timelapse = false;
    s.has_ambisonic = true;
    s.source_index = 4;
    s.uuid = QStringLiteral("3f2b7c1e-0000-4000-8000-000000000001");
    s.setFilenames({ QStringLiteral("/media/a_01.mp4"), QStringLiteral("/media/a_02.mp4") });
    s.stream_files = { { QStringLiteral("/media/a_01.mp4") }, { QStringLiteral("/media/a_02.mp4") } };
    s.import_errors.insert(QStringLiteral("/media/b.mp4"), EM_IMPORT_META_ERROR);
    s.companion_files = QStringList { QStringLiteral("/media/a_lrv.mp4") };
    s.image_info.width = 10;
    s.image_info.exif = { 1, 2, 3 };
    s.exif_values = { { "Make", "Velmor" }, { "Model", "Tarvo Max" } };
    s.thumbnail = cv::Mat(8, 16, CV_8UC3, cv::Scalar(1, 2, 3));
    s.audio_stream = std::make_shared<velmor::ffmpeg::OutputStream>();
    s.video_stream = std::make_shared<velmor::ffmpeg::OutputStream>();
    return s;
}

RenderConfig::KeyFrame keyFrame(int frame, float yaw)
{
    RenderConfig::KeyFrame k;
    k.frm_idx = frame;
    k.main_view.yaw = yaw;
    k.main_view.pitch = -yaw / 2;
    k.main_view.fov = 90.0f;
    k.smooth_mode = frame % 5;
    k.is_tracking_frame = frame % 2 == 1;
    return k;
}

RenderConfig::TrackingSegment trackingSegment(int validStart, int validEnd, int frames)
{
    RenderConfig::TrackingSegment t;
    t.preprare_bbox = cv::Rect(10, 20, 30, 40);
    t.trk_stab_mode = 2;
    t.start_idx = validStart;
    t.end_idx = validEnd + 1;
    t.valid_start_idx = validStart;
    t.valid_end_idx = validEnd;
    for (int i = 0; i < frames; ++i) {
        RenderConfig::TrackingFrame f;
        f.frm_idx = validStart + i;
        f.main_view.yaw = float(i);
        t.trackframes.push_back(f);
    }
    return t;
}

RenderConfig filledRenderConfig()
{
    RenderConfig c;
    c.rig_fn = QStringLiteral("rig.xml");
    c.keyframes_equi = { keyFrame(0, 10.0f), keyFrame(30, 20.0f) };
    c.mainview_params_equi.roll = 3.0f;
    c.mainview_params_equi.center_pos = -0.7f;
    c.vrdisplay_params.h_fov = 80.0f;
    c.normaldisplay_params.scale = 0.25f;
    c.keyframes = { keyFrame(5, -10.0f) };
    c.mainview_params_reframe.yaw = 45.0f;
    c.gravity_correction = false;
    c.with_optical_flow_on = false;
    c.seam_width = 7;
    c.gps_switch.is_enable = false;
    c.gps_switch.speedometer.enable = true;
    c.gps_switch.speedometer.x = 0.25f;
    c.gps_switch.slope.alignVert = 4;
    c.lens_cover_mode = 1;
    c.lsc_mode = 1;
    c.stereo_mode = RenderConfig::STEREO_MODE_TOP_BOTTOM;
    c.parallax_adjust = -20;
    c.proj_mode = RenderConfig::PROJECTION_PLANAR;
    c.stab_mode = RenderConfig::STAB_FULL_LOCK;
    c.defringe_on = true;
    c.defringe_info.colors = { cv::Vec3b(1, 2, 3), cv::Vec3b(4, 5, 6) };
    c.defringe_info.picked_colors = { cv::Vec3b(7, 8, 9) };
    c.aspect_ratio = 1.0f;
    c.dst_width = 3840;
    c.dst_height = 2160;
    c.noise_reduction_level = RenderConfig::NOISE_REDUCTION_HIGH;
    c.source_info = filledSourceInfo();
    c.fps = 25.0;
    c.em_videoType = 3;
    c.speed_effects = { { 1, 2, 10, 20 }, { 2, 4, 30, 40 } };
    c.cur_frm_idx = 12;
    c.start_frm_idx = 2;
    c.end_frm_idx = 300;
    c.track_segments = { trackingSegment(0, 10, 11), trackingSegment(5, 20, 16) };
    c.track_segment_idx = 1;
    c.track_frame_step = 3;
    c.lut_files = QStringList { QStringLiteral("a.cube"), QStringLiteral("b.cube") };
    c.cur_LUT = QStringLiteral("a.cube");
    c.lut_strength = 0.5f;
    c.color_adjust_params[1] = 0.75f;
    c.color_adjust_params[11] = -0.25f;
    c.output_color_space = 2;
    c.logo_path = "/logos/l.png";
    c.logo_fov = 45.0f;
    c.refIdx = 2;
    return c;
}

OutputInfo filledOutputInfo()
{
    OutputInfo o;
    o.sourceIndex = 4;
    o.taskId = QStringLiteral("task-1");
    o.outputType = OutputInfo::OUTPUT_IMAGE;
    o.imageFormat = OutputInfo::IMAGE_HEIC;
    o.bitrateType = 3;
    o.prores = 2;
    o.colorMatrix = 1;
    o.videoCodec = OutputInfo::CODEC_PRORES;
    o.bitrate = 120;
    o.fps = 59.94;
    o.width = 5760;
    o.height = 2880;
    o.pixelFormat = 64;
    o.videoEncoder = "prores";
    o.audioEncoder = "pcm";
    o.imageCodec = "heic";
    o.outputFolder = QStringLiteral("/out");
    o.fileName = QStringLiteral("clip");
    o.metaFormat = QStringLiteral("heic");
    o.auxText = QStringLiteral("aux");
    o.outputPathUtf8 = "/out/clip.heic";
    o.sequenceFiles = { QStringLiteral("/out/c1.heic"), QStringLiteral("/out/c2.heic") };
    o.unstitchedPano = true;
    o.youtubeMetaData = true;
    o.ambisonicAudio = true;
    o.muteAudio = true;
    o.useGpx = true;
    o.encodeDevice = 4;
    o.fileSuffix = QStringLiteral(".heic");
    o.outputFile = QStringLiteral("/out/clip.heic");
    o.outputFileUtf8 = "/out/clip.heic";
    return o;
}

ProjectData filledProjectData()
{
    ProjectData p;
    p.uuid = QUuid::createUuid();
    p.productVersion = 1000005;
    p.projectName = QStringLiteral("Trip");
    p.createTime = QDateTime::fromSecsSinceEpoch(1700000000);
    p.lastModifyTime = QDateTime::fromSecsSinceEpoch(1700003600);
    p.iconPath = QStringLiteral("/p/icon.jpg");
    ProjectItemData item;
    item.uuid = QUuid::createUuid();
    item.displayName = QStringLiteral("clip A");
    item.vecFilePath = { { QStringLiteral("/m/a_01.mp4") }, { QStringLiteral("/m/a_02.mp4") } };
    p.vecItemData = { item, item };
    p.defaultItem = item.uuid;
    p.projectStatus = 4;
    p.vecLostMediaFile = QStringList { QStringLiteral("/m/gone.mp4") };
    p.outputParams.camVideo.isSet = true;
    p.outputParams.camVideo.output = filledOutputInfo();
    p.outputParams.camVideo.dngFormat = 1;
    p.outputParams.qndPhoto.heifFormat = 2;
    p.outputParams.qndPhoto.slotValue = 9;
    p.vecCustomLogo = QStringList { QStringLiteral("/logos/l.png") };
    return p;
}

void expectSameSourceInfo(const SourceInfo& a, const SourceInfo& b)
{
    EXPECT_EQ(a.lens_count, b.lens_count);
    EXPECT_EQ(a.source_layout, b.source_layout);
    EXPECT_EQ(a.bit_depth, b.bit_depth);
    EXPECT_EQ(a.color_profile, b.color_profile);
    EXPECT_EQ(a.media_type, b.media_type);
    EXPECT_EQ(a.media_kind, b.media_kind);
    EXPECT_EQ(a.decode_device, b.decode_device);
    EXPECT_EQ(a.decode_output, b.decode_output);
    EXPECT_EQ(a.is_prores, b.is_prores);
    EXPECT_EQ(a.stream_delays, b.stream_delays);
    EXPECT_EQ(a.imu_frame_offset, b.imu_frame_offset);
    EXPECT_EQ(a.lost_frames, b.lost_frames);
    EXPECT_EQ(a.metadata.data(), b.metadata.data());
    EXPECT_EQ(a.imu_info.data(), b.imu_info.data());
    EXPECT_EQ(a.camera_info.focalScale, b.camera_info.focalScale);
    EXPECT_EQ(a.camera_info.fovAngles.size(), b.camera_info.fovAngles.size());
    EXPECT_EQ(a.dng_info.width, b.dng_info.width);
    EXPECT_EQ(a.dng_info.colorMatrix2, b.dng_info.colorMatrix2);
    EXPECT_EQ(a.dng_infos.size(), b.dng_infos.size());
    EXPECT_EQ(a.rig.num_cams, b.rig.num_cams);
    EXPECT_EQ(a.rig.info, b.rig.info);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.video_fps, b.video_fps);
    EXPECT_EQ(a.record_fps, b.record_fps);
    EXPECT_EQ(a.timestamp_fps, b.timestamp_fps);
    EXPECT_EQ(a.frame_count, b.frame_count);
    EXPECT_EQ(a.lens_width, b.lens_width);
    EXPECT_EQ(a.lens_height, b.lens_height);
    EXPECT_EQ(a.frame_width, b.frame_width);
    EXPECT_EQ(a.frame_height, b.frame_height);
    EXPECT_EQ(a.display_width, b.display_width);
    EXPECT_EQ(a.display_height, b.display_height);
    EXPECT_EQ(a.is_timelapse, b.is_timelapse);
    EXPECT_EQ(a.has_ambisonic, b.has_ambisonic);
    EXPECT_EQ(a.source_index, b.source_index);
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(a.file_name_utf8, b.file_name_utf8);
    EXPECT_EQ(a.file_names_utf8, b.file_names_utf8);
    EXPECT_EQ(a.file_name, b.file_name);
    EXPECT_EQ(a.stream_files, b.stream_files);
    EXPECT_EQ(a.import_errors, b.import_errors);
    EXPECT_EQ(a.companion_files, b.companion_files);
    EXPECT_EQ(a.image_info.width, b.image_info.width);
    EXPECT_EQ(a.image_info.exif, b.image_info.exif);
    EXPECT_EQ(a.exif_values, b.exif_values);
    EXPECT_EQ(a.thumbnail.size(), b.thumbnail.size());
    EXPECT_EQ(a.thumbnail.data, b.thumbnail.data);
    EXPECT_EQ(a.audio_stream.get(), b.audio_stream.get());
    EXPECT_EQ(a.video_stream.get(), b.video_stream.get());
}

void expectSameMainView(const RenderConfig::MainViewParams& a, const RenderConfig::MainViewParams& b)
{
    EXPECT_EQ(a.roll, b.roll);
    EXPECT_EQ(a.pitch, b.pitch);
    EXPECT_EQ(a.yaw, b.yaw);
    EXPECT_EQ(a.fov, b.fov);
    EXPECT_EQ(a.center_pos, b.center_pos);
    EXPECT_EQ(a.projection_weight, b.projection_weight);
    EXPECT_EQ(a.smooth_param, b.smooth_param);
}

void expectSameKeyFrames(const std::vector<RenderConfig::KeyFrame>& a, const std::vector<RenderConfig::KeyFrame>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        expectSameMainView(a[i].main_view, b[i].main_view);
        EXPECT_EQ(a[i].smooth_mode, b[i].smooth_mode);
        EXPECT_EQ(a[i].frm_idx, b[i].frm_idx);
        EXPECT_EQ(a[i].is_tracking_frame, b[i].is_tracking_frame);
    }
}

void expectSameSegments(
    const std::vector<RenderConfig::TrackingSegment>& a, const std::vector<RenderConfig::TrackingSegment>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].trackframes.size(), b[i].trackframes.size());
        for (size_t f = 0; f < a[i].trackframes.size(); ++f) {
            expectSameMainView(a[i].trackframes[f].main_view, b[i].trackframes[f].main_view);
            EXPECT_EQ(a[i].trackframes[f].frm_idx, b[i].trackframes[f].frm_idx);
        }
        EXPECT_EQ(a[i].preprare_bbox, b[i].preprare_bbox);
        EXPECT_EQ(a[i].trk_stab_mode, b[i].trk_stab_mode);
        EXPECT_EQ(a[i].start_idx, b[i].start_idx);
        EXPECT_EQ(a[i].end_idx, b[i].end_idx);
        EXPECT_EQ(a[i].valid_start_idx, b[i].valid_start_idx);
        EXPECT_EQ(a[i].valid_end_idx, b[i].valid_end_idx);
    }
}

void expectSameGpsCell(const RenderConfig::GpsCellInfo& a, const RenderConfig::GpsCellInfo& b)
{
    EXPECT_EQ(a.enable, b.enable);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.alignHorz, b.alignHorz);
    EXPECT_EQ(a.alignVert, b.alignVert);
}

void expectSameRenderConfig(const RenderConfig& a, const RenderConfig& b)
{
    EXPECT_EQ(a.rig_fn, b.rig_fn);
    expectSameKeyFrames(a.keyframes_equi, b.keyframes_equi);
    expectSameMainView(a.mainview_params_equi, b.mainview_params_equi);
    EXPECT_EQ(a.vrdisplay_params.h_fov, b.vrdisplay_params.h_fov);
    EXPECT_EQ(a.normaldisplay_params.scale, b.normaldisplay_params.scale);
    expectSameKeyFrames(a.keyframes, b.keyframes);
    expectSameMainView(a.mainview_params_reframe, b.mainview_params_reframe);
    EXPECT_EQ(a.gravity_correction, b.gravity_correction);
    EXPECT_EQ(a.with_optical_flow_on, b.with_optical_flow_on);
    EXPECT_EQ(a.seam_width, b.seam_width);
    EXPECT_EQ(a.gps_switch.is_enable, b.gps_switch.is_enable);
    expectSameGpsCell(a.gps_switch.speedometer, b.gps_switch.speedometer);
    expectSameGpsCell(a.gps_switch.slope, b.gps_switch.slope);
    EXPECT_EQ(a.lens_cover_mode, b.lens_cover_mode);
    EXPECT_EQ(a.lsc_mode, b.lsc_mode);
    EXPECT_EQ(a.stereo_mode, b.stereo_mode);
    EXPECT_EQ(a.parallax_adjust, b.parallax_adjust);
    EXPECT_EQ(a.proj_mode, b.proj_mode);
    EXPECT_EQ(a.stab_mode, b.stab_mode);
    EXPECT_EQ(a.defringe_on, b.defringe_on);
    EXPECT_EQ(a.defringe_info.colors, b.defringe_info.colors);
    EXPECT_EQ(a.defringe_info.picked_colors, b.defringe_info.picked_colors);
    EXPECT_EQ(a.aspect_ratio, b.aspect_ratio);
    EXPECT_EQ(a.dst_width, b.dst_width);
    EXPECT_EQ(a.dst_height, b.dst_height);
    EXPECT_EQ(a.noise_reduction_level, b.noise_reduction_level);
    expectSameSourceInfo(a.source_info, b.source_info);
    EXPECT_EQ(a.fps, b.fps);
    EXPECT_EQ(a.em_videoType, b.em_videoType);
    ASSERT_EQ(a.speed_effects.size(), b.speed_effects.size());
    for (size_t i = 0; i < a.speed_effects.size(); ++i) {
        EXPECT_EQ(a.speed_effects[i].speed_mode, b.speed_effects[i].speed_mode);
        EXPECT_EQ(a.speed_effects[i].speed_ratio, b.speed_effects[i].speed_ratio);
        EXPECT_EQ(a.speed_effects[i].start_idx, b.speed_effects[i].start_idx);
        EXPECT_EQ(a.speed_effects[i].end_idx, b.speed_effects[i].end_idx);
    }
    EXPECT_EQ(a.cur_frm_idx, b.cur_frm_idx);
    EXPECT_EQ(a.start_frm_idx, b.start_frm_idx);
    EXPECT_EQ(a.end_frm_idx, b.end_frm_idx);
    expectSameSegments(a.track_segments, b.track_segments);
    EXPECT_EQ(a.track_segment_idx, b.track_segment_idx);
    EXPECT_EQ(a.track_frame_step, b.track_frame_step);
    EXPECT_EQ(a.lut_files, b.lut_files);
    EXPECT_EQ(a.cur_LUT, b.cur_LUT);
    EXPECT_EQ(a.lut_strength, b.lut_strength);
    EXPECT_EQ(a.color_adjust_params, b.color_adjust_params);
    EXPECT_EQ(a.output_color_space, b.output_color_space);
    EXPECT_EQ(a.logo_path, b.logo_path);
    EXPECT_EQ(a.logo_fov, b.logo_fov);
    EXPECT_EQ(a.refIdx, b.refIdx);
}

void expectSameOutputInfo(const OutputInfo& a, const OutputInfo& b)
{
    EXPECT_EQ(a.sourceIndex, b.sourceIndex);
    EXPECT_EQ(a.taskId, b.taskId);
    EXPECT_EQ(a.outputType, b.outputType);
    EXPECT_EQ(a.imageFormat, b.imageFormat);
    EXPECT_EQ(a.bitrateType, b.bitrateType);
    EXPECT_EQ(a.prores, b.prores);
    EXPECT_EQ(a.colorMatrix, b.colorMatrix);
    EXPECT_EQ(a.videoCodec, b.videoCodec);
    EXPECT_EQ(a.bitrate, b.bitrate);
    EXPECT_EQ(a.fps, b.fps);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.pixelFormat, b.pixelFormat);
    EXPECT_EQ(a.videoEncoder, b.videoEncoder);
    EXPECT_EQ(a.audioEncoder, b.audioEncoder);
    EXPECT_EQ(a.imageCodec, b.imageCodec);
    EXPECT_EQ(a.outputFolder, b.outputFolder);
    EXPECT_EQ(a.fileName, b.fileName);
    EXPECT_EQ(a.metaFormat, b.metaFormat);
    EXPECT_EQ(a.auxText, b.auxText);
    EXPECT_EQ(a.outputPathUtf8, b.outputPathUtf8);
    EXPECT_EQ(a.sequenceFiles, b.sequenceFiles);
    EXPECT_EQ(a.unstitchedPano, b.unstitchedPano);
    EXPECT_EQ(a.youtubeMetaData, b.youtubeMetaData);
    EXPECT_EQ(a.ambisonicAudio, b.ambisonicAudio);
    EXPECT_EQ(a.muteAudio, b.muteAudio);
    EXPECT_EQ(a.useGpx, b.useGpx);
    EXPECT_EQ(a.encodeDevice, b.encodeDevice);
    EXPECT_EQ(a.fileSuffix, b.fileSuffix);
    EXPECT_EQ(a.outputFile, b.outputFile);
    EXPECT_EQ(a.outputFileUtf8, b.outputFileUtf8);
}

void expectSameProjectData(const ProjectData& a, const ProjectData& b)
{
    EXPECT_EQ(a.uuid, b.uuid);
    EXPECT_EQ(a.product, b.product);
    EXPECT_EQ(a.productVersion, b.productVersion);
    EXPECT_EQ(a.projectName, b.projectName);
    EXPECT_EQ(a.createTime, b.createTime);
    EXPECT_EQ(a.lastModifyTime, b.lastModifyTime);
    EXPECT_EQ(a.iconPath, b.iconPath);
    EXPECT_EQ(a.defaultItem, b.defaultItem);
    ASSERT_EQ(a.vecItemData.size(), b.vecItemData.size());
    for (int i = 0; i < a.vecItemData.size(); ++i) {
        EXPECT_EQ(a.vecItemData[i].uuid, b.vecItemData[i].uuid);
        EXPECT_EQ(a.vecItemData[i].displayName, b.vecItemData[i].displayName);
        EXPECT_EQ(a.vecItemData[i].vecFilePath, b.vecItemData[i].vecFilePath);
        EXPECT_EQ(a.vecItemData[i].pixmap.size(), b.vecItemData[i].pixmap.size());
    }
    EXPECT_EQ(a.projectStatus, b.projectStatus);
    EXPECT_EQ(a.vecLostMediaFile, b.vecLostMediaFile);
    const OutputParamSlot* slotsA[] = { &a.outputParams.zelkoPhoto, &a.outputParams.zelkoVideo,
        &a.outputParams.camPhoto, &a.outputParams.camVideo, &a.outputParams.qndPhoto, &a.outputParams.qndVideo };
    const OutputParamSlot* slotsB[] = { &b.outputParams.zelkoPhoto, &b.outputParams.zelkoVideo,
        &b.outputParams.camPhoto, &b.outputParams.camVideo, &b.outputParams.qndPhoto, &b.outputParams.qndVideo };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(slotsA[i]->isSet, slotsB[i]->isSet) << i;
        expectSameOutputInfo(slotsA[i]->output, slotsB[i]->output);
        EXPECT_EQ(slotsA[i]->slotValue, slotsB[i]->slotValue) << i;
        EXPECT_EQ(slotsA[i]->dngFormat, slotsB[i]->dngFormat) << i;
        EXPECT_EQ(slotsA[i]->heifFormat, slotsB[i]->heifFormat) << i;
    }
    EXPECT_EQ(a.vecCustomLogo, b.vecCustomLogo);
}

} // namespace fixtures

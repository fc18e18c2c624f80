// The calibration request without the GPU: the side-by-side rig and its
// undoing, the acceptance limits, the per-camera file name, and whole
// requests against a stand-in routine (files, rig change, refusals, failed
// writes).
#include "app/processor/calibrationrequest.h"

#include "app/project/data/sourceinfo.h"
#include "ve_calib/calib/calibration_stats.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

using velmor::opencv::Camera;
using velmor::opencv::Rig;

Camera lens(int width, int height, double cx, double cy)
{
    Camera c;
    c.width = width;
    c.height = height;
    c.set_KD(cv::Matx33d(1000, 0, cx, 0, 1000, cy, 0, 0, 1), cv::Vec4d(0.01, 0, 0, 0), cv::Vec4d(-0.01, 0, 0, 0));
    c.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
    return c;
}

Rig pairOf(int size)
{
    Rig rig;
    rig.num_cams = 2;
    rig.cams = { lens(size, size, size / 2.0 + 3, size / 2.0 - 2), lens(size, size, size / 2.0 - 4, size / 2.0 + 1) };
    return rig;
}

TEST(CalibrationRig, WideningAndItsUndoing)
{
    const Rig rig = pairOf(3840);
    const Rig calib = calibrationrequest::widenedRig(rig, true);
    ASSERT_EQ(calib.cams.size(), 2u);
    EXPECT_EQ(calib.cams[0].width, 7680);
    EXPECT_EQ(calib.cams[1].width, 7680);
    EXPECT_EQ(calib.cams[0].height, 3840);
    EXPECT_DOUBLE_EQ(calib.cams[0].cx, rig.cams[0].cx);
    EXPECT_DOUBLE_EQ(calib.cams[1].cx, rig.cams[1].cx + 3840);
    EXPECT_DOUBLE_EQ(calib.cams[1].K(0, 2), rig.cams[1].cx + 3840);
    EXPECT_DOUBLE_EQ(calib.cams[0].K(0, 2), rig.cams[0].cx);

    // The merge's variant moves the principal point only.
    const Rig merge = calibrationrequest::widenedRig(rig, false);
    EXPECT_DOUBLE_EQ(merge.cams[1].cx, rig.cams[1].cx + 3840);
    EXPECT_DOUBLE_EQ(merge.cams[1].K(0, 2), rig.cams[1].K(0, 2));

    // 7680 becomes 3840 again and camera 1's principal point is back in its own image.
    Rig back = calib;
    calibrationrequest::narrowRig(back);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(back.cams[k].width, 3840) << k;
        EXPECT_EQ(back.cams[k].height, 3840) << k;
        EXPECT_DOUBLE_EQ(back.cams[k].cx, rig.cams[k].cx) << k;
        EXPECT_DOUBLE_EQ(back.cams[k].K(0, 2), rig.cams[k].cx) << k;
    }

    // A lens that is not twice as wide as high keeps its width; a principal
    // point inside the width stays.
    Rig narrow;
    narrow.cams = { lens(3000, 2000, 2900, 1000) };
    calibrationrequest::narrowRig(narrow);
    EXPECT_EQ(narrow.cams[0].width, 3000);
    EXPECT_DOUBLE_EQ(narrow.cams[0].cx, 2900);

    // A single-lens rig widens its only camera; a third camera is left alone.
    Rig three = pairOf(100);
    three.cams.push_back(lens(100, 100, 50, 50));
    three.num_cams = 3;
    const Rig wide3 = calibrationrequest::widenedRig(three, true);
    EXPECT_EQ(wide3.cams[2].width, 100);
    EXPECT_DOUBLE_EQ(wide3.cams[2].cx, 50);
}

TEST(CalibrationRig, AcceptanceLimits)
{
    struct Case {
        bool result;
        int left, right;
        float x, y;
        bool vr180;
        bool ok;
    };
    const Case cases[] = {
        { true, 11, 11, 2.9f, 5.9f, false, true },
        { true, 11, 11, 3.0f, 5.9f, false, false }, // x error at the 360 limit
        { true, 11, 11, 2.9f, 6.0f, false, false }, // y error at its limit
        { true, 10, 11, 1.0f, 1.0f, false, false }, // too few left matches
        { true, 11, 10, 1.0f, 1.0f, false, false }, // too few right matches
        { false, 500, 500, 0.1f, 0.1f, false, false }, // the routine failed
        { true, 11, 11, 19.9f, 5.9f, true, true }, // VR180 up to just below 20
        { true, 11, 11, 20.0f, 1.0f, true, false },
        { true, 11, 11, 3.0f, 1.0f, true, true },
    };
    for (const Case& c : cases) {
        velmor::Stats stats;
        stats.match_count_left = c.left;
        stats.match_count_right = c.right;
        stats.x_err_pixel = c.x;
        stats.y_err_pixel = c.y;
        EXPECT_EQ(calibrationrequest::accepted(c.result, stats, c.vr180), c.ok)
            << c.left << " " << c.right << " " << c.x << " " << c.y << " vr180 " << c.vr180;
    }
}

TEST(CalibrationRig, PerCameraFileNameStaysInTheFolder)
{
    const std::pair<std::string, std::string> cases[] = {
        { "KX2A0815", "KX2A0815_refined.xml" },
        { "", "_refined.xml" },
        { "../x", "..x_refined.xml" },
        { "/etc/passwd", "etcpasswd_refined.xml" },
        { "a\\b:c*d?e\"f<g>h|i j\n", "abcdefghij_refined.xml" },
        { "SN-1.2_b", "SN-1.2_b_refined.xml" },
    };
    for (const auto& c : cases) {
        const std::string name = calibrationrequest::refinedRigFileName(c.first);
        EXPECT_EQ(name, c.second);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name, "..");
    }
}

// A request on an item of 3840 x 3840 lenses with a stand-in routine that
// answers with a known rig (as calibrated on the 7680-wide image) and known
// statistics.
class CalibrationRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        info.source_index = 5;
        info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
        info.media_kind = SourceInfo::ORVANE_MEDIA_KESTRA_360;
        info.metadata->rig = pairOf(3840);
        info.metadata->serialNumber = "KX2A0815";
        answer = calibrationrequest::widenedRig(pairOf(3840), true);
        answer.cams[1].set_RT(cv::Matx33d(1, 0, 0, 0, 0.9999, -0.0141, 0, 0.0141, 0.9999), cv::Vec3d(0, 0, 0));
        answer.cams[0].set_Intrinsics(1010, 1010, answer.cams[0].cx, answer.cams[0].cy);
        stats.match_count_left = 40;
        stats.match_count_right = 35;
        stats.x_err_pixel = 1.5f;
        stats.y_err_pixel = 2.0f;
    }

    calibrationrequest::Calibrate routine()
    {
        return [this](std::vector<cv::Mat> frames, velmor::Stats& s, Rig rig, Rig& result, std::string mode,
                   std::string method, std::string cacheDir, bool fit, bool nvidia, bool abnormal, bool warped) {
            ++calls;
            frameCount = frames.size();
            frameSize = frames.empty() ? cv::Size() : frames[0].size();
            given = rig;
            givenMode = mode;
            givenMethod = method;
            givenCache = cacheDir;
            flags = fit || nvidia || abnormal || warped;
            s = stats;
            result = answer;
            return result_;
        };
    }

    QString folder() const { return dir.path() + "/calib"; }
    std::string path(const QString& name) const { return (folder() + "/" + name).toStdString(); }

    QTemporaryDir dir;
    SourceInfo info;
    cv::Mat image = cv::Mat(96, 192, CV_8UC3, cv::Scalar(30, 90, 150));
    Rig answer;
    velmor::Stats stats;
    bool result_ = true;
    int calls = 0;
    size_t frameCount = 0;
    cv::Size frameSize;
    Rig given;
    std::string givenMode, givenMethod, givenCache;
    bool flags = true;
};

TEST_F(CalibrationRun, AcceptedResultIsWrittenAndTaken)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const Rig before = info.metadata->rig;
    const auto shared = info.metadata; // as the store and the other copies of the item hold it
    ASSERT_TRUE(calibrationrequest::run(image, info, cv::Size(3840, 3840), folder(), routine()));
    EXPECT_EQ(calls, 1);
    // The result is a new record; the one the copies share is left as it was.
    EXPECT_NE(info.metadata, shared);
    EXPECT_TRUE(shared->rig == before);
    EXPECT_EQ(info.metadata->serialNumber, shared->serialNumber);
    EXPECT_EQ(frameCount, 1u);
    EXPECT_EQ(frameSize, image.size());
    EXPECT_EQ(givenMode, "2lens");
    EXPECT_EQ(givenMethod, "sfm");
    EXPECT_EQ(givenCache, path("cache"));
    EXPECT_FALSE(flags);
    // The routine gets the side-by-side rig.
    EXPECT_EQ(given.cams[1].width, 7680);
    EXPECT_DOUBLE_EQ(given.cams[1].cx, before.cams[1].cx + 3840);

    // The three rig files hold the side-by-side values.
    for (const char* name : { "cache/refined.xml", "KX2A0815_refined.xml" }) {
        Rig saved;
        ASSERT_TRUE(saved.load(path(name))) << name;
        EXPECT_EQ(saved.cams[1].width, 7680) << name;
        EXPECT_NEAR(saved.cams[1].cx, answer.cams[1].cx, 1e-9) << name;
    }
    Rig text;
    ASSERT_TRUE(text.loadTxt(path("cache/refined.txt")));
    EXPECT_EQ(text.cams[0].width, 7680);
    const cv::Mat src = cv::imread(path("cache/src.jpg"));
    ASSERT_FALSE(src.empty());
    EXPECT_EQ(src.size(), image.size());

    // The item's rig is the answer with single-lens widths, camera 1's point back in its image.
    const Rig& now = info.metadata->rig;
    ASSERT_EQ(now.cams.size(), 2u);
    EXPECT_EQ(now.cams[0].width, 3840);
    EXPECT_EQ(now.cams[1].width, 3840);
    EXPECT_NEAR(now.cams[1].cx, before.cams[1].cx, 1e-9);
    EXPECT_NEAR(now.cams[1].K(0, 2), before.cams[1].cx, 1e-9);
    EXPECT_NEAR(now.cams[0].fx, 1010, 1e-9);
    EXPECT_NEAR(now.cams[1].R(1, 2), -0.0141, 1e-12);
}

TEST_F(CalibrationRun, Vr180ItemsUseTheStereoModeAndItsLimit)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    info.media_kind = SourceInfo::ORVANE_MEDIA_QUINDLE_VR180;
    ASSERT_TRUE(info.isVR180Media());
    stats.x_err_pixel = 19.5f;
    EXPECT_TRUE(calibrationrequest::run(image, info, cv::Size(3840, 3840), folder(), routine()));
    EXPECT_EQ(givenMode, "2lens_3d");
}

TEST_F(CalibrationRun, RefusedResultsWriteNothingAndKeepTheRig)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const Rig before = info.metadata->rig;
    for (int variant = 0; variant < 3; ++variant) {
        SetUp();
        result_ = variant != 0;
        if (variant == 1)
            stats.x_err_pixel = 3.0f;
        if (variant == 2)
            stats.match_count_right = 10;
        EXPECT_FALSE(calibrationrequest::run(image, info, cv::Size(3840, 3840), folder(), routine())) << variant;
        EXPECT_TRUE(info.metadata->rig == before) << variant;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("KX2A0815_refined.xml")))) << variant;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("cache/refined.xml")))) << variant;
    }
}

TEST_F(CalibrationRun, HostileSerialStaysInTheFolder)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    info.metadata->serialNumber = "../x";
    ASSERT_TRUE(calibrationrequest::run(image, info, cv::Size(3840, 3840), folder(), routine()));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path("..x_refined.xml"))));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/x_refined.xml"));
    // Nothing beside the calibration folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList { "calib" });
}

TEST_F(CalibrationRun, UnwritableFolderKeepsTheRig)
{
    // The calibration folder is a plain file: nothing can be written below it.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Rig before = info.metadata->rig;
    EXPECT_FALSE(calibrationrequest::run(image, info, cv::Size(3840, 3840), folder(), routine()));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(info.metadata->rig == before);
}

TEST_F(CalibrationRun, ItemWithoutMetadataIsRefused)
{
    info.metadata.reset();
    EXPECT_FALSE(calibrationrequest::run(image, info, cv::Size(3840, 3840), folder(), routine()));
    EXPECT_EQ(calls, 0);
}

} // namespace

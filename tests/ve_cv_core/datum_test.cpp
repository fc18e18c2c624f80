#include "ve_cv_core/datum.h"
#include "support/log_capture.h"
#include "ve_cv_core/schema_data.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstring>

namespace {

using velmor::Datum;
using velmor::DatumProto;

TEST(DatumCodec, RoundTripsRowsOfEverySupportedDepth)
{
    cv::Mat u8(2, 3, CV_8UC3);
    cv::randu(u8, 0, 255);
    DatumProto p;
    Datum::cvtMat2DatumProto(u8, p);
    EXPECT_EQ(p.width(), 3);
    EXPECT_EQ(p.height(), 2);
    EXPECT_EQ(p.channels(), 3);
    EXPECT_EQ(p.depth(), DatumProto::UCHAR_8);
    ASSERT_EQ(p.data_bytes_size(), 2);
    EXPECT_EQ(p.data_bytes(0).size(), 9u);
    EXPECT_EQ(std::memcmp(p.data_bytes(1).data(), u8.ptr(1), 9), 0);

    for (int type : { CV_8UC3, CV_32FC1, CV_32FC2, CV_64FC1, CV_16SC1, CV_32SC4 }) {
        cv::Mat m(5, 7, type);
        cv::randu(m, -1000, 1000);
        DatumProto msg;
        Datum::cvtMat2DatumProto(m, msg);
        ASSERT_EQ(msg.data_bytes_size(), 5) << type;
        cv::Mat back;
        Datum::cvtDatumProto2Mat(msg, back);
        ASSERT_EQ(back.type(), type);
        EXPECT_EQ(cv::norm(m, back, cv::NORM_INF), 0) << type;
    }
}

TEST(DatumCodec, SubRegionEncodesLikeACompactCopy)
{
    cv::Mat big(10, 10, CV_32FC1);
    cv::randu(big, 0, 1);
    cv::Mat roi = big(cv::Rect(2, 3, 4, 5));
    DatumProto a, b;
    Datum::cvtMat2DatumProto(roi, a);
    Datum::cvtMat2DatumProto(roi.clone(), b);
    EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
}

TEST(DatumCodec, DepthsWithoutACodeWriteNoRows)
{
    DatumProto p;
    p.set_depth(DatumProto::DOUBLE_64);
    LoggerCapture cap;
    Datum::cvtMat2DatumProto(cv::Mat(2, 2, CV_16UC1, cv::Scalar(7)), p);
    const auto records = cap.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->level, velmor::LogDefine::Error);
    EXPECT_NE(records[0]->text.find("written without pixels"), std::string::npos);
    EXPECT_EQ(p.width(), 2);
    EXPECT_EQ(p.data_bytes_size(), 0);
    EXPECT_EQ(p.depth(), DatumProto::DOUBLE_64); // the depth it had before
    cv::Mat back(1, 1, CV_8UC1, cv::Scalar(9));
    p.set_depth(DatumProto::UCHAR_8);
    Datum::cvtDatumProto2Mat(p, back);
    // No rows to fill: the fresh image is zero, not stale memory.
    EXPECT_EQ(cv::countNonZero(back), 0);
}

TEST(DatumCodec, HostileAndShortMessages)
{
    cv::Mat img(3, 3, CV_8UC1, cv::Scalar(1));
    DatumProto zero;
    Datum::cvtDatumProto2Mat(zero, img);
    EXPECT_TRUE(img.empty());

    DatumProto shortRow;
    shortRow.set_width(4);
    shortRow.set_height(2);
    shortRow.set_channels(1);
    shortRow.set_depth(DatumProto::FLOAT_32);
    shortRow.add_data_bytes(std::string("\x01\x02\x03", 3));
    cv::Mat f;
    Datum::cvtDatumProto2Mat(shortRow, f);
    ASSERT_EQ(f.size(), cv::Size(4, 2));
    EXPECT_EQ(f.ptr<uchar>(0)[0], 1);
    EXPECT_EQ(f.ptr<uchar>(0)[2], 3);
    EXPECT_EQ(f.ptr<uchar>(0)[3], 0);

    // An over-long row is cut to the image row; more rows than the height are ignored.
    DatumProto longRows = shortRow;
    longRows.clear_data_bytes();
    for (int i = 0; i < 5; ++i)
        longRows.add_data_bytes(std::string(100, 'x'));
    Datum::cvtDatumProto2Mat(longRows, f);
    EXPECT_EQ(f.size(), cv::Size(4, 2));

    // Channel counts and sizes that cannot be an image are refused, not allocated.
    const struct {
        int w, h, c;
    } bad[] = { { 4, 4, 0 }, { 4, 4, 513 }, { 2000000000, 2000000000, 4 }, { 1 << 30, 1 << 20, 1 },
        { 100000, 50000, 1 } }; // the last: 20 GB of floats from a message of a few bytes
    for (const auto& b : bad) {
        DatumProto m = shortRow;
        m.set_width(b.w);
        m.set_height(b.h);
        m.set_channels(b.c);
        cv::Mat out(1, 1, CV_8UC1);
        Datum::cvtDatumProto2Mat(m, out);
        EXPECT_TRUE(out.empty()) << b.w << "x" << b.h << "x" << b.c;
    }

    // An unknown depth number leaves the image as it was.
    DatumProto unknown = shortRow;
    unknown.set_depth(static_cast<DatumProto::Depth>(9));
    cv::Mat keep(1, 1, CV_8UC1, cv::Scalar(5));
    Datum::cvtDatumProto2Mat(unknown, keep);
    EXPECT_EQ(keep.at<uchar>(0, 0), 5);
}

TEST(DatumValue, SharingCopyingAndInstanceCount)
{
    const int base = Datum::countInstance();
    cv::Mat img(4, 4, CV_8UC1, cv::Scalar(3));
    {
        Datum shared(img);
        Datum fromMsg { DatumProto() };
        Datum plain;
        Datum cl = shared.clone();
        EXPECT_EQ(Datum::countInstance(), base + 2);
        EXPECT_TRUE(Datum::getInstances().count(&shared));
        shared.mutable_mat().at<uchar>(0, 0) = 9;
        EXPECT_EQ(img.at<uchar>(0, 0), 9); // shared pixels
        EXPECT_EQ(cl.readonly_mat().at<uchar>(0, 0), 3);
        plain = shared;
        EXPECT_EQ(plain.readonly_mat().data, img.data);

        Datum target;
        target.create(6, 6, CV_8UC1);
        target.mutable_mat().setTo(0);
        target.copyFrom(shared, cv::Rect(1, 1, 4, 4));
        EXPECT_EQ(target.readonly_mat().at<uchar>(1, 1), 9);
        EXPECT_EQ(target.readonly_mat().at<uchar>(0, 0), 0);
        target.copyFrom(shared);
        EXPECT_EQ(target.size(), cv::Size(4, 4));
        EXPECT_NE(target.readonly_mat().data, img.data);

        cv::Mat mask = cv::Mat::zeros(4, 4, CV_8UC1);
        mask.at<uchar>(2, 2) = 1;
        target.setTo(cv::Scalar(77), mask);
        EXPECT_EQ(target.readonly_mat().at<uchar>(2, 2), 77);
        EXPECT_EQ(target.readonly_mat().at<uchar>(2, 1), 3);

        DatumProto out;
        out.set_width(5);
        Datum empty;
        empty.save2Proto(out);
        EXPECT_EQ(out.width(), 0);
    }
    EXPECT_EQ(Datum::countInstance(), base);
}

TEST(SchemaData, OptionsPairingAndOrder)
{
    velmor::OptionsProto p;
    for (const char* k : { "a", "b", "a" })
        p.add_key(k);
    for (const char* v : { "1", "2", "3" })
        p.add_value(v);
    velmor::Options o;
    o.loadFromProto(p);
    EXPECT_EQ(o.entries.size(), 2u);
    EXPECT_EQ(o["a"], "3");
    EXPECT_EQ(o["b"], "2");

    velmor::OptionsProto q;
    q.add_key("z");
    q.add_key("a");
    q.add_value("1");
    o.loadFromProto(q);
    ASSERT_EQ(o.entries.size(), 1u);
    EXPECT_EQ(o.entries.at("z"), "1");
    o["m"] = "x";
    velmor::OptionsProto saved;
    saved.add_key("old");
    o.save2Proto(saved);
    ASSERT_EQ(saved.key_size(), 2);
    EXPECT_EQ(saved.key(0), "m");
    EXPECT_EQ(saved.key(1), "z");

    velmor::Options empty;
    EXPECT_EQ(empty["x"], "");
    EXPECT_EQ(empty.entries.count("x"), 1u);
}

TEST(SchemaData, PointsAndObservation)
{
    velmor::PointsPair pair(velmor::PointsPairProto::FEATURE_MATCHING);
    EXPECT_EQ(pair.getCameraIdx(2), -1);
    pair.points = { { 2, 1.5f, 2.5f }, { 0, 3, 4 }, { 2, 5, 6 } };
    EXPECT_EQ(pair.getCameraIdx(2), 0);
    EXPECT_EQ(pair.getCameraIdx(0), 1);
    velmor::PointsPairProto msg;
    msg.add_point()->set_camera_idx(7);
    pair.save2Proto(msg); // appends
    ASSERT_EQ(msg.point_size(), 4);
    EXPECT_EQ(msg.point(1).x(), 1.5f);
    velmor::PointsPair back;
    back.loadFromProto(msg);
    EXPECT_EQ(back.point_type, velmor::PointsPairProto::FEATURE_MATCHING);
    ASSERT_EQ(back.points.size(), 4u);
    EXPECT_EQ(back.points[0].camera_idx, 7);
    EXPECT_EQ(back.points[3].y, 6.f);

    velmor::Observation obs;
    velmor::ObservationParameter param;
    param.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    obs.setObservationParameter(param);
    cv::Mat m(2, 2, CV_8UC1, cv::Scalar(4));
    obs.mask = m;
    velmor::ObservationProto op;
    obs.save2Proto(op);
    EXPECT_TRUE(op.has_frame_proto()); // present though the frame is empty
    EXPECT_EQ(op.frame_proto().width(), 0);
    EXPECT_EQ(op.mask_proto().data_bytes_size(), 2);
    velmor::Observation obs2;
    obs2.loadFromProto(op);
    EXPECT_EQ(obs2.proto.observation_parameter().observation_type(), velmor::ObservationParameter::EQUIRECTANGULAR);
    EXPECT_TRUE(obs2.frame.empty());
    EXPECT_EQ(obs2.mask.readonly_mat().at<uchar>(1, 1), 4);
}

} // namespace

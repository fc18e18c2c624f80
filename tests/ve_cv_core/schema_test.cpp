// Wire-format checks of the parameter schema: stored data depends on the
// field numbers, the gaps between them and the enumeration values.
#include "ve_cv_core/velmor.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Takes ints so that values such as 0x80 and characters such as 'a' can stand in one list without
// a narrowing error. Zero bytes are kept, whereas a string built from a plain literal would end at
// the first one.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

TEST(SchemaWire, GoldenBytesOfGeometryMessages)
{
    // A tag is the field number times 8 plus the wire type: field 14 as fixed32 gives 14 * 8 + 5 =
    // 117 = 0x75. Floats follow in little-endian order, so 1.0f (0x3f800000) is 00 00 80 3f.
    // Renumbering a field changes its tag, and stored data would no longer be read into it.
    velmor::CameraParameter cp;
    cp.set_width(2);
    cp.add_principal(1.0f);
    cp.set_lens_type(velmor::CameraParameter::RECTILINEAR);
    cp.set_norm_distance(-1.0f);
    cp.set_lens_flip(velmor::CameraParameter::BOTH_XY);
    // width (1, varint), principal (3, packed), lens_type (10), norm_distance (14, fixed32), lens_flip (15)
    EXPECT_EQ(cp.SerializeAsString(),
        bytes(
            { 0x08, 0x02, 0x1a, 0x04, 0x00, 0x00, 0x80, 0x3f, 0x50, 0x01, 0x75, 0x00, 0x00, 0x80, 0xbf, 0x78, 0x03 }));

    velmor::CubemapParameter cu;
    cu.set_cubemap_type(velmor::CubemapParameter::FACEBOOK_3x2);
    cu.set_width(2.0f);
    cu.set_expand_coef(1.0f);
    // cubemap_type 1 = 10; width is field 3 (no field 2); expand_coef is 5
    EXPECT_EQ(
        cu.SerializeAsString(), bytes({ 0x08, 0x0a, 0x1d, 0x00, 0x00, 0x00, 0x40, 0x2d, 0x00, 0x00, 0x80, 0x3f }));

    // The planar message is field 8 (tag 0x42) with length 11: 5 bytes for center_pos (tag 0x1d
    // and a float) and 6 for the packed self_translation (tag 0x52, length 4, one float).
    velmor::ObservationParameter op;
    op.set_observation_type(velmor::ObservationParameter::PLANAR);
    op.mutable_planar_parameter()->set_center_pos(1.0f);
    op.mutable_planar_parameter()->add_self_translation(1.0f);
    EXPECT_EQ(op.SerializeAsString(),
        bytes({ 0x08, 0x06, 0x42, 0x0b, 0x1d, 0x00, 0x00, 0x80, 0x3f, 0x52, 0x04, 0x00, 0x00, 0x80, 0x3f }));

    velmor::OdsParameter ods;
    ods.set_vertical(true);
    ods.set_if_left(true);
    EXPECT_EQ(ods.SerializeAsString(), bytes({ 0x40, 0x01, 0x48, 0x01 }));

    velmor::RigParameter rig;
    rig.add_camera()->set_height(3);
    rig.set_info("a");
    EXPECT_EQ(rig.SerializeAsString(), bytes({ 0x2a, 0x02, 0x10, 0x03, 0x32, 0x01, 'a' }));
}

TEST(SchemaWire, GoldenBytesOfDataMessages)
{
    velmor::DatumProto d;
    d.set_width(1);
    d.set_depth(velmor::DatumProto::FLOAT_32);
    d.add_data_bytes("xy");
    EXPECT_EQ(d.SerializeAsString(), bytes({ 0x08, 0x01, 0x20, 0x03, 0x2a, 0x02, 'x', 'y' }));

    // A sub-message without content still takes a tag and a zero length, so the fact that it was
    // set survives the round trip.
    velmor::DataSource ds;
    ds.mutable_live_source();
    EXPECT_EQ(ds.SerializeAsString(), bytes({ 0x22, 0x00 }));
    velmor::DataSource back;
    ASSERT_TRUE(back.ParseFromString(bytes({ 0x22, 0x00 })));
    EXPECT_TRUE(back.has_live_source());

    // Keys and values are two separate lists, written one after the other, so a key belongs to its
    // value only by position.
    velmor::OptionsProto o;
    o.add_key("a");
    o.add_value("1");
    o.add_key("b");
    o.add_value("2");
    EXPECT_EQ(o.SerializeAsString(), bytes({ 0x0a, 0x01, 'a', 0x0a, 0x01, 'b', 0x12, 0x01, '1', 0x12, 0x01, '2' }));

    velmor::StitcherProto st;
    st.set_description("d");
    st.mutable_slice_equiretangular_stitcher();
    EXPECT_EQ(st.SerializeAsString(), bytes({ 0x2a, 0x01, 'd', 0x32, 0x00 })); // 5 and 6, no field 4

    velmor::PointsPairProto pp;
    pp.set_point_type(velmor::PointsPairProto::FEATURE_MATCHING);
    pp.add_point()->set_camera_idx(1);
    EXPECT_EQ(pp.SerializeAsString(), bytes({ 0x08, 0x01, 0x12, 0x02, 0x08, 0x01 }));

    velmor::OpticalFLowContextProto of;
    of.mutable_occ_mask1();
    EXPECT_EQ(of.SerializeAsString(), bytes({ 0x72, 0x00 })); // field 14

    velmor::BatchDataProto batch;
    // 2^33 needs a 64-bit field; cut to 32 bits it would come back as 0.
    batch.add_index(int64_t(1) << 33);
    batch.set_ref_baseline(1.0f);
    velmor::BatchDataProto batchBack;
    ASSERT_TRUE(batchBack.ParseFromString(batch.SerializeAsString()));
    ASSERT_EQ(batchBack.index_size(), 1);
    EXPECT_EQ(batchBack.index(0), int64_t(1) << 33);
    // Fields are written in number order, so field 13, the highest one set here, fills the last
    // five bytes: tag 0x6d and a float.
    EXPECT_EQ(batch.SerializeAsString().substr(batch.SerializeAsString().size() - 5),
        bytes({ 0x6d, 0x00, 0x00, 0x80, 0x3f })); // field 13
}

TEST(SchemaWire, DescriptorOrderAndNames)
{
    const auto* file = velmor::CameraParameter::descriptor()->file();
    EXPECT_EQ(file->package(), "velmor");
    // Asserted rather than expected, because the loop below would otherwise ask for messages past
    // the end. Message indices follow the order of declaration, so moving a message changes them
    // even though the wire bytes stay the same.
    ASSERT_EQ(file->message_type_count(), 28);
    EXPECT_EQ(file->enum_type_count(), 0);
    const char* names[] = { "CameraParameter", "RigParameter", "EquirectangularParameter", "CylindricalParameter",
        "RectilinearParameter", "PlanarParameter", "CubemapParameter", "OdsParameter", "ObservationParameter",
        "ObservationProto", "DatumProto", "ImageSource", "VideoSource", "LiveSource", "DataSource", "WarperProto",
        "OptionsProto", "OpticalFLowContextProto", "StitcherProto", "WarpSpaceProto", "SliceEquiStitcherProto",
        "LensColorProto", "ColorCorrectionProto", "DepthFrameDataProto", "BatchDataProto", "FeaturePointProto",
        "PointsPairProto", "DepthUserDataProto" };
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(file->message_type(i)->name(), names[i]);
}

TEST(SchemaWire, EmptyAndDefaultMessages)
{
    // Zero values are not written in proto3, and CAMERA is what an empty message reads as. A type
    // of CAMERA therefore does not show that a camera parameter is present; has_camera_parameter()
    // has to be asked.
    velmor::ObservationParameter op;
    EXPECT_EQ(op.SerializeAsString(), "");
    velmor::ObservationParameter parsed;
    ASSERT_TRUE(parsed.ParseFromString(""));
    EXPECT_EQ(parsed.observation_type(), velmor::ObservationParameter::CAMERA);
    EXPECT_FALSE(parsed.has_camera_parameter());
    velmor::DatumProto d;
    d.set_depth(velmor::DatumProto::UCHAR_8);
    EXPECT_EQ(d.SerializeAsString(), "");
}

TEST(SchemaWire, ParametersAreNotAOneof)
{
    velmor::ObservationParameter op;
    op.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    // In a oneof, the next mutable call would clear this one. Both messages must survive, whatever
    // the observation type says.
    op.mutable_camera_parameter()->set_focal(500);
    op.mutable_equirectangular_parameter()->set_width(3840);
    velmor::ObservationParameter copy(op);
    velmor::ObservationParameter back;
    ASSERT_TRUE(back.ParseFromString(copy.SerializeAsString()));
    EXPECT_TRUE(back.has_camera_parameter());
    EXPECT_EQ(back.camera_parameter().focal(), 500);
    EXPECT_EQ(back.equirectangular_parameter().width(), 3840);
}

TEST(SchemaWire, ZerosUnknownFieldsOpenEnumsAndUnpackedLists)
{
    velmor::CameraParameter cp;
    cp.set_focal(0.0f);
    EXPECT_EQ(cp.SerializeAsString(), "");
    // Negative zero compares equal to zero but has its sign bit set, and it is written. That is
    // why the check below uses signbit() and not a comparison.
    cp.set_focal(-0.0f);
    velmor::CameraParameter back;
    ASSERT_TRUE(back.ParseFromString(cp.SerializeAsString()));
    EXPECT_TRUE(std::signbit(back.focal()));

    // Field 2 of a cubemap description is unknown and written back unchanged.
    const std::string withField2 = bytes({ 0x08, 0x01, 0x10, 0x05 });
    velmor::CubemapParameter cu;
    ASSERT_TRUE(cu.ParseFromString(withField2));
    EXPECT_EQ(cu.cubemap_type(), velmor::CubemapParameter::VELMOR_2x3);
    EXPECT_EQ(cu.SerializeAsString(), withField2);

    // Undefined enumeration numbers survive (proto3 enumerations are open).
    for (int v : { 7, 10 }) {
        velmor::CubemapParameter e;
        e.set_cubemap_type(static_cast<velmor::CubemapParameter_CubemapType>(v));
        velmor::CubemapParameter eBack;
        ASSERT_TRUE(eBack.ParseFromString(e.SerializeAsString()));
        EXPECT_EQ(static_cast<int>(eBack.cubemap_type()), v);
    }

    // Unpacked repeated floats parse to the same list as packed ones.
    velmor::EquirectangularParameter packed;
    packed.add_h_fov(1.0f);
    packed.add_h_fov(2.0f);
    // Packed form has one tag (0x0a, wire type 2) and a length of 8 for both floats; the unpacked
    // form below repeats tag 0x0d (wire type 5) before each float.
    EXPECT_EQ(packed.SerializeAsString(), bytes({ 0x0a, 0x08, 0, 0, 0x80, 0x3f, 0, 0, 0, 0x40 }));
    velmor::EquirectangularParameter unpacked;
    ASSERT_TRUE(unpacked.ParseFromString(bytes({ 0x0d, 0, 0, 0x80, 0x3f, 0x0d, 0, 0, 0, 0x40 })));
    ASSERT_EQ(unpacked.h_fov_size(), 2);
    EXPECT_EQ(unpacked.h_fov(1), 2.0f);
}

TEST(SchemaWire, MalformedInputIsRefused)
{
    velmor::ObservationParameter op;
    // Tag 0x12 announces field 2 with 5 bytes, but only one follows.
    EXPECT_FALSE(op.ParseFromString(bytes({ 0x12, 0x05, 0x08 }))); // length beyond the data
    // 0x07 splits into field number 0 and wire type 7, and neither is valid.
    EXPECT_FALSE(op.ParseFromString(bytes({ 0x07 }))); // bad wire type
    velmor::RigParameter rig;
    EXPECT_FALSE(rig.ParseFromString(bytes({ 0x32, 0x01, 0xff }))); // info is not UTF-8
    velmor::DatumProto d;
    // The same byte 0xff that fails in a string field passes here, since UTF-8 is checked for
    // string fields and not for bytes fields.
    EXPECT_TRUE(d.ParseFromString(bytes({ 0x2a, 0x01, 0xff }))); // rows take any bytes
}

} // namespace

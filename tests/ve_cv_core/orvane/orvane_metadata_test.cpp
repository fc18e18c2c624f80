/*
 * Checks the metadata record and its model names: how free text maps to a type number and back,
 * which fields a reset clears, and what an archive string brings back. The reset test starts from
 * a record filled with non-default values, so a cleared field can be told from one left alone. The
 * archive tests write one record to text and load it into another, first intact, then damaged. The
 * tests share no state and can run in any order.
 */
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include <gtest/gtest.h>

using namespace velmor;

TEST(OrvaneType, FromTextTakesTheLastListedNameThatOccurs)
{
    struct Case {
        const char* text;
        int type;
    };
    // Position in the text does not decide. In the third text "Orvane Tarvo Max" comes last, yet
    // the result is 5, because that name stands later in the parser's list than 7. Likewise 7 must
    // be tried after 4, whose name is contained in its own. Case matters: "Orvano" gives 0,
    // "orvano" gives -1.
    const Case cases[] = {
        { "Orvane Tarvo Max", 7 },
        { "Orvane Tarvo", 4 },
        { "model Orvane Zelko and Orvane Tarvo Max", 5 },
        { "QUINDLE by DREMI 360", 8 },
        { "Orvano", 0 },
        { "ORVANE", 0 },
        { "Orvane", -1 },
        { "orvano", -1 },
        { "", -1 },
        { "PRODUCT=Orvane Kestra", 1 },
        { "xxBRESKxx", 3 },
        { "Orvane+Tarvo+Max", 7 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrvaneParser::orvaneTypeFromStr(c.text), c.type) << c.text;
    }
}

TEST(OrvaneType, EveryNamedTypeSurvivesItsOwnText)
{
    // The 8K model's written name must come back too, or the program's own
    // exports of that model would not import again.
    for (int type : { 0, 1, 3, 4, 5, 6, 7, 8 }) {
        const std::string text = OrvaneParser::orvaneTypeToStr(type);
        EXPECT_FALSE(text.empty()) << type;
        EXPECT_EQ(OrvaneParser::orvaneTypeFromStr(text), type) << text;
    }
    // 2 lies inside the range of types but has no name, so it is treated like a number out of
    // range.
    for (int type : { -1, 2, 9, 1000 }) {
        EXPECT_EQ(OrvaneParser::orvaneTypeToStr(type), "") << type;
    }
    // Written with a plus sign, while the first test reads the same name with a space; both
    // spellings must parse to 1.
    EXPECT_EQ(OrvaneParser::orvaneTypeToStr(1), "Orvane+Kestra");
}

namespace {
// A field that a reset should clear needs a non-default value here, otherwise its check after the
// reset would pass even if the reset skipped it.
OrvaneMetadata filledRecord()
{
    OrvaneMetadata m;
    m.type = ORVANE_TYPE_TARVO;
    m.serialNumber = "SN1";
    m.hasRig = true;
    m.rig.cams.resize(2);
    m.rig.num_cams = 2;
    m.hasImu = true;
    m.rollingShutterReady = true;
    m.needLensShading = 1;
    m.imuTimes = { 1.0, 2.0 };
    m.gyro = { Eigen::Vector3d::Ones(), Eigen::Vector3d::Zero() };
    m.accel = m.gyro;
    m.imuOrientations = { Eigen::Quaterniond::Identity() };
    m.exposureTimes = { 1.0 };
    m.exposureDurations = { 0.01 };
    m.frameTimes.write()[0] = 1.0;
    m.frameExposures.write()[0] = 0.01;
    m.frameCount = 30;
    m.biasTimes = { 3.0 };
    m.gyroBiases = { Eigen::Vector3d(0.1, 0.2, 0.3) };
    m.hasVisualBias = true;
    m.fullStabOrientations = { Eigen::Quaterniond::Identity() };
    m.fps = 29.97;
    m.timeOffset = 0.01;
    m.videoInfo.width = 3840;
    return m;
}
} // namespace

TEST(OrvaneMetadata, FreshRecordDefaults)
{
    const OrvaneMetadata m;
    // 0 is a real type, so "unknown" has to be -1, the same value the text lookup returns when no
    // name matches.
    EXPECT_EQ(m.type, -1);
    EXPECT_EQ(m.lensCoverMode, -1);
    EXPECT_EQ(m.imageStyle, -1);
    EXPECT_DOUBLE_EQ(m.fps, -1.0);
    EXPECT_DOUBLE_EQ(m.referenceExposure, 0.0005);
    EXPECT_TRUE(m.mountRotation.isIdentity());
    EXPECT_FALSE(m.hasRig || m.hasImu || m.hasVisualBias || m.stitched);
}

TEST(OrvaneMetadata, ResetsClearOnlyTheirParts)
{
    OrvaneMetadata m = filledRecord();
    m.resetImu();
    EXPECT_FALSE(m.hasImu);
    EXPECT_FALSE(m.rollingShutterReady);
    EXPECT_EQ(m.needLensShading, 0);
    EXPECT_TRUE(m.imuTimes.empty() && m.gyro.empty() && m.accel.empty() && m.imuOrientations.empty());
    EXPECT_TRUE(m.exposureTimes.empty() && m.exposureDurations.empty());
    EXPECT_TRUE(m.frameTimes.empty() && m.frameExposures.empty());
    EXPECT_TRUE(m.hasRig);
    EXPECT_EQ(m.rig.num_cams, 2);
    // resetImu leaves the frame count alone, but resetRigAndImu below brings it to 0.
    EXPECT_EQ(m.frameCount, 30);

    // Filled anew, so that what resetImu cleared cannot hide an effect of resetRig.
    m = filledRecord();
    m.resetRig();
    EXPECT_FALSE(m.hasRig);
    EXPECT_EQ(m.rig.num_cams, 0);
    EXPECT_TRUE(m.rig.cams.empty());
    EXPECT_TRUE(m.hasImu);
    EXPECT_EQ(m.imuTimes.size(), 2u);

    m = filledRecord();
    m.resetRigAndImu();
    EXPECT_FALSE(m.hasRig || m.hasImu);
    EXPECT_EQ(m.frameCount, 0);
    // Not touched by any reset.
    EXPECT_EQ(m.serialNumber, "SN1");
    EXPECT_TRUE(m.hasVisualBias);
    EXPECT_EQ(m.biasTimes.size(), 1u);
    EXPECT_EQ(m.fullStabOrientations.size(), 1u);
    EXPECT_DOUBLE_EQ(m.fps, 29.97);
    EXPECT_DOUBLE_EQ(m.timeOffset, 0.01);
    EXPECT_EQ(m.videoInfo.width, 3840);

    m.resetVideoInfo();
    EXPECT_EQ(m.videoInfo.width, 0);
}

TEST(OrvaneMetadata, ArchiveKeepsTheVisualBiasPart)
{
    OrvaneMetadata m;
    m.biasTimes = { 0.5, 1.25, 123456.78901234567 };
    m.gyroBiases
        = { Eigen::Vector3d(0.001, -0.002, 0.003), Eigen::Vector3d(1e-9, 0, -1), Eigen::Vector3d(0.1, 0.2, 0.3) };
    m.biasValid = { true, false, true };
    const std::string text = m.serializeToBinaryString();
    // Despite the method's name the result is readable text with a Boost archive header, which the
    // broken-archive test relies on to edit a number in place.
    EXPECT_NE(text.find("serialization::archive"), std::string::npos);

    OrvaneMetadata back;
    back.biasTimes = { 9.0 }; // replaced, not appended to
    ASSERT_TRUE(back.deserializeFromBinaryString(text));
    EXPECT_EQ(back.biasTimes, m.biasTimes); // 17 significant digits round-trip exactly
    ASSERT_EQ(back.gyroBiases.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.gyroBiases[i], m.gyroBiases[i]);
    }
    // The flag was not set on m, so loading derives it from the bias times found.
    EXPECT_TRUE(back.hasVisualBias);
    EXPECT_TRUE(back.biasValid.empty()); // not archived

    OrvaneMetadata empty;
    OrvaneMetadata emptyBack;
    // Starts as true to show that loading an empty archive also clears the flag.
    emptyBack.hasVisualBias = true;
    ASSERT_TRUE(emptyBack.deserializeFromBinaryString(empty.serializeToBinaryString()));
    EXPECT_FALSE(emptyBack.hasVisualBias);
}

TEST(OrvaneMetadata, BrokenArchivesFailCleanly)
{
    OrvaneMetadata m;
    m.biasTimes = { 1.0, 2.0 };
    m.gyroBiases = { Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(4, 5, 6) };
    const std::string good = m.serializeToBinaryString();

    // A collection size far beyond the text must not be allocated.
    std::string huge = good;
    // Two bias times put the count 2 between spaces. The replacement keeps both spaces, so the
    // neighbouring values stay separate; with another number of entries this search must change
    // too.
    const size_t countPos = huge.find(" 2 ");
    ASSERT_NE(countPos, std::string::npos);
    huge.replace(countPos, 3, " 999999999999 ");

    const std::string cases[] = { "", "not an archive", good.substr(0, good.size() / 2), huge };
    for (const std::string& text : cases) {
        OrvaneMetadata r;
        EXPECT_FALSE(r.deserializeFromBinaryString(text)) << text;
        // A failed load may leave some entries behind, but the flag must still agree with them.
        EXPECT_LE(r.biasTimes.size(), 2u);
        EXPECT_EQ(r.hasVisualBias, !r.biasTimes.empty());
    }
}

// The per-item stabiliser caches: which cached Gaussian stabiliser a request
// gets (single-lens projections and horizon flag, VR180, unprocessed ones),
// the stereo-model handles, resets and refusals.

#include "app/project/data/datamanager.h"
#include "motion/motion_clip.h"
#include "tests/app/project/data/store_fixtures.h"
#include "tests/ve_cv_core/imu_filter_stereo/pinhole_lens.h"
#include "ve_cv_core/imu_filter_stereo/imu_stab_gaussian.h"
#include "ve_cv_core/imu_filter_stereo/stabilize_handle.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

namespace mo = vetest::motion;
using Stab = QSharedPointer<velmor::ImuStabGaussian>;

// One instance serves the whole process, so whatever a test adds stays there until clear() is
// called. That is why the fixture below clears it before and after each test.
DataManager* cacheStore()
{
    return DataManager::instance();
}

// A short clip's metadata and orientations to process stabilisers with.
struct Clip {
    velmor::OrvaneMetadata metadata;
    velmor::ImuInfo imu;
    Clip()
    {
        mo::MotionSpec spec;
        spec.duration = 2;
        spec.videoSeconds = 1;
        spec.panRate = 0.2;
        const mo::MotionClip clip(spec);
        clip.fillMetadata(metadata);
        // The same 640 x 360 as the pinhole lenses in process(), so the video and the lenses
        // describe one frame size.
        metadata.videoInfo.width = 640;
        metadata.videoInfo.height = 360;
        // One orientation goes in per entry of imuTimes and in the same order, so position i of
        // the list belongs to sample i of the clip.
        for (double t : clip.imuTimes) {
            imu.imu_orientations.push_back(clip.orientation(t));
        }
    }
};

const Clip& clip()
{
    // Built on first use and shared by the tests after that. It is const, so no test can change
    // the input of another.
    static const Clip c;
    return c;
}

// What the renderer does with a stabiliser it was handed: process it for its
// output projection and horizon flag.
void process(const Stab& s, velmor::ObservationParameter::ObservationType output, bool gravity)
{
    // A fatal assertion leaves this helper only, and the calling test carries on, so the first
    // failure reported is the one to look at.
    ASSERT_TRUE(s);
    s->fixedWindowSize = 8;
    auto out = pinhole(640, 360, 500);
    // The projection set here and the gravity flag passed below are what later requests are
    // matched against for single-lens items. A test picks them to decide which requests find this
    // stabiliser again.
    out->parameter.set_observation_type(output);
    ASSERT_TRUE(s->processImu(clip().metadata, clip().imu, { pinhole(640, 360, 500) }, { out }, 0.1f, gravity));
    ASSERT_TRUE(s->isProcessed());
}

// Sets just the fields on which the choice of stabiliser is tested. In the cases below projMode 2
// goes with planar output, 3 with equirectangular and 4 with cylindrical, as long as key frames
// are off.
RenderConfig request(SourceInfo::OrvaneMedia kind, bool keyFrames, int projMode, bool gravity)
{
    RenderConfig c;
    c.source_info.media_kind = kind;
    c.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    c.use_key_frames = keyFrames;
    c.proj_mode = projMode;
    c.gravity_correction = gravity;
    return c;
}

class StabCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Work that an earlier test left in the global pool could still reach the store, so it has
        // to end before the store is cleared.
        QThreadPool::globalInstance()->waitForDone();
        cacheStore()->clear();
        // Two items are enough to show that each has caches of its own, and they make 2 the first
        // index outside the list.
        for (int i = 0; i < 2; ++i) {
            cacheStore()->addRenderConfig(fixtures::storeItem(dir, i), false);
        }
    }
    void TearDown() override { cacheStore()->clear(); }
    QTemporaryDir dir;
};

TEST_F(StabCacheTest, SingleLensMatchesProjectionAndHorizonFlag)
{
    using OP = velmor::ObservationParameter;
    const auto single = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
    struct Ask {
        bool keyFrames;
        int projMode;
        bool gravity;
        // Whether this request must get the stabiliser that was processed for the settings of the
        // case.
        bool same;
    };
    struct Case {
        const char* name;
        Ask processedFor;
        OP::ObservationType output;
        std::vector<Ask> asks;
    };
    // A single-lens request matches when both its output projection and its horizon flag agree.
    // Key frames make the output equirectangular whatever the view mode, so { true, 4, false }
    // finds the one processed for { false, 3, false }. With the horizon flag turned on, { true, 3,
    // true } does not find it, and a planar or cylindrical one is lost to a request as soon as key
    // frames are turned on.
    const std::vector<Case> cases = {
        { "planar with horizon", { false, 2, true, true }, OP::PLANAR,
            { { false, 2, true, true }, { false, 2, false, false }, { false, 4, true, false }, { true, 2, true, false },
                { false, 3, true, false } } },
        { "equirectangular without horizon", { false, 3, false, true }, OP::EQUIRECTANGULAR,
            { { false, 3, false, true }, { true, 2, false, true }, { true, 4, false, true }, { true, 3, true, false },
                { false, 2, false, false } } },
        { "cylindrical", { false, 4, true, true }, OP::CYLINDRICAL,
            { { false, 4, true, true }, { true, 4, true, false }, { false, 2, true, false } } },
        // A view mode the renderer has no projection for matches nothing.
        { "unknown view mode", { false, 4, true, true }, OP::CYLINDRICAL, { { false, 7, true, false } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the cache of item 0, so a stabiliser processed for the previous case cannot
        // answer for this one.
        cacheStore()->resetRenderConfig(0, false);
        const Stab first = cacheStore()->getFisheyeStabilizer(
            0, request(single, c.processedFor.keyFrames, c.processedFor.projMode, c.processedFor.gravity));
        process(first, c.output, c.processedFor.gravity);
        for (const Ask& a : c.asks) {
            // A request without a match gets another stabiliser and not a null pointer, so the
            // test compares pointers instead of looking for null.
            const Stab got = cacheStore()->getFisheyeStabilizer(0, request(single, a.keyFrames, a.projMode, a.gravity));
            ASSERT_TRUE(got);
            EXPECT_EQ(got == first, a.same) << a.keyFrames << " " << a.projMode << " " << a.gravity;
        }
        // The processed one is still found after the others were added.
        EXPECT_EQ(cacheStore()->getFisheyeStabilizer(
                      0, request(single, c.processedFor.keyFrames, c.processedFor.projMode, c.processedFor.gravity)),
            first);
    }
}

TEST_F(StabCacheTest, SwitchingSettingsAndBackReusesProcessedStabilisers)
{
    const auto single = SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE;
    const Stab planar = cacheStore()->getFisheyeStabilizer(1, request(single, false, 2, false));
    process(planar, velmor::ObservationParameter::PLANAR, false);
    const Stab equi = cacheStore()->getFisheyeStabilizer(1, request(single, false, 3, false));
    EXPECT_NE(equi, planar);
    process(equi, velmor::ObservationParameter::EQUIRECTANGULAR, false);
    // Both processed stabilisers are kept, so going from view mode 2 to 3 and back needs no second
    // processing.
    EXPECT_EQ(cacheStore()->getFisheyeStabilizer(1, request(single, false, 2, false)), planar);
    EXPECT_EQ(cacheStore()->getFisheyeStabilizer(1, request(single, false, 3, false)), equi);
    // The view mode is still 2, but key frames ask for equirectangular output, so the answer is
    // equi and not planar.
    EXPECT_EQ(cacheStore()->getFisheyeStabilizer(1, request(single, true, 2, false)), equi);
    // Item 0 has its own list.
    const Stab other = cacheStore()->getFisheyeStabilizer(0, request(single, false, 2, false));
    EXPECT_NE(other, planar);
    EXPECT_FALSE(other->isProcessed());
}

TEST_F(StabCacheTest, Vr180TakesAnyProcessedStabiliser)
{
    const auto vr = SourceInfo::ORVANE_MEDIA_ORVANE_VR180;
    const Stab first = cacheStore()->getFisheyeStabilizer(0, request(vr, false, 2, true));
    process(first, velmor::ObservationParameter::PLANAR, true);
    // After one has been processed, VR180 requests ignore projection, key frames and horizon flag.
    // Even view mode 9 and the other VR180 kind get the same stabiliser.
    for (const RenderConfig& c : { request(vr, true, 3, false), request(vr, false, 4, true),
             request(vr, false, 9, false), request(SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, true, 2, true) }) {
        EXPECT_EQ(cacheStore()->getFisheyeStabilizer(0, c), first);
    }
}

TEST_F(StabCacheTest, UnprocessedStabilisersAreHandedOutAgainForTheSameSettings)
{
    const auto single = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
    const Stab a = cacheStore()->getFisheyeStabilizer(0, request(single, false, 2, true));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->isProcessed());
    // The renderer never processes it (an item without IMU data): frame after frame it gets the same one.
    for (int frame = 0; frame < 20; ++frame) {
        EXPECT_EQ(cacheStore()->getFisheyeStabilizer(0, request(single, false, 2, true)), a);
    }
    // Neither a nor b has been processed, so the cache can tell them apart only by the settings
    // each was handed out for.
    const Stab b = cacheStore()->getFisheyeStabilizer(0, request(single, false, 4, true));
    EXPECT_NE(b, a);
    EXPECT_EQ(cacheStore()->getFisheyeStabilizer(0, request(single, false, 4, true)), b);
    EXPECT_EQ(cacheStore()->getFisheyeStabilizer(0, request(single, false, 2, true)), a);
    // A failed processing leaves it unprocessed and it is offered again.
    EXPECT_FALSE(a->processImu(velmor::OrvaneMetadata(), velmor::ImuInfo(), {}, {}, 0.1f, true));
    EXPECT_EQ(cacheStore()->getFisheyeStabilizer(0, request(single, false, 2, true)), a);
    // Processing it for the settings it was asked for must not change the answer, so the caller
    // keeps the pointer it already has.
    process(a, velmor::ObservationParameter::PLANAR, true);
    EXPECT_EQ(cacheStore()->getFisheyeStabilizer(0, request(single, false, 2, true)), a);
    // Items other than single-lens ones share one unprocessed stabiliser for all settings.
    const auto vr = SourceInfo::ORVANE_MEDIA_ORVANE_VR180;
    const Stab v = cacheStore()->getFisheyeStabilizer(1, request(vr, false, 2, true));
    // View mode, key frames and horizon flag all differ from the request before, and v still comes
    // back.
    EXPECT_EQ(cacheStore()->getFisheyeStabilizer(1, request(vr, true, 3, false)), v);
}

TEST_F(StabCacheTest, ResetGivesNewStabilisersWhileHeldOnesLiveOn)
{
    const auto single = SourceInfo::ORVANE_MEDIA_TARVO_SINGLE;
    const Stab held = cacheStore()->getFisheyeStabilizer(0, request(single, false, 2, false));
    process(held, velmor::ObservationParameter::PLANAR, false);
    const QSharedPointer<velmor::StabilizeHandle> handle = cacheStore()->getZELKOStabilizer(0);
    ASSERT_TRUE(handle);
    // The handle is made once per item, so asking twice gives the same object.
    EXPECT_EQ(cacheStore()->getZELKOStabilizer(0), handle);
    const QSharedPointer<velmor::StabilizeHandle> handle1 = cacheStore()->getZELKOStabilizer(1);

    cacheStore()->resetRenderConfig(0, false);
    const Stab fresh = cacheStore()->getFisheyeStabilizer(0, request(single, false, 2, false));
    // The test still holds the old stabiliser and the old handle, so a new object cannot take over
    // their addresses, and unequal pointers really mean new objects.
    EXPECT_NE(fresh, held);
    EXPECT_FALSE(fresh->isProcessed());
    EXPECT_NE(cacheStore()->getZELKOStabilizer(0), handle);
    // Resetting item 0 leaves the handle of item 1 alone.
    EXPECT_EQ(cacheStore()->getZELKOStabilizer(1), handle1);
    // The renderer's copy still answers.
    EXPECT_TRUE(held->isProcessed());
    EXPECT_GT(held->getNumProcessedFrames(), 0);
    Eigen::Quaterniond q;
    std::vector<Eigen::Quaterniond> rows;
    held->getRotationByIndex(3, q, rows);
    // A rotation is a unit quaternion, so a norm of 1 shows that usable results outlived the
    // reset.
    EXPECT_NEAR(q.norm(), 1.0, 1e-9);

    // Adding an item adds a place in both caches; clearing empties them.
    cacheStore()->addRenderConfig(fixtures::storeItem(dir, 2), false);
    EXPECT_TRUE(cacheStore()->getZELKOStabilizer(2));
    EXPECT_TRUE(cacheStore()->getFisheyeStabilizer(2, request(single, false, 2, false)));
    cacheStore()->clear();
    // Capturing starts after the clear, so the message found below comes from the refused
    // requests.
    fixtures::QtMessages messages;
    // With no items left, even index 0 is outside the list. The caller gets a null pointer and a
    // warning.
    EXPECT_FALSE(cacheStore()->getZELKOStabilizer(0));
    EXPECT_FALSE(cacheStore()->getFisheyeStabilizer(0, request(single, false, 2, false)));
    EXPECT_TRUE(messages.contains("idx:0 is inValid"));
}

TEST_F(StabCacheTest, IndexOutsideTheListIsRefused)
{
    struct Case {
        int index;
        bool zelko;
        const char* warning;
    };
    // The list holds items 0 and 1, so -1 and 2 lie directly beside the valid range.
    for (const Case& c : { Case { -1, true, "idx:-1 is inValid" }, Case { 2, true, "idx:2 is inValid" },
             Case { 2, false, "idx:2 is inValid" }, Case { -5, false, "idx:-5 is inValid" } }) {
        // A new capture for each case keeps the warning of one from satisfying the check of the
        // next.
        fixtures::QtMessages messages;
        if (c.zelko) {
            EXPECT_FALSE(cacheStore()->getZELKOStabilizer(c.index));
            EXPECT_TRUE(messages.contains("getZELKOStabilizer"));
        } else {
            EXPECT_FALSE(cacheStore()->getFisheyeStabilizer(c.index, RenderConfig()));
            EXPECT_TRUE(messages.contains("getFisheyeStabilizer"));
        }
        EXPECT_TRUE(messages.contains(c.warning)) << c.index;
    }
}

} // namespace

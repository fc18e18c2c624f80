/*
 * Checks how several feature engines find, describe and match key points between two pictures, and
 * how their matches are voted on and screened. Engines are named by bits, and init() fixes their
 * order; descriptor and match lists follow that order, so one index means the same engine
 * throughout. matchFeatures() runs the path from detection to the vote, while other tests feed
 * single stages with hand-made matches and points. The pictures are seeded textures, and a moved
 * copy gives a known displacement to check pairs against.
 */
#include "ve_cv_core/utils/feature_match.h"
#include "ve_cv_core/utils/random_source.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>

namespace {

using velmor::opencv::cvFeatureMatch;

// Grey texture of random blocks, softly blurred.
cv::Mat texture(int rows, int cols, int seed)
{
    cv::Mat img(rows, cols, CV_8UC1, cv::Scalar(128));
    cv::RNG rng(seed);
    // One block per 120 pixels: 160 x 200 gives 32000 / 120 = 266 blocks. Positions start at -8,
    // so blocks can be cut by the top and left edges.
    for (int i = 0; i < rows * cols / 120; ++i) {
        const int w = rng.uniform(3, 18), h = rng.uniform(3, 18);
        cv::rectangle(img, cv::Rect(rng.uniform(-8, cols), rng.uniform(-8, rows), w, h),
            cv::Scalar(rng.uniform(0, 256)), cv::FILLED);
    }
    cv::GaussianBlur(img, img, cv::Size(3, 3), 0.8);
    return img;
}

// `img` moved by (dx, dy) pixels, with a brightness change and noise.
cv::Mat shifted(const cv::Mat& img, int dx, int dy, int seed)
{
    cv::Mat out(img.size(), img.type(), cv::Scalar(128));
    // warpAffine() reads M as the map from source to target, so content at p lands at p + (dx,
    // dy), the direction agrees() expects. The reflected border fills the uncovered strip with
    // texture instead of a flat area.
    const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::warpAffine(img, out, M, img.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    out.convertTo(out, -1, 0.9, 12);
    // The noise has negative values, so it is added in signed 16 bits; the conversion back to 8
    // bits clamps to 0..255 instead of wrapping.
    cv::Mat noise(img.size(), CV_16SC1);
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0, 4);
    cv::Mat o16;
    out.convertTo(o16, CV_16S);
    o16 += noise;
    o16.convertTo(out, CV_8U);
    return out;
}

// The order of arguments matters: `a` comes from the first picture and `b` from the moved one, as
// the shift is added to `a` only. The tolerance allows for key points found slightly off in the
// noisy copy.
bool agrees(const cv::KeyPoint& a, const cv::KeyPoint& b, cv::Point2f shift, float tol = 1.5f)
{
    return cv::norm(a.pt + shift - b.pt) < tol;
}

TEST(FeatureMatch, InitCreatesEnginesInFixedOrder)
{
    // Engines are created in the order 4, 1, 2, 8, 32 whatever the mask, and bit 16 creates none.
    // The second mask picks which of them detect; if it picks none, as 8 does with methods 7, all
    // of them detect.
    const struct {
        int methods, detect;
        std::vector<int> flags;
        std::vector<bool> detecting;
    } cases[] = {
        { 7, 1, { 4, 1, 2 }, { false, true, false } },
        { 7, 8, { 4, 1, 2 }, { true, true, true } },
        { 16, 16, {}, {} },
        { 63, 2, { 4, 1, 2, 8, 32 }, { false, false, true, false, false } },
    };
    for (const auto& c : cases) {
        cvFeatureMatch f;
        f.init(c.methods, c.detect);
        EXPECT_EQ(f.methodFlags, c.flags) << c.methods;
        ASSERT_EQ(f.features.size(), c.flags.size());
        EXPECT_EQ(f.methods, c.methods);
        EXPECT_EQ(f.detectMethods, c.detect);
        // Which engines detect: their bit shows in class_id of the key points.
        const cv::Mat img = texture(160, 200, 1);
        std::vector<cv::KeyPoint> kps { cv::KeyPoint(1, 1, 1) };
        f.detectKeypoints(img, kps);
        EXPECT_EQ(kps.front().pt, cv::Point2f(1, 1)); // appended, not cleared
        std::map<int, int> byEngine;
        for (size_t i = 1; i < kps.size(); ++i)
            ++byEngine[kps[i].class_id];
        // Checked in both directions: an engine that only describes must leave no key point of its
        // own.
        for (size_t e = 0; e < c.flags.size(); ++e)
            EXPECT_EQ(byEngine.count(c.flags[e]) > 0, c.detecting[e]) << c.methods << " engine " << c.flags[e];
    }
    cvFeatureMatch f;
    EXPECT_EQ(f.methodNames, (std::vector<std::string> { "SURF", "SIFT", "BRISK", "ORB", "FREAK", "AKAZE" }));
    f.init(16, 16);
    std::vector<cv::KeyPoint> kps;
    f.detectKeypoints(texture(100, 100, 2), kps);
    EXPECT_TRUE(kps.empty());
    f.init(7, 1); // a second init appends
    EXPECT_EQ(f.methodFlags, (std::vector<int> { 4, 1, 2 }));
    // The result is a position in methodFlags, not a bit: flag 2 stands at index 2, after 4 and 1.
    EXPECT_EQ(f.method_index(2), 2);
    EXPECT_EQ(f.method_index(8), -1);
    // flag2methods() only splits the mask, so it also lists 16, for which init() creates no
    // engine. Its result can be longer than methodFlags.
    EXPECT_EQ(cvFeatureMatch::flag2methods(63), (std::vector<int> { 4, 1, 2, 8, 32, 16 }));
    EXPECT_EQ(cvFeatureMatch::flag2methods(10), (std::vector<int> { 2, 8 }));
}

TEST(FeatureMatch, VoteKeepsOnlyUnanimousPairs)
{
    cvFeatureMatch f;
    f.init(7, 1);
    // Pairs (0, 3) and (4, 0) are in all three lists. Pair (1, 2) is in two, because the second
    // list sends query 1 to train 1, and two votes of three are not enough.
    const std::vector<std::vector<cv::DMatch>> lists {
        { cv::DMatch(0, 3, 1.f), cv::DMatch(1, 2, 1.f), cv::DMatch(4, 0, 1.f) },
        { cv::DMatch(0, 3, 2.f), cv::DMatch(1, 1, 2.f), cv::DMatch(4, 0, 2.f) },
        { cv::DMatch(4, 0, 3.f), cv::DMatch(0, 3, 3.f), cv::DMatch(1, 2, 3.f) },
    };
    std::vector<cv::DMatch> good { cv::DMatch(9, 9, 9.f) };
    f.voteGoodMatches(lists, 5, good);
    ASSERT_EQ(good.size(), 3u);
    EXPECT_EQ(good[0].queryIdx, 9); // kept
    EXPECT_EQ(good[1].queryIdx, 0);
    EXPECT_EQ(good[1].trainIdx, 3);
    EXPECT_EQ(good[2].queryIdx, 4);
    EXPECT_EQ(good[2].trainIdx, 0);
    // Survivors are built anew from the pair, so the distances of the input are gone. They come in
    // key order: query 0 precedes 4 although the third list starts with 4.
    for (size_t i = 1; i < good.size(); ++i) {
        EXPECT_EQ(good[i].distance, 0.f);
        EXPECT_EQ(good[i].imgIdx, -1);
    }
    // One list: everything survives, in key order.
    std::vector<cv::DMatch> one;
    // The votes needed follow the number of lists passed, here one, not the three engines that f
    // holds.
    f.voteGoodMatches({ lists[2] }, 5, one);
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].queryIdx, 0);
    EXPECT_EQ(one[1].queryIdx, 1);
    EXPECT_EQ(one[2].queryIdx, 4);
    std::vector<cv::DMatch> none;
    f.voteGoodMatches({}, 5, none);
    EXPECT_TRUE(none.empty());
    // Large point counts do not overflow the pair keys.
    std::vector<cv::DMatch> big;
    // 70000 * 70000 is 4.9 billion, more than 32 bits can number.
    f.voteGoodMatches({ { cv::DMatch(70000, 69999, 0) } }, 70000, big);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].queryIdx, 70000);
    EXPECT_EQ(big[0].trainIdx, 69999);
}

TEST(FeatureMatch, NoKeyPointsGiveNoMatches)
{
    cvFeatureMatch f;
    f.init(7, 1);
    const cv::Mat flat(200, 200, CV_8UC1, cv::Scalar(90));
    std::vector<cv::KeyPoint> k1, k2;
    // Starts with a stale match, because matchFeatures() has to empty its result even if nothing
    // is found, unlike voteGoodMatches(), which appends.
    std::vector<cv::DMatch> m { cv::DMatch(1, 1, 0) };
    f.matchFeatures(texture(200, 200, 3), flat, k1, k2, m);
    EXPECT_TRUE(k2.empty());
    EXPECT_TRUE(m.empty());
    // Empty images: nothing, no exception.
    f.matchFeatures(cv::Mat(), flat, k1, k2, m);
    EXPECT_TRUE(m.empty());
    std::vector<cv::Mat> d;
    std::vector<cv::KeyPoint> kps { cv::KeyPoint(5, 5, 10) };
    // Each engine keeps its slot even without descriptors, so the list can still be indexed by
    // engine. The key points are emptied because no descriptor row stands behind them.
    f.computeFeatures(cv::Mat(), kps, d);
    EXPECT_EQ(d.size(), 3u);
    EXPECT_TRUE(kps.empty());
    std::vector<std::vector<cv::DMatch>> lists;
    f.findMatches({ cv::Mat(), cv::Mat(), cv::Mat() }, { cv::Mat(), cv::Mat(), cv::Mat() }, lists);
    EXPECT_EQ(lists.size(), 3u);
    EXPECT_TRUE(lists[0].empty());
}

TEST(FeatureMatch, DescriptorRowsLineUpWithTheKeyPoints)
{
    // Points near the border that some engines cannot describe are dropped
    // for all; every engine's row r describes key point r.
    cvFeatureMatch f;
    // Four engines describe but only three detect; the engine with bit 1 has to describe points
    // found by the others.
    f.init(7 | 8, 2 | 4 | 8);
    const cv::Mat img = texture(240, 320, 4);
    std::vector<cv::KeyPoint> kps;
    f.detectKeypoints(img, kps);
    const size_t detected = kps.size();
    std::vector<cv::Mat> d;
    f.computeFeatures(img, kps, d);
    ASSERT_EQ(d.size(), 4u);
    ASSERT_GT(kps.size(), 50u);
    EXPECT_LT(kps.size(), detected); // BRISK and ORB cannot describe points at the edge
    for (size_t e = 0; e < d.size(); ++e) {
        ASSERT_EQ(d[e].rows, static_cast<int>(kps.size())) << e;
        // Describe a sample of points one by one through the engine alone:
        // row r is the nearest row to point r's own descriptor.
        const int norm = d[e].depth() == CV_8U ? cv::NORM_HAMMING : cv::NORM_L2;
        int checked = 0, nearest = 0;
        // The step keeps the sample to at most 25 points: 300 key points give a step of 13 and 24
        // samples.
        for (size_t r = 0; r < kps.size(); r += kps.size() / 25 + 1) {
            cvFeatureMatch single;
            single.init(f.methodFlags[e], f.methodFlags[e]);
            std::vector<cv::KeyPoint> one { kps[r] };
            std::vector<cv::Mat> alone;
            single.computeFeatures(img, one, alone);
            // The engine may drop the lone point, and then there is no row to compare.
            if (one.size() != 1)
                continue;
            ++checked;
            double best = 1e30;
            for (int k = 0; k < d[e].rows; ++k)
                best = std::min(best, cv::norm(alone[0], d[e].row(k), norm));
            // `best` includes row r itself, so own <= best holds only if no other row is nearer; a
            // tie counts as nearest.
            const double own = cv::norm(alone[0], d[e].row(static_cast<int>(r)), norm);
            nearest += own <= best;
        }
        EXPECT_GT(checked, 5) << e;
        EXPECT_GE(nearest, checked * 9 / 10) << "engine " << f.methodFlags[e];
    }
}

TEST(FeatureMatch, VotedPairsAgreeWithAKnownShift)
{
    const cv::Mat a = texture(360, 480, 5);
    const cv::Point2f shift(17, -9);
    const cv::Mat b = shifted(a, 17, -9, 6);
    cvFeatureMatch f;
    f.init(7, 1);
    std::vector<cv::KeyPoint> k1, k2;
    std::vector<cv::DMatch> good;
    f.matchFeatures(a, b, k1, k2, good);
    int right = 0;
    for (const cv::DMatch& m : good)
        right += agrees(k1[static_cast<size_t>(m.queryIdx)], k2[static_cast<size_t>(m.trainIdx)], shift);
    // The size is checked as well as the share, since an empty result would pass the share test
    // with 0 of 0.
    EXPECT_GT(good.size(), 100u);
    EXPECT_GE(right, static_cast<int>(good.size() * 97 / 100)) << right << " of " << good.size();

    // Every engine alone, with its own norm, finds the shift for most of the
    // points that have a partner; matching binary descriptors by L2 would not.
    std::vector<cv::KeyPoint> p1, p2;
    // The filtered images are left in f by matchFeatures(), so this part depends on the call
    // above.
    f.detectKeypoints(f.filteredImage1, p1);
    f.detectKeypoints(f.filteredImage2, p2);
    std::vector<cv::Mat> d1, d2;
    f.computeFeatures(f.filteredImage1, p1, d1);
    f.computeFeatures(f.filteredImage2, p2, d2);
    std::vector<std::vector<cv::DMatch>> lists;
    f.findMatches(d1, d2, lists);
    ASSERT_EQ(lists.size(), 3u);
    for (size_t e = 0; e < 3; ++e) {
        int ok = 0, l2ok = 0, partnered = 0;
        std::vector<cv::DMatch> l2;
        // L2 reads descriptor bytes as numbers, so a single differing bit can weigh 1 or 128,
        // while the Hamming norm counts each bit alike.
        cv::BFMatcher(cv::NORM_L2).match(d1[e], d2[e], l2);
        for (size_t i = 0; i < lists[e].size(); ++i) {
            const cv::KeyPoint& q = p1[static_cast<size_t>(lists[e][i].queryIdx)];
            const cv::Point2f target = q.pt + shift;
            // Points whose target falls outside the picture or within 20 pixels of its edge are
            // left out: x = 470 would move to 487 in a picture 480 wide.
            if (target.x < 20 || target.y < 20 || target.x > b.cols - 20 || target.y > b.rows - 20)
                continue;
            ++partnered;
            ok += agrees(q, p2[static_cast<size_t>(lists[e][i].trainIdx)], shift);
            // Relies on l2[i] and lists[e][i] belonging to the same query point, so that both
            // counts cover the same points.
            l2ok += agrees(p1[static_cast<size_t>(l2[i].queryIdx)], p2[static_cast<size_t>(l2[i].trainIdx)], shift);
        }
        std::printf("engine %d: %d of %d right (L2: %d)\n", f.methodFlags[e], ok, partnered, l2ok);
        EXPECT_GT(ok, partnered * 6 / 10) << "engine " << f.methodFlags[e];
        // Only byte descriptors are compared with the L2 result; for float descriptors L2 is the
        // fitting norm anyway.
        if (d1[e].depth() == CV_8U) {
            EXPECT_GT(ok, l2ok) << "engine " << f.methodFlags[e];
        }
    }
}

TEST(FeatureMatch, FiveArgumentScreen)
{
    // Ten matches at distances 10, 20, ..., 100: k = 8, q = 90, limit 180.
    std::vector<cv::Point2f> p1, p2;
    std::vector<cv::DMatch> m;
    for (int i = 0; i < 10; ++i) {
        p1.emplace_back(0.f, static_cast<float>(i));
        p2.emplace_back(static_cast<float>(10 * (10 - i)), static_cast<float>(i));
        m.emplace_back(i, i, 0.f);
    }
    p1.emplace_back(0.f, 0.f);
    p2.emplace_back(180.f, 0.f); // exactly at the limit: dropped
    // This match takes part in the ranking too: 0.8 * 11 = 8.8 gives k = 8, and entry 8 of the
    // sorted distances, counted from 0, is still 90.
    m.emplace_back(10, 10, 0.f);
    auto kept = m;
    cvFeatureMatch::screenOverlapDistance(p1, p2, kept, 0.8f, 0);
    EXPECT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept.front().queryIdx, 0); // input order
    kept = m;
    // The cap takes the first three in input order, at distances 100, 90 and 80, not the three
    // shortest. A cap of 0 or -1 means no cap.
    cvFeatureMatch::screenOverlapDistance(p1, p2, kept, 0.8f, 3);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2].queryIdx, 2);
    // The limit never falls below 60.
    std::vector<cv::Point2f> q1 { { 0, 0 }, { 0, 0 }, { 0, 0 } }, q2 { { 1, 0 }, { 59, 0 }, { 60, 0 } };
    std::vector<cv::DMatch> qm { cv::DMatch(0, 0, 0), cv::DMatch(1, 1, 0), cv::DMatch(2, 2, 0) };
    // Twice q would be 2 and would drop the match at distance 59. The floor of 60 keeps it, while
    // the match at exactly 60 goes.
    cvFeatureMatch::screenOverlapDistance(q1, q2, qm, 0.1f, -1); // q = 1
    EXPECT_EQ(qm.size(), 2u);
    // Indices outside the point lists are dropped, not read.
    std::vector<cv::DMatch> bad { cv::DMatch(0, 7, 0), cv::DMatch(-1, 0, 0), cv::DMatch(0, 0, 0) };
    cvFeatureMatch::screenOverlapDistance(q1, q2, bad, 0.5f, 0);
    EXPECT_EQ(bad.size(), 1u);
    std::vector<cv::DMatch> empty;
    cvFeatureMatch::screenOverlapDistance(q1, q2, empty, 0.8f, 0);
    EXPECT_TRUE(empty.empty());
}

TEST(FeatureMatch, SixArgumentScreenIsARandomSubset)
{
    std::vector<cv::Point2f> p1, p2;
    std::vector<cv::DMatch> m;
    for (int i = 0; i < 300; ++i) {
        p1.emplace_back(static_cast<float>(i), 0.f);
        p2.emplace_back(static_cast<float>(i + (i % 7)), static_cast<float>(i % 5));
        m.emplace_back(i, i, 0.f);
    }
    // A short match with |dx| = 50 is dropped; 49 is kept.
    p1.emplace_back(0.f, 0.f);
    p2.emplace_back(50.f, 0.f);
    m.emplace_back(300, 300, 0.f);
    p1.emplace_back(0.f, 0.f);
    p2.emplace_back(49.f, 0.f);
    m.emplace_back(301, 301, 0.f);
    auto all = m;
    // The last two arguments are the bound on |dx| and the cap, with 0 for no cap. Of 302 matches
    // only number 300 is dropped.
    cvFeatureMatch::screenOverlapDistance(p1, p2, all, 0.8f, 50, 0);
    EXPECT_EQ(all.size(), 301u);
    bool has49 = false, has50 = false;
    for (const auto& x : all) {
        has49 |= x.queryIdx == 301;
        has50 |= x.queryIdx == 300;
    }
    EXPECT_TRUE(has49);
    EXPECT_FALSE(has50);

    auto a = m, b = m;
    // Without a seed, two draws of 200 out of 301 could in theory agree, but the chance is
    // negligible.
    cvFeatureMatch::screenOverlapDistance(p1, p2, a, 0.8f, 50, 200);
    cvFeatureMatch::screenOverlapDistance(p1, p2, b, 0.8f, 50, 200);
    EXPECT_EQ(a.size(), 200u);
    EXPECT_EQ(b.size(), 200u);
    bool differ = false;
    for (size_t i = 0; i < a.size(); ++i)
        differ |= a[i].queryIdx != b[i].queryIdx;
    EXPECT_TRUE(differ);
    // With a fixed seed the subset repeats.
    velmor::opencv::setRandomSeed(3);
    a = m;
    b = m;
    // Both calls follow a single setRandomSeed() and must still agree, so each call starts again
    // from the seed instead of continuing one stream.
    cvFeatureMatch::screenOverlapDistance(p1, p2, a, 0.8f, 50, 200);
    cvFeatureMatch::screenOverlapDistance(p1, p2, b, 0.8f, 50, 200);
    // The seed outlives the calls above, so it is cleared before the loop: a failing ASSERT_EQ
    // returns at once and would leave it set for later tests.
    velmor::opencv::clearRandomSeed();
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i].queryIdx, b[i].queryIdx);
}

TEST(FeatureMatch, StatisticsPrintout)
{
    cvFeatureMatch f;
    f.init(7, 1);
    // `votes` maps a pair key to its number of votes and `flags` maps it to the bits of the
    // engines that voted: 7 is all three, 6 is bits 4 and 2, 5 is bits 4 and 1. Matrix rows follow
    // the engine order 4, 1, 2, and a cell is a share of the selected keys, such as 1 of 3 =
    // 0.333.
    std::map<int, int> votes { { 1, 3 }, { 2, 3 }, { 3, 1 }, { 4, 2 } };
    std::map<int, int> flags { { 1, 7 }, { 2, 6 }, { 4, 5 } };
    captureStdoutAfterLog();
    f.showStatistics(votes, flags, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Keys with 2 or 3 votes (1, 2 and 4) build the agreement matrix:
    // BRISK with itself in all three, with SURF in keys 1 and 4, with SIFT
    // in keys 1 and 2; SURF with SIFT only in key 1.
    EXPECT_NE(out.find("[1, 0.66666669, 0.66666669;\n 0.66666669, 0.66666669, 0.33333334;"), std::string::npos) << out;
    // Looking up key 3 with operator[] on the map would have inserted it.
    EXPECT_EQ(flags.count(3), 0u);
}

} // namespace

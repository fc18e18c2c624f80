/*
 * Finds point pairs between two images by letting several feature engines vote. init() fills
 * parallel lists of describers, detectors and method bits, and the position in them identifies an
 * engine in the later steps. matchFeatures() runs the chain: filter, detect, describe the pooled
 * key points with every engine, match per engine, then keep the pairs all engines agree on.
 * Detection tags a key point with its engine's bit in class_id, and the description step reads
 * that tag. The static distance screens are separate and work on plain point lists and matches.
 */
#include "ve_cv_core/utils/feature_match.h"

#include "base/velog.h"
#include "ve_cv_core/utils/random_source.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <numeric>

namespace velmor {
namespace opencv {

namespace {

// The indices are used unchecked, so screenLimit() removes the invalid matches before calling
// this.
std::vector<double> pixelDistances(
    const std::vector<cv::Point2f>& p1, const std::vector<cv::Point2f>& p2, const std::vector<cv::DMatch>& matches)
{
    std::vector<double> d(matches.size());
    for (size_t i = 0; i < matches.size(); ++i) {
        const cv::Point2f a = p1[static_cast<size_t>(matches[i].queryIdx)];
        const cv::Point2f b = p2[static_cast<size_t>(matches[i].trainIdx)];
        const float dx = a.x - b.x, dy = a.y - b.y;
        d[i] = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    }
    return d;
}

// Positions sorted by distance and the distance at the fraction `ratio`.
double quantile(const std::vector<double>& d, float ratio, std::vector<int>& order)
{
    // Sorts positions rather than values, so d stays aligned with the matches and order can be
    // used to index both. d must not be empty, which screenLimit() ensures.
    order.resize(d.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return d[a] < d[b]; });
    // The product is truncated and then clamped: 10 distances at ratio 0.5 give k = 5, the sixth
    // shortest, while ratio 1 gives 10, which is clamped to 9, the longest.
    int k = static_cast<int>(static_cast<float>(d.size()) * ratio);
    k = std::max(0, std::min(k, static_cast<int>(d.size()) - 1));
    return d[static_cast<size_t>(order[static_cast<size_t>(k)])];
}

bool validIndices(const std::vector<cv::Point2f>& p1, const std::vector<cv::Point2f>& p2, const cv::DMatch& m)
{
    return m.queryIdx >= 0 && m.trainIdx >= 0 && static_cast<size_t>(m.queryIdx) < p1.size()
        && static_cast<size_t>(m.trainIdx) < p2.size();
}

// Drops matches whose indices lie outside the point lists, then gives each
// match's pixel distance, the positions sorted by distance and the limit
// max(floor, 2 q); false when no match is left.
bool screenLimit(const std::vector<cv::Point2f>& p1, const std::vector<cv::Point2f>& p2,
    std::vector<cv::DMatch>& matches, float ratio, double floor, std::vector<double>& d, std::vector<int>& order,
    double& limit)
{
    matches.erase(std::remove_if(matches.begin(), matches.end(),
                      [&](const cv::DMatch& m) { return !validIndices(p1, p2, m); }),
        matches.end());
    if (matches.empty())
        return false;
    d = pixelDistances(p1, p2, matches);
    // With a floor of 60, q = 20 gives a limit of 60 and q = 45 gives 90, so a small q cannot push
    // the limit below the floor.
    limit = std::max(floor, 2.0 * quantile(d, ratio, order));
    return true;
}

// Key points as an engine expects them when it describes points it did not
// detect: the octave (and AKAZE's evolution level in class_id) in its own
// convention.
std::vector<cv::KeyPoint> keypointsFor(int engineBit, const std::vector<cv::KeyPoint>& keypoints)
{
    std::vector<cv::KeyPoint> out = keypoints;
    for (size_t i = 0; i < out.size(); ++i) {
        cv::KeyPoint& k = out[i];
        // class_id still holds the bit of the detecting engine here. An octave written by another
        // engine may follow a different convention, so it is reset to 0 below.
        const bool own = k.class_id == engineBit;
        switch (engineBit) {
        case cvFeatureMatch::ORB:
        case cvFeatureMatch::SURF: // ORB describes in the SURF slot
            // The ORB engines are created with 8 levels, so only octaves 0 to 7 are usable. Points
            // in the SURF slot come from SIFT, which packs the layer into the same integer and so
            // can give values far outside that range.
            if (!own || k.octave < 0 || k.octave >= 8)
                k.octave = 0;
            break;
        case cvFeatureMatch::SIFT:
            if (!own)
                k.octave = 0;
            break;
        case cvFeatureMatch::AKAZE:
            if (!own)
                k.octave = 0;
            break;
        default:
            break;
        }
        // From here on class_id is the point's index in the input list. computeFeatures() uses it
        // to trace a described point back after an engine has dropped or reordered some.
        k.class_id = static_cast<int>(i);
    }
    return out;
}

} // namespace

cvFeatureMatch::cvFeatureMatch()
    : methodNames { "SURF", "SIFT", "BRISK", "ORB", "FREAK", "AKAZE" }
{
}

cvFeatureMatch::~cvFeatureMatch() = default;

void cvFeatureMatch::init(MatchMethod m, MatchMethod d)
{
    methods = m;
    detectMethods = d;
    // The three lists must grow together, because index i means the same engine in all of them.
    auto add = [this](int bit, cv::Ptr<cv::Feature2D> feature, cv::Ptr<cv::Feature2D> detector) {
        features.push_back(feature);
        detectors.push_back(detector);
        methodFlags.push_back(bit);
    };
    const auto sift = [] { return cv::SIFT::create(0, 3, 0.04, 10, 1.6); };
    const auto orb = [] { return cv::ORB::create(500, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20); };
    if (m & BRISK) {
        auto f = cv::BRISK::create(30, 3, 1.0f);
        add(BRISK, f, f);
    }
    if (m & SURF)
        add(SURF, orb(), sift());
    if (m & SIFT) {
        auto f = sift();
        add(SIFT, f, f);
    }
    if (m & ORB) {
        auto f = orb();
        add(ORB, f, f);
    }
    if (m & AKAZE) {
        auto f = cv::AKAZE::create(cv::AKAZE::DESCRIPTOR_MLDB, 0, 3, 0.001f, 4, 4, cv::KAZE::DIFF_PM_G2);
        add(AKAZE, f, f);
    }
}

void cvFeatureMatch::init(int m, int d)
{
    init(static_cast<MatchMethod>(m), static_cast<MatchMethod>(d));
}

void cvFeatureMatch::detectKeypoints(const cv::Mat& image, std::vector<cv::KeyPoint>& keypoints)
{
    detectKeypoints(image, cv::Mat(), keypoints);
}

void cvFeatureMatch::detectKeypoints(const cv::Mat& image, const cv::Mat& mask, std::vector<cv::KeyPoint>& keypoints)
{
    if (image.empty())
        return;
    // One mutex shared by the threads of this call; it guards the append to keypoints at the end
    // of the loop body.
    std::mutex lock;
    const int n = static_cast<int>(features.size());
    // With no bit in common no engine would be picked, so all of them detect instead.
    const bool all = (detectMethods & methods) == 0;
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i) {
        if (!all && !(detectMethods & methodFlags[static_cast<size_t>(i)]))
            continue;
        std::vector<cv::KeyPoint> found;
        // An exception must not leave an OpenMP parallel region, so a failing engine is caught
        // here, logged, and adds no points.
        try {
            detectors[static_cast<size_t>(i)]->detect(image, found, mask);
        } catch (const cv::Exception& e) {
            logE("velmor::opencv::cvFeatureMatch", "detectKeypoints", __LINE__, "%s detection failed: %s",
                methodNames[static_cast<size_t>(std::log2(methodFlags[static_cast<size_t>(i)]))].c_str(), e.what());
            found.clear();
        }
        // This overwrites whatever the detector stored in class_id; keypointsFor() relies on the
        // tag to tell an engine's own points from the others.
        for (cv::KeyPoint& k : found)
            k.class_id = methodFlags[static_cast<size_t>(i)];
        // Each engine's points go in as one block, but the order of the blocks depends on which
        // thread gets here first.
        std::lock_guard<std::mutex> guard(lock);
        keypoints.insert(keypoints.end(), found.begin(), found.end());
    }
}

void cvFeatureMatch::computeFeatures(
    const cv::Mat& image, std::vector<cv::KeyPoint>& keypoints, std::vector<cv::Mat>& descriptors)
{
    const size_t engines = features.size();
    // Set before any return, so the caller gets one entry per engine, empty if nothing could be
    // described.
    descriptors.assign(engines, cv::Mat());
    if (engines == 0)
        return;
    if (image.empty() || keypoints.empty()) {
        keypoints.clear();
        return;
    }
    // rows[e][k]: the row of key point k in engine e's descriptors, -1 when
    // the engine could not describe it.
    std::vector<std::vector<int>> rows(engines, std::vector<int>(keypoints.size(), -1));
    std::vector<cv::Mat> raw(engines);
    for (size_t e = 0; e < engines; ++e) {
        std::vector<cv::KeyPoint> own = keypointsFor(methodFlags[e], keypoints);
        // compute() may remove points from the list it is given, so it works on a copy and own
        // keeps the full list for the pairing below.
        std::vector<cv::KeyPoint> described = own;
        if (methodFlags[e] == AKAZE) {
            // AKAZE reads its evolution level from class_id: level 0 for
            // points it did not detect; it keeps the points' order.
            for (size_t k = 0; k < described.size(); ++k)
                if (keypoints[k].class_id != AKAZE)
                    described[k].class_id = 0;
                else
                    described[k].class_id = keypoints[k].class_id;
        }
        try {
            features[e]->compute(image, described, raw[e]);
        } catch (const cv::Exception& ex) {
            logE("velmor::opencv::cvFeatureMatch", "computeFeatures", __LINE__, "engine %zu cannot describe: %s", e,
                ex.what());
            // With its output cleared, this engine's row table stays at -1. No key point then
            // passes the test that all engines described it, so one failing engine empties the
            // whole result.
            described.clear();
            raw[e].release();
        }
        // Rows can be assigned to points only if there is exactly one per described point;
        // otherwise the engine is treated as failed.
        if (raw[e].rows != static_cast<int>(described.size())) {
            described.clear();
            raw[e].release();
        }
        if (methodFlags[e] == AKAZE) {
            // Walk both lists in order, pairing equal positions.
            size_t j = 0;
            for (size_t r = 0; r < described.size(); ++r) {
                // For own points A, B, C and described points A, C, row 0 goes to A, then j skips
                // B and row 1 goes to C. This works only because the order is kept; j moves past
                // each match, so two points at the same position take separate rows.
                while (j < own.size() && own[j].pt != described[r].pt)
                    ++j;
                if (j == own.size())
                    break;
                rows[e][j++] = static_cast<int>(r);
            }
        } else {
            for (size_t r = 0; r < described.size(); ++r) {
                // This is the index that keypointsFor() stored, so the pairing holds even if the
                // engine reordered its points.
                const int k = described[r].class_id;
                if (k >= 0 && static_cast<size_t>(k) < keypoints.size())
                    rows[e][static_cast<size_t>(k)] = static_cast<int>(r);
            }
        }
    }
    // Keep the key points every engine described, and line the rows up.
    std::vector<size_t> kept;
    for (size_t k = 0; k < keypoints.size(); ++k) {
        bool all = true;
        for (size_t e = 0; e < engines && all; ++e)
            all = rows[e][k] >= 0;
        if (all)
            kept.push_back(k);
    }
    std::vector<cv::KeyPoint> out;
    out.reserve(kept.size());
    for (size_t k : kept)
        out.push_back(keypoints[k]);
    for (size_t e = 0; e < engines; ++e) {
        if (kept.empty()) {
            descriptors[e].release();
            continue;
        }
        // A kept point has a row in every engine, so raw[e] is not empty here. Allocating with its
        // width and type first lets copyTo() below write into the matrix row instead of allocating
        // a new one.
        descriptors[e].create(static_cast<int>(kept.size()), raw[e].cols, raw[e].type());
        for (size_t r = 0; r < kept.size(); ++r)
            raw[e].row(rows[e][kept[r]]).copyTo(descriptors[e].row(static_cast<int>(r)));
    }
    keypoints.swap(out);
}

void cvFeatureMatch::findMatches(const std::vector<cv::Mat>& d1, const std::vector<cv::Mat>& d2,
    std::vector<std::vector<cv::DMatch>>& matches)
{
    const size_t engines = features.size();
    // If the loop stops early, the remaining lists stay as they were, which is empty for a fresh
    // vector. They still count as voters, so voteGoodMatches() then finds no pair.
    matches.resize(engines);
    for (size_t e = 0; e < engines; ++e) {
        if (e >= d1.size() || e >= d2.size() || d1[e].empty() || d2[e].empty())
            return;
        if (d1[e].type() != d2[e].type() || d1[e].cols != d2[e].cols) {
            logE("velmor::opencv::cvFeatureMatch", "findMatches", __LINE__,
                "engine %zu: descriptors of the two images differ in kind", e);
            return;
        }
        // The descriptor depth decides: 8-bit data is taken as packed bits and compared by
        // differing bits, anything else by Euclidean distance.
        const int norm = d1[e].depth() == CV_8U ? cv::NORM_HAMMING : cv::NORM_L2;
        // Cross-checking is off, so several query rows may share one train row; the vote is what
        // thins the pairs out.
        cv::BFMatcher matcher(norm, false);
        matches[e].clear();
        matcher.match(d1[e], d2[e], matches[e]);
    }
}

void cvFeatureMatch::voteGoodMatches(
    const std::vector<std::vector<cv::DMatch>>& matches, int n, std::vector<cv::DMatch>& good)
{
    if (matches.empty() || n <= 0)
        return;
    // 64-bit keys: query x n + train cannot overflow.
    std::map<int64_t, int> votes;
    for (const auto& list : matches) {
        std::vector<int64_t> keys;
        keys.reserve(list.size());
        // trainIdx must be below n for the key to decode to the same pair. With n = 100, query 3
        // and train 42 give 342, and 342 / 100 = 3, 342 % 100 = 42; a train index of 142 would
        // come back as query 4, train 42.
        for (const cv::DMatch& m : list)
            if (m.queryIdx >= 0 && m.trainIdx >= 0 && m.trainIdx < n)
                keys.push_back(static_cast<int64_t>(m.queryIdx) * n + m.trainIdx);
        // Repeated pairs within a list are removed, so an engine has at most one vote per pair and
        // the count equals the number of agreeing engines.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (int64_t k : keys)
            ++votes[k];
    }
    const int needed = static_cast<int>(matches.size());
    for (const auto& v : votes)
        if (v.second >= needed)
            good.emplace_back(static_cast<int>(v.first / n), static_cast<int>(v.first % n), -1, 0.f);
}

void cvFeatureMatch::matchFeatures(const cv::Mat& image1, const cv::Mat& image2, std::vector<cv::KeyPoint>& keypoints1,
    std::vector<cv::KeyPoint>& keypoints2, std::vector<cv::DMatch>& matches)
{
    if (image1.empty() || image2.empty()) {
        matches.clear();
        return;
    }
    // The filter cannot work in place, so the results go into members, which keep the last
    // filtered pair after the call.
    cv::bilateralFilter(image1, filteredImage1, 5, 10, 35, cv::BORDER_REFLECT_101);
    cv::bilateralFilter(image2, filteredImage2, 5, 10, 35, cv::BORDER_REFLECT_101);
    // Detection appends, so points the caller already has in the lists are described and matched
    // as well.
    detectKeypoints(filteredImage1, keypoints1);
    detectKeypoints(filteredImage2, keypoints2);
    std::vector<cv::Mat> d1, d2;
    computeFeatures(filteredImage1, keypoints1, d1);
    computeFeatures(filteredImage2, keypoints2, d2);
    std::vector<std::vector<cv::DMatch>> lists;
    findMatches(d1, d2, lists);
    std::vector<cv::DMatch> good;
    // The count is read after computeFeatures() has cut keypoints2, because the train indices
    // refer to the rows of the cut list.
    voteGoodMatches(lists, static_cast<int>(keypoints2.size()), good);
    matches.swap(good);
}

void cvFeatureMatch::screenOverlapDistance(const std::vector<cv::Point2f>& points1,
    const std::vector<cv::Point2f>& points2, std::vector<cv::DMatch>& matches, float ratio, int maxCount)
{
    std::vector<double> d;
    std::vector<int> order;
    double limit = 0;
    // When this fails, screenLimit() has already removed every match, so the caller gets an empty
    // list.
    if (!screenLimit(points1, points2, matches, ratio, 60.0, d, order, limit))
        return;
    std::vector<cv::DMatch> kept;
    for (size_t i = 0; i < matches.size(); ++i) {
        // The comparison is strict: at a limit of 60, a match of exactly 60 pixels is dropped.
        if (d[i] < limit)
            kept.push_back(matches[i]);
        if (maxCount > 0 && static_cast<int>(kept.size()) >= maxCount)
            break;
    }
    matches.swap(kept);
}

void cvFeatureMatch::screenOverlapDistance(const std::vector<cv::Point2f>& points1,
    const std::vector<cv::Point2f>& points2, std::vector<cv::DMatch>& matches, float ratio, int maxDx, int maxCount)
{
    std::vector<double> d;
    std::vector<int> order;
    double limit = 0;
    if (!screenLimit(points1, points2, matches, ratio, 50.0, d, order, limit))
        return;
    std::mt19937 engine = makeRandomEngine();
    // order arrives sorted by distance; without the shuffle, the cap below would always keep the
    // shortest matches.
    std::shuffle(order.begin(), order.end(), engine);
    std::vector<cv::DMatch> kept;
    for (int i : order) {
        const cv::DMatch& m = matches[static_cast<size_t>(i)];
        const float dx = points1[static_cast<size_t>(m.queryIdx)].x - points2[static_cast<size_t>(m.trainIdx)].x;
        // d is indexed by the match's position i, not by its place in the shuffled order. A maxDx
        // of 0 keeps nothing, since |dx| is never below 0.
        if (d[static_cast<size_t>(i)] < limit && std::fabs(dx) < static_cast<float>(maxDx))
            kept.push_back(m);
        if (maxCount > 0 && static_cast<int>(kept.size()) >= maxCount)
            break;
    }
    matches.swap(kept);
}

std::vector<int> cvFeatureMatch::flag2methods(int set)
{
    std::vector<int> out;
    for (int bit : { BRISK, SURF, SIFT, ORB, AKAZE, FREAK })
        if (set & bit)
            out.push_back(bit);
    return out;
}

int cvFeatureMatch::method_index(int bit) const
{
    for (size_t i = 0; i < methodFlags.size(); ++i)
        if (methodFlags[i] == bit)
            return static_cast<int>(i);
    return -1;
}

void cvFeatureMatch::showStatistics(std::map<int, int>& votes, std::map<int, int>& flags, int)
{
    const int n = static_cast<int>(methodFlags.size());
    std::vector<int> histogram(static_cast<size_t>(n), 0);
    cv::Mat M = cv::Mat::zeros(n, n, CV_32F);
    int c = 0;
    for (const auto& v : votes) {
        // Slot v - 1 counts the pairs with v votes; counts outside 1 to n are left out.
        if (v.second >= 1 && v.second <= n)
            ++histogram[static_cast<size_t>(v.second - 1)];
        // Only pairs that at most one engine missed enter the matrix: with 3 engines, those with 2
        // or 3 votes.
        if (v.second >= n - 1) {
            // The lookup inserts a missing key with value 0, which gives no bits, so the pair adds
            // nothing to M but still raises c.
            const std::vector<int> bits = flag2methods(flags[v.first]);
            for (int a : bits)
                for (int b : bits) {
                    // Cell (a, b) counts the pairs both engines found, and the diagonal those each
                    // engine found itself. Bits without an engine here give -1 and are skipped.
                    const int ia = method_index(a), ib = method_index(b);
                    if (ia >= 0 && ib >= 0)
                        M.at<float>(ia, ib) += 1.f;
                }
            ++c;
        }
    }
    // Turns the counts into fractions of the c pairs: if two pairs qualify and engines a and b
    // share one, the cell shows 0.5. The condition also avoids dividing by zero when no pair
    // qualifies.
    M /= (c >= 2 ? c : 1);
    printf_output(__FILE__, "showStatistics", __LINE__, "coherent for: ");
    for (int bit : methodFlags) {
        const int name = static_cast<int>(std::log2(bit));
        printf_output(__FILE__, "showStatistics", __LINE__, " %s", methodNames[static_cast<size_t>(name)].c_str());
    }
    printf_output(__FILE__, "showStatistics", __LINE__, "\n");
    // The head reaches the console before the matrix, not in the middle of it.
    velog_flush();
    std::cout << M << std::endl;
    for (int i = 1; i <= n; ++i)
        printf_output(__FILE__, "showStatistics", __LINE__, "vote %d : %d pairs\n", i,
            histogram[static_cast<size_t>(i - 1)]);
}

} // namespace opencv
} // namespace velmor

// Mutation pass over valid LUT files of every format, plain and scrambled:
// flipped bytes, cut tails, repeated and inserted runs, rewritten sizes. Built
// with the address and undefined-behaviour sanitizers, so a read past a
// buffer, an overflow or an oversized allocation fails the test; each reader
// must either read a table of the size it reports or refuse with a log line.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "camerafile/camerafile.h"
#include "lut/lutfixtures.h"
#include "support/log_capture.h"
#include "ve_common/std_utils/scrambler.h"
#include "ve_cv_core/color/lutreader.h"

namespace {

std::string file(const vetest::camerafile::TempDir& dir, const std::string& name)
{
    return dir.path() + "/" + name;
}

std::string mutate(const std::string& in, std::mt19937& rng)
{
    std::string s = in;
    std::uniform_int_distribution<int> kind(0, 6);
    auto pos = [&](size_t n) { return n == 0 ? size_t(0) : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds && !s.empty(); ++r) {
        switch (kind(rng)) {
        case 0: // flip a byte
            s[pos(s.size())] = static_cast<char>(rng() & 0xFF);
            break;
        case 1: // cut the tail
            s.resize(pos(s.size()));
            break;
        case 2: { // repeat a run
            const size_t at = pos(s.size());
            const size_t len = std::min<size_t>(1 + rng() % 64, s.size() - at);
            s.insert(at, s.substr(at, len));
            break;
        }
        case 3: // insert digits (sizes, counts)
            s.insert(pos(s.size()), std::to_string(rng()));
            break;
        case 4: // delete a run
            s.erase(pos(s.size()), 1 + rng() % 32);
            break;
        case 5: { // rewrite a 32-bit field of the binary header
            if (s.size() >= 18) {
                const uint32_t v = rng() % 3 == 0 ? 0x7FFFFFFFu - (rng() % 4) : static_cast<uint32_t>(rng() % 2048);
                const size_t at = rng() % 2 ? 10 : 14;
                for (int b = 0; b < 4; ++b)
                    s[at + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
            }
            break;
        }
        default: // a line feed somewhere
            s.insert(pos(s.size()), "\n");
            break;
        }
    }
    return s;
}

} // namespace

TEST(LutFuzz, MutatedFilesAreReadOrRefusedSafely)
{
    LoggerCapture capture;
    vetest::camerafile::TempDir dir;
    const std::vector<float> t3 = vetest::makeTestTable3D(3);
    const std::vector<float> t1 = vetest::makeTestTable1D(5);
    struct Seed {
        std::string ext;
        std::string bytes;
    };
    std::vector<Seed> seeds = {
        { ".cube", "TITLE \"t\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n" + velmor::encodeCubeLUT(3, 3, t3) },
        { ".cube", velmor::encodeCubeLUT(1, 5, t1) },
        { ".look", velmor::encodeLookLUT(3, t3) },
        { ".bin", velmor::encodeVelmorLUT(3, 3, t3) },
        { ".bin", velmor::encodeVelmorLUT(1, 5, t1) },
    };
    const size_t plainSeeds = seeds.size();
    for (size_t i = 0; i < plainSeeds; ++i) {
        if (seeds[i].ext == ".look")
            continue;
        std::string s;
        ASSERT_TRUE(VEEncryptor::encryptString(seeds[i].bytes, s, VEEncryptor::getDefaultKey()));
        seeds.push_back({ seeds[i].ext, s });
    }
    std::mt19937 rng(2112);
    int read = 0, refused = 0;
    for (const Seed& seed : seeds)
        for (int i = 0; i < 150; ++i) {
            const std::string path = file(dir, "m" + seed.ext);
            ASSERT_TRUE(vetest::camerafile::writeFile(path, mutate(seed.bytes, rng)));
            int type = -1, size = -1;
            std::vector<float> table;
            if (velmor::parseLUT(path, type, size, table)) {
                ++read;
                ASSERT_TRUE(type == 1 || type == 3);
                ASSERT_EQ(static_cast<int64_t>(table.size()), velmor::lutFloatCount(type, size));
                for (float v : table)
                    ASSERT_TRUE(std::isfinite(v));
            } else {
                ++refused;
                ASSERT_EQ(type, -1);
                ASSERT_TRUE(table.empty());
            }
        }
    capture.take();
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0); // some mutations (comments, repeated blanks) leave a valid file
}

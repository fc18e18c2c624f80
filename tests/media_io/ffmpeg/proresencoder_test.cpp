#include "media_io/ffmpeg/proresencoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint16_t> y, cb, cr; // 10-bit samples; chroma per pixel pair
};

Picture makePicture(int w, int h, bool noisy)
{
    Picture p;
    p.width = w;
    p.height = h;
    std::mt19937 rng(7);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            p.y.push_back(uint16_t(noisy ? 64 + rng() % 876 : 64 + (x * 800) / w + r % 8));
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < (w + 1) / 2; ++x) {
            p.cb.push_back(uint16_t(noisy ? 64 + rng() % 896 : 300 + r));
            p.cr.push_back(uint16_t(noisy ? 64 + rng() % 896 : 700 - r));
        }
    return p;
}

// v210 rows: four little-endian words per six pixels, Cb0 Y0 Cr0 | Y1 Cb2 Y2 | Cr2 Y3 Cb4 | Y4 Cr4 Y5.
std::vector<uint8_t> packV210(const Picture& p, int bytesPerRow)
{
    std::vector<uint8_t> out(size_t(bytesPerRow) * p.height, 0);
    auto Y = [&](int r, int x) -> uint32_t { return x < p.width ? p.y[size_t(r) * p.width + x] : 0; };
    auto C = [&](const std::vector<uint16_t>& c, int r, int x) -> uint32_t {
        const int cw = (p.width + 1) / 2;
        return x / 2 < cw ? c[size_t(r) * cw + x / 2] : 0;
    };
    for (int r = 0; r < p.height; ++r)
        for (int x = 0; x < p.width; x += 6) {
            const uint32_t v[12] = { C(p.cb, r, x), Y(r, x), C(p.cr, r, x), Y(r, x + 1), C(p.cb, r, x + 2), Y(r, x + 2),
                C(p.cr, r, x + 2), Y(r, x + 3), C(p.cb, r, x + 4), Y(r, x + 4), C(p.cr, r, x + 4), Y(r, x + 5) };
            for (int k = 0; k < 4; ++k) {
                const uint32_t word = v[3 * k] | (v[3 * k + 1] << 10) | (v[3 * k + 2] << 20);
                uint8_t* q = &out[size_t(r) * bytesPerRow + size_t(x / 6) * 16 + 4 * k];
                q[0] = uint8_t(word);
                q[1] = uint8_t(word >> 8);
                q[2] = uint8_t(word >> 16);
                q[3] = uint8_t(word >> 24);
            }
        }
    return out;
}

std::vector<uint8_t> pack2vuy(const Picture& p)
{
    std::vector<uint8_t> out(size_t(p.width) * 2 * p.height);
    const int cw = (p.width + 1) / 2;
    for (int r = 0; r < p.height; ++r)
        for (int x = 0; x < p.width; x += 2) {
            uint8_t* q = &out[size_t(r) * p.width * 2 + size_t(x) * 2];
            q[0] = uint8_t(p.cb[size_t(r) * cw + x / 2] >> 2);
            q[1] = uint8_t(p.y[size_t(r) * p.width + x] >> 2);
            q[2] = uint8_t(p.cr[size_t(r) * cw + x / 2] >> 2);
            q[3] = uint8_t(p.y[size_t(r) * p.width + x + 1] >> 2);
        }
    return out;
}

// Decodes one ProRes frame with FFmpeg's decoder; returns the largest luma and chroma errors.
void decodeAndCompare(const std::vector<char>& frame, const Picture& p, int maxError)
{
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
    ASSERT_NE(dec, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(dec);
    ASSERT_EQ(avcodec_open2(c, dec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(av_new_packet(pkt, int(frame.size())), 0);
    memcpy(pkt->data, frame.data(), frame.size());
    AVFrame* f = av_frame_alloc();
    ASSERT_EQ(avcodec_send_packet(c, pkt), 0);
    ASSERT_EQ(avcodec_receive_frame(c, f), 0);
    EXPECT_EQ(f->width, p.width);
    EXPECT_EQ(f->height, p.height);
    ASSERT_EQ(f->format, AV_PIX_FMT_YUV422P10LE);
    int worstY = 0, worstC = 0;
    const int cw = (p.width + 1) / 2;
    for (int r = 0; r < p.height; ++r) {
        const uint16_t* y = reinterpret_cast<const uint16_t*>(f->data[0] + r * f->linesize[0]);
        const uint16_t* cb = reinterpret_cast<const uint16_t*>(f->data[1] + r * f->linesize[1]);
        for (int x = 0; x < p.width; ++x)
            worstY = std::max(worstY, std::abs(int(y[x]) - int(p.y[size_t(r) * p.width + x])));
        for (int x = 0; x < p.width / 2; ++x)
            worstC = std::max(worstC, std::abs(int(cb[x]) - int(p.cb[size_t(r) * cw + x])));
    }
    EXPECT_LE(worstY, maxError);
    EXPECT_LE(worstC, maxError);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
}

std::vector<char> encodeOne(
    ProResEncoder& enc, std::vector<uint8_t>& picture, int bytesPerRow, int height, bool* ok = nullptr)
{
    std::vector<char> dst(size_t(bytesPerRow) * height);
    unsigned long size = 12345;
    const bool done = enc.encode(reinterpret_cast<char*>(picture.data()), bytesPerRow, dst.data(), size);
    if (ok)
        *ok = done;
    dst.resize(done ? size : 0);
    return dst;
}

} // namespace

TEST(ProResEncoder, PicturesRoundTripInBothLayouts)
{
    // Widths that are not multiples of six or of 48 exercise the partial v210 group.
    for (const int width : { 96, 100 }) {
        const Picture p = makePicture(width, 32, false);
        ProResEncoder v210;
        ASSERT_TRUE(v210.init({ proresFourcc("v210"), width, 32 }, { proresFourcc("apch"), width, 32 }));
        const int stride = int((width + 47) / 48 * 128);
        auto packed = packV210(p, stride);
        bool ok = false;
        const auto frame = encodeOne(v210, packed, stride, 32, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(std::string(frame.data() + 4, 4), "icpf");
        decodeAndCompare(frame, p, 8);
    }
    const Picture p = makePicture(64, 16, false);
    ProResEncoder vuy;
    ASSERT_TRUE(vuy.init({ proresFourcc("2vuy"), 64, 16 }, { proresFourcc("apcn"), 64, 16 }));
    auto packed = pack2vuy(p);
    bool ok = false;
    const auto frame = encodeOne(vuy, packed, 128, 16, &ok);
    ASSERT_TRUE(ok);
    Picture eight = p; // 2vuy carries 8 bits: compare against the truncated values
    for (auto* plane : { &eight.y, &eight.cb, &eight.cr })
        for (auto& v : *plane)
            v = uint16_t(v & ~3u);
    decodeAndCompare(frame, eight, 12);
}

TEST(ProResEncoder, FlavoursDifferInSize)
{
    const Picture p = makePicture(192, 64, true);
    const int stride = 512;
    const char* order[] = { "apco", "apcs", "apcn", "apch" };
    size_t last = 0;
    for (const char* flavour : order) {
        ProResEncoder enc;
        const uint32_t code = proresFourcc(*reinterpret_cast<const char(*)[5]>(flavour));
        ASSERT_TRUE(enc.init({ proresFourcc("v210"), 192, 64 }, { code, 192, 64 })) << flavour;
        auto packed = packV210(p, stride);
        const auto frame = encodeOne(enc, packed, stride, 64);
        ASSERT_FALSE(frame.empty()) << flavour;
        EXPECT_GT(frame.size(), last) << flavour;
        last = frame.size();
    }
}

namespace {

// A detailed picture: a gradient with grain on it, which fills any budget.
Picture detailedPicture(int w, int h)
{
    Picture p = makePicture(w, h, false);
    std::mt19937 rng(11);
    for (auto* plane : { &p.y, &p.cb, &p.cr })
        for (auto& v : *plane)
            v = uint16_t(v + rng() % 48);
    return p;
}

// Codes `p` in `flavour` with `bitsPerMacroblock` (0: the flavour's own).
std::vector<char> codeDetailed(const Picture& p, uint32_t flavour, int bitsPerMacroblock)
{
    EncodeFormat format { flavour, p.width, p.height };
    format.bitsPerMacroblock = bitsPerMacroblock;
    ProResEncoder enc;
    if (!enc.init({ proresFourcc("v210"), p.width, p.height }, format))
        return {};
    const int stride = int((p.width + 47) / 48 * 128);
    auto packed = packV210(p, stride);
    // Room for a frame over its budget: it is measured, not cut.
    std::vector<char> dst(size_t(stride) * size_t(p.height) * 2);
    unsigned long size = 0;
    if (!enc.encode(reinterpret_cast<char*>(packed.data()), stride, dst.data(), size))
        return {};
    dst.resize(size);
    return dst;
}

} // namespace

// The budget a flavour gives a picture is prores_ks's own, chosen by the
// picture's count of macroblocks (more a macroblock to fewer of them): a
// detailed picture coded with it given is the frame prores_ks codes of its
// own accord, to the byte, in every flavour at sizes within its first limits
// (48 and 2304 macroblocks) and in 422 HQ beyond its last (9344). Sizes and
// codes it cannot tell give no budget.
TEST(ProResEncoder, AFlavoursBudgetOfBitsAMacroblockIsTheEncodersOwn)
{
    struct Row {
        uint32_t flavour;
        int width, height;
    };
    const uint32_t proxy = proresFourcc("apco"), lt = proresFourcc("apcs"), standard = proresFourcc("apcn"),
                   hq = proresFourcc("apch");
    // Each flavour from the fewest macroblocks to the most.
    const Row rows[] = { { proxy, 192, 64 }, { proxy, 1024, 576 }, { lt, 192, 64 }, { lt, 1024, 576 },
        { standard, 192, 64 }, { standard, 1024, 576 }, { hq, 192, 64 }, { hq, 1024, 576 }, { hq, 2048, 1168 } };
    std::map<uint32_t, int> fewer; // each flavour's budget at the size before
    std::map<std::pair<int, int>, int> lighter; // each size's budget in the flavour before
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.flavour << std::dec << " " << row.width << "x" << row.height);
        const int bits = ProResEncoder::flavourBitsPerMacroblock(row.flavour, row.width, row.height);
        ASSERT_GT(bits, 0);
        int& before = lighter[{ row.width, row.height }];
        EXPECT_GT(bits, before) << "a richer flavour gives more";
        before = bits;
        if (fewer.count(row.flavour) != 0) {
            EXPECT_LT(bits, fewer[row.flavour]) << "a picture of more macroblocks gets less a macroblock";
        }
        fewer[row.flavour] = bits;
        const Picture p = detailedPicture(row.width, row.height);
        const std::vector<char> own = codeDetailed(p, row.flavour, 0);
        ASSERT_FALSE(own.empty());
        EXPECT_TRUE(own == codeDetailed(p, row.flavour, bits)) << "the budget told is not the one prores_ks codes with";
        const std::vector<char> less = codeDetailed(p, row.flavour, bits * 3 / 4);
        ASSERT_FALSE(less.empty());
        EXPECT_LT(less.size(), own.size()) << "a detailed picture does not fill its budget";
    }
    EXPECT_EQ(ProResEncoder::flavourBitsPerMacroblock(proresFourcc("2vuy"), 192, 64), 0);
    EXPECT_EQ(ProResEncoder::flavourBitsPerMacroblock(hq, 0, 64), 0);
    EXPECT_EQ(ProResEncoder::flavourBitsPerMacroblock(hq, 192, -2), 0);
    EXPECT_EQ(ProResEncoder::flavourBitsPerMacroblock(hq, 191, 64), 0);
}

// A budget chosen for the coding holds a detailed picture to it, as the part
// of a larger picture is held to what the flavour gives the whole: each
// budget's frame fills most of it and passes it by no more than its headers,
// and twice the budget is about twice the frame.
TEST(ProResEncoder, AChosenBudgetOfBitsAMacroblockHoldsTheFrame)
{
    const Picture p = detailedPicture(384, 128);
    const double macroblocks = (384 / 16) * (128 / 16);
    const uint32_t hq = proresFourcc("apch");
    const int flavours = ProResEncoder::flavourBitsPerMacroblock(hq, 384, 128);
    std::vector<size_t> sizes;
    for (const int bits : { 300, 600, 1200 }) {
        SCOPED_TRACE(bits);
        ASSERT_LT(bits, flavours) << "each budget below the flavour's own";
        const std::vector<char> frame = codeDetailed(p, hq, bits);
        ASSERT_FALSE(frame.empty());
        const double budget = bits * macroblocks / 8.0;
        std::printf("budget %d: %zu bytes of %.0f\n", bits, frame.size(), budget);
        EXPECT_LE(double(frame.size()), budget * 1.05 + 256.0);
        EXPECT_GE(double(frame.size()), 0.7 * budget);
        sizes.push_back(frame.size());
    }
    EXPECT_NEAR(double(sizes[1]) / double(sizes[0]), 2.0, 0.3);
    EXPECT_NEAR(double(sizes[2]) / double(sizes[1]), 2.0, 0.3);
    EXPECT_GT(codeDetailed(p, hq, 0).size(), sizes[2]) << "the flavour's own budget of a small picture is larger";
}

TEST(ProResEncoder, CodedSizeMayDifferFromSource)
{
    const Picture p = makePicture(96, 32, false);
    ProResEncoder enc;
    ASSERT_TRUE(enc.init({ proresFourcc("v210"), 96, 32 }, { proresFourcc("apcn"), 48, 16 }));
    auto packed = packV210(p, 256);
    const auto frame = encodeOne(enc, packed, 256, 32);
    ASSERT_FALSE(frame.empty());
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
    AVCodecContext* c = avcodec_alloc_context3(dec);
    ASSERT_EQ(avcodec_open2(c, dec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(av_new_packet(pkt, int(frame.size())), 0);
    memcpy(pkt->data, frame.data(), frame.size());
    AVFrame* f = av_frame_alloc();
    ASSERT_EQ(avcodec_send_packet(c, pkt), 0);
    ASSERT_EQ(avcodec_receive_frame(c, f), 0);
    EXPECT_EQ(f->width, 48);
    EXPECT_EQ(f->height, 16);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
}

TEST(ProResEncoder, FailuresReportFalseAndZeroSize)
{
    const SourceFormat v210 { proresFourcc("v210"), 96, 32 };
    // Unknown layouts, flavours and sizes leave no session.
    ProResEncoder bad;
    EXPECT_FALSE(bad.init({ proresFourcc("BGRA"), 96, 32 }, { proresFourcc("apcn"), 96, 32 }));
    EXPECT_FALSE(bad.init(v210, { proresFourcc("avc1"), 96, 32 }));
    EXPECT_FALSE(bad.init(v210, { proresFourcc("apcn"), 0, 32 }));
    EXPECT_FALSE(bad.init({ proresFourcc("v210"), 96, -1 }, { proresFourcc("apcn"), 96, 32 }));

    // Encoding without a session fails at submission.
    auto packed = packV210(makePicture(96, 32, false), 256);
    bool ok = true;
    EXPECT_TRUE(encodeOne(bad, packed, 256, 32, &ok).empty());
    EXPECT_FALSE(ok);

    // Rows shorter than the layout needs are refused before anything is read.
    ProResEncoder enc;
    ASSERT_TRUE(enc.init(v210, { proresFourcc("apch"), 96, 32 }));
    std::vector<char> dst(256 * 32);
    unsigned long size = 99;
    EXPECT_FALSE(enc.encode(reinterpret_cast<char*>(packed.data()), 200, dst.data(), size));
    EXPECT_EQ(size, 0u);

    // A destination smaller than the frame: nothing copied. The capacity is bytesPerRow x
    // height, so a noisy picture of a few rows with a 16-byte-per-six-pixel stride overflows it.
    const Picture noisy = makePicture(96, 2, true);
    ProResEncoder tight;
    ASSERT_TRUE(tight.init({ proresFourcc("v210"), 96, 2 }, { proresFourcc("apch"), 96, 2 }));
    auto small = packV210(noisy, 256);
    std::vector<char> canary(256 * 2 + 16, '\x5a');
    size = 77;
    EXPECT_FALSE(tight.encode(reinterpret_cast<char*>(small.data()), 256, canary.data(), size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(std::string(canary.begin(), canary.end()), std::string(canary.size(), '\x5a'));
}

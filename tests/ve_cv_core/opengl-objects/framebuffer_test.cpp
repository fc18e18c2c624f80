// Runs the frame buffer, ring and pixel buffer wrappers against a live GL context and checks what
// they hold by reading pixels back. Known patterns go in through setData, clears, draws or raw GL
// calls, come out through getData or glGetTexImage, and are compared exactly. Ring tests follow
// how keys move between slots; the sharing test follows which copy's end deletes a GL name. The
// mipmap test depends on order: write the base level, mark the write if raw GL made it, then bind
// the texture so that its small levels are rebuilt.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <functional>
#include <vector>

#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"

using velmor::FrameBuffer;
using velmor::PixelBufferObject;
using velmor::RingFrameBuffer;

namespace {

// The context is a fixture member, so it outlives the wrappers declared in a test body and their
// destructors still find it. If SetUp fails its assertion, gtest skips the body, and no GL call
// runs without a context.
class FrameBufferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

cv::Mat gradient8(int cols, int rows)
{
    // Blue grows with the column, green with the row, and alpha falls from 200, so a flipped,
    // shifted or channel-swapped read shows up. Row 1, column 2 gives (14, 11, 9, 199). At the
    // sizes used here no value wraps past 255.
    cv::Mat m(rows, cols, CV_8UC4);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<cv::Vec4b>(r, c) = cv::Vec4b(uchar(c * 7), uchar(r * 11), uchar((c + r) * 3), uchar(200 - r));
    return m;
}

bool equalMats(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm throws on mats that differ in either.
    // NORM_INF is the largest single difference, so 0 means that the pixels match exactly, with no
    // tolerance.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

bool initRgba8(RingFrameBuffer& ring, int count, int w = 4, int h = 4)
{
    // GL_BGRA with unsigned bytes matches the channel order of the CV_8UC4 mats, so frames compare
    // without a conversion.
    return ring.init(count, GL_TEXTURE_2D, w, h, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR);
}

} // namespace

TEST_F(FrameBufferTest, RingHandsOutSlotsByKey)
{
    RingFrameBuffer ring;
    ASSERT_TRUE(initRgba8(ring, 3));
    // A key of -1 marks the free slot. Three slots start with keys 0 and 1 taken and the last one
    // free.
    EXPECT_EQ(ring.keys(), (std::vector<int> { 0, 1, -1 }));

    struct Step {
        int key;
        std::vector<int> keysAfter;
    };
    // Each lens alternates between two slots and the third is shared.
    const Step steps[] = { { 0, { -1, 1, 0 } }, { 1, { 1, -1, 0 } }, { 0, { 1, 0, -1 } }, { 1, { -1, 0, 1 } } };
    std::vector<GLuint> names;
    // With keys { 0, 1, -1 }, looking up 0, 1 and -1 visits slots 0, 1 and 2, so names[i] is the
    // framebuffer of slot i. This must happen before the steps below move the keys.
    for (int i = 0; i < 3; ++i)
        names.push_back(ring.getCurFrameBuffer(i == 2 ? -1 : i).name());
    // Rendering goes to the slot that was free, which takes the key, while the slot that held the
    // key becomes free. Step 0 asks for key 0: slot 2 is free and gets it, slot 0 turns to -1, and
    // so step 1 renders key 1 into slot 0.
    const GLuint expectedSlot[] = { 2, 0, 1, 2 };
    int i = 0;
    for (const Step& s : steps) {
        const FrameBuffer fb = ring.getFrameBufferToRender(s.key);
        EXPECT_EQ(ring.keys(), s.keysAfter) << "step " << i;
        EXPECT_EQ(fb.name(), names[expectedSlot[i]]) << "step " << i;
        EXPECT_EQ(ring.getCurFrameBuffer(s.key).name(), fb.name());
        ++i;
    }

    RingFrameBuffer two;
    ASSERT_TRUE(initRgba8(two, 2));
    const GLuint s0 = two.getCurFrameBuffer(0).name();
    const GLuint s1 = two.getCurFrameBuffer(-1).name();
    // With one key and two slots the rendering swaps between them, so the frame finished last is
    // not the one being overwritten.
    EXPECT_EQ(two.getFrameBufferToRender(0).name(), s1);
    EXPECT_EQ(two.getFrameBufferToRender(0).name(), s0);
    EXPECT_EQ(two.getFrameBufferToRender(0).name(), s1);

    // No free slot: slot 0 and no key change.
    RingFrameBuffer full;
    ASSERT_TRUE(initRgba8(full, 2));
    // Storing under the new key 1 uses up the free slot, which leaves { 0, 1 } and nothing for key
    // 7 to take.
    full.setData(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(9)), 1);
    EXPECT_EQ(full.keys(), (std::vector<int> { 0, 1 }));
    const GLuint f0 = full.getCurFrameBuffer(0).name();
    EXPECT_EQ(full.getFrameBufferToRender(7).name(), f0);
    EXPECT_EQ(full.keys(), (std::vector<int> { 0, 1 }));

    // Unknown keys fall back to slot 0 for lookups and give nothing to read.
    EXPECT_EQ(ring.getTexture(5).name(), ring.getCurFrameBuffer(ring.keys()[0]).texture().name());
    EXPECT_EQ(ring.getCurFrameBuffer(5).name(), ring.getCurFrameBuffer(ring.keys()[0]).name());
    EXPECT_TRUE(ring.getData(5, 0, 0, 0, 0).empty());

    RingFrameBuffer empty;
    // A ring that was never initialised has no slot 0 to fall back to, so it hands out wrappers
    // with name 0.
    EXPECT_EQ(empty.getFrameBufferToRender(0).name(), 0u);
    EXPECT_EQ(empty.getTexture(0).name(), 0u);
    ring.release();
}

TEST_F(FrameBufferTest, RingReadsBackEightBitFramesDirectlyAndThroughPixelBuffers)
{
    RingFrameBuffer ring;
    ASSERT_TRUE(initRgba8(ring, 3, 13, 7));
    const cv::Mat a = gradient8(13, 7), b = 255 - gradient8(13, 7);
    ring.setData(a, 0);
    ring.setData(b, 1);
    EXPECT_TRUE(equalMats(ring.getData(0), a));
    EXPECT_TRUE(equalMats(ring.getData(1), b));

    PixelBufferObject pbo;
    // 13 * 7 pixels of 4 bytes are 364 bytes, exactly one frame. The smaller buffer below has 363
    // and is refused.
    ASSERT_TRUE(pbo.init(PixelBufferObject::Type::Pack, 13 * 7 * 4));
    // Key 1 is read before key 0, so a buffer still holding the previous frame would fail the
    // second comparison.
    EXPECT_TRUE(equalMats(ring.getData(1, pbo), b));
    EXPECT_TRUE(equalMats(ring.getData(0, pbo), a));
    cv::Mat out;
    ring.getData(0, out);
    EXPECT_TRUE(equalMats(out, a));

    // A pack buffer too small for the frame is refused instead of overrun.
    PixelBufferObject small;
    ASSERT_TRUE(small.init(PixelBufferObject::Type::Pack, 13 * 7 * 4 - 1));
    EXPECT_TRUE(ring.getData(0, small).empty());
    PixelBufferObject unpack;
    ASSERT_TRUE(unpack.init(PixelBufferObject::Type::Unpack, 13 * 7 * 4));
    EXPECT_TRUE(ring.getData(0, unpack).empty());

    // Pack buffers map for reading; destroying twice is harmless.
    pbo.bind();
    ASSERT_NE(pbo.map(), nullptr);
    GLint flags = 0;
    // The flags describe the current mapping of the bound buffer, so this has to run between map
    // and unmap.
    glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_ACCESS_FLAGS, &flags);
    EXPECT_EQ(flags, GL_MAP_READ_BIT);
    pbo.unmap();
    pbo.release();
    pbo.destroy();
    pbo.destroy();
    EXPECT_EQ(pbo.name(), 0u);
    small.destroy();
    unpack.destroy();
    ring.release();
}

TEST_F(FrameBufferTest, TenBitFramesUnpackToSixteenBitsDirectlyAndThroughPixelBuffers)
{
    FrameBuffer fb;
    ASSERT_TRUE(fb.init(
        GL_TEXTURE_2D, 5, 3, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_CLAMP_TO_EDGE, GL_NEAREST));
    cv::Mat words(3, 5, CV_32SC1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            // Each channel gets its own ramp, which exposes swapped or wrongly shifted fields.
            // Pixel 7 (row 1, column 2) has lo 427, mid 596 and hi 119; the top two bits hold
            // alpha 3.
            const uint32_t lo = (r * 5 + c) * 61 % 1024, mid = 1023 - lo, hi = (r * 5 + c) * 17;
            words.at<int32_t>(r, c) = static_cast<int32_t>(lo | (mid << 10) | (hi << 20) | (3u << 30));
        }
    // Replaces the first word with a minimum-side value next to two full fields and alpha 0, so
    // bits leaking from a neighbouring field would change the 1.
    words.at<int32_t>(0, 0) = static_cast<int32_t>(1u | (1023u << 10) | (1023u << 20));
    ASSERT_TRUE(fb.setData(words));

    cv::Mat direct = fb.getData();
    // Alpha is dropped, and the ten-bit values are kept as they are, 0 to 1023, not scaled up to
    // the 16-bit range.
    ASSERT_EQ(direct.type(), CV_16UC3);
    EXPECT_EQ(direct.at<cv::Vec3w>(0, 0), cv::Vec3w(1, 1023, 1023));
    PixelBufferObject pbo;
    // The buffer holds the packed words, 60 bytes in all, although the unpacked three-channel
    // result takes 90.
    ASSERT_TRUE(pbo.init(PixelBufferObject::Type::Pack, 5 * 3 * 4));
    const cv::Mat viaPbo = fb.getData(pbo);
    EXPECT_TRUE(equalMats(direct, viaPbo));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            const uint32_t v = static_cast<uint32_t>(words.at<int32_t>(r, c));
            EXPECT_EQ(direct.at<cv::Vec3w>(r, c),
                cv::Vec3w(uint16_t(v & 0x3FF), uint16_t((v >> 10) & 0x3FF), uint16_t((v >> 20) & 0x3FF)));
        }
    pbo.destroy();
}

TEST_F(FrameBufferTest, SplitReadOfOddSizesEqualsSingleRead)
{
    // Covers odd and even sides as well as a single column and a single row, where halving a side
    // leaves nothing for one part.
    const cv::Size sizes[] = { { 13, 7 }, { 12, 8 }, { 1, 5 }, { 6, 1 } };
    for (const cv::Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        FrameBuffer fb;
        const cv::Mat src = gradient8(s.width, s.height);
        ASSERT_TRUE(fb.initFromMat(src));
        EXPECT_TRUE(equalMats(fb.getData(0, 0, 0, 0, true), src));
        EXPECT_TRUE(equalMats(fb.getData(), src));
    }
}

TEST_F(FrameBufferTest, ClearColorAndMultisampleResolve)
{
    FrameBuffer fb;
    ASSERT_TRUE(fb.init(GL_TEXTURE_2D, 6, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    // Leaves a different clear colour in the GL state, so the check fails if clearColor uses that
    // state instead of its arguments.
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    fb.clearColor(0, 0, 0, 1);
    cv::Mat out = fb.getData();
    EXPECT_EQ(
        cv::countNonZero(out.reshape(1) != cv::Mat(cv::Mat(4, 6, CV_8UC4, cv::Scalar(0, 0, 0, 255)).reshape(1))), 0);

    FrameBuffer ms;
    ASSERT_TRUE(ms.init(GL_TEXTURE_2D, 6, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR,
        velmor::Texture::IOType::Default, true, 4));
    EXPECT_NE(ms.multisampleFramebuffer(), 0u);
    ms.clearColor(1, 0, 0, 1); // draws into the multisample buffer
    out = ms.getData(); // resolves first
    // This framebuffer reads as GL_RGBA, so red comes first here, unlike in the BGRA tests.
    EXPECT_EQ(out.at<cv::Vec4b>(2, 3), cv::Vec4b(255, 0, 0, 255));

    // With multisampling switched off again, what is drawn into the
    // framebuffer itself is read back, not the old multisample content.
    ASSERT_TRUE(ms.init(GL_TEXTURE_2D, 6, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR,
        velmor::Texture::IOType::Default, false, 4));
    ms.clearColor(0, 1, 0, 1);
    out = ms.getData();
    EXPECT_EQ(out.at<cv::Vec4b>(2, 3), cv::Vec4b(0, 255, 0, 255));
    ASSERT_TRUE(ms.getData(out));
    EXPECT_EQ(out.at<cv::Vec4b>(1, 1), cv::Vec4b(0, 255, 0, 255));
}

TEST_F(FrameBufferTest, CopiesShareObjectsUntilTheLastRelease)
{
    GLuint fbName = 0, texName = 0;
    velmor::Texture kept;
    {
        FrameBuffer a;
        ASSERT_TRUE(a.initFromMat(gradient8(4, 4)));
        fbName = a.name();
        texName = a.texture().name();
        FrameBuffer b(a);
        EXPECT_EQ(a.shareCount(), 2);
        // Drops b's share early: the count goes from 2 to 1 and the GL objects stay, since a still
        // holds them.
        b.release(true);
        EXPECT_EQ(a.shareCount(), 1);
        EXPECT_TRUE(glIsFramebuffer(fbName));
        EXPECT_TRUE(equalMats(a.getData(), gradient8(4, 4)));
        kept = a.texture(); // a copy of the colour texture outlives the framebuffer
    } // b's destructor must not touch the count again; a deletes the framebuffer
    EXPECT_FALSE(glIsFramebuffer(fbName));
    EXPECT_TRUE(glIsTexture(texName));
    EXPECT_TRUE(equalMats(kept.getData(), gradient8(4, 4)));
    kept.release(true);
    EXPECT_FALSE(glIsTexture(texName));

    // An attached caller texture is never deleted by the framebuffer.
    velmor::Texture own;
    ASSERT_TRUE(own.initFromMat(gradient8(3, 2)));
    {
        FrameBuffer f;
        ASSERT_TRUE(f.initFromTexture(own));
        EXPECT_TRUE(equalMats(f.getData(), gradient8(3, 2)));
    }
    EXPECT_TRUE(glIsTexture(own.name()));

    // A wrapped foreign framebuffer is never re-attached nor deleted: creating
    // storage in the wrapper, or in a copy of it, makes a framebuffer of its own.
    GLuint foreign = 0;
    glGenFramebuffers(1, &foreign);
    // A generated name becomes a framebuffer object only once it is bound, and the attachment call
    // below works on the bound one.
    glBindFramebuffer(GL_FRAMEBUFFER, foreign);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, own.name(), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    {
        FrameBuffer w;
        w.init(foreign, 3, 2);
        FrameBuffer copy(w);
        ASSERT_TRUE(w.initFromMat(gradient8(4, 4)));
        EXPECT_NE(w.name(), foreign);
        ASSERT_TRUE(copy.init(GL_TEXTURE_2D, 5, 3, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
        EXPECT_NE(copy.name(), foreign);
        EXPECT_NE(copy.name(), w.name());
        EXPECT_TRUE(equalMats(w.getData(), gradient8(4, 4)));
    }
    ASSERT_TRUE(glIsFramebuffer(foreign));
    glBindFramebuffer(GL_FRAMEBUFFER, foreign);
    GLint attached = 0;
    glGetFramebufferAttachmentParameteriv(
        GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The foreign framebuffer must still point at the caller's texture, which shows that neither
    // init above attached new storage to it.
    EXPECT_EQ(static_cast<GLuint>(attached), own.name());
    glDeleteFramebuffers(1, &foreign);

    // Incomplete: a texture without storage cannot be attached.
    FrameBuffer bad;
    EXPECT_FALSE(bad.initFromTexture(GL_TEXTURE_2D, 4, 4, 0, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE));
}

namespace {

// First texel of mip level 2 of a bound 2-D RGBA8 texture.
cv::Vec4b level2Texel(int width, int height)
{
    // Level 2 of a 32 x 16 texture is 8 x 4 texels, 128 bytes. The vector must hold the whole
    // level, because glGetTexImage writes all of it even though one texel is returned.
    std::vector<uint8_t> level((width / 4) * (height / 4) * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 2, GL_BGRA, GL_UNSIGNED_BYTE, level.data());
    return cv::Vec4b(level[0], level[1], level[2], level[3]);
}

} // namespace

// A mipmapped texture rebuilds its small levels after each kind of write to its
// base level, whichever copy or framebuffer made it, and only then.
TEST_F(FrameBufferTest, MipmapsFollowEveryWriteOfTheBaseLevel)
{
    constexpr int kW = 32, kH = 16;
    FrameBuffer fb;
    // The mipmap minifying filter sets this texture apart; the second framebuffer uses plain
    // GL_LINEAR and serves only as a blit source.
    ASSERT_TRUE(fb.init(
        GL_TEXTURE_2D, kW, kH, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR));
    FrameBuffer other;
    ASSERT_TRUE(other.init(GL_TEXTURE_2D, kW, kH, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));

    using Write = std::function<void(const cv::Vec4b&)>;
    auto clearTo = [](const cv::Vec4b& c) {
        // Colours are stored as BGRA bytes while glClearColor takes RGBA, hence index 2 first. The
        // clear hits whichever framebuffer is bound for drawing.
        glClearColor(c[2] / 255.f, c[1] / 255.f, c[0] / 255.f, c[3] / 255.f);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    // Each route fills the whole base level with one colour. A failed ASSERT inside a route leaves
    // only that lambda; the loop below carries on.
    const std::pair<const char*, Write> routes[] = {
        { "drawn through its framebuffer",
            [&](const cv::Vec4b& c) {
                // No markWritten follows this raw clear, so the wrapper has to note the write by
                // itself.
                fb.bindBuffer(false);
                clearTo(c);
            } },
        { "cleared by the framebuffer",
            [&](const cv::Vec4b& c) { fb.clearColor(c[2] / 255.f, c[1] / 255.f, c[0] / 255.f, c[3] / 255.f); } },
        { "uploaded through a copy of the texture",
            [&](const cv::Vec4b& c) {
                velmor::Texture copy = fb.texture();
                ASSERT_TRUE(copy.setData(cv::Mat(kH, kW, CV_8UC4, cv::Scalar(c[0], c[1], c[2], c[3]))));
            } },
        { "drawn through another framebuffer attached to the texture",
            [&](const cv::Vec4b& c) {
                FrameBuffer attached;
                ASSERT_TRUE(attached.initFromTexture(fb.texture()));
                attached.bindBuffer(false);
                clearTo(c);
                attached.release(true);
            } },
        { "blitted into by name",
            [&](const cv::Vec4b& c) {
                other.bindBuffer(false);
                clearTo(c);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, other.name());
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb.name());
                glBlitFramebuffer(0, 0, kW, kH, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                // The blit used raw names, which the wrappers cannot see. Without this mark the
                // next bind would keep the old small levels.
                fb.markWritten();
            } },
        { "uploaded from a pixel buffer",
            [&](const cv::Vec4b& c) {
                PixelBufferObject pbo;
                ASSERT_TRUE(pbo.init(PixelBufferObject::Type::Unpack, uint64_t(kW) * kH * 4));
                pbo.bind();
                auto* p = static_cast<uint8_t*>(pbo.map());
                ASSERT_NE(p, nullptr);
                for (int i = 0; i < kW * kH; ++i)
                    std::memcpy(p + 4 * i, c.val, 4);
                // GL refuses to upload from a buffer that is still mapped, so the unmap comes
                // first.
                pbo.unmap();
                glBindTexture(GL_TEXTURE_2D, fb.texture().name());
                glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                // With an unpack buffer bound, the null pointer means offset 0 in that buffer.
                // Left bound, it would turn the client pointer of a later upload, such as the
                // marker below, into an offset too.
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
                pbo.release();
                pbo.destroy();
                fb.texture().markWritten();
            } },
    };
    int step = 0;
    for (const auto& route : routes) {
        SCOPED_TRACE(route.first);
        ++step;
        // Sample the old content first so the small levels are built from it.
        fb.texture().bind();
        const cv::Vec4b before = level2Texel(kW, kH);
        // A flat colour survives averaging unchanged, so level 2 must equal it exactly. Step 1
        // gives (20, 225, 50, 255) and step 6 gives (120, 75, 100, 255); as no two steps agree,
        // stale levels are noticed.
        const cv::Vec4b colour(uchar(20 * step), uchar(255 - 30 * step), uchar(40 + 10 * step), 255);
        ASSERT_NE(before, colour);
        route.second(colour);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Binding through the wrapper is what rebuilds the levels after a write, so it must come
        // before the level is read.
        fb.texture().bind();
        EXPECT_EQ(level2Texel(kW, kH), colour);
        // Another copy of the same texture sees the same levels.
        velmor::Texture copy = fb.texture();
        copy.bind();
        EXPECT_EQ(level2Texel(kW, kH), colour);
    }

    // With no write in between, a bind leaves the small levels as they are: a
    // marker put straight into level 2 survives it, and the next write replaces it.
    fb.texture().bind();
    const uint8_t marker[4 * 8 * 4] = { 1, 2, 3, 4 };
    glTexSubImage2D(GL_TEXTURE_2D, 2, 0, 0, kW / 4, kH / 4, GL_BGRA, GL_UNSIGNED_BYTE, marker);
    fb.texture().bind();
    // Had the bind rebuilt the levels, this texel would be the last route's (120, 75, 100, 255).
    EXPECT_EQ(level2Texel(kW, kH), cv::Vec4b(1, 2, 3, 4));
    fb.clearColor(0, 0, 1, 1);
    fb.texture().bind();
    EXPECT_EQ(level2Texel(kW, kH), cv::Vec4b(255, 0, 0, 255));
}

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glreleasequeue.h"

using velmor::FrameBuffer;
using velmor::GlOwner;
using velmor::Texture;

namespace {

// A thread with a context of its own made current on it, as the render thread has.
class OwnerThread {
public:
    explicit OwnerThread(QOpenGLContext* share = nullptr)
    {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setVersion(3, 3);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        context.setShareContext(share);
        valid = surface.isValid() && context.create();
        thread.start();
        worker.moveToThread(&thread);
        context.moveToThread(&thread);
        if (valid)
            run([this] { valid = context.makeCurrent(&surface); });
    }
    ~OwnerThread() { stop(); }
    // Gives the context up (after a drain) and ends the thread; the context
    // itself lives on until destroyed.
    void stop()
    {
        if (!thread.isRunning())
            return;
        run([this] {
            GlOwner::drainCurrent();
            context.doneCurrent();
            context.moveToThread(QCoreApplication::instance()->thread());
        });
        thread.quit();
        thread.wait();
    }
    // Runs `step` on the owner thread and waits for it.
    void run(const std::function<void()>& step)
    {
        QMetaObject::invokeMethod(&worker, step, Qt::BlockingQueuedConnection);
    }

    QOffscreenSurface surface;
    QOpenGLContext context;
    QThread thread;
    QObject worker;
    bool valid = false;
};

// The GL names behind one wrapper, and the holder to drop.
struct Held {
    std::shared_ptr<void> holder;
    GLuint framebuffer = 0; // 0: a texture alone
    GLuint texture = 0;
};

Held makeFrameBuffer()
{
    FrameBuffer fb; // the owner's own copy, let go of below: not the last
    if (!fb.init(GL_TEXTURE_2D, 8, 8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR))
        return {};
    return { std::make_shared<FrameBuffer>(fb), fb.name(), fb.texture().name() };
}

Held makeTexture()
{
    Texture texture;
    if (!texture.init(GL_TEXTURE_2D, 8, 8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR))
        return {};
    return { std::make_shared<Texture>(texture), 0, texture.name() };
}

// Names 1..count of each kind made and bound in the current context, so any
// name the owner has exists here too.
std::vector<GLuint> makeForeignNames(bool framebuffers, GLuint count)
{
    std::vector<GLuint> names(count);
    if (framebuffers) {
        glGenFramebuffers(GLsizei(count), names.data());
        for (GLuint n : names)
            glBindFramebuffer(GL_FRAMEBUFFER, n);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
        glGenTextures(GLsizei(count), names.data());
        for (GLuint n : names)
            glBindTexture(GL_TEXTURE_2D, n);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return names;
}

bool contains(const std::vector<GLuint>& names, GLuint name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

enum class Drop { GuiThreadForeignContext, GuiThreadNoContext, PoolThread };

} // namespace

// The last holder of a frame buffer or texture lets go on the GUI thread
// (with another context current, or none) or on a pool thread: the names are
// deleted by the owning thread in its own context, and nothing of the context
// current where they were dropped is touched.
TEST(GlOwnerTest, NamesLetGoOfOnAnotherThreadAreDeletedByTheirOwnContext)
{
    struct Case {
        const char* name;
        Held (*make)();
        Drop drop;
    };
    const Case cases[] = {
        { "frame buffer, GUI thread, foreign context", &makeFrameBuffer, Drop::GuiThreadForeignContext },
        { "frame buffer, GUI thread, no context", &makeFrameBuffer, Drop::GuiThreadNoContext },
        { "frame buffer, pool thread", &makeFrameBuffer, Drop::PoolThread },
        { "texture, GUI thread, foreign context", &makeTexture, Drop::GuiThreadForeignContext },
        { "texture, pool thread", &makeTexture, Drop::PoolThread },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerThread owner;
        ASSERT_TRUE(owner.valid);
        Held held;
        std::shared_ptr<GlOwner> glOwner;
        owner.run([&] {
            held = c.make();
            glOwner = GlOwner::current();
        });
        ASSERT_TRUE(held.holder);
        ASSERT_NE(held.texture, 0u);

        vetest::GlTestContext foreign;
        ASSERT_TRUE(foreign.isValid()) << foreign.error();
        ASSERT_NE(foreign.context()->shareGroup(), owner.context.shareGroup());
        const std::vector<GLuint> foreignFbs = makeForeignNames(true, held.framebuffer + 2);
        const std::vector<GLuint> foreignTextures = makeForeignNames(false, held.texture + 2);
        ASSERT_TRUE(held.framebuffer == 0 || contains(foreignFbs, held.framebuffer));
        ASSERT_TRUE(contains(foreignTextures, held.texture));

        switch (c.drop) {
        case Drop::GuiThreadForeignContext:
            held.holder.reset();
            break;
        case Drop::GuiThreadNoContext:
            foreign.context()->doneCurrent();
            held.holder.reset();
            ASSERT_TRUE(foreign.makeCurrent());
            break;
        case Drop::PoolThread:
            std::thread([&held] { held.holder.reset(); }).join();
            break;
        }

        // The foreign context keeps every name it has.
        for (GLuint n : foreignFbs)
            EXPECT_TRUE(glIsFramebuffer(n)) << "foreign framebuffer " << n << " was deleted";
        for (GLuint n : foreignTextures)
            EXPECT_TRUE(glIsTexture(n)) << "foreign texture " << n << " was deleted";

        // The owner's names wait for its thread, which deletes them at its drain.
        const size_t names = held.framebuffer != 0 ? 2 : 1;
        EXPECT_EQ(glOwner->pending(), names);
        size_t drained = 0;
        bool before = false;
        bool after = true;
        owner.run([&] {
            before = glIsTexture(held.texture) && (held.framebuffer == 0 || glIsFramebuffer(held.framebuffer));
            drained = GlOwner::drainCurrent();
            after = glIsTexture(held.texture) || (held.framebuffer != 0 && glIsFramebuffer(held.framebuffer));
        });
        EXPECT_TRUE(before) << "deleted before the owner's drain";
        EXPECT_EQ(drained, names);
        EXPECT_FALSE(after) << "still there after the owner's drain";
        EXPECT_EQ(glOwner->pending(), 0u);
    }
}

// Let go of on the owning thread with its context current, names go at once,
// and with them whatever other threads had handed over.
TEST(GlOwnerTest, TheOwnersOwnReleaseDeletesAtOnceAndTakesTheQueueAlong)
{
    OwnerThread owner;
    ASSERT_TRUE(owner.valid);
    Held dropped;
    Held kept;
    owner.run([&] {
        dropped = makeFrameBuffer();
        kept = makeTexture();
    });
    std::thread([&dropped] { dropped.holder.reset(); }).join();
    bool gone = false;
    owner.run([&] {
        kept.holder.reset();
        gone = !glIsTexture(kept.texture) && !glIsFramebuffer(dropped.framebuffer) && !glIsTexture(dropped.texture);
    });
    EXPECT_TRUE(gone);
}

// A frame of the render thread still held by the preview when the render
// context is destroyed: its framebuffer went with that context, its texture
// (still in the share group) is deleted by the preview's context.
TEST(GlOwnerTest, TexturesOutlivingTheirContextGoToAnotherContextOfTheShareGroup)
{
    vetest::GlTestContext preview;
    ASSERT_TRUE(preview.isValid()) << preview.error();
    // The preview's context owns names of its own, as the preview widget does.
    Texture own;
    ASSERT_TRUE(own.init(GL_TEXTURE_2D, 4, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    Held frame;
    Held queued;
    {
        auto owner = std::make_unique<OwnerThread>(preview.context());
        ASSERT_TRUE(owner->valid);
        ASSERT_EQ(owner->context.shareGroup(), preview.context()->shareGroup());
        owner->run([&] {
            frame = makeFrameBuffer();
            queued = makeTexture();
        });
        ASSERT_TRUE(frame.holder && queued.holder);
        // Let go of before the render context ends, but never drained there.
        std::thread([&queued] { queued.holder.reset(); }).join();
        owner->run([&owner] { owner->context.doneCurrent(); });
        owner.reset(); // the render context is destroyed without a drain
    }
    ASSERT_TRUE(preview.makeCurrent());
    EXPECT_TRUE(glIsTexture(frame.texture)) << "a texture of the share group was deleted early";
    frame.holder.reset(); // with the preview's context current: deleted at once
    EXPECT_FALSE(glIsTexture(frame.texture));
    EXPECT_FALSE(glIsTexture(queued.texture)) << "the texture queued for the destroyed context was not passed on";
    EXPECT_TRUE(glIsTexture(own.name()));
}

// A context is destroyed and the next one is made at its address (the
// allocator hands the freed block back). A framebuffer of the destroyed
// context let go of afterwards went with that context: the new context's
// framebuffer of the same number is left alone.
TEST(GlOwnerTest, ANameOfADestroyedContextIsNeverDeletedInANewContextAtItsAddress)
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    ASSERT_TRUE(surface.isValid());

    auto* old = new QOpenGLContext;
    old->setFormat(format);
    ASSERT_TRUE(old->create());
    ASSERT_TRUE(old->makeCurrent(&surface));
    const std::shared_ptr<GlOwner> owner = GlOwner::current();
    ASSERT_TRUE(owner);
    const std::vector<GLuint> made = makeForeignNames(true, 1);
    const GLuint name = made.front();
    old->doneCurrent();
    const void* const address = old;
    delete old;

    std::vector<std::unique_ptr<QOpenGLContext>> elsewhere;
    std::unique_ptr<QOpenGLContext> fresh;
    for (int i = 0; i < 64 && !fresh; ++i) {
        std::unique_ptr<QOpenGLContext> context(new QOpenGLContext);
        if (context.get() == address)
            fresh = std::move(context);
        else
            elsewhere.push_back(std::move(context));
    }
    if (!fresh)
        GTEST_SKIP() << "no context was made at the destroyed one's address here";
    fresh->setFormat(format);
    ASSERT_TRUE(fresh->create());
    ASSERT_TRUE(fresh->makeCurrent(&surface));
    const std::vector<GLuint> own = makeForeignNames(true, name);
    ASSERT_TRUE(contains(own, name));
    ASSERT_TRUE(glIsFramebuffer(name));
    EXPECT_FALSE(owner->isCurrent());

    GlOwner::release(owner, GlOwner::Kind::Framebuffer, name);
    EXPECT_TRUE(glIsFramebuffer(name)) << "the new context's framebuffer was deleted";
    EXPECT_EQ(owner->pending(), 0u);
    glDeleteFramebuffers(GLsizei(own.size()), own.data());
    fresh->doneCurrent();
}

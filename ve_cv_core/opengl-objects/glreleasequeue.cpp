#include "ve_cv_core/opengl-objects/glreleasequeue.h"

// The GL layer's entry points first: Qt's OpenGL header pulls in the system GL
// headers without their prototypes.
#include "ve_cv_core/opengl-objects/glfunctions.h"

#include <QOpenGLContext>

#include <unordered_map>
#include <utility>

#include "base/velog.h"

namespace velmor {

namespace {
constexpr const char* kModule = "GlOwner";

void deleteName(GlOwner::Kind kind, GLuint name)
{
    if (kind == GlOwner::Kind::Texture)
        glDeleteTextures(1, &name);
    else
        glDeleteFramebuffers(1, &name);
}

// One owner per live context, dropped when the context is destroyed (so a new
// context at the same address gets a new owner).
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

std::unordered_map<const void*, std::shared_ptr<GlOwner>>& registry()
{
    static std::unordered_map<const void*, std::shared_ptr<GlOwner>> owners;
    return owners;
}

std::shared_ptr<GlOwner> ownerOf(const void* context)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    const auto it = registry().find(context);
    return it == registry().end() ? nullptr : it->second;
}
} // namespace

GlOwner::GlOwner(const void* context, const void* group)
    : context_(context)
    , group_(group)
{
}

std::shared_ptr<GlOwner> GlOwner::current()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(registryMutex());
    std::shared_ptr<GlOwner>& owner = registry()[context];
    if (!owner) {
        owner.reset(new GlOwner(context, context->shareGroup()));
        // Direct: runs on the destroying thread before the context goes.
        QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, [context] {
            std::shared_ptr<GlOwner> gone;
            {
                std::lock_guard<std::mutex> inner(registryMutex());
                const auto it = registry().find(context);
                if (it != registry().end()) {
                    gone = std::move(it->second);
                    registry().erase(it);
                }
            }
            if (gone)
                gone->contextGone();
        });
    }
    return owner;
}

bool GlOwner::isCurrent() const
{
    // Asked in this order: once the context is destroyed, another one made
    // at its address is a different context, whose names are not ours.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gone_)
            return false;
    }
    return QOpenGLContext::currentContext() == context_;
}

size_t GlOwner::pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void GlOwner::release(const std::shared_ptr<GlOwner>& owner, Kind kind, GLuintT name)
{
    if (name == 0)
        return;
    if (!owner) {
        // Made with no context of Qt's current: deleted where it is let go, as made.
        deleteName(kind, name);
        glFinish();
        return;
    }
    if (owner->isCurrent()) {
        deleteName(kind, name);
        glFinish();
        owner->drain();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(owner->mutex_);
        if (!owner->gone_) {
            owner->queue_.push_back({ kind, name });
            return;
        }
    }
    const std::shared_ptr<GlOwner> heir = kind == Kind::Texture ? heirOf(owner) : nullptr;
    if (!heir) {
        // A framebuffer, or a texture of a share group that has ended: gone with its context.
        logD(kModule, "release", __LINE__, "GL name %u let go after its context was destroyed: gone with it\n",
            static_cast<unsigned>(name));
        return;
    }
    release(heir, kind, name);
}

std::shared_ptr<GlOwner> GlOwner::heirOf(const std::shared_ptr<GlOwner>& owner)
{
    std::shared_ptr<GlOwner> heir = owner;
    while (heir) {
        std::lock_guard<std::mutex> lock(heir->mutex_);
        if (!heir->gone_)
            return heir != owner ? heir : nullptr;
        heir = heir->heir_.lock();
    }
    return nullptr;
}

size_t GlOwner::drainCurrent()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr)
        return 0;
    const std::shared_ptr<GlOwner> owner = ownerOf(context);
    return owner ? owner->drain() : 0;
}

size_t GlOwner::drain()
{
    std::vector<Name> names;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        names.swap(queue_);
    }
    for (const Name& n : names)
        deleteName(n.kind, n.name);
    if (!names.empty())
        glFinish();
    return names.size();
}

void GlOwner::contextGone()
{
    // Another live context of the share group (this one is out of the registry by now).
    std::shared_ptr<GlOwner> heir;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        for (const auto& entry : registry()) {
            if (entry.second->group_ == group_) {
                heir = entry.second;
                break;
            }
        }
    }
    // Still alive here (about to be destroyed): asked before it is marked gone.
    const bool current = isCurrent();
    std::vector<Name> names;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
        heir_ = heir;
        names.swap(queue_);
    }
    for (const Name& n : names) {
        if (current)
            deleteName(n.kind, n.name);
        else if (n.kind == Kind::Texture && heir)
            release(heir, n.kind, n.name);
        // A framebuffer goes with its context.
    }
}

} // namespace velmor

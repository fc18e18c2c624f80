#pragma once
// GL names are deleted in the context that made them, on the thread where it
// is current. A wrapper (texture, framebuffer) takes the owner of the context
// current when it makes its names; when its last holder lets go on another
// thread (a job's frame dropped by the GUI or a pool thread) or with another
// context current, the names are handed to the owner's queue instead of being
// deleted there. The owner's thread deletes them at its next drain (the
// render thread drains at each job and before it gives up its context), and
// at once when it lets go of a name of its own. When a context is destroyed,
// the framebuffers queued for it go with it; its textures, which the other
// contexts of its share group still hold, go to the owner of one of those
// (the preview's, for the render thread's), as do textures let go of later.
//
//   auto owner = velmor::GlOwner::current();          // when the names are made
//   velmor::GlOwner::release(owner, velmor::GlOwner::Kind::Texture, name);
//   velmor::GlOwner::drainCurrent();                  // on the owning thread
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "ve_cv_core/opengl-objects/texture.h"

namespace velmor {

class GlOwner {
public:
    enum class Kind { Texture, Framebuffer };

    // The owner of the context current on this thread; null when none is current.
    static std::shared_ptr<GlOwner> current();
    // Deletes `name` now when the owner's context is current on this thread
    // (or, without an owner, in whatever context is current, as made); else
    // queues it for the owner. A name whose context is gone went with it and
    // is only logged (or, for a texture, handed to the share group's heir),
    // even when a new context at the old one's address is current.
    static void release(const std::shared_ptr<GlOwner>& owner, Kind kind, GLuintT name);
    // Deletes the names queued for the context current on this thread; their count.
    static size_t drainCurrent();

    // Names waiting for this owner's thread.
    size_t pending() const;
    // Whether this owner's context is current on the calling thread; never
    // once that context was destroyed (a context made later at the same
    // address is another one).
    bool isCurrent() const;

private:
    struct Name {
        Kind kind;
        GLuintT name;
    };

    GlOwner(const void* context, const void* group);
    // Deletes the names queued so far (the context is current).
    size_t drain();
    // The context is being destroyed: what is queued goes with it.
    void contextGone();

    // Where a texture of this owner goes once its context is gone: the owner
    // of another context of the share group, live or itself gone (then its heir).
    static std::shared_ptr<GlOwner> heirOf(const std::shared_ptr<GlOwner>& owner);

    const void* const context_; // the QOpenGLContext; compared, never used
    const void* const group_; // its share group, compared while the context lives
    mutable std::mutex mutex_;
    std::vector<Name> queue_;
    bool gone_ = false;
    std::weak_ptr<GlOwner> heir_; // set when gone
};

} // namespace velmor

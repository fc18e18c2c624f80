/*
 * Keeps shared objects by name in one map guarded by one mutex. Insertion and lookup each take the
 * lock; getOrInsert holds it across lookup, creation and insertion, and enters it again through
 * insertSingleton. Callers get shared pointers, so a replaced object stays alive while someone
 * still holds it.
 */
#include "base/singledelegate.h"

#include <map>
#include <mutex>

namespace velmor {

class SingleDelegatePrivate {
public:
    explicit SingleDelegatePrivate(SingleDelegate* owner_)
        : owner(owner_)
    {
    }
    // Recursive: a constructor run by getOrCreate may fetch other singletons.
    mutable std::recursive_mutex mutex;
    std::map<std::string, std::shared_ptr<Singleton>> singletons;
    SingleDelegate* owner;
};

SingleDelegate* SingleDelegate::instance()
{
    static SingleDelegate registry;
    return &registry;
}

SingleDelegate::SingleDelegate()
    : d(std::make_shared<SingleDelegatePrivate>(this))
{
}

SingleDelegate::~SingleDelegate() = default;

void SingleDelegate::insertSingleton(const std::string& name, std::shared_ptr<Singleton> object)
{
    // Declared before the lock, so destroyed after it: when this is the last reference to the
    // replaced object, its destructor runs once this function's own lock is released.
    std::shared_ptr<Singleton> old;
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    auto& slot = d->singletons[name];
    old.swap(slot);
    slot = std::move(object);
}

std::shared_ptr<Singleton> SingleDelegate::getSingleton(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    auto it = d->singletons.find(name);
    return it == d->singletons.end() ? nullptr : it->second;
}

std::shared_ptr<Singleton> SingleDelegate::getOrInsert(const std::string& name,
    const std::function<bool(const Singleton*)>& fits, const std::function<std::shared_ptr<Singleton>()>& create)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    auto it = d->singletons.find(name);
    // An entry that is null or of another type counts as missing and is replaced below.
    if (it != d->singletons.end() && it->second && fits(it->second.get()))
        return it->second;
    std::shared_ptr<Singleton> object = create();
    insertSingleton(name, object);
    return object;
}

} // namespace velmor

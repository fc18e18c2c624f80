// Process-wide registry of shared objects by name (by convention the fully
// qualified class name), so that libraries reach one instance of a class
// without statics of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velmor {

// Base of every object the registry keeps.
class Singleton {
public:
    virtual ~Singleton() = default;
};

class SingleDelegatePrivate;

class SingleDelegate {
public:
    static SingleDelegate* instance();

    SingleDelegate();
    ~SingleDelegate();
    SingleDelegate(const SingleDelegate&) = delete;
    SingleDelegate& operator=(const SingleDelegate&) = delete;

    // Stores the object under the name, replacing an earlier entry.
    void insertSingleton(const std::string& name, std::shared_ptr<Singleton> object);
    // The object kept under the name, or empty.
    std::shared_ptr<Singleton> getSingleton(const std::string& name) const;

    // The entry of the name when it is a T; otherwise a new T stored under
    // the name. Lookup and insertion are one step, so concurrent callers get
    // the same object. T's constructor may itself use the registry.
    template <class T> std::shared_ptr<T> getOrCreate(const std::string& name)
    {
        auto object = getOrInsert(
            name, [](const Singleton* s) { return dynamic_cast<const T*>(s) != nullptr; },
            [] { return std::shared_ptr<Singleton>(std::make_shared<T>()); });
        return std::dynamic_pointer_cast<T>(object);
    }

private:
    std::shared_ptr<Singleton> getOrInsert(const std::string& name, const std::function<bool(const Singleton*)>& fits,
        const std::function<std::shared_ptr<Singleton>()>& create);

    std::shared_ptr<SingleDelegatePrivate> d;
};

} // namespace velmor

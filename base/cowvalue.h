#pragma once
// A container (sample array, table, matrix) held by reference count and
// shared by every copy of the record it belongs to, so copying a record costs
// the same whatever the length of its series. Reading goes through the
// container's own const interface (size, [], begin/end, find, ...) or a
// const reference to it; there is no non-const access that writes in place.
// A change goes through write(), which first gives this holder a container of
// its own when another holder shares it, or through assignment, clear() and
// the few building calls below (push_back, resize, ...), which do the same:
//
//   velmor::CowValue<std::vector<double>> times = std::vector<double>{ 0.0, 0.1 };
//   auto copy = times;             // shares the samples, copies nothing
//   copy.write().push_back(0.2);   // copy gets its own samples; times keeps two
//
// Like any value, one holder is not written by two threads at once, nor
// written while another thread reads it; distinct holders sharing a container
// may be read, copied and written on any threads.

#include <atomic>
#include <memory>
#include <utility>

namespace velmor {

template <typename C> class CowValue {
public:
    using container_type = C;

    CowValue() = default;
    CowValue(C value)
        : m_data(std::make_shared<C>(std::move(value)))
    {
    }
    CowValue& operator=(C value)
    {
        m_data = std::make_shared<C>(std::move(value));
        return *this;
    }

    const C& get() const { return m_data ? *m_data : emptyValue(); }
    operator const C&() const { return get(); }
    const C& operator*() const { return get(); }
    const C* operator->() const { return &get(); }

    // The container of this holder alone, for changing it: copied first when
    // another holder shares it.
    C& write()
    {
        if (!m_data) {
            m_data = std::make_shared<C>();
        } else if (m_data.use_count() != 1) {
            m_data = std::make_shared<C>(*m_data);
        } else {
            // The last other holder may have just let go on another thread:
            // its reads happen before this holder's writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *m_data;
    }
    void clear() { m_data.reset(); }

    // Whether the two holders share one container (an empty holder shares none).
    bool sharesWith(const CowValue& other) const { return m_data && m_data == other.m_data; }
    // The shared container's address, null when empty; for checks and tests.
    const C* identity() const { return m_data.get(); }

    // The container's read interface (each member exists where C has it).
    decltype(auto) size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    decltype(auto) begin() const { return get().begin(); }
    decltype(auto) end() const { return get().end(); }
    decltype(auto) cbegin() const { return get().cbegin(); }
    decltype(auto) cend() const { return get().cend(); }
    decltype(auto) rbegin() const { return get().rbegin(); }
    decltype(auto) rend() const { return get().rend(); }
    decltype(auto) front() const { return get().front(); }
    decltype(auto) back() const { return get().back(); }
    decltype(auto) data() const { return get().data(); }
    decltype(auto) rows() const { return get().rows(); }
    decltype(auto) cols() const { return get().cols(); }
    template <typename K> decltype(auto) operator[](const K& key) const { return get()[key]; }
    template <typename K> decltype(auto) at(const K& key) const { return get().at(key); }
    template <typename K> decltype(auto) find(const K& key) const { return get().find(key); }
    template <typename K> decltype(auto) count(const K& key) const { return get().count(key); }
    template <typename K> decltype(auto) lower_bound(const K& key) const { return get().lower_bound(key); }
    template <typename K> decltype(auto) upper_bound(const K& key) const { return get().upper_bound(key); }
    template <typename... A> decltype(auto) operator()(A&&... args) const { return get()(std::forward<A>(args)...); }
    template <typename... A> decltype(auto) row(A&&... args) const { return get().row(std::forward<A>(args)...); }
    template <typename... A> decltype(auto) col(A&&... args) const { return get().col(std::forward<A>(args)...); }

    // Building calls, each through write().
    template <typename... A> void push_back(A&&... args) { write().push_back(std::forward<A>(args)...); }
    template <typename... A> decltype(auto) emplace_back(A&&... args)
    {
        return write().emplace_back(std::forward<A>(args)...);
    }
    template <typename... A> void reserve(A&&... args) { write().reserve(std::forward<A>(args)...); }
    template <typename... A> void resize(A&&... args) { write().resize(std::forward<A>(args)...); }
    template <typename... A> void assign(A&&... args) { write().assign(std::forward<A>(args)...); }

    friend bool operator==(const CowValue& a, const CowValue& b) { return a.get() == b.get(); }
    friend bool operator!=(const CowValue& a, const CowValue& b) { return !(a == b); }
    friend bool operator==(const CowValue& a, const C& b) { return a.get() == b; }
    friend bool operator==(const C& a, const CowValue& b) { return a == b.get(); }
    friend bool operator!=(const CowValue& a, const C& b) { return !(a.get() == b); }
    friend bool operator!=(const C& a, const CowValue& b) { return !(a == b.get()); }

private:
    static const C& emptyValue()
    {
        static const C empty {};
        return empty;
    }

    std::shared_ptr<C> m_data; // null: empty; never changed while another holder has it
};

} // namespace velmor

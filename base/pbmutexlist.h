// A vector of values with its own mutex, for lists that several threads read
// and change. The owner locks the mutex around each access to the vector; the
// helpers below do that for the common single-step accesses.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace velmor {

template <typename T> class PbMutexList {
public:
    PbMutexList() = default;
    // Copies lock both lists; shared pointers are shared, not cloned.
    PbMutexList(const PbMutexList& other)
    {
        std::lock_guard<std::mutex> lock(other.m_mutex);
        m_values = other.m_values;
    }
    PbMutexList& operator=(const PbMutexList& other)
    {
        if (this != &other) {
            std::scoped_lock lock(m_mutex, other.m_mutex);
            m_values = other.m_values;
        }
        return *this;
    }

    // The list's lock and its storage, for accesses of several steps.
    std::mutex& mutex() const { return m_mutex; }
    std::vector<T>& values() { return m_values; }
    const std::vector<T>& values() const { return m_values; }

    int size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_values.size());
    }
    void append(const T& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(value);
    }
    // Copies the element at index into out; false when index is outside the list.
    bool at(int index, T& out) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index < 0 || static_cast<size_t>(index) >= m_values.size()) {
            return false;
        }
        out = m_values[static_cast<size_t>(index)];
        return true;
    }
    // Replaces the element at index; false when index is outside the list.
    bool set(int index, const T& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index < 0 || static_cast<size_t>(index) >= m_values.size()) {
            return false;
        }
        m_values[static_cast<size_t>(index)] = value;
        return true;
    }
    void clear()
    {
        std::vector<T> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            old.swap(m_values);
        }
        // The old values are destroyed without the lock.
    }
    // A copy of all values.
    std::vector<T> toVector() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_values;
};

} // namespace velmor

#pragma once
// A 2-D array of samples with a displacement: the array's own sample (u, v)
// lies at stack position (u + dx, v + dy).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rawmerge {

template <typename T> class Array2D {
public:
    Array2D() = default;
    Array2D(size_t w, size_t h) { resize(w, h); }
    virtual ~Array2D() = default;
    Array2D(Array2D&& other) noexcept { *this = std::move(other); }
    Array2D& operator=(Array2D&& other) noexcept
    {
        if (this != &other) {
            width = other.width;
            height = other.height;
            dx = other.dx;
            dy = other.dy;
            data_ = std::move(other.data_);
            other.width = other.height = 0;
            other.dx = other.dy = 0;
            other.data_.clear();
            other.data_.shrink_to_fit();
        }
        return *this;
    }
    Array2D(const Array2D&) = delete;
    Array2D& operator=(const Array2D&) = delete;

    // New storage of w x h zeroed elements; the displacement becomes 0.
    void resize(size_t w, size_t h)
    {
        width = w;
        height = h;
        dx = dy = 0;
        data_.assign(w * h, T());
    }
    void displace(int32_t newDx, int32_t newDy)
    {
        dx = newDx;
        dy = newDy;
    }

    // By stack position.
    T& operator()(long x, long y) { return data_[size_t((y - dy) * long(width) + (x - dx))]; }
    const T& operator()(long x, long y) const { return data_[size_t((y - dy) * long(width) + (x - dx))]; }
    // By the array's own position.
    T& local(size_t u, size_t v) { return data_[v * width + u]; }
    const T& local(size_t u, size_t v) const { return data_[v * width + u]; }

    // Whether stack position (x, y) lies on the array.
    bool covers(long x, long y) const { return x >= dx && y >= dy && x < dx + long(width) && y < dy + long(height); }

    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    size_t size() const { return data_.size(); }

    size_t width = 0;
    size_t height = 0;
    int32_t dx = 0;
    int32_t dy = 0;

protected:
    std::vector<T> data_;
};

// Colour index (0 to 3) of local row r, column c under a filter word.
inline int filterColor(uint32_t filters, size_t r, size_t c)
{
    return int((filters >> (((r << 1 & 14) | (c & 1)) << 1)) & 3);
}

} // namespace rawmerge

// LineBuffer: the bytes of one long line as it is gathered across read blocks. Grown with
// realloc, which for large buffers moves pages instead of copying them (mremap), so a
// line costs about its own length in memory once, not the two or three lengths of a
// buffer that is copied each time it doubles. Growth that cannot be had is reported,
// never thrown.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarnwick {

class LineBuffer {
public:
    LineBuffer() = default;
    ~LineBuffer() { std::free(m_data); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    // False, with the buffer unchanged, when the memory for the bytes cannot be had.
    bool Append(const char* bytes, std::size_t count) {
        if (count == 0)
            return true; // an empty buffer has no memory to copy nothing into
        if (count > m_capacity - m_size && !Grow(m_size + count))
            return false;
        std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
        return true;
    }

    // Empties the buffer; a large one goes back to the system, so one huge line does not
    // keep its memory for the rest of the list.
    void Clear() {
        m_size = 0;
        if (m_capacity > kKeptCapacity) {
            std::free(m_data);
            m_data = nullptr;
            m_capacity = 0;
        }
    }

    std::string_view View() const { return {m_data, m_size}; }
    std::size_t Size() const { return m_size; }

private:
    static constexpr std::size_t kKeptCapacity = std::size_t{4} << 20;

    bool Grow(std::size_t needed) {
        // Doubling keeps appends cheap; only the pages written to are ever backed.
        std::size_t capacity = std::max({needed, m_capacity * 2, std::size_t{4096}});
        void* data = std::realloc(m_data, capacity);
        if (!data && capacity > needed) {
            capacity = needed;
            data = std::realloc(m_data, capacity);
        }
        if (!data)
            return false;
        m_data = static_cast<char*>(data);
        m_capacity = capacity;
        return true;
    }

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace tarnwick

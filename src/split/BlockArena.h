// Memory for the blocks of the gathering writer: the whole budget reserved at once, so a
// block's address is one multiplication away. Nothing is resident until it is touched, so
// a small job takes little memory; touched memory comes in huge pages where the system
// offers them, as first touching the same memory in small pages costs a fault per 4 KiB.
// (Having a helper thread make the memory resident ahead of use was measured and did not
// pay: the split then waits for cache lines the other core has just written.)
#pragma once

#include <cstddef>

namespace tarnwick {

class BlockArena {
public:
    explicit BlockArena(std::size_t bytes);
    ~BlockArena();
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    char* Data() const { return m_data; }

private:
    void* m_mapping = nullptr;
    std::size_t m_length = 0;
    char* m_data = nullptr;
};

} // namespace tarnwick

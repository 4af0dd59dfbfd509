// Memory for the blocks of the gathering writer: the whole budget reserved at once (so a
// block's address is one multiplication away), made resident 2 MiB at a time, a little
// ahead of use, by a helper thread. Fresh memory has to be cleared by the kernel before a
// process sees it, which costs about as much as everything else a fast split does; the
// helper has that done on the second core while the split goes on.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace tarnwick {

class BlockArena {
public:
    // Reserves bytes; nothing is resident until it is reached.
    explicit BlockArena(std::size_t bytes);
    ~BlockArena();
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    char* Data() const { return m_data; }
    // The first bytes bytes are about to be used: the helper makes them resident, and the
    // next piece after them. Cheap when nothing new is reached.
    void Reach(std::size_t bytes);

private:
    void MakeResident();

    void* m_mapping = nullptr;
    std::size_t m_length = 0;
    char* m_data = nullptr;
    std::size_t m_bytes = 0;
    std::size_t m_pieces = 0;
    std::atomic<std::size_t> m_wanted{0}; // pieces the helper should have made resident
    std::atomic<bool> m_stop{false};
    std::thread m_helper;
};

} // namespace tarnwick

/*
 * Maps one anonymous range in the constructor, serves it from its first 2 MiB boundary, and unmaps
 * it in the destructor.
 */
#include "BlockArena.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace tarnwick {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

BlockArena::BlockArena(std::size_t bytes) {
    const std::size_t pages = (bytes + kHugePage - 1) / kHugePage;
    // For 3 MiB, pages is 2 and 6 MiB are mapped.
    m_length = pages * kHugePage + kHugePage; // room to align the start
    m_mapping = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m_mapping == MAP_FAILED)
        throw std::bad_alloc();
    // Rounding up skips less than one huge page, so the spare one covers it.
    const auto address =
        (reinterpret_cast<std::uintptr_t>(m_mapping) + kHugePage - 1) & ~(kHugePage - 1);
    m_data = reinterpret_cast<char*>(address);
    (void)::madvise(m_data, pages * kHugePage, MADV_HUGEPAGE);
}

// Takes the address mmap returned; m_data may lie further in.
BlockArena::~BlockArena() {
    ::munmap(m_mapping, m_length);
}

} // namespace tarnwick

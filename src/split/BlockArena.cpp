#include "BlockArena.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace tarnwick {
namespace {

// One huge page where the system offers them: touching the same memory in small pages
// costs a fault per 4 KiB.
constexpr std::size_t kPiece = std::size_t{2} << 20;
// How many pieces the helper keeps ready beyond the one in use.
constexpr std::size_t kAhead = 2;

} // namespace

BlockArena::BlockArena(std::size_t bytes)
    : m_bytes(bytes), m_pieces((bytes + kPiece - 1) / kPiece) {
    m_length = m_pieces * kPiece + kPiece; // room to align the start
    m_mapping = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m_mapping == MAP_FAILED)
        throw std::bad_alloc();
    const auto address = (reinterpret_cast<std::uintptr_t>(m_mapping) + kPiece - 1) & ~(kPiece - 1);
    m_data = reinterpret_cast<char*>(address);
    (void)::madvise(m_data, m_pieces * kPiece, MADV_HUGEPAGE);
}

BlockArena::~BlockArena() {
    if (m_helper.joinable()) {
        m_stop.store(true);
        m_wanted.fetch_add(1);
        m_wanted.notify_one();
        m_helper.join();
    }
    ::munmap(m_mapping, m_length);
}

void BlockArena::Reach(std::size_t bytes) {
    const std::size_t wanted = std::min(m_pieces, (bytes + kPiece - 1) / kPiece + kAhead);
    if (wanted <= m_wanted.load(std::memory_order_relaxed))
        return;
    m_wanted.store(wanted, std::memory_order_relaxed);
    m_wanted.notify_one();
    if (!m_helper.joinable())
        m_helper = std::thread([this] { MakeResident(); });
}

void BlockArena::MakeResident() {
    std::size_t done = 0;
    while (!m_stop.load()) {
        const std::size_t wanted = m_wanted.load();
        if (done >= std::min(wanted, m_pieces)) {
            m_wanted.wait(wanted);
            continue;
        }
        // Where the system cannot do this, the split's own first touch clears the pages.
        char* piece = m_data + done * kPiece;
        (void)::madvise(piece, std::min(kPiece, m_bytes - done * kPiece), MADV_POPULATE_WRITE);
        ++done;
    }
}

} // namespace tarnwick

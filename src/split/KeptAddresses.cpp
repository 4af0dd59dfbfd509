#include "split/KeptAddresses.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarnwick {
namespace {

// Looked up without a copy: an entry of this block names the bytes in hand (m_probe).
constexpr std::uint32_t kProbeBlock = 0xFFFFFFFF;

// Spreads the file and domain numbers over every bit of the local part's keyed hash.
std::uint64_t Mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

} // namespace

KeptAddresses::KeptAddresses(std::size_t maxBytes)
    : m_maxBytes(maxBytes), m_table(0, Hash{this}, Equal{this}) {}

KeptAddresses::~KeptAddresses() = default;

std::size_t KeptAddresses::HashOf(const Entry& entry) const {
    if (m_collide)
        return 0;
    const std::string_view local = entry.block == kProbeBlock ? m_probe : Local(entry);
    return Mix(m_hash(local) + (static_cast<std::uint64_t>(entry.domain) << 32 | entry.file));
}

bool KeptAddresses::Equal::operator()(const Entry& a, const Entry& b) const {
    if (a.file != b.file || a.domain != b.domain || a.length != b.length)
        return false;
    const std::string_view left = a.block == kProbeBlock ? set->m_probe : set->Local(a);
    const std::string_view right = b.block == kProbeBlock ? set->m_probe : set->Local(b);
    return std::memcmp(left.data(), right.data(), left.size()) == 0;
}

std::size_t KeptAddresses::TableBytes(std::size_t capacity) const {
    // Each slot holds an entry; every group of 15 slots has 16 bytes of metadata.
    return capacity * sizeof(Entry) + (capacity / 15 + 1) * 16;
}

std::size_t KeptAddresses::Bytes() const {
    return m_arenaBytes + TableBytes(m_table.bucket_count()) + m_outside;
}

void KeptAddresses::MakeRoom(std::size_t bytes, std::size_t tableNeed) {
    const bool newBlock = m_blocks.empty() || m_used + bytes > m_blockSizes.back();
    const std::size_t blockBytes = newBlock ? std::max(kBlockBytes, bytes) : 0;
    if (m_arenaBytes + blockBytes + tableNeed + m_outside > m_maxBytes)
        throw KeptAddressesFull{m_maxBytes};
    if (!newBlock)
        return;
    m_blocks.reserve(m_blocks.size() + 1);
    m_blockSizes.reserve(m_blocks.size() + 1);
    m_blocks.push_back(std::unique_ptr<char[]>(new char[blockBytes]));
    m_blockSizes.push_back(blockBytes);
    m_arenaBytes += blockBytes;
    m_used = 0;
}

bool KeptAddresses::Insert(std::uint32_t file, std::uint32_t domain, std::string_view local) {
    if (local.size() > 0xFFFFFFFFu)
        throw std::bad_alloc();
    const auto length = static_cast<std::uint32_t>(local.size());
    m_probe = local;
    if (m_table.find(Entry{file, domain, kProbeBlock, 0, length}) != m_table.end())
        return false;
    // A full table grows to about twice its slots, the old ones freed only afterwards.
    std::size_t tableNeed = TableBytes(m_table.bucket_count());
    if (m_table.size() + 1 > m_table.max_load())
        tableNeed += TableBytes(2 * m_table.bucket_count() + 32);
    MakeRoom(length, tableNeed);
    char* at = m_blocks.back().get() + m_used;
    if (length > 0)
        std::memcpy(at, local.data(), length);
    m_table.insert(Entry{file, domain, static_cast<std::uint32_t>(m_blocks.size() - 1),
                         static_cast<std::uint32_t>(m_used), length});
    m_used += length;
    return true;
}

} // namespace tarnwick

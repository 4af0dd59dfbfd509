#include "split/KeptAddresses.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <utility>

namespace tarnwick {
namespace {

constexpr std::size_t kFirstSlots = 1024;
// Grown past seven tenths full: most lookups end in the cache line they start in.
constexpr std::size_t kMaxLoadTenths = 7;
constexpr std::size_t kMostReserved = std::size_t{64} << 20;

// Spreads the file and domain numbers over every bit of the local part's keyed hash.
std::uint64_t Mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

std::uint32_t TagOf(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot >> 32);
}

} // namespace

KeptAddresses::Mapped::Mapped(std::size_t bytes) : m_bytes(bytes) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const bool huge = bytes >= kHugePage;
    m_length = huge ? bytes + kHugePage : bytes; // room to align the start
    m_mapping =
        ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_mapping == MAP_FAILED) {
        m_mapping = nullptr;
        throw std::bad_alloc();
    }
    auto address = reinterpret_cast<std::uintptr_t>(m_mapping);
    if (huge) {
        address = (address + kHugePage - 1) & ~(kHugePage - 1);
        (void)::madvise(reinterpret_cast<void*>(address), bytes, MADV_HUGEPAGE);
    }
    m_data = reinterpret_cast<char*>(address);
}

KeptAddresses::Mapped::~Mapped() {
    if (m_mapping)
        ::munmap(m_mapping, m_length);
}

void KeptAddresses::Mapped::Swap(Mapped& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_bytes, other.m_bytes);
    std::swap(m_mapping, other.m_mapping);
    std::swap(m_length, other.m_length);
}

KeptAddresses::KeptAddresses(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

KeptAddresses::~KeptAddresses() {
    if (m_populating.joinable())
        m_populating.join();
    if (m_preparing.joinable())
        m_preparing.join();
}

void KeptAddresses::DropEntriesBeyond(std::size_t more) {
    if (!m_prepared || Bytes() + more + kPreparedBytes <= m_maxBytes)
        return;
    if (m_preparing.joinable())
        m_preparing.join();
    m_nextEntries = Mapped();
    m_prepared = false;
}

KeptAddresses::Mapped KeptAddresses::TakeEntries(std::size_t bytes) {
    if (m_preparing.joinable())
        m_preparing.join();
    m_prepared = false;
    if (m_nextEntries.Bytes() == bytes)
        return std::move(m_nextEntries);
    return Mapped(bytes);
}

void KeptAddresses::PrepareEntries() {
    // Only blocks of the full size, and only while the block would fit the bound now:
    // a small run never makes one it does not use, and one made is taken under the same
    // test of the bound as a block made when needed.
    const std::size_t block = m_entries.size();
    if (block < kGrowingBlocks || m_prepared)
        return;
    const std::size_t bytes = kPreparedBytes;
    if (Bytes() + bytes > m_maxBytes)
        return;
    try {
        m_prepared = true;
        m_preparing = std::thread([this, bytes] {
            try {
                Mapped entries(bytes);
                (void)::madvise(entries.Data(), bytes, MADV_POPULATE_WRITE);
                m_nextEntries = std::move(entries);
            } catch (const std::bad_alloc&) {
                // Made when needed instead, and failing then if it must.
            }
        });
    } catch (const std::system_error&) {
        m_prepared = false; // no thread to be had: the block is made when needed
    }
}

std::uint64_t KeptAddresses::HashOf(std::uint32_t file, std::uint32_t domain,
                                    std::string_view local) const {
    if (m_collide)
        return 0;
    return Mix(m_hash(local) + (static_cast<std::uint64_t>(domain) << 32 | file));
}

std::size_t KeptAddresses::Bytes() const {
    return m_arenaBytes + m_entryBytes + m_slots.size() * sizeof(std::uint64_t) + m_outside;
}

std::string_view KeptAddresses::LocalOf(const Entry& entry) const {
    if (entry.length <= kInline)
        return {entry.bytes, entry.length};
    std::uint32_t place[2];
    std::memcpy(place, entry.bytes, sizeof place);
    return {m_blocks[place[0]].get() + place[1], entry.length};
}

bool KeptAddresses::SameLocal(const Entry& entry, std::string_view local) const {
    // Of the same length (the caller has seen to it). memcmp's branches on the length,
    // different from one address to the next, would be guessed wrong about every other
    // time: a short local part is compared in two or three words that overlap.
    const std::size_t size = local.size();
    if (size > kInline || size < 4)
        return std::memcmp(LocalOf(entry).data(), local.data(), size) == 0;
    const char* mine = entry.bytes;
    const char* theirs = local.data();
    const auto word = [](const char* at) {
        std::uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    const auto half = [](const char* at) {
        std::uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    if (size < 8)
        return ((half(mine) ^ half(theirs)) | (half(mine + size - 4) ^ half(theirs + size - 4))) ==
               0;
    std::uint64_t differ =
        (word(mine) ^ word(theirs)) | (word(mine + size - 8) ^ word(theirs + size - 8));
    if (size > 16)
        differ |= word(mine + 8) ^ word(theirs + 8);
    return differ == 0;
}

void KeptAddresses::Reserve(std::size_t count) {
    // Any size will do: a slot's place is found by multiplying, not by masking. A guess
    // (a filter may drop most lines) costs at most kMostReserved; the table grows from there.
    const std::size_t capacity =
        std::min({count * 10 / kMaxLoadTenths + 1, m_maxBytes / 4 / sizeof(std::uint64_t),
                  kMostReserved / sizeof(std::uint64_t)});
    if (capacity <= std::max(m_slots.size(), kFirstSlots) || m_count > 0)
        return;
    try {
        Grow(capacity);
    } catch (const std::bad_alloc&) {
        return; // a hint: the table grows as it fills
    }
    // The kernel clears every page on its first touch: that is done on another core while
    // the split starts, and the lookups' prefetches (which a missing page drops) find the
    // pages there.
    char* data = reinterpret_cast<char*>(&m_slots[0]);
    const std::size_t bytes = m_slots.size() * sizeof(std::uint64_t);
    try {
        m_populating =
            std::thread([data, bytes] { (void)::madvise(data, bytes, MADV_POPULATE_WRITE); });
    } catch (const std::system_error&) {
        // No thread to be had: the pages come as they are touched.
    }
}

void KeptAddresses::Grow(std::size_t capacity) {
    if (m_populating.joinable())
        m_populating.join(); // before the table it fills can go
    DropEntriesBeyond(capacity * sizeof(std::uint64_t));
    if (Bytes() + capacity * sizeof(std::uint64_t) > m_maxBytes)
        throw KeptAddressesFull{m_maxBytes};
    Slots slots(capacity);
    // Placed again by their tags alone: no entry is read.
    for (const std::uint64_t slot : m_slots) {
        if (slot == 0)
            continue;
        std::size_t at = Home(TagOf(slot), capacity);
        while (slots[at] != 0)
            at = at + 1 == capacity ? 0 : at + 1;
        slots[at] = slot;
    }
    m_slots = std::move(slots);
}

void KeptAddresses::MakeRoom(std::size_t bytes) {
    const bool newEntries = m_count == EntryBlockStart(m_entries.size());
    const bool newBlock = bytes > 0 && (m_blocks.empty() || m_used + bytes > m_blockSizes.back());
    const std::size_t blockBytes = newBlock ? std::max(kBlockBytes, bytes) : 0;
    const std::size_t entryBytes =
        newEntries ? (EntryBlockStart(m_entries.size() + 1) - m_count) * sizeof(Entry) : 0;
    // A block made ahead becomes the new block of entries, else it gives way.
    DropEntriesBeyond(blockBytes + (entryBytes == kPreparedBytes ? 0 : entryBytes));
    if (Bytes() + blockBytes + entryBytes > m_maxBytes)
        throw KeptAddressesFull{m_maxBytes};
    if (newEntries) {
        m_entries.reserve(m_entries.size() + 1);
        m_entries.push_back(TakeEntries(entryBytes));
        m_entryBytes += entryBytes;
    }
    if (newBlock) {
        m_blocks.reserve(m_blocks.size() + 1);
        m_blockSizes.reserve(m_blocks.size() + 1);
        m_blocks.push_back(std::unique_ptr<char[]>(new char[blockBytes]));
        m_blockSizes.push_back(blockBytes);
        m_arenaBytes += blockBytes;
        m_used = 0;
    }
    if (newEntries)
        PrepareEntries();
}

bool KeptAddresses::Insert(std::uint32_t file, std::uint32_t domain, std::string_view local) {
    return Insert(file, domain, local, HashOf(file, domain, local));
}

bool KeptAddresses::Insert(std::uint32_t file, std::uint32_t domain, std::string_view local,
                           std::uint64_t hash) {
    if (local.size() > 0xFFFFFFFFu || m_count >= 0xFFFFFFFEu)
        throw std::bad_alloc();
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    if (m_slots.empty())
        Grow(kFirstSlots);
    const std::size_t capacity = m_slots.size();
    std::size_t at = Home(tag, capacity);
    for (;; at = at + 1 == capacity ? 0 : at + 1) {
        const std::uint64_t slot = m_slots[at];
        if (slot == 0)
            break;
        if (TagOf(slot) != tag)
            continue;
        const Entry& entry = EntryAt(static_cast<std::uint32_t>(slot) - 1);
        if (entry.file == file && entry.domain == domain && entry.length == local.size() &&
            SameLocal(entry, local))
            return false;
    }
    // New. Everything is had before anything changes.
    const bool grow = (m_count + 1) * 10 > capacity * kMaxLoadTenths;
    MakeRoom(local.size() > kInline ? local.size() : 0);
    if (grow) {
        Grow(2 * capacity);
        at = Home(tag, m_slots.size());
        while (m_slots[at] != 0)
            at = at + 1 == m_slots.size() ? 0 : at + 1;
    }
    Entry& entry = EntryAt(m_count);
    entry.file = file;
    entry.domain = domain;
    entry.length = static_cast<std::uint32_t>(local.size());
    if (local.size() <= kInline) {
        std::memcpy(entry.bytes, local.data(), local.size());
    } else {
        const std::uint32_t place[2] = {static_cast<std::uint32_t>(m_blocks.size() - 1),
                                        static_cast<std::uint32_t>(m_used)};
        std::memcpy(entry.bytes, place, sizeof place);
        std::memcpy(m_blocks.back().get() + m_used, local.data(), local.size());
        m_used += local.size();
    }
    m_slots[at] = std::uint64_t{tag} << 32 | (m_count + 1);
    ++m_count;
    return true;
}

} // namespace tarnwick

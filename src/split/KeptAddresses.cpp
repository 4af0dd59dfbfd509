#include "split/KeptAddresses.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <utility>

namespace tarnwick {
namespace {

// Grown past eight tenths full: most lookups end in the cache line they start in.
constexpr std::size_t kMaxLoadTenths = 8;
constexpr std::size_t kMostEntries = 0xFFFFFFFEu; // numbered in 32 bits, 0 for none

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

// The slots count addresses need, at most eight tenths full.
std::size_t SlotsFor(std::size_t count) {
    return count * 10 / kMaxLoadTenths + 1;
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

KeptAddresses::KeptAddresses(std::size_t maxBytes)
    : m_maxBytes(maxBytes), m_slabBytes(maxBytes >= kHugeSlabsFrom ? kSlabBytes : kSmallSlabBytes),
      m_slabUsed(m_slabBytes) {
    const std::size_t entries = std::min(maxBytes / sizeof(Entry), kMostEntries);
    m_mostBlocks = std::max(EntryBlockOf(entries), entries / kGrownEntries) + 2;
    m_blockData.reset(new char*[m_mostBlocks]());
    m_entries.reserve(m_mostBlocks);
}

KeptAddresses::~KeptAddresses() {
    {
        const std::lock_guard lock(m_taking);
        m_quitPreparing = true;
    }
    m_work.notify_one();
    if (m_preparing.joinable())
        m_preparing.join();
}

std::size_t KeptAddresses::Size() const {
    std::size_t count = 0;
    for (const Table& table : m_tables)
        count += table.count;
    return count;
}

bool KeptAddresses::TryTake(std::size_t bytes) {
    // Never past the bound, not even for a moment another thread could see.
    std::size_t before = m_bytes.load(std::memory_order_relaxed);
    do {
        if (bytes > m_maxBytes || before > m_maxBytes - bytes)
            return false;
    } while (!m_bytes.compare_exchange_weak(before, before + bytes, std::memory_order_relaxed));
    return true;
}

void KeptAddresses::Take(std::size_t bytes) {
    if (TryTake(bytes))
        return;
    // The blocks made ahead give way to what is needed now.
    const std::lock_guard lock(m_taking);
    while (!m_ready.empty()) {
        m_ready.pop_back();
        Give(kFullBlockBytes);
        if (TryTake(bytes))
            return;
    }
    throw KeptAddressesFull{m_maxBytes};
}

std::uint64_t KeptAddresses::HashOf(std::uint32_t file, std::uint32_t domain,
                                    std::string_view local) const {
    if (m_collide)
        return 0;
    return Mix(m_hash(local) + (static_cast<std::uint64_t>(domain) << 32 | file));
}

void KeptAddresses::PrefetchEntry(std::uint32_t file, std::uint64_t hash) const {
    if (file >= m_tables.size())
        return;
    const Table& table = m_tables[file];
    const std::size_t capacity = table.capacity;
    if (capacity == 0)
        return;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t at = Home(tag, capacity);
    std::uint32_t entry = 0; // the entry's number plus one, 0 for none
    for (int looked = 0; looked < kEntryPrefetchSlots && entry == 0; ++looked) {
        const std::uint64_t slot = table.places[at];
        if (slot == 0)
            break;
        if (TagOf(slot) == tag)
            entry = static_cast<std::uint32_t>(slot);
        at = at + 1 == capacity ? 0 : at + 1;
    }
    if (entry != 0)
        Fetch(&EntryAt(entry - 1));
}

std::string_view KeptAddresses::LocalOf(const Entry& entry) const {
    if (entry.length <= kInline)
        return {entry.bytes, entry.length};
    const char* bytes;
    std::memcpy(&bytes, entry.bytes, sizeof bytes);
    return {bytes, entry.length};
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

KeptAddresses::Table& KeptAddresses::TableFor(std::uint32_t file) {
    if (file < m_tables.size()) [[likely]]
        return m_tables[file];
    const std::size_t size = std::max<std::size_t>(file + 1, 2 * m_tables.size());
    if (size > m_tables.capacity()) {
        // The old list and the new side by side while it grows.
        const std::size_t old = m_tables.capacity() * sizeof(Table);
        Take(size * sizeof(Table));
        try {
            m_tables.reserve(size);
        } catch (const std::bad_alloc&) {
            Give(size * sizeof(Table));
            throw;
        }
        Give(old + size * sizeof(Table));
        m_bytes.fetch_add(m_tables.capacity() * sizeof(Table), std::memory_order_relaxed);
    }
    m_tables.resize(size);
    return m_tables[file];
}

std::size_t KeptAddresses::RoundSlots(std::size_t count) {
    if (count <= 16)
        return count <= 8 ? 8 : 16;
    const std::size_t step = std::bit_floor(count) / 4;
    return (count + step - 1) / step * step;
}

std::size_t KeptAddresses::SlotClass(std::size_t rounded) {
    if (rounded <= 8)
        return 0;
    const auto top = static_cast<std::size_t>(std::bit_width(rounded)) - 1;
    const std::size_t power = std::size_t{1} << top;
    return 1 + (top - 4) * 4 + (rounded - power) / (power / 4);
}

std::uint64_t* KeptAddresses::SlotsOf(Table& table, std::size_t capacity, Mapped& big) {
    const std::size_t bytes = capacity * sizeof(std::uint64_t);
    if (table.capacity != 0 && !table.big.Data()) {
        // Room for the table's own slots to be given up (GiveSlots), had first.
        const std::lock_guard lock(m_taking);
        const std::size_t old = SlotClass(table.capacity);
        if (m_freeSlots.size() <= old)
            m_freeSlots.resize(old + 1);
        m_freeSlots[old].reserve(m_freeSlots[old].size() + 1);
    }
    if (bytes > std::min(kMostSlabbed, m_slabBytes)) {
        Take(bytes);
        try {
            big = Mapped(bytes);
        } catch (const std::bad_alloc&) {
            Give(bytes);
            throw;
        }
        return reinterpret_cast<std::uint64_t*>(big.Data());
    }
    const std::size_t size = SlotClass(capacity);
    std::uint64_t* places = nullptr;
    {
        std::unique_lock lock(m_taking);
        if (size < m_freeSlots.size() && !m_freeSlots[size].empty()) {
            places = m_freeSlots[size].back();
            m_freeSlots[size].pop_back();
        } else {
            if (m_slabUsed + bytes > m_slabBytes) {
                m_slabs.reserve(m_slabs.size() + 1);
                static_assert(kSlabBytes == kFullBlockBytes);
                if (!m_ready.empty() && m_slabBytes == kSlabBytes) {
                    // A block made ahead for entries, its pages faulted in: counted already.
                    m_slabs.push_back(std::move(m_ready.back()));
                    m_ready.pop_back();
                } else {
                    if (!TryTake(m_slabBytes))
                        throw KeptAddressesFull{m_maxBytes};
                    try {
                        m_slabs.push_back(Mapped(m_slabBytes));
                    } catch (const std::bad_alloc&) {
                        Give(m_slabBytes);
                        throw;
                    }
                }
                m_slabUsed = 0;
                PrepareEntries(lock);
            }
            places = reinterpret_cast<std::uint64_t*>(m_slabs.back().Data() + m_slabUsed);
            m_slabUsed += bytes;
            return places; // fresh: cleared
        }
    }
    std::memset(places, 0, bytes);
    return places;
}

void KeptAddresses::GiveSlots(Table& table) {
    if (table.capacity == 0)
        return;
    if (table.big.Data()) {
        Give(table.big.Bytes());
        table.big = Mapped();
        return;
    }
    const std::lock_guard lock(m_taking);
    m_freeSlots[SlotClass(table.capacity)].push_back(table.places); // reserved
}

void KeptAddresses::Grow(Table& table, std::size_t wanted) {
    const std::size_t capacity = RoundSlots(wanted);
    if (capacity > kMostEntries)
        throw std::bad_alloc();
    Mapped big;
    std::uint64_t* const places = SlotsOf(table, capacity, big);
    // Placed again by their tags alone: no entry is read.
    for (std::size_t i = 0; i < table.capacity; ++i) {
        const std::uint64_t slot = table.places[i];
        if (slot == 0)
            continue;
        std::size_t at = Home(TagOf(slot), capacity);
        while (places[at] != 0)
            at = at + 1 == capacity ? 0 : at + 1;
        places[at] = slot;
    }
    GiveSlots(table);
    table.places = places;
    table.big = std::move(big);
    table.capacity = static_cast<std::uint32_t>(capacity);
}

bool KeptAddresses::PreparerHasWork() const {
    // Only blocks of the full size: a small run never makes one it does not use.
    return (m_fullBlocks || m_entries.size() >= kGrowingBlocks || !m_slabs.empty()) &&
           m_ready.size() < m_wantReady && m_ready.size() + m_entries.size() + 1 < m_mostBlocks &&
           !m_preparerStuck;
}

void KeptAddresses::PrepareEntries(std::unique_lock<std::mutex>&) {
    // Under m_taking. One thread, kept for the set's life and woken when there is work: a
    // thread per block would have to be joined by whichever lane comes next.
    m_preparerStuck = false;
    if (!PreparerHasWork())
        return;
    if (m_preparing.joinable()) {
        m_work.notify_one();
        return;
    }
    try {
        m_preparing = std::thread(&KeptAddresses::Preparing, this);
    } catch (const std::system_error&) {
        // No thread to be had: blocks are made when needed.
    }
}

void KeptAddresses::Preparing() {
    constexpr std::size_t bytes = kFullBlockBytes;
    std::unique_lock lock(m_taking);
    for (;;) {
        m_work.wait(lock, [this] { return m_quitPreparing || PreparerHasWork(); });
        if (m_quitPreparing)
            return;
        if (!TryTake(bytes)) {
            m_preparerStuck = true; // until a block is taken, or more are foreseen
            continue;
        }
        m_making = 1;
        lock.unlock();
        Mapped entries;
        try {
            entries = Mapped(bytes);
            (void)::madvise(entries.Data(), bytes, MADV_POPULATE_WRITE);
        } catch (const std::bad_alloc&) {
            // Made when needed instead, and failing then if it must.
        }
        lock.lock();
        m_making = 0;
        if (entries.Data())
            m_ready.push_back(std::move(entries));
        else {
            Give(bytes);
            m_preparerStuck = true;
        }
        m_made.notify_all();
    }
}

void KeptAddresses::Foresee(std::size_t count) {
    std::unique_lock lock(m_taking);
    if (m_entries.empty() && count >= kGrownStart)
        m_fullBlocks = true;
    m_wantReady = std::max<std::size_t>(2, (count + kGrownEntries - 1) / kGrownEntries);
    PrepareEntries(lock);
}

void KeptAddresses::TakeEntries(Lane& lane) {
    std::unique_lock lock(m_taking);
    const std::size_t block = m_entries.size();
    if (block + 1 + m_ready.size() >= m_mostBlocks)
        throw KeptAddressesFull{m_maxBytes};
    const bool full = m_fullBlocks || block >= kGrowingBlocks;
    const std::size_t bytes =
        full ? kFullBlockBytes
             : (EntryBlockStart(block + 1) - EntryBlockStart(block)) * sizeof(Entry);
    Mapped entries;
    if (full) {
        // One made ahead, or about to be: counted already.
        m_made.wait(lock, [this] { return !m_ready.empty() || m_making == 0; });
        if (!m_ready.empty()) {
            entries = std::move(m_ready.back());
            m_ready.pop_back();
        }
        // One fewer foreseen.
        if (m_wantReady > 2)
            --m_wantReady;
    }
    if (!entries.Data()) {
        // The room of those made ahead is needed for this one.
        while (!TryTake(bytes)) {
            if (m_ready.empty())
                throw KeptAddressesFull{m_maxBytes};
            m_ready.pop_back();
            Give(kFullBlockBytes);
        }
        try {
            entries = Mapped(bytes);
        } catch (const std::bad_alloc&) {
            Give(bytes);
            throw;
        }
    }
    m_blockData[block] = entries.Data();
    m_entries.push_back(std::move(entries)); // reserved
    lane.next = EntryBlockStart(block);
    lane.end = EntryBlockStart(block + 1);
    PrepareEntries(lock);
}

void KeptAddresses::TakeArena(Lane& lane, std::size_t bytes) {
    const std::size_t size = std::max(kBlockBytes, bytes);
    Take(size);
    char* data = nullptr;
    try {
        std::unique_ptr<char[]> arena(new char[size]);
        data = arena.get();
        const std::lock_guard lock(m_taking); // other lanes add theirs
        m_arenas.push_back(std::move(arena));
    } catch (const std::bad_alloc&) {
        Give(size);
        throw;
    }
    lane.arena = data;
    lane.arenaUsed = 0;
    lane.arenaRoom = size;
}

void KeptAddresses::Expect(std::uint32_t file, std::size_t count) {
    Table& table = TableFor(file);
    const std::size_t slots = RoundSlots(SlotsFor(table.count + count));
    if (slots <= table.capacity)
        return;
    try {
        Grow(table, slots);
    } catch (const KeptAddressesFull&) {
        // A hint: the table grows as it fills, and fails then if it must.
    } catch (const std::bad_alloc&) {
    }
}

void KeptAddresses::Trim(std::uint32_t file) {
    if (file >= m_tables.size())
        return;
    Table& table = m_tables[file];
    const std::size_t slots = RoundSlots(SlotsFor(std::max<std::size_t>(table.count, kFirstSlots)));
    if (table.capacity <= slots)
        return;
    try {
        Grow(table, slots);
    } catch (const KeptAddressesFull&) {
        // Kept as it is: smaller only when the copy fits beside it.
    } catch (const std::bad_alloc&) {
    }
}

bool KeptAddresses::Insert(std::uint32_t file, std::uint32_t domain, std::string_view local,
                           std::uint64_t hash, unsigned lane) {
    if (local.size() > 0xFFFFFFFFu)
        throw std::bad_alloc();
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    Table& table = TableFor(file);
    if (table.capacity == 0)
        Grow(table, kFirstSlots);
    std::size_t capacity = table.capacity;
    std::size_t at = Home(tag, capacity);
    for (;; at = at + 1 == capacity ? 0 : at + 1) {
        const std::uint64_t slot = table.places[at];
        if (slot == 0)
            break;
        if (TagOf(slot) != tag)
            continue;
        const Entry& entry = EntryAt(static_cast<std::uint32_t>(slot) - 1);
        if (entry.domain == domain && entry.length == local.size() && SameLocal(entry, local))
            return false;
    }
    // New. Everything is had before anything changes.
    Lane& mine = m_lanes[lane];
    if (mine.next == mine.end)
        TakeEntries(mine);
    if (local.size() > kInline && mine.arenaUsed + local.size() > mine.arenaRoom)
        TakeArena(mine, local.size());
    if (SlotsFor(table.count + 1) > capacity) {
        Grow(table, 2 * capacity);
        capacity = table.capacity;
        at = Home(tag, capacity);
        while (table.places[at] != 0)
            at = at + 1 == capacity ? 0 : at + 1;
    }
    const std::size_t number = mine.next++;
    Entry& entry = EntryAt(number);
    entry.domain = domain;
    entry.length = static_cast<std::uint32_t>(local.size());
    if (local.size() <= kInline) {
        std::memcpy(entry.bytes, local.data(), local.size());
    } else {
        char* bytes = mine.arena + mine.arenaUsed;
        std::memcpy(bytes, local.data(), local.size());
        std::memcpy(entry.bytes, &bytes, sizeof bytes);
        mine.arenaUsed += local.size();
    }
    table.places[at] = std::uint64_t{tag} << 32 | (number + 1);
    ++table.count;
    return true;
}

} // namespace tarnwick

// The addresses a run keeps to find duplicates by: each one the file it went to, the
// domain it names (an interned number, 0 where the file implies it) and its local part's
// bytes. Exact: a hash finds the candidates, and an address is only ever called kept when
// all of it equals a kept one. The local parts live in an arena of large blocks, the
// addresses in blocks of 32-byte entries in the order they came (a local part of up to 20
// bytes inside its entry, a longer one in the arena), and the table holds
// 8 bytes a slot (32 bits of the hash and the entry's number): a lookup touches one place
// of the table, and the entry and its bytes only when 32 bits of the hash agree, and the
// table grows without reading an entry. Memory is bounded, and an address that would
// take the set past its bound is refused loudly (KeptAddressesFull), never quietly taken
// as new or old. The hash is keyed per instance (KeyedNameHash), so a list cannot be made
// to pile its addresses on one place.
//
// The table is written here rather than taken from Boost: Boost's flat set keeps no
// hash, so growing it reads every kept address again, and with 20 % duplicates among
// millions of addresses that reading and the second lookup its insert needs cost more
// than the whole split.
#pragma once

#include "split/KeyedNameHash.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick {

// Thrown by KeptAddresses::Insert when the address would take the set past its bound.
struct KeptAddressesFull {
    std::size_t bound = 0;
};

class KeptAddresses {
public:
    // Bytes taken from the system for the local parts, a block at a time.
    static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

    // maxBytes bounds the arena, the entries and the table together (the table's growth
    // included: the old and the new table live side by side while it grows).
    explicit KeptAddresses(std::size_t maxBytes);
    ~KeptAddresses();
    KeptAddresses(const KeptAddresses&) = delete;
    KeptAddresses& operator=(const KeptAddresses&) = delete;

    // Keeps the address and returns true, or returns false when it is kept already.
    // Throws KeptAddressesFull (nothing changed) when it would not fit the bound, and
    // std::bad_alloc when the system has no memory for it.
    bool Insert(std::uint32_t file, std::uint32_t domain, std::string_view local);

    // Fetches into the cache the place of the table an Insert of the address looks at
    // first; a hint, which changes nothing.
    void Prefetch(std::uint32_t file, std::uint32_t domain, std::string_view local) const {
        if (!m_slots.empty())
            Fetch(&m_slots[Home(static_cast<std::uint32_t>(HashOf(file, domain, local) >> 32),
                                m_slots.size())]);
    }

    // The same as Insert, given the address's hash (HashFor), taken a little before.
    bool Insert(std::uint32_t file, std::uint32_t domain, std::string_view local,
                std::uint64_t hash);
    std::uint64_t HashFor(std::uint32_t file, std::uint32_t domain, std::string_view local) const {
        return HashOf(file, domain, local);
    }
    // Prefetch, given the hash.
    void PrefetchSlot(std::uint64_t hash) const {
        if (!m_slots.empty())
            Fetch(&m_slots[Home(static_cast<std::uint32_t>(hash >> 32), m_slots.size())]);
    }

    // Fetches into the cache the entry of the first slot from the address's place on
    // that has its tag (the hash's high 32 bits), a few slots at most: where the address is
    // kept already, the entry Insert must compare it with. Call it when the slot itself has
    // had time to come (PrefetchSlot a little before). A hint, which changes nothing.
    void PrefetchEntry(std::uint64_t hash) const {
        const std::size_t capacity = m_slots.size();
        if (capacity == 0)
            return;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t at = Home(tag, capacity);
        std::uint32_t entry = 0; // the entry's number plus one, 0 for none
        for (int looked = 0; looked < kEntryPrefetchSlots && entry == 0; ++looked) {
            const std::uint64_t slot = m_slots[at];
            if (slot == 0)
                break;
            if (static_cast<std::uint32_t>(slot >> 32) == tag)
                entry = static_cast<std::uint32_t>(slot);
            at = at + 1 == capacity ? 0 : at + 1;
        }
        if (entry != 0)
            Fetch(&EntryAt(entry - 1));
    }

    std::size_t Size() const { return m_count; }
    // What the set holds now, in bytes.
    std::size_t Bytes() const;
    // And with the block of entries made ahead for it, if any: never past the bound.
    std::size_t HeldBytes() const { return Bytes() + (m_prepared ? kPreparedBytes : 0); }
    // Memory the caller keeps beside the set (its own tables) counts against the bound too.
    void AddOutsideBytes(std::size_t bytes) { m_outside += bytes; }

    // Sizes the table for about count addresses at once, as far as a quarter of the bound
    // allows, so it need not grow through every size on the way.
    void Reserve(std::size_t count);

    // Every address hashes alike from now on: for tests that the set stays exact when
    // all of them collide.
    void CollideForTesting() { m_collide = true; }

private:
    // A prefetch the compiler keeps: with __builtin_prefetch alone, a function that does
    // nothing else passes for one without effects (pure), and its calls are dropped.
    static void Fetch(const void* address) {
        __builtin_prefetch(address);
        asm volatile("");
    }

    static constexpr std::size_t kInline = 20;
    // Most lookups end within the slots of their first cache line.
    static constexpr int kEntryPrefetchSlots = 4;
    struct Entry {
        std::uint32_t file;
        std::uint32_t domain;
        std::uint32_t length;
        // The local part itself when it is up to kInline bytes long, else its block and
        // offset in the arena.
        char bytes[kInline];
    };
    static_assert(sizeof(Entry) == 32);
    std::string_view LocalOf(const Entry& entry) const;
    // The entry's local part is local's bytes; both have local's length.
    bool SameLocal(const Entry& entry, std::string_view local) const;
    // Entries go in blocks of 4096, 8192, 16384 and 32768 entries, then 65536 (2 MiB)
    // each: a small run takes little, a large one huge pages.
    static constexpr std::size_t kFirstEntries = 4096;
    static constexpr std::size_t kGrowingBlocks = 4;
    static constexpr std::size_t kGrownStart = kFirstEntries * ((1 << kGrowingBlocks) - 1);
    static constexpr std::size_t kGrownEntries = kFirstEntries << kGrowingBlocks;
    static std::size_t EntryBlockOf(std::size_t index) {
        if (index < kGrownStart)
            return static_cast<std::size_t>(std::bit_width(index / kFirstEntries + 1)) - 1;
        return kGrowingBlocks + (index - kGrownStart) / kGrownEntries;
    }
    static std::size_t EntryBlockStart(std::size_t block) {
        return block < kGrowingBlocks ? kFirstEntries * ((std::size_t{1} << block) - 1)
                                      : kGrownStart + (block - kGrowingBlocks) * kGrownEntries;
    }
    Entry& EntryAt(std::size_t index) const {
        const std::size_t block = EntryBlockOf(index);
        return reinterpret_cast<Entry*>(m_entries[block].Data())[index - EntryBlockStart(block)];
    }
    std::uint64_t HashOf(std::uint32_t file, std::uint32_t domain, std::string_view local) const;
    // The slot a 32-bit tag starts looking from, in a table of capacity slots.
    static std::size_t Home(std::uint32_t tag, std::size_t capacity) {
        return static_cast<std::size_t>((std::uint64_t{tag} * capacity) >> 32);
    }
    // Moves the table to capacity slots (had first: throws before anything changes).
    void Grow(std::size_t capacity);
    // Room for one more entry and bytes more local bytes; throws when the bound is reached.
    void MakeRoom(std::size_t bytes);

    std::size_t m_maxBytes;
    std::size_t m_outside = 0;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::size_t> m_blockSizes;
    std::size_t m_arenaBytes = 0; // the blocks' sizes together
    std::size_t m_used = 0;       // bytes used of the last block
    std::size_t m_count = 0;
    // Zeroed memory straight from the system, in huge pages where it is large: the table
    // and the entries are looked at at random, and with small pages nearly every look at
    // a large one would miss the TLB too.
    class Mapped {
    public:
        Mapped() = default;
        explicit Mapped(std::size_t bytes);
        ~Mapped();
        Mapped(Mapped&& other) noexcept { Swap(other); }
        Mapped& operator=(Mapped&& other) noexcept {
            Swap(other);
            return *this;
        }
        char* Data() const { return m_data; }
        std::size_t Bytes() const { return m_bytes; }

    private:
        void Swap(Mapped& other) noexcept;
        char* m_data = nullptr;
        std::size_t m_bytes = 0;
        void* m_mapping = nullptr;
        std::size_t m_length = 0;
    };
    class Slots {
    public:
        Slots() = default;
        explicit Slots(std::size_t count) : m_memory(count * sizeof(std::uint64_t)) {}
        std::uint64_t& operator[](std::size_t i) const {
            return reinterpret_cast<std::uint64_t*>(m_memory.Data())[i];
        }
        std::size_t size() const { return m_memory.Bytes() / sizeof(std::uint64_t); }
        bool empty() const { return size() == 0; }
        const std::uint64_t* begin() const {
            return reinterpret_cast<const std::uint64_t*>(m_memory.Data());
        }
        const std::uint64_t* end() const { return begin() + size(); }

    private:
        Mapped m_memory;
    };

    std::vector<Mapped> m_entries;
    std::size_t m_entryBytes = 0; // the entry blocks' sizes together
    // By slot: 0 when empty, else the tag (the hash's high 32 bits) above the entry's
    // number plus one. Linear probing; at most kMaxLoad full.
    Slots m_slots;
    std::thread m_populating; // faults the reserved table's pages in (Reserve)
    // The next block of entries of the full size, mapped and its pages faulted in on a
    // thread of its own while the entries before it fill: the clearing of fresh pages,
    // and the mapping that would wait for the table's populating, are off the lookups'
    // thread. Not counted in Bytes() until it is taken (MakeRoom).
    // Only while it fits the bound beside everything else the set takes: what would need
    // its room has it dropped first (DropEntriesBeyond, given the bytes about to be taken).
    static constexpr std::size_t kPreparedBytes = kGrownEntries * sizeof(Entry);
    Mapped m_nextEntries;
    std::thread m_preparing;
    bool m_prepared = false; // m_preparing was started for a block not taken yet
    void PrepareEntries();
    Mapped TakeEntries(std::size_t bytes);
    void DropEntriesBeyond(std::size_t more);
    KeyedNameHash m_hash;
    bool m_collide = false;
};

} // namespace tarnwick

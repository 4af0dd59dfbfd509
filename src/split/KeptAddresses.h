// The addresses a run keeps to find duplicates by: each one the file it went to, the
// domain it names (an interned number, 0 where the file implies it) and its local part's
// bytes. Exact: a hash finds the candidates, and an address is only ever called kept when
// all of it equals a kept one. The addresses are 24-byte entries in large blocks (a local
// part of up to 16 bytes inside its entry, a longer one in an arena of large blocks), and
// each output file has a table of its own, 8 bytes a slot (32 bits of the hash and the
// entry's number): a lookup touches one place of its file's table, and the entry and its
// bytes only when 32 bits of the hash agree, and a table grows without reading an entry.
// A table per file keeps the lookups of one file's records, taken one after the other (the
// gathering writer's write-out), in a few pages that stay in the cache, where one table
// for all would cost a cache miss or two per record; and the records of different files
// can be decided on by several threads at once (lanes), each filling blocks of its own,
// so a file's entries lie together too. Memory is bounded, and an address that would take the
// set past its bound is refused loudly (KeptAddressesFull), never quietly taken as new or
// old. The hash is keyed per instance (KeyedNameHash), so a list cannot be made to pile
// its addresses on one place.
//
// The tables are written here rather than taken from Boost: Boost's flat set keeps no
// hash, so growing it reads every kept address again, and with 20 % duplicates among
// millions of addresses that reading and the second lookup its insert needs cost more
// than the whole split.
#pragma once

#include "split/KeyedNameHash.h"

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
    // Bytes taken from the system for the long local parts, a block at a time.
    static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
    // The threads that may insert at once, each in a lane of its own (0: the owner's).
    static constexpr unsigned kLanes = 4;

    // maxBytes bounds the arena, the entries and the tables together (a table's growth
    // included: the old and the new table live side by side while it grows).
    explicit KeptAddresses(std::size_t maxBytes);
    ~KeptAddresses();
    KeptAddresses(const KeptAddresses&) = delete;
    KeptAddresses& operator=(const KeptAddresses&) = delete;

    // Keeps the address and returns true, or returns false when it is kept already.
    // Throws KeptAddressesFull (nothing changed) when it would not fit the bound, and
    // std::bad_alloc when the system has no memory for it.
    bool Insert(std::uint32_t file, std::uint32_t domain, std::string_view local) {
        return Insert(file, domain, local, HashOf(file, domain, local));
    }
    // The same given the address's hash (HashFor), taken a little before, in a lane: two
    // threads may insert at once in lanes of their own, for different files whose tables
    // are made (MakeTable), while no other thread makes a table.
    bool Insert(std::uint32_t file, std::uint32_t domain, std::string_view local,
                std::uint64_t hash, unsigned lane = 0);
    std::uint64_t HashFor(std::uint32_t file, std::uint32_t domain, std::string_view local) const {
        return HashOf(file, domain, local);
    }
    // Fetches into the cache the place of file's table an Insert of the address (by its
    // hash) looks at first; a hint, which changes nothing.
    void PrefetchSlot(std::uint32_t file, std::uint64_t hash) const {
        if (file < m_tables.size() && m_tables[file].capacity != 0) {
            const Table& table = m_tables[file];
            Fetch(&table.places[Home(static_cast<std::uint32_t>(hash >> 32), table.capacity)]);
        }
    }
    // Fetches into the cache the entry of the first slot from the address's place on
    // that has its tag (the hash's high 32 bits), a few slots at most: where the address is
    // kept already, the entry Insert must compare it with. Call it when the slot itself has
    // had time to come (PrefetchSlot a little before). A hint, which changes nothing.
    void PrefetchEntry(std::uint32_t file, std::uint64_t hash) const;

    // The table of file is made now, so another lane may insert into it. Throws
    // KeptAddressesFull past the bound.
    void MakeTable(std::uint32_t file) { (void)TableFor(file); }
    // Room in file's table for count more addresses, had at once (a hint: nothing when the
    // bound has not the room). Safe in a lane as Insert is.
    void Expect(std::uint32_t file, std::size_t count);
    // About count more addresses are coming (records held to be decided on later): the
    // blocks of entries they will need are made, and their pages faulted in, on a thread
    // of their own meanwhile, as far as the bound has room for them. A hint.
    void Foresee(std::size_t count);
    // Fits file's table to its addresses again after Expect (a hint).
    void Trim(std::uint32_t file);

    std::size_t Size() const;
    // What the set holds now, in bytes (a block of entries made ahead included).
    std::size_t Bytes() const { return m_bytes.load(std::memory_order_relaxed); }
    std::size_t HeldBytes() const { return Bytes(); }
    // Memory the caller keeps beside the set (its own tables) counts against the bound too.
    void AddOutsideBytes(std::size_t bytes) { m_bytes.fetch_add(bytes, std::memory_order_relaxed); }

    // The bound given; what one more address of count local bytes may take of it at most
    // (its entry, its bytes, its share of its file's table, old and new side by side while
    // that grows), a file's first address beside, and what the blocks, taken whole, may
    // take at most beside: a caller that decides on addresses later can hold back records
    // for which the bound surely has room.
    std::size_t MaxBytes() const { return m_maxBytes; }
    static std::size_t MostForAddress(std::size_t count) {
        return sizeof(Entry) + (count > kInline ? 2 * count : 0) +
               4 * 10 * sizeof(std::uint64_t) / 7 + 1;
    }
    static std::size_t MostForFile() {
        return 3 * (kFirstSlots * sizeof(std::uint64_t) + sizeof(Table));
    }
    static std::size_t MostForBlocks() {
        return kLanes * (kFullBlockBytes + kBlockBytes) + kFullBlockBytes + kSlabBytes +
               kMostSlabbed;
    }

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

    static constexpr std::size_t kInline = 16;
    static constexpr std::size_t kFirstSlots = 8;
    // Most lookups end within the slots of their first cache line.
    static constexpr int kEntryPrefetchSlots = 4;
    struct Entry {
        std::uint32_t domain;
        std::uint32_t length;
        // The local part itself when it is up to kInline bytes long, else where its bytes
        // are in the arena.
        char bytes[kInline];
    };
    static_assert(sizeof(Entry) == 24);
    // One output file's table. By slot: 0 when empty, else the tag (the hash's high 32
    // bits) above the entry's number plus one. Linear probing; at most seven tenths full.
    // Its slots lie in a slab of slots (SlotsOf), or in memory of their own (big) when
    // large.
    struct Table;
    class Mapped;
    // Where a lane puts its next entry and its next long local part.
    struct alignas(64) Lane {
        std::size_t next = 0; // entry number
        std::size_t end = 0;  // of its block
        char* arena = nullptr;
        std::size_t arenaUsed = 0;
        std::size_t arenaRoom = 0;
    };

    std::string_view LocalOf(const Entry& entry) const;
    // The entry's local part is local's bytes; both have local's length.
    bool SameLocal(const Entry& entry, std::string_view local) const;
    // Entries go in blocks of 4096, 8192, 16384 and 32768 entries, then as many as a
    // huge page of 2 MiB holds, a lane taking whole blocks: a small run takes little, a
    // large one huge pages.
    static constexpr std::size_t kFirstEntries = 4096;
    static constexpr std::size_t kGrowingBlocks = 4;
    static constexpr std::size_t kGrownStart = kFirstEntries * ((1 << kGrowingBlocks) - 1);
    static constexpr std::size_t kFullBlockBytes = std::size_t{2} << 20;
    static constexpr std::size_t kGrownEntries = kFullBlockBytes / 24;
    // Where many addresses are foreseen before the first one comes, every block is of
    // the full size (m_fullBlocks).
    std::size_t EntryBlockOf(std::size_t index) const {
        if (m_fullBlocks)
            return index / kGrownEntries;
        if (index < kGrownStart)
            return static_cast<std::size_t>(std::bit_width(index / kFirstEntries + 1)) - 1;
        return kGrowingBlocks + (index - kGrownStart) / kGrownEntries;
    }
    std::size_t EntryBlockStart(std::size_t block) const {
        if (m_fullBlocks)
            return block * kGrownEntries;
        return block < kGrowingBlocks ? kFirstEntries * ((std::size_t{1} << block) - 1)
                                      : kGrownStart + (block - kGrowingBlocks) * kGrownEntries;
    }
    Entry& EntryAt(std::size_t index) const {
        const std::size_t block = EntryBlockOf(index);
        return reinterpret_cast<Entry*>(m_blockData[block])[index - EntryBlockStart(block)];
    }
    std::uint64_t HashOf(std::uint32_t file, std::uint32_t domain, std::string_view local) const;
    // The slot a 32-bit tag starts looking from, in a table of capacity slots.
    static std::size_t Home(std::uint32_t tag, std::size_t capacity) {
        return static_cast<std::size_t>((std::uint64_t{tag} * capacity) >> 32);
    }
    Table& TableFor(std::uint32_t file);
    // Moves a file's table to capacity slots (had first: throws before anything changes).
    void Grow(Table& table, std::size_t capacity);
    // The next block of entries for a lane, and arena room for bytes more bytes.
    void TakeEntries(Lane& lane);
    void TakeArena(Lane& lane, std::size_t bytes);
    // Counts bytes more against the bound, or throws KeptAddressesFull with nothing
    // taken; Give takes them off again.
    void Take(std::size_t bytes);
    bool TryTake(std::size_t bytes); // without giving way
    void Give(std::size_t bytes) { m_bytes.fetch_sub(bytes, std::memory_order_relaxed); }

    // Zeroed memory straight from the system, in huge pages where it is large: the
    // entries are looked at at random, and with small pages nearly every look at a large
    // block would miss the TLB too.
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
    // One output file's table. By slot: 0 when empty, else the tag (the hash's high 32
    // bits) above the entry's number plus one. Linear probing; at most seven tenths full.
    struct Table {
        std::uint64_t* places = nullptr;
        std::uint32_t capacity = 0;
        std::uint32_t count = 0;
        Mapped big; // its slots, when they are many
    };
    // Small tables' slots come from slabs of huge pages, in sizes a quarter of a power of
    // two apart, those given up kept for the next table of their size: with small pages
    // and tables all over the heap, a lookup as records come would miss the TLB too.
    static constexpr std::size_t kSlabBytes = std::size_t{2} << 20;
    static constexpr std::size_t kMostSlabbed = std::size_t{256} << 10;
    // Under a small bound, slabs of small pages.
    static constexpr std::size_t kHugeSlabsFrom = std::size_t{64} << 20;
    static constexpr std::size_t kSmallSlabBytes = std::size_t{64} << 10;
    static std::size_t RoundSlots(std::size_t count);
    static std::size_t SlotClass(std::size_t rounded);
    // capacity slots (RoundSlots), cleared, for table; and the table's own given up.
    std::uint64_t* SlotsOf(Table& table, std::size_t capacity, Mapped& big);
    void GiveSlots(Table& table);
    // Full-size blocks of entries, mapped and their pages faulted in on a thread of their
    // own while the entries before them fill: the clearing of fresh pages is off the
    // lookups' threads. Counted in Bytes() from when they are asked for. Under m_taking.
    void PrepareEntries(std::unique_lock<std::mutex>& lock);
    bool PreparerHasWork() const;
    void Preparing();

    // Read by every lookup, on every thread.
    std::size_t m_maxBytes;
    std::vector<Table> m_tables; // by file
    // By block of entries, its memory: as many places as the bound allows blocks, had at
    // the start, so a lane reads them while another takes a block.
    std::unique_ptr<char*[]> m_blockData;
    std::size_t m_mostBlocks = 0;
    KeyedNameHash m_hash;
    bool m_collide = false;
    bool m_fullBlocks = false;

    Lane m_lanes[kLanes];
    // Taking blocks, under m_taking.
    std::mutex m_taking;
    std::vector<Mapped> m_entries;
    std::vector<std::unique_ptr<char[]>> m_arenas;
    std::vector<Mapped> m_slabs;
    std::size_t m_slabBytes;
    std::size_t m_slabUsed;                               // of the last slab
    std::vector<std::vector<std::uint64_t*>> m_freeSlots; // by size
    std::vector<Mapped> m_ready;                          // made ahead
    std::size_t m_wantReady = 1;                          // blocks to have made ahead
    std::size_t m_making = 0;                             // blocks m_preparing is making (counted)
    bool m_preparerStuck = false;   // the bound or the system had no room for one
    bool m_quitPreparing = false;   // the set is going
    std::condition_variable m_work; // to m_preparing: blocks are wanted, or the end
    std::condition_variable m_made; // a block made ahead, or none being made
    std::thread m_preparing;
    // Written only as blocks and tables grow, in a cache line of its own: one that the
    // lookups of other threads read would go back and forth between the cores.
    alignas(64) std::atomic<std::size_t> m_bytes{0};
};

} // namespace tarnwick

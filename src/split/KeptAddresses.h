// The addresses a run keeps to find duplicates by: each one the file it went to, the
// domain it names (an interned number, 0 where the file implies it) and its local part's
// bytes. Exact: a hash finds the candidates, and an address is only ever called kept when
// all of it equals a kept one. The bytes live in an arena of large blocks and the table
// holds 20 bytes an address, so memory grows with the addresses and little else; it is
// bounded, and an address that would take the set past its bound is refused loudly
// (KeptAddressesFull), never quietly taken as new or old. The hash is keyed per instance
// (KeyedNameHash), so a list cannot be made to pile its addresses on one place.
#pragma once

#include "split/KeyedNameHash.h"

#include <boost/unordered/unordered_flat_set.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tarnwick {

// Thrown by KeptAddresses::Insert when the address would take the set past its bound.
struct KeptAddressesFull {
    std::size_t bound = 0;
};

class KeptAddresses {
public:
    // Bytes taken from the system for the local parts, a block at a time.
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    // maxBytes bounds the arena and the table together (the table's growth included: the
    // old and the new table live side by side while it grows).
    explicit KeptAddresses(std::size_t maxBytes);
    ~KeptAddresses();
    KeptAddresses(const KeptAddresses&) = delete;
    KeptAddresses& operator=(const KeptAddresses&) = delete;

    // Keeps the address and returns true, or returns false when it is kept already.
    // Throws KeptAddressesFull (nothing changed) when it would not fit the bound, and
    // std::bad_alloc when the system has no memory for it.
    bool Insert(std::uint32_t file, std::uint32_t domain, std::string_view local);

    std::size_t Size() const { return m_table.size(); }
    // What the arena and the table hold now, in bytes.
    std::size_t Bytes() const;
    // Memory the caller keeps beside the set (its own tables) counts against the bound too.
    void AddOutsideBytes(std::size_t bytes) { m_outside += bytes; }

    // Every address hashes alike from now on: for tests that the set stays exact when
    // all of them collide.
    void CollideForTesting() { m_collide = true; }

private:
    struct Entry {
        std::uint32_t file;
        std::uint32_t domain;
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t length;
    };
    struct Hash {
        const KeptAddresses* set;
        using is_avalanching = void;
        std::size_t operator()(const Entry& entry) const { return set->HashOf(entry); }
    };
    struct Equal {
        const KeptAddresses* set;
        bool operator()(const Entry& a, const Entry& b) const;
    };

    std::string_view Local(const Entry& entry) const {
        return {m_blocks[entry.block].get() + entry.offset, entry.length};
    }
    std::size_t HashOf(const Entry& entry) const;
    std::size_t TableBytes(std::size_t capacity) const;
    // Room for bytes more in the arena: the block they go to, and where.
    void MakeRoom(std::size_t bytes, std::size_t tableNeed);

    std::size_t m_maxBytes;
    std::size_t m_outside = 0;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::size_t> m_blockSizes;
    std::size_t m_arenaBytes = 0; // the blocks' sizes together
    std::size_t m_used = 0;       // bytes used of the last block
    KeyedNameHash m_hash;
    bool m_collide = false;
    std::string_view m_probe; // the local part looked up now
    boost::unordered_flat_set<Entry, Hash, Equal> m_table;
};

} // namespace tarnwick

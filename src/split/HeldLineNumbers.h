// The line numbers of the records the gathering writer holds, for a rejects file: needed
// only when a file's records are lost at a write-out, which is rare, so they are kept as
// cheaply as they can be. One stream for all files, in the order the records were held:
// each record is its file's id, and its line follows from the one before (the next line
// unless a gap entry says how many lines lie between). Two bytes a record (four for a file
// id from 32,768 on), written one behind the other into segments that are never copied and,
// once emptied, are used again: fresh memory costs a page fault and a cleared page per
// 4 KiB, more than the rest of the bookkeeping. The records of a settled write-out are only
// counted as gone (a file's oldest ones); the stream is compacted when they are half of it,
// or cleared when they are all of it, so each record is walked over a few times at most.
// The next segment is made, and its pages faulted in, on a thread of its own while the
// records fill the one before, as the gathering writer does with its slabs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace tarnwick {

class HeldLineNumbers {
public:
    HeldLineNumbers() = default;
    ~HeldLineNumbers();
    HeldLineNumbers(const HeldLineNumbers&) = delete;
    HeldLineNumbers& operator=(const HeldLineNumbers&) = delete;

    // Room for one more record, of file id: throws std::bad_alloc, changing nothing, when
    // the memory cannot be had. Called before the record is held.
    void Reserve(std::uint32_t id) {
        if (m_end - m_cursor < static_cast<std::ptrdiff_t>(kMostEntries) || id >= m_files.size())
            Grow(id);
    }
    // The record just held for file id comes from line (after Reserve: never throws). Lines
    // normally grow from record to record; any other line costs a few entries more.
    void Hold(std::uint32_t id, std::int64_t line) {
        if (line == m_last + 1 && id < kGap) [[likely]]
            Put(static_cast<Entry>(id));
        else
            HoldAfterGap(id, line);
        m_last = line;
        ++m_records;
    }

    // Settling a write-out. Mark each of its files: its records records held the longest
    // leave the stream, and those from lostFrom on are lost (their lines are asked for).
    void Mark(std::uint32_t id, std::int64_t records, std::int64_t lostFrom);
    // Finds the lost records' lines in one walk. Without the memory for them, each lost
    // file is walked for in LineOf (slower, but the lines are still told).
    void Gather();
    // The line of the marked record index (from 0, its file's oldest held) of file id; for
    // one file the indexes must come in increasing order.
    std::int64_t LineOf(std::uint32_t id, std::int64_t index);
    // Forgets the marked records and ends the settling. compact false: every record held
    // is about to leave, batch by batch, before another is held (a write-out of all), so
    // the stream is not rewritten for the ones still in it; it is cleared once all are gone.
    void Drop(bool compact = true);
    // Gives the memory back once nothing is held (at the end of the job).
    void Release();

    // The stream's length in entries (for tests).
    std::size_t Entries() const { return m_size; }

private:
    using Entry = std::uint16_t;
    // Below kGap a record of that file id; from kGap, 1 + (entry - kGap) lines between two
    // records; from kBigId, a record whose id is (entry - kBigId) and the next entry, high
    // half first; kAbsolute, then the line before the next record in four quarters, lowest
    // first.
    static constexpr Entry kGap = 0x8000;
    static constexpr Entry kBigId = 0xc000;
    static constexpr Entry kAbsolute = 0xffff;
    static constexpr std::int64_t kMaxGap = kBigId - kGap; // lines per gap entry
    static constexpr std::uint32_t kMostIds = std::uint32_t{kAbsolute - kBigId} << 16;
    // The most lines between two records that gap entries stand for; beyond, kAbsolute.
    // Never more entries than kAbsolute's: a compaction must never need more entries for a
    // record and its gap than it read up to it.
    static constexpr std::int64_t kMostGap = 5 * kMaxGap;
    static constexpr std::size_t kMostEntries = 5 + 2; // a record with its gap, at most
    static constexpr unsigned kSegmentShift = 19;      // 1 MiB a segment
    static constexpr std::size_t kSegmentEntries = std::size_t{1} << kSegmentShift;
    static constexpr std::uint32_t kNoWalk = ~std::uint32_t{0};

    struct FileMark {
        std::int64_t gone = 0;     // its oldest records in the stream that are gone
        std::int64_t records = 0;  // marked records, the ones after those gone
        std::int64_t lostFrom = 0; // the first lost one
        std::int64_t at = -1;      // its line in m_lost, or -1
        std::int64_t seen = 0;     // Gather's walk: its records met
    };

    // The entries of a record of file id on line, the last record before it on last.
    template <typename PutEntry>
    static void Encode(std::uint32_t id, std::int64_t line, std::int64_t last, PutEntry put);
    // Reads the entries from at on up to and with the next record, or to the end of the
    // stream; line follows. False at the end, else id is the record's file.
    bool Decode(std::size_t& at, std::int64_t& line, std::uint32_t& id) const;

    void Grow(std::uint32_t id);
    // Hold's other cases, kept out of the writer's loop: a gap before the record, a big id.
    void HoldAfterGap(std::uint32_t id, std::int64_t line);
    // One entry behind the last; the room for it was made by Reserve.
    void Put(Entry entry) {
        if (m_cursor == m_end) [[unlikely]]
            NextSegment();
        *m_cursor++ = entry;
        ++m_size;
    }
    void NextSegment();
    // A new segment: the one made ahead when it is there. Throws std::bad_alloc.
    std::unique_ptr<Entry[]> TakeSegment();
    void PrepareSegment();
    Entry& At(std::size_t index) const {
        return m_segments[index >> kSegmentShift][index & (kSegmentEntries - 1)];
    }
    // Points the cursor at entry index (m_size), in its segment.
    void Seek(std::size_t index);
    // Rewrites the stream without the records gone.
    void Compact();

    std::vector<std::unique_ptr<Entry[]>> m_segments; // the stream's, then spare
    // Made by m_preparing; touched by this thread only once m_preparing is joined.
    std::unique_ptr<Entry[]> m_prepared;
    std::thread m_preparing;
    std::size_t m_size = 0;        // entries in the stream
    Entry* m_cursor = nullptr;     // where entry m_size goes
    Entry* m_end = nullptr;        // the end of the cursor's segment
    std::int64_t m_last = 0;       // the line of the last record in the stream (0: none)
    std::int64_t m_records = 0;    // records in the stream
    std::int64_t m_gone = 0;       // of them, gone
    std::vector<FileMark> m_files; // by file id
    std::vector<std::int64_t> m_lost;
    bool m_gathered = false;
    // LineOf's walk without gathered lines: where it stands.
    std::uint32_t m_walkId = kNoWalk;
    std::size_t m_walkAt = 0;
    std::int64_t m_walkLine = 0;
    std::int64_t m_walkIndex = 0;
};

template <typename PutEntry>
void HeldLineNumbers::Encode(std::uint32_t id, std::int64_t line, std::int64_t last, PutEntry put) {
    std::int64_t between = line - last - 1;
    if (between > 0 && between <= kMostGap) {
        for (; between > 0; between -= std::min(between, kMaxGap))
            put(static_cast<Entry>(kGap + std::min(between, kMaxGap) - 1));
    } else if (between != 0) {
        // Back to an earlier line, or very far ahead.
        const auto before = static_cast<std::uint64_t>(line - 1);
        put(kAbsolute);
        for (unsigned shift = 0; shift < 64; shift += 16)
            put(static_cast<Entry>(before >> shift));
    }
    if (id < kGap) {
        put(static_cast<Entry>(id));
    } else {
        put(static_cast<Entry>(kBigId + (id >> 16)));
        put(static_cast<Entry>(id));
    }
}

} // namespace tarnwick

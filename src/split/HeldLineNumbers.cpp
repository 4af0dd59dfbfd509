#include "split/HeldLineNumbers.h"

#include <new>
#include <system_error>

namespace tarnwick {

HeldLineNumbers::~HeldLineNumbers() {
    if (m_preparing.joinable())
        m_preparing.join();
}

std::unique_ptr<HeldLineNumbers::Entry[]> HeldLineNumbers::TakeSegment() {
    if (m_preparing.joinable())
        m_preparing.join();
    std::unique_ptr<Entry[]> segment = std::move(m_prepared);
    if (!segment)
        segment = std::make_unique_for_overwrite<Entry[]>(kSegmentEntries);
    return segment;
}

void HeldLineNumbers::PrepareSegment() {
    if (m_preparing.joinable() || m_prepared)
        return;
    try {
        m_preparing = std::thread([this] {
            try {
                auto segment = std::make_unique_for_overwrite<Entry[]>(kSegmentEntries);
                // A write to every page faults it in, here rather than on the job's thread.
                for (std::size_t at = 0; at < kSegmentEntries; at += 4096 / sizeof(Entry))
                    static_cast<volatile Entry*>(segment.get())[at] = 0;
                m_prepared = std::move(segment);
            } catch (const std::bad_alloc&) {
                // The job's thread makes the segment itself when it needs it.
            }
        });
    } catch (const std::system_error&) {
        // No second thread to be had: segments are made as they are needed.
    }
}

void HeldLineNumbers::Grow(std::uint32_t id) {
    if (id >= kMostIds)
        throw std::bad_alloc(); // never as many files
    if (id >= m_files.size())
        m_files.resize(std::max<std::size_t>(id + 1, m_files.size() * 2));
    // Segments for the entries of a record behind the last one; spare ones first.
    const std::size_t needed = ((m_size + kMostEntries - 1) >> kSegmentShift) + 1;
    if (m_segments.size() < needed) {
        m_segments.reserve(needed);
        while (m_segments.size() < needed)
            m_segments.push_back(TakeSegment());
        // The next one, while this one fills; none once a compaction has left spare ones.
        PrepareSegment();
    }
    if (!m_cursor)
        Seek(m_size);
}

void HeldLineNumbers::HoldAfterGap(std::uint32_t id, std::int64_t line) {
    Encode(id, line, m_last, [this](Entry entry) { Put(entry); });
}

void HeldLineNumbers::Release() {
    if (m_size != 0)
        return;
    if (m_preparing.joinable())
        m_preparing.join();
    m_prepared.reset();
    m_segments.clear();
    m_segments.shrink_to_fit();
    m_cursor = m_end = nullptr;
}

void HeldLineNumbers::NextSegment() {
    Seek(m_size);
}

void HeldLineNumbers::Seek(std::size_t index) {
    const std::size_t segment = index >> kSegmentShift;
    if (segment < m_segments.size()) {
        m_cursor = m_segments[segment].get() + (index & (kSegmentEntries - 1));
        m_end = m_segments[segment].get() + kSegmentEntries;
    } else {
        m_cursor = m_end = nullptr; // made by the next Reserve
    }
}

bool HeldLineNumbers::Decode(std::size_t& at, std::int64_t& line, std::uint32_t& id) const {
    while (at < m_size) {
        const Entry entry = At(at++);
        if (entry < kGap) {
            id = entry;
            ++line;
            return true;
        }
        if (entry < kBigId) {
            line += entry - kGap + 1;
        } else if (entry < kAbsolute) {
            id = std::uint32_t{static_cast<Entry>(entry - kBigId)} << 16 | At(at++);
            ++line;
            return true;
        } else {
            std::uint64_t before = 0;
            for (unsigned shift = 0; shift < 64; shift += 16)
                before |= std::uint64_t{At(at++)} << shift;
            line = static_cast<std::int64_t>(before);
        }
    }
    return false;
}

void HeldLineNumbers::Mark(std::uint32_t id, std::int64_t records, std::int64_t lostFrom) {
    if (id >= m_files.size() || records <= 0)
        return; // no record of it was held
    FileMark& file = m_files[id];
    file.records = records;
    file.lostFrom = lostFrom;
}

void HeldLineNumbers::Gather() {
    m_gathered = false;
    m_walkId = kNoWalk;
    std::size_t lost = 0;
    for (FileMark& file : m_files) {
        if (file.records > file.lostFrom) {
            file.at = static_cast<std::int64_t>(lost);
            lost += static_cast<std::size_t>(file.records - file.lostFrom);
        }
    }
    if (lost == 0)
        return;
    try {
        m_lost.resize(lost);
    } catch (const std::bad_alloc&) {
        for (FileMark& file : m_files)
            file.at = -1;
        return;
    }
    std::size_t at = 0;
    std::int64_t line = 0;
    std::uint32_t id = 0;
    while (Decode(at, line, id)) {
        FileMark& file = m_files[id];
        const std::int64_t index = file.seen++ - file.gone;
        if (index >= file.lostFrom && index < file.records)
            m_lost[static_cast<std::size_t>(file.at + index - file.lostFrom)] = line;
    }
    for (FileMark& file : m_files)
        file.seen = 0;
    m_gathered = true;
}

std::int64_t HeldLineNumbers::LineOf(std::uint32_t id, std::int64_t index) {
    if (id >= m_files.size())
        return 0;
    const FileMark& file = m_files[id];
    if (m_gathered && file.at >= 0 && index >= file.lostFrom && index < file.records)
        return m_lost[static_cast<std::size_t>(file.at + index - file.lostFrom)];
    // Walked for: on from where the last call for this file stood. Its records gone
    // come first.
    index += file.gone;
    if (id != m_walkId || index < m_walkIndex) {
        m_walkId = id;
        m_walkAt = 0;
        m_walkLine = 0;
        m_walkIndex = 0;
    }
    std::uint32_t found = 0;
    while (Decode(m_walkAt, m_walkLine, found)) {
        if (found == id && m_walkIndex++ == index)
            return m_walkLine;
    }
    return 0; // not held: never for a marked record
}

void HeldLineNumbers::Drop(bool compact) {
    for (FileMark& file : m_files) {
        file.gone += file.records;
        m_gone += file.records;
        file.records = 0;
        file.lostFrom = 0;
        file.at = -1;
        file.seen = 0;
    }
    m_lost.clear();
    m_gathered = false;
    m_walkId = kNoWalk;
    if (m_gone == m_records) {
        // All of them: at the end of the job, and whenever nothing is held. The segments
        // stay, for the records held next.
        m_size = 0;
        Seek(0);
        for (FileMark& file : m_files)
            file.gone = 0;
        m_last = 0;
        m_records = 0;
        m_gone = 0;
    } else if (compact && m_gone * 2 > m_records) {
        Compact();
    }
}

void HeldLineNumbers::Compact() {
    // In place: a record kept needs no more entries than were read up to it (its id as
    // many as before; the gap to the record kept before it is made of the gaps and records
    // dropped between them, or, after an absolute entry, at most as many as that took), so
    // the writing never overtakes the reading.
    std::size_t kept = 0;
    std::int64_t keptLast = 0;
    std::size_t at = 0;
    std::int64_t line = 0;
    std::uint32_t id = 0;
    while (Decode(at, line, id)) {
        FileMark& file = m_files[id];
        if (file.gone > 0) {
            --file.gone;
            continue;
        }
        Encode(id, line, keptLast, [&](Entry entry) { At(kept++) = entry; });
        keptLast = line;
    }
    m_size = kept;
    Seek(kept); // the segments behind it stay, spare
    m_last = keptLast;
    m_records -= m_gone;
    m_gone = 0;
}

} // namespace tarnwick

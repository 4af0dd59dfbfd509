#include "GatheringRecordWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tarnwick {
namespace {

// Blocks are allocated in slabs as the budget fills, so a small job takes little memory.
// A slab is one huge page where the system offers them: first touching the same memory in
// small pages costs a page fault per 4 KiB, which on some systems takes longer than
// everything else the split does.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSlabBlocks = kHugePage / GatheringRecordWriter::kBlockSize;
constexpr std::size_t kMaxIov = IOV_MAX < 1024 ? IOV_MAX : 1024;
// Below this many files or records a second writing thread costs more than it saves.
constexpr std::size_t kParallelFiles = 16;
constexpr std::int64_t kParallelRecords = 16384;

} // namespace

GatheringRecordWriter::GatheringRecordWriter(std::string folder, std::string_view lineEnd,
                                             std::size_t bufferBytes)
    : FolderRecordWriter(std::move(folder), lineEnd),
      m_maxBlocks(std::max<std::size_t>(1, bufferBytes / kBlockSize)) {}

GatheringRecordWriter::~GatheringRecordWriter() {
    DropPreparedSlab();
}

GatheringRecordWriter::Slab::Slab(std::size_t bytes) {
    const bool huge = bytes == kHugePage;
    m_length = huge ? bytes + kHugePage : bytes; // room to align the start
    m_mapping =
        ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_mapping == MAP_FAILED)
        throw std::bad_alloc();
    auto address = reinterpret_cast<std::uintptr_t>(m_mapping);
    if (huge) {
        address = (address + kHugePage - 1) & ~(kHugePage - 1);
        (void)::madvise(reinterpret_cast<void*>(address), kHugePage, MADV_HUGEPAGE);
    }
    m_data = reinterpret_cast<char*>(address);
}

GatheringRecordWriter::Slab::~Slab() {
    ::munmap(m_mapping, m_length);
}

std::unique_ptr<GatheringRecordWriter::Slab> GatheringRecordWriter::TakeSlab(std::size_t blocks) {
    if (m_preparing.joinable())
        m_preparing.join();
    if (m_prepared && m_preparedBlocks == blocks) {
        m_preparedBlocks = 0;
        return std::move(m_prepared);
    }
    m_prepared.reset();
    m_preparedBlocks = 0;
    return std::make_unique<Slab>(blocks * kBlockSize);
}

void GatheringRecordWriter::PrepareNextSlab() {
    if (m_preparing.joinable() || m_prepared || m_allocatedBlocks >= m_maxBlocks)
        return;
    const std::size_t blocks = std::min(kSlabBlocks, m_maxBlocks - m_allocatedBlocks);
    try {
        m_preparing = std::thread([this, blocks] {
            try {
                auto slab = std::make_unique<Slab>(blocks * kBlockSize);
                const std::size_t bytes = blocks * kBlockSize;
                if (::madvise(slab->Data(), bytes, MADV_POPULATE_WRITE) != 0) {
                    // An older kernel: a write to every page faults it in all the same.
                    for (std::size_t at = 0; at < bytes; at += 4096)
                        static_cast<volatile char*>(slab->Data())[at] = 0;
                }
                m_prepared = std::move(slab);
                m_preparedBlocks = blocks;
            } catch (const std::bad_alloc&) {
                // This thread makes the slab itself when it needs it, and reports the fault.
            }
        });
    } catch (const std::system_error&) {
        // No second thread to be had: slabs are made as they are needed.
    }
}

void GatheringRecordWriter::DropPreparedSlab() {
    if (m_preparing.joinable())
        m_preparing.join();
    m_prepared.reset();
    m_preparedBlocks = 0;
}

char* GatheringRecordWriter::BlockData(std::int32_t block) const {
    const auto index = static_cast<std::size_t>(block);
    return m_slabs[index / kSlabBlocks]->Data() + (index % kSlabBlocks) * kBlockSize;
}

std::int32_t GatheringRecordWriter::TakeBlock() {
    if (!m_free.empty()) {
        const std::int32_t block = m_free.back();
        m_free.pop_back();
        m_used[static_cast<std::size_t>(block)] = 0;
        m_next[static_cast<std::size_t>(block)] = -1;
        return block;
    }
    const std::size_t block = m_used.size();
    if (block >= m_allocatedBlocks)
        Reserve(1); // Write reserves first; this only guards the invariant
    m_used.push_back(0);
    m_next.push_back(-1);
    return static_cast<std::int32_t>(block);
}

void GatheringRecordWriter::Reserve(std::size_t blocks) {
    const std::size_t fresh = blocks > m_free.size() ? blocks - m_free.size() : 0;
    const std::size_t needed = m_used.size() + fresh;
    while (m_allocatedBlocks < needed) {
        const std::size_t slabBlocks = std::min(kSlabBlocks, m_maxBlocks - m_allocatedBlocks);
        m_slabs.push_back(TakeSlab(slabBlocks));
        m_allocatedBlocks += slabBlocks;
        PrepareNextSlab();
    }
    if (needed > m_used.capacity()) {
        // Geometric, as push_back would grow them: an exact reserve per block would copy
        // the arrays again for every block taken.
        const std::size_t capacity = std::max(needed, 2 * m_used.capacity());
        m_used.reserve(capacity);
        m_next.reserve(capacity);
    }
}

void GatheringRecordWriter::Append(Pending& pending, std::string_view bytes) {
    while (!bytes.empty()) {
        if (pending.tail < 0 || m_used[static_cast<std::size_t>(pending.tail)] == kBlockSize) {
            const std::int32_t block = TakeBlock();
            if (pending.tail < 0)
                pending.head = block;
            else
                m_next[static_cast<std::size_t>(pending.tail)] = block;
            pending.tail = block;
        }
        std::uint32_t& used = m_used[static_cast<std::size_t>(pending.tail)];
        const std::size_t count = std::min(bytes.size(), kBlockSize - used);
        std::memcpy(BlockData(pending.tail) + used, bytes.data(), count);
        used += static_cast<std::uint32_t>(count);
        bytes.remove_prefix(count);
    }
}

void GatheringRecordWriter::SealTail(Pending& pending) {
    if (pending.cursor) {
        m_used[static_cast<std::size_t>(pending.tail)] =
            static_cast<std::uint32_t>(kBlockSize - pending.room);
        pending.cursor = nullptr;
        pending.room = 0;
    }
}

void GatheringRecordWriter::OpenTail(Pending& pending) {
    const std::uint32_t used = m_used[static_cast<std::size_t>(pending.tail)];
    pending.cursor = BlockData(pending.tail) + used;
    pending.room = static_cast<std::uint32_t>(kBlockSize - used);
}

bool GatheringRecordWriter::Write(std::string_view fileName, std::string_view line) {
    const std::uint32_t id = m_names.IdFor(fileName);
    if (id >= m_pending.size())
        m_pending.resize(std::max<std::size_t>(id + 1, m_pending.size() * 2));
    Pending& pending = m_pending[id];
    const std::size_t size = line.size() + m_lineEnd.size();
    if (size <= pending.room) {
        // Most records fit behind the file's last one.
        std::memcpy(pending.cursor, line.data(), line.size());
        std::memcpy(pending.cursor + line.size(), m_lineEnd.data(), m_lineEnd.size());
        pending.cursor += size;
        pending.room -= static_cast<std::uint32_t>(size);
        ++pending.records;
        // The file's next record most likely lands in the next cache line: have it fetched
        // now, so that copy does not wait for memory (a prefetch never faults).
        __builtin_prefetch(pending.cursor + 64, 1);
        return true;
    }
    SealTail(pending);
    if (!WriteAcrossBlocks(id, line))
        return false;
    Pending& after = m_pending[id];
    if (after.tail >= 0)
        OpenTail(after);
    return true;
}

bool GatheringRecordWriter::WriteAcrossBlocks(std::uint32_t id, std::string_view line) {
    const std::size_t size = line.size() + m_lineEnd.size();
    if (size > m_maxBlocks * kBlockSize) {
        // Larger than the whole budget: the file's earlier records go first, then this one.
        if (!Flush())
            return false;
        return AppendWhole(id, line, m_lineEnd);
    }
    Pending& pending = m_pending[id];
    const std::size_t tailRoom =
        pending.tail < 0 ? 0 : kBlockSize - m_used[static_cast<std::size_t>(pending.tail)];
    if (tailRoom + FreeBlocks() * kBlockSize < size && !Flush())
        return false;
    // Everything the record needs is had before its first byte is copied: memory that
    // cannot be had (std::bad_alloc) must leave no part of a record among those held.
    const std::size_t room =
        pending.tail < 0 ? 0 : kBlockSize - m_used[static_cast<std::size_t>(pending.tail)];
    Reserve((size - std::min(size, room) + kBlockSize - 1) / kBlockSize);
    if (pending.head < 0)
        m_dirty.push_back(id);
    Append(pending, line);
    Append(pending, m_lineEnd);
    ++pending.records;
    return true;
}

bool GatheringRecordWriter::Finish() {
    const bool ok = Flush();
    // The job is over: give the memory back at once.
    DropPreparedSlab();
    m_slabs.clear();
    m_allocatedBlocks = 0;
    m_used.clear();
    m_next.clear();
    m_free.clear();
    return ok;
}

bool GatheringRecordWriter::Flush() {
    std::int64_t records = 0;
    for (const std::uint32_t id : m_dirty) {
        SealTail(m_pending[id]);
        records += m_pending[id].records;
    }
    // The files are written on two threads when there is enough to write: each file is
    // still written whole under its own lock, and what happened to each is taken in the
    // files' order afterwards, so the outcome is the same as one by one.
    m_outcomes.assign(m_dirty.size(), {});
    std::atomic<std::size_t> next{0};
    auto work = [this, &next](std::vector<iovec>& iov) {
        for (std::size_t i = next++; i < m_dirty.size(); i = next++)
            m_outcomes[i] = WriteFile(m_dirty[i], iov);
    };
    if (m_dirty.size() >= kParallelFiles && records >= kParallelRecords) {
        std::vector<iovec> iov;
        std::thread helper;
        try {
            helper = std::thread(work, std::ref(iov));
        } catch (const std::system_error&) {
            // No second thread to be had: this one writes every file.
        }
        work(m_iov);
        if (helper.joinable())
            helper.join();
    } else {
        work(m_iov);
    }
    bool ok = true;
    for (std::size_t i = 0; i < m_dirty.size(); ++i) {
        if (!Settle(m_dirty[i], m_outcomes[i]))
            ok = false;
    }
    m_dirty.clear();
    return ok;
}

GatheringRecordWriter::FileOutcome GatheringRecordWriter::WriteFile(std::uint32_t id,
                                                                    std::vector<iovec>& iov) const {
    const Pending& pending = m_pending[id];
    FileOutcome outcome;
    outcome.first = IsFirstOpen(id);
    OutputFile file;
    outcome.opened = OpenUnrecorded(id, file, outcome.first);
    if (outcome.opened.status != AppendStatus::Written)
        return outcome;
    outcome.ended = file.EndedLastLine();
    outcome.unlocked = file.Unlocked();
    // The whole chain goes out under one hold of the file's lock: however many writes it
    // takes, no other writer's record can land between two of them.
    outcome.kept = pending.records;
    outcome.error = WriteChain(file.Descriptor(), pending.head, outcome.kept, iov);
    const AppendResult closed = file.Close();
    if (closed.status != AppendStatus::Written && outcome.error == 0)
        outcome.error = closed.error;
    return outcome;
}

bool GatheringRecordWriter::Settle(std::uint32_t id, const FileOutcome& outcome) {
    Pending& pending = m_pending[id];
    bool ok = true;
    if (outcome.opened.status != AppendStatus::Written) {
        ok = FolderRecordWriter::Settle(id, outcome.opened, pending.records);
    } else {
        NoteLocking(id, outcome.unlocked);
        if (outcome.first)
            RecordFirstOpen(id, outcome.ended);
        CountWritten(id, outcome.kept);
        if (outcome.error != 0)
            ok = FolderRecordWriter::Settle(id, {AppendStatus::WriteFailed, outcome.error},
                                            pending.records - outcome.kept);
    }
    for (std::int32_t block = pending.head; block >= 0;
         block = m_next[static_cast<std::size_t>(block)])
        m_free.push_back(block);
    pending = {};
    return ok;
}

std::size_t GatheringRecordWriter::WholeRecords(std::int32_t head, std::size_t bytes,
                                                std::int64_t& records) const {
    // A record ends at its LF, and no line holds one.
    std::size_t whole = 0;
    std::size_t offset = 0;
    records = 0;
    for (std::int32_t block = head; block >= 0 && offset < bytes;
         block = m_next[static_cast<std::size_t>(block)]) {
        const char* data = BlockData(block);
        const std::size_t count =
            std::min<std::size_t>(m_used[static_cast<std::size_t>(block)], bytes - offset);
        std::size_t position = 0;
        while (const void* lf = std::memchr(data + position, '\n', count - position)) {
            position = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
            whole = offset + position;
            ++records;
        }
        offset += count;
    }
    return whole;
}

int GatheringRecordWriter::WriteChain(int fd, std::int32_t head, std::int64_t& kept,
                                      std::vector<iovec>& iovecs) const {
    std::size_t done = 0;
    std::int32_t block = head;
    while (block >= 0) {
        iovecs.clear();
        std::size_t chunk = 0;
        for (; block >= 0 && iovecs.size() < kMaxIov;
             block = m_next[static_cast<std::size_t>(block)]) {
            const std::size_t used = m_used[static_cast<std::size_t>(block)];
            iovecs.push_back({BlockData(block), used});
            chunk += used;
        }
        iovec* iov = iovecs.data();
        int count = static_cast<int>(iovecs.size());
        while (chunk > 0) {
            const ssize_t wrote = ::writev(fd, iov, count);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0) {
                const int error = wrote < 0 ? errno : ENOSPC;
                // Keep the whole records that made it, as one-by-one appends would have;
                // with O_APPEND the offset sits right behind the bytes just written.
                const std::size_t whole = WholeRecords(head, done, kept);
                const off_t end = ::lseek(fd, 0, SEEK_CUR);
                if (done > whole && end >= static_cast<off_t>(done))
                    (void)::ftruncate(fd, end - static_cast<off_t>(done - whole));
                return error;
            }
            auto left = static_cast<std::size_t>(wrote);
            done += left;
            chunk -= left;
            while (count > 0 && left >= iov->iov_len) {
                left -= iov->iov_len;
                ++iov;
                --count;
            }
            if (count > 0) {
                iov->iov_base = static_cast<char*>(iov->iov_base) + left;
                iov->iov_len -= left;
            }
        }
    }
    return 0;
}

} // namespace tarnwick

#include "split/GatheringRecordWriter.h"

#include "platform/WriteAll.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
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
// Records are handed over for writing once they fill this share of the budget: the blocks
// written are used again, so a long list touches little fresh memory (the kernel clears
// every fresh page), and the writes of one part overlap the gathering of the next.
constexpr std::size_t kBehindParts = 4;

} // namespace

GatheringRecordWriter::GatheringRecordWriter(const OutputFolder& folder, std::string_view lineEnd,
                                             CodePage codePage, std::size_t bufferBytes,
                                             IdnForm idn)
    : FolderRecordWriter(folder, lineEnd, codePage, idn),
      m_maxBlocks(std::max<std::size_t>(1, bufferBytes / kBlockSize)),
      m_behindBytes(m_maxBlocks >= kBehindParts ? m_maxBlocks / kBehindParts * kBlockSize : 0) {}

GatheringRecordWriter::~GatheringRecordWriter() {
    StopWritingThread();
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
    std::uint32_t id;
    if (!Named(fileName, id))
        return true;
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
        m_heldBytes += size;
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
        if (!Flush()) {
            LoseToFault(id, 1);
            return false;
        }
        return AppendWhole(id, line, m_lineEnd);
    }
    if (!MakeRoom(id, size)) {
        LoseToFault(id, 1); // the record in hand: the fault ended the writing before it
        return false;
    }
    Pending& pending = m_pending[id];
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
    m_heldBytes += size;
    return true;
}

bool GatheringRecordWriter::MakeRoom(std::uint32_t id, std::size_t size) {
    // A quarter held: it goes to the writing thread, once the batch before it is done
    // (rather than more memory taken: used again, blocks are warm; fresh ones cost the
    // kernel a cleared page each).
    if (m_behindBytes > 0 && m_heldBytes >= m_behindBytes) {
        // With a fault in a batch written behind, everything held is still tried before
        // the job hears of it, as when the fault had come in a flush of this thread's own.
        if (m_batchOut && !SettleBatch()) {
            Flush();
            return false;
        }
        BuildBatch();
        StartBatch();
    }
    const auto fits = [&] {
        const Pending& pending = m_pending[id];
        const std::size_t tailRoom =
            pending.tail < 0 ? 0 : kBlockSize - m_used[static_cast<std::size_t>(pending.tail)];
        return tailRoom + FreeBlocks() * kBlockSize >= size;
    };
    if (!fits() && m_batchOut && !SettleBatch()) {
        Flush();
        return false;
    }
    return fits() || Flush();
}

bool GatheringRecordWriter::Finish() {
    const bool ok = Flush();
    // The job is over: give the memory back at once.
    StopWritingThread();
    DropPreparedSlab();
    m_slabs.clear();
    m_allocatedBlocks = 0;
    m_used.clear();
    m_next.clear();
    m_free.clear();
    return ok;
}

bool GatheringRecordWriter::Flush() {
    bool ok = !m_batchOut || SettleBatch();
    if (m_dirty.empty())
        return ok;
    BuildBatch();
    // Enough to write: the writing thread and this one write the files together. Each
    // file is still written whole under its own lock, and what happened to each is taken
    // in the files' order afterwards, so the outcome is the same as one by one.
    if (m_batch.files.size() >= kParallelFiles && m_batch.records >= kParallelRecords)
        StartBatch();
    m_batchOut = true; // SettleBatch writes what the writing thread does not take
    return SettleBatch() && ok;
}

void GatheringRecordWriter::BuildBatch() {
    // Sized first: nothing is changed until everything the batch needs is had.
    std::size_t blocks = 0;
    std::size_t pathBytes = 0;
    // New files are made here, under the folder's lock, where the names table is this
    // thread's own: the writing thread gets their paths as they are now.
    m_names.Claim(m_dirty);
    for (const std::uint32_t id : m_dirty) {
        SealTail(m_pending[id]);
        for (std::int32_t block = m_pending[id].head; block >= 0;
             block = m_next[static_cast<std::size_t>(block)])
            ++blocks;
        pathBytes += m_names.Name(id).size() + 1;
    }
    // The writing threads' scratch is had here too: a std::bad_alloc on the writing
    // thread would end the process, on this one the job reports it.
    m_iov.reserve(kMaxIov);
    m_writingIov.reserve(kMaxIov);
    m_batch.files.clear();
    m_batch.iov.clear();
    m_batch.paths.clear();
    m_batch.files.reserve(m_dirty.size());
    m_batch.iov.reserve(blocks);
    m_batch.paths.reserve(pathBytes);
    m_batch.records = 0;
    m_batch.next.store(0, std::memory_order_relaxed);
    for (const std::uint32_t id : m_dirty) {
        Pending& pending = m_pending[id];
        BatchFile file;
        file.id = id;
        file.head = pending.head;
        file.records = pending.records;
        file.knownEnd = KnownEnd(id);
        file.path = m_batch.paths.size();
        m_batch.paths.append(m_names.Name(id));
        m_batch.paths.push_back('\0');
        file.iovBegin = m_batch.iov.size();
        for (std::int32_t block = pending.head; block >= 0;
             block = m_next[static_cast<std::size_t>(block)]) {
            const auto index = static_cast<std::size_t>(block);
            m_batch.iov.push_back({BlockData(block), m_used[index]});
        }
        file.iovEnd = m_batch.iov.size();
        m_batch.records += pending.records;
        m_batch.files.push_back(file);
        // Its next records start a block of their own; these are the batch's now.
        pending = {};
    }
    m_dirty.clear();
    m_heldBytes = 0;
}

void GatheringRecordWriter::StartBatch() {
    if (!m_writing.joinable()) {
        // No second thread to be had (nor the memory to start one): this one writes the
        // batch when it settles it. The batch is built: it must not be dropped here.
        try {
            m_writing = std::thread(&GatheringRecordWriter::WritingLoop, this);
        } catch (const std::exception&) { // std::system_error, or std::bad_alloc
            m_batchOut = true;
            return;
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        m_batchReady = true;
    }
    m_wake.notify_one();
    m_batchOut = true;
}

bool GatheringRecordWriter::SettleBatch() {
    // Rather than wait, this thread writes the files the writing thread has not taken yet
    // (all of them when there is no such thread: see StartBatch).
    WriteBatchFiles(m_iov);
    if (m_writing.joinable()) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_batchReady; });
    }
    m_batchOut = false;
    bool ok = true;
    for (const BatchFile& file : m_batch.files) {
        const FileOutcome& outcome = file.outcome;
        if (outcome.opened.status != AppendStatus::Written) {
            RecordEnd(file.id, kEndUnknown, false);
            if (!FolderRecordWriter::Settle(file.id, outcome.opened, file.records))
                ok = false;
        } else {
            NoteLocking(file.id, outcome.unlocked);
            RecordEnd(file.id, outcome.end, outcome.ended);
            CountWritten(file.id, outcome.kept);
            if (outcome.error != 0 &&
                !FolderRecordWriter::Settle(file.id, {AppendStatus::WriteFailed, outcome.error},
                                            file.records - outcome.kept))
                ok = false;
        }
        for (std::int32_t block = file.head; block >= 0;
             block = m_next[static_cast<std::size_t>(block)])
            m_free.push_back(block);
    }
    m_batch.files.clear();
    return ok;
}

void GatheringRecordWriter::WritingLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_batchReady || m_quit; });
        if (!m_batchReady)
            return;
        lock.unlock();
        WriteBatchFiles(m_writingIov);
        lock.lock();
        m_batchReady = false;
        m_done.notify_one();
    }
}

void GatheringRecordWriter::StopWritingThread() {
    if (!m_writing.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_writing.join(); // a batch handed over is written first
    // A writer used again after Finish starts a writing thread anew, which must not quit.
    m_quit = false;
}

void GatheringRecordWriter::WriteBatchFiles(std::vector<iovec>& scratch) {
    for (std::size_t i = m_batch.next++; i < m_batch.files.size(); i = m_batch.next++) {
        try {
            m_batch.files[i].outcome = WriteBatchFile(m_batch.files[i], scratch);
        } catch (const std::bad_alloc&) {
            // Only the opening still may ask for memory (the lock wait's callbacks), before
            // anything is written: the file's records are lost, no thread ends the process.
            m_batch.files[i].outcome = {};
            m_batch.files[i].outcome.opened = {AppendStatus::OpenFailed, ENOMEM};
        }
    }
}

GatheringRecordWriter::FileOutcome
GatheringRecordWriter::WriteBatchFile(const BatchFile& batchFile,
                                      std::vector<iovec>& scratch) const {
    FileOutcome outcome;
    OutputFile file;
    outcome.opened =
        OpenUnrecorded(m_batch.paths.c_str() + batchFile.path, file, batchFile.knownEnd);
    if (outcome.opened.status != AppendStatus::Written)
        return outcome;
    outcome.ended = file.EndedLastLine();
    outcome.unlocked = file.Unlocked();
    // All the file's records go out under one hold of its lock: however many writes it
    // takes, no other writer's record can land between two of them.
    outcome.kept = batchFile.records;
    outcome.error = WriteRecords(file.Descriptor(), m_batch.iov.data() + batchFile.iovBegin,
                                 batchFile.iovEnd - batchFile.iovBegin, outcome.kept, scratch);
    const AppendResult closed = file.Close();
    if (closed.status != AppendStatus::Written && outcome.error == 0)
        outcome.error = closed.error;
    // Where the file ends now, so the next write-out need not look at its last byte.
    outcome.end = outcome.error != 0 ? kEndUnknown : file.End();
    if (outcome.end >= 0) {
        for (std::size_t i = batchFile.iovBegin; i < batchFile.iovEnd; ++i)
            outcome.end += static_cast<std::int64_t>(m_batch.iov[i].iov_len);
    }
    return outcome;
}

namespace {

// The bytes of the whole records among the first bytes of iov, and their number. A record
// ends at its LF, and no line holds one.
std::size_t WholeRecords(const iovec* iov, std::size_t count, std::size_t bytes,
                         std::int64_t& records) {
    std::size_t whole = 0;
    std::size_t offset = 0;
    records = 0;
    for (std::size_t i = 0; i < count && offset < bytes; ++i) {
        const char* data = static_cast<const char*>(iov[i].iov_base);
        const std::size_t size = std::min(iov[i].iov_len, bytes - offset);
        std::size_t position = 0;
        while (const void* lf = std::memchr(data + position, '\n', size - position)) {
            position = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
            whole = offset + position;
            ++records;
        }
        offset += size;
    }
    return whole;
}

} // namespace

int GatheringRecordWriter::WriteRecords(int fd, const iovec* records, std::size_t count,
                                        std::int64_t& kept, std::vector<iovec>& scratch) const {
    std::size_t done = 0;
    for (std::size_t first = 0; first < count;) {
        // WriteAll moves along a copy (reserved up front: no allocation on a writing
        // thread): the batch's iovecs are read again after a fault.
        const std::size_t take = std::min(kMaxIov, count - first);
        scratch.assign(records + first, records + first + take);
        first += take;
        std::size_t wrote = 0;
        const int error = WriteAll(fd, scratch.data(), take, wrote);
        done += wrote;
        if (error != 0) {
            // Keep the whole records that made it, as one-by-one appends would have;
            // with O_APPEND the offset sits right behind the bytes just written.
            const std::size_t whole = WholeRecords(records, count, done, kept);
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (done > whole && end >= static_cast<off_t>(done))
                (void)::ftruncate(fd, end - static_cast<off_t>(done - whole));
            return error;
        }
    }
    return 0;
}

} // namespace tarnwick

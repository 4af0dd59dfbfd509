#include "split/GatheringRecordWriter.h"

#include "platform/FolderChanges.h"
#include "platform/WriteAll.h"
#include "split/ResumeTracker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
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
// Files write out in batches of at most this many, so a batch's own bookkeeping stays
// small however many domains are held at the end.
constexpr std::size_t kBatchFiles = 16384;
// Above this many files in a batch a second writing thread pays whatever they hold: each
// file costs its open, lock and close.
constexpr std::size_t kParallelSmallFiles = 256;

// Chunks: from 64 bytes, doubling to a whole block. A file's next chunk is one size up from
// its last, so its memory grows with it and at most about half of it stands empty.
constexpr std::size_t kUnit = 64;
constexpr std::size_t kUnitsPerBlock = GatheringRecordWriter::kBlockSize / kUnit;
constexpr unsigned kBlockClass = 6;       // 64 << 6 == kBlockSize
constexpr std::uint8_t kPoolClass = 0xff; // a block not cut into chunks
static_assert(kUnit << kBlockClass == GatheringRecordWriter::kBlockSize);
constexpr std::size_t kHeader = 8;

constexpr std::size_t ChunkBytes(unsigned sizeClass) {
    return kUnit << sizeClass;
}
constexpr std::size_t Capacity(unsigned sizeClass) {
    return ChunkBytes(sizeClass) - kHeader;
}

} // namespace

GatheringRecordWriter::GatheringRecordWriter(const OutputFolder& folder, std::string_view lineEnd,
                                             CodePage codePage, std::size_t bufferBytes,
                                             IdnForm idn)
    : FolderRecordWriter(folder, lineEnd, codePage, idn), m_bufferBytes(bufferBytes),
      m_maxBlocks(std::max<std::size_t>(1, bufferBytes / kBlockSize)) {
    static_assert(sizeof(ChunkHeader) == kHeader);
    std::fill(std::begin(m_freeChunks), std::end(m_freeChunks), kNoChunk);
}

std::size_t GatheringRecordWriter::FileStateBytes() {
    // Its state here, its place in the lists of files held and to choose from, and the
    // counts every writer keeps (records written, where its last write ended).
    return sizeof(Pending) + 2 * sizeof(std::uint32_t) + 2 * sizeof(std::int64_t);
}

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

char* GatheringRecordWriter::BlockData(std::size_t block) const {
    return m_slabs[block / kSlabBlocks]->Data() + (block % kSlabBlocks) * kBlockSize;
}

char* GatheringRecordWriter::ChunkData(ChunkRef chunk) const {
    return BlockData(chunk / kUnitsPerBlock) + (chunk % kUnitsPerBlock) * kUnit + kHeader;
}

GatheringRecordWriter::ChunkHeader& GatheringRecordWriter::Header(ChunkRef chunk) const {
    return *reinterpret_cast<ChunkHeader*>(ChunkData(chunk) - kHeader);
}

std::size_t GatheringRecordWriter::MaxBlocks() const {
    // The files' bookkeeping as the containers hold it, spare room included.
    const std::size_t files = m_names.Count();
    const std::size_t state =
        m_pending.capacity() * sizeof(Pending) + files * (FileStateBytes() - sizeof(Pending)) +
        (m_dirty.capacity() + m_order.capacity() + m_freeBlocks.capacity()) *
            sizeof(std::uint32_t) +
        m_blockClass.capacity() * (sizeof(std::uint8_t) + sizeof(std::uint16_t)) +
        m_batch.files.capacity() * sizeof(BatchFile) + m_batch.paths.capacity() +
        m_batch.iov.capacity() * sizeof(iovec);
    const std::size_t left = m_bufferBytes > state ? m_bufferBytes - state : 0;
    return std::max<std::size_t>(1, left / kBlockSize);
}

std::int64_t GatheringRecordWriter::TakeBlock() {
    if (m_blocksInUse >= MaxBlocks())
        return -1;
    std::size_t block = 0;
    if (!m_freeBlocks.empty()) {
        block = m_freeBlocks.back();
        m_freeBlocks.pop_back();
    } else {
        if (m_touchedBlocks >= m_allocatedBlocks) {
            // Everything a new slab needs is had before it counts: a std::bad_alloc leaves
            // the writer as it was.
            const std::size_t slabBlocks = std::min(kSlabBlocks, m_maxBlocks - m_allocatedBlocks);
            const std::size_t allocated = m_allocatedBlocks + slabBlocks;
            m_blockClass.resize(allocated, kPoolClass);
            m_blockLive.resize(allocated, 0);
            m_freeBlocks.reserve(allocated);
            m_slabs.reserve(m_slabs.size() + 1);
            m_slabs.push_back(TakeSlab(slabBlocks));
            m_allocatedBlocks = allocated;
            PrepareNextSlab();
        }
        block = m_touchedBlocks++;
    }
    ++m_blocksInUse;
    return static_cast<std::int64_t>(block);
}

GatheringRecordWriter::ChunkRef GatheringRecordWriter::TakeChunk(unsigned sizeClass) {
    if (m_freeChunks[sizeClass] == kNoChunk) {
        std::int64_t block = TakeBlock();
        if (block < 0) {
            ReclaimBlocks();
            if (m_freeChunks[sizeClass] == kNoChunk)
                block = TakeBlock();
        }
        if (block >= 0) {
            // Cut into chunks of this size, the first one on top of the free list.
            const auto index = static_cast<std::size_t>(block);
            m_blockClass[index] = static_cast<std::uint8_t>(sizeClass);
            m_blockLive[index] = 0;
            const std::size_t units = std::size_t{1} << sizeClass;
            for (std::size_t slot = kUnitsPerBlock; slot >= units;) {
                slot -= units;
                const auto chunk = static_cast<ChunkRef>(index * kUnitsPerBlock + slot);
                Header(chunk) = {m_freeChunks[sizeClass], 0, static_cast<std::uint8_t>(sizeClass),
                                 0};
                m_freeChunks[sizeClass] = chunk;
            }
        }
        if (m_freeChunks[sizeClass] == kNoChunk)
            return kNoChunk;
    }
    const ChunkRef chunk = m_freeChunks[sizeClass];
    m_freeChunks[sizeClass] = Header(chunk).next;
    ++m_blockLive[chunk / kUnitsPerBlock];
    return chunk;
}

void GatheringRecordWriter::FreeChunk(ChunkRef chunk) {
    ChunkHeader& header = Header(chunk);
    if (header.sizeClass == kBlockClass) {
        // A whole block: free for chunks of any size at once.
        const std::size_t block = chunk / kUnitsPerBlock;
        m_blockClass[block] = kPoolClass;
        m_blockLive[block] = 0;
        m_freeBlocks.push_back(static_cast<std::uint32_t>(block)); // reserved
        --m_blocksInUse;
        return;
    }
    header.next = m_freeChunks[header.sizeClass];
    m_freeChunks[header.sizeClass] = chunk;
    --m_blockLive[chunk / kUnitsPerBlock];
}

void GatheringRecordWriter::ReclaimBlocks() {
    for (unsigned sizeClass = 0; sizeClass < kBlockClass; ++sizeClass) {
        ChunkRef kept = kNoChunk;
        for (ChunkRef chunk = m_freeChunks[sizeClass]; chunk != kNoChunk;) {
            const ChunkRef next = Header(chunk).next;
            const std::size_t block = chunk / kUnitsPerBlock;
            if (m_blockLive[block] == 0) {
                // All its chunks are free, and all of them are on this list.
                if (m_blockClass[block] != kPoolClass) {
                    m_blockClass[block] = kPoolClass;
                    m_freeBlocks.push_back(static_cast<std::uint32_t>(block)); // reserved
                    --m_blocksInUse;
                }
            } else {
                Header(chunk).next = kept;
                kept = chunk;
            }
            chunk = next;
        }
        m_freeChunks[sizeClass] = kept;
    }
}

bool GatheringRecordWriter::TakeChunks(int tailClass, std::size_t bytes, ChunkRef& first,
                                       ChunkRef& last, std::size_t& taken) {
    // One size up from the file's last chunk, or the size the bytes need if larger; what
    // does not fit one chunk takes whole blocks, so a record never needs more blocks than
    // its bytes fill.
    unsigned sizeClass = tailClass < 0 ? 0 : std::min<unsigned>(tailClass + 1, kBlockClass);
    while (sizeClass < kBlockClass && Capacity(sizeClass) < bytes)
        ++sizeClass;
    first = last = kNoChunk;
    taken = 0;
    const auto giveBack = [&] {
        for (ChunkRef chunk = first; chunk != kNoChunk;) {
            const ChunkRef next = Header(chunk).next;
            FreeChunk(chunk);
            chunk = next;
        }
        first = last = kNoChunk;
        taken = 0;
    };
    try {
        for (std::size_t room = 0; room < bytes; sizeClass = kBlockClass) {
            const ChunkRef chunk = TakeChunk(sizeClass);
            if (chunk == kNoChunk) {
                giveBack();
                return false;
            }
            Header(chunk) = {kNoChunk, 0, static_cast<std::uint8_t>(sizeClass), 0};
            if (first == kNoChunk)
                first = chunk;
            else
                Header(last).next = chunk;
            last = chunk;
            room += Capacity(sizeClass);
            taken += ChunkBytes(sizeClass);
        }
    } catch (const std::bad_alloc&) {
        giveBack();
        throw;
    }
    return true;
}

void GatheringRecordWriter::Append(Pending& pending, std::string_view bytes) {
    while (!bytes.empty()) {
        ChunkHeader& header = Header(pending.tail);
        const std::size_t capacity = Capacity(header.sizeClass);
        if (header.used == capacity || header.sealed) {
            pending.tail = header.next;
            continue;
        }
        const std::size_t count = std::min(bytes.size(), capacity - header.used);
        std::memcpy(ChunkData(pending.tail) + header.used, bytes.data(), count);
        header.used = static_cast<std::uint16_t>(header.used + count);
        bytes.remove_prefix(count);
    }
}

void GatheringRecordWriter::SealTail(Pending& pending) {
    if (pending.cursor) {
        ChunkHeader& header = Header(pending.tail);
        header.used = static_cast<std::uint16_t>(Capacity(header.sizeClass) - pending.room);
        pending.cursor = nullptr;
        pending.room = 0;
    }
}

void GatheringRecordWriter::OpenTail(Pending& pending) {
    const ChunkHeader& header = Header(pending.tail);
    if (header.sealed)
        return; // the next record takes a chunk of its own
    pending.cursor = ChunkData(pending.tail) + header.used;
    pending.room = static_cast<std::uint32_t>(Capacity(header.sizeClass) - header.used);
}

void GatheringRecordWriter::RejectHeld(const BatchFile& file, std::int64_t from,
                                       RejectReason reason) {
    if (!m_rejectSink || from >= file.records)
        return;
    // The records lie in the file's chunks one behind the other, each ending in the line
    // end, whose last byte is LF; a line holds no other LF, but a CSV row may (inside
    // quotes), and a record may go on in the next chunk.
    std::string record;
    std::int64_t index = 0;
    for (ChunkRef chunk = file.head; chunk != kNoChunk; chunk = Header(chunk).next) {
        std::string_view bytes(ChunkData(chunk), Header(chunk).used);
        while (!bytes.empty()) {
            const std::size_t lf = bytes.find('\n');
            if (lf == std::string_view::npos) {
                record.append(bytes);
                break;
            }
            record.append(bytes.substr(0, lf + 1));
            bytes.remove_prefix(lf + 1);
            if (RowGoesOn(record))
                continue;
            if (index >= from) {
                const std::size_t text = record.size() - m_lineEnd.size();
                const std::int64_t number = m_heldLines.LineOf(file.id, index);
                m_rejectSink->Reject(reason, number, std::string_view(record).substr(0, text));
            }
            record.clear();
            ++index;
        }
    }
}

bool GatheringRecordWriter::Write(std::string_view fileName, std::string_view line) {
    std::uint32_t id;
    if (bool carryOn; !Routed(fileName, id, carryOn))
        return carryOn;
    if (bool ok; m_resume && Resumed(id, line, ok)) [[unlikely]]
        return ok;
    if (id >= m_pending.size())
        m_pending.resize(std::max<std::size_t>(id + 1, m_pending.size() * 2));
    if (m_rejectSink) [[unlikely]]
        m_heldLines.Reserve(id); // before anything is held: it may run out of memory
    Pending& pending = m_pending[id];
    const std::size_t size = line.size() + m_lineEnd.size();
    if (size <= pending.room) {
        // Most records fit behind the file's last one.
        std::memcpy(pending.cursor, line.data(), line.size());
        std::memcpy(pending.cursor + line.size(), m_lineEnd.data(), m_lineEnd.size());
        pending.cursor += size;
        pending.room -= static_cast<std::uint32_t>(size);
        ++pending.records;
        if (m_rejectSink) [[unlikely]]
            m_heldLines.Hold(id, m_lineNumber);
        // The file's next record most likely lands in the next cache line: have it fetched
        // now, so that copy does not wait for memory (a prefetch never faults).
        __builtin_prefetch(pending.cursor + 64, 1);
        return true;
    }
    SealTail(pending);
    if (!WriteAcrossBlocks(id, line))
        return false;
    Pending& after = m_pending[id];
    if (after.tail != kNoChunk)
        OpenTail(after);
    return true;
}

bool GatheringRecordWriter::WriteAcrossBlocks(std::uint32_t id, std::string_view line) {
    const std::size_t size = line.size() + m_lineEnd.size();
    const auto writeAlone = [&] {
        // More than the budget's chunks can hold: the file's earlier records go first,
        // then this one.
        if (!Flush()) {
            LoseToFault(id, 1);
            return false;
        }
        return AppendWhole(id, line, m_lineEnd);
    };
    if (size > MaxBlocks() * Capacity(kBlockClass))
        return writeAlone();
    if (!WriteBehind()) {
        LoseToFault(id, 1); // the record in hand: the fault ended the writing before it
        return false;
    }
    for (;;) {
        Pending& pending = m_pending[id];
        int tailClass = -1;
        std::size_t room = 0;
        if (pending.tail != kNoChunk) {
            const ChunkHeader& header = Header(pending.tail);
            tailClass = header.sizeClass;
            room = header.sealed ? 0 : Capacity(header.sizeClass) - header.used;
        }
        // Everything the record needs is had before its first byte is copied: memory that
        // cannot be had (std::bad_alloc) must leave no part of a record among those held.
        if (pending.head == kNoChunk && m_dirty.size() == m_dirty.capacity())
            m_dirty.reserve(std::max<std::size_t>(64, 2 * m_dirty.capacity()));
        ChunkRef first = kNoChunk;
        ChunkRef last = kNoChunk;
        std::size_t taken = 0;
        if (TakeChunks(tailClass, size - std::min(size, room), first, last, taken)) {
            if (pending.head == kNoChunk) {
                m_dirty.push_back(id);
                pending.head = pending.tail = first;
            } else if (first != kNoChunk) {
                Header(pending.tail).next = first;
            }
            Append(pending, line);
            Append(pending, m_lineEnd);
            ++pending.records;
            if (m_rejectSink)
                m_heldLines.Hold(id, m_lineNumber);
            pending.held += taken;
            m_heldBytes += taken;
            return true;
        }
        if (!m_batchOut && m_dirty.empty())
            return writeAlone(); // all the budget's blocks are free and still too few
        if (!MakeRoom()) {
            LoseToFault(id, 1);
            return false;
        }
    }
}

bool GatheringRecordWriter::WriteBehind() {
    // Seven eighths of the budget in use, half of it held in records (the rest is chunks
    // free for their sizes): the files holding the most bytes, a quarter of the
    // budget at least, go to the writing thread once the batch before them is written, so
    // their writing overlaps the gathering and the budget rarely runs out. Writing out
    // earlier would write the middling files more than once; the small files stay until
    // the end either way. A checkpoint's records go whatever the budget holds (BuildBatch
    // takes them first): the sooner it is reached, the less a resumed run redoes.
    const std::size_t blocks = MaxBlocks();
    const bool cut = m_cutReached != nullptr;
    if (!cut &&
        (blocks < 4 || m_blocksInUse < blocks * 7 / 8 || m_heldBytes < blocks * kBlockSize / 2))
        return true;
    if (m_batchOut) {
        if (!BatchWritten())
            return true;
        // With a fault in a batch written behind, everything held is still tried before
        // the job hears of it, as when the fault had come in a write-out of this thread's.
        if (!SettleBatch()) {
            Flush();
            return false;
        }
    }
    if (cut && m_cutNext == m_cutFiles.size())
        return true; // all handed over (or reached when the last one settled just now)
    BuildBatch(blocks * kBlockSize / 4);
    StartBatch();
    return true;
}

bool GatheringRecordWriter::CheckpointBehind(std::function<void()> reached) {
    if (m_cutReached)
        return false;
    try {
        if (m_cuts.size() < m_pending.size())
            m_cuts.resize(m_pending.size());
        m_cutFiles.reserve(m_dirty.size());
    } catch (const std::bad_alloc&) {
        return false; // no checkpoint this time; the job goes on
    }
    m_cutFiles.clear();
    m_cutNext = 0;
    for (const std::uint32_t id : m_dirty) {
        Pending& pending = m_pending[id];
        SealTail(pending);
        Header(pending.tail).sealed = 1;
        m_cuts[id] = {pending.tail, pending.records, pending.held};
        m_cutFiles.push_back(id);
    }
    m_cutReached = std::move(reached);
    // A batch handed over before holds records from before the cut too: it is settled
    // first, and with nothing held but it the checkpoint is reached then.
    if (!m_batchOut)
        CutSettled(true);
    return true;
}

void GatheringRecordWriter::CutSettled(bool ok) {
    if (!m_cutReached)
        return;
    if (!ok) {
        // A fault ends the job: no checkpoint passes the records it lost.
        for (std::size_t at = m_cutNext; at < m_cutFiles.size(); ++at)
            m_cuts[m_cutFiles[at]] = {};
        m_cutFiles.clear();
        m_cutNext = 0;
        m_cutReached = nullptr;
        return;
    }
    if (m_cutNext < m_cutFiles.size())
        return;
    m_cutFiles.clear();
    m_cutNext = 0;
    const std::function<void()> reached = std::move(m_cutReached);
    m_cutReached = nullptr;
    reached();
}

bool GatheringRecordWriter::MakeRoom() {
    if (m_batchOut) {
        if (!SettleBatch()) {
            Flush();
            return false;
        }
        return true;
    }
    // The files holding the most bytes, until half of what is held is free.
    if (!WriteOut(m_heldBytes / 2)) {
        Flush();
        return false;
    }
    return true;
}

bool GatheringRecordWriter::Finish() {
    const bool ok = Flush(); // a checkpoint under way is reached in it, or given up for a fault
    m_cuts.clear();
    // The job is over: give the memory back at once.
    StopWritingThread();
    DropPreparedSlab();
    m_slabs.clear();
    m_allocatedBlocks = 0;
    m_touchedBlocks = 0;
    m_blocksInUse = 0;
    m_blockClass.clear();
    m_blockLive.clear();
    m_freeBlocks.clear();
    std::fill(std::begin(m_freeChunks), std::end(m_freeChunks), kNoChunk);
    m_heldBytes = 0;
    m_heldLines.Release();
    return ok;
}

bool GatheringRecordWriter::Flush() {
    // Everything held leaves now, batch by batch, before another record is held: the held
    // lines are cleared at the end instead of compacted after every other batch.
    struct Draining {
        bool& flag;
        explicit Draining(bool& on) : flag(on) { flag = true; }
        ~Draining() { flag = false; }
    } draining(m_draining);
    bool ok = !m_batchOut || SettleBatch();
    DropHeldOfFaulted();
    while (!m_dirty.empty()) {
        if (!WriteOut(SIZE_MAX))
            ok = false;
    }
    return ok;
}

void GatheringRecordWriter::DropHeldOfFaulted() {
    // The held records of the files a fault stopped, taken out as a batch of their own
    // that is never written: all of them lost, for the fault's reason.
    std::vector<std::pair<BatchFile, AppendResult>> held;
    for (const auto& [id, failed] : m_faulted) {
        Pending& pending = m_pending[id];
        if (pending.head == kNoChunk)
            continue;
        SealTail(pending);
        BatchFile file;
        file.id = id;
        file.head = pending.head;
        file.records = pending.records;
        held.emplace_back(file, failed);
    }
    if (held.empty())
        return;
    if (m_rejectSink) {
        for (const auto& [file, failed] : held)
            m_heldLines.Mark(file.id, file.records, 0);
        m_heldLines.Gather();
    }
    for (const auto& [file, failed] : held) {
        Pending& pending = m_pending[file.id];
        RejectHeld(file, 0, RejectReasonOf(failed));
        FolderRecordWriter::Settle(file.id, failed, pending.records, true);
        for (ChunkRef chunk = pending.head; chunk != kNoChunk;) {
            const ChunkRef next = Header(chunk).next;
            FreeChunk(chunk);
            chunk = next;
        }
        m_heldBytes -= pending.held;
        pending = {};
    }
    if (m_rejectSink)
        m_heldLines.Drop(!m_draining);
    std::erase_if(m_dirty, [this](std::uint32_t id) { return m_pending[id].head == kNoChunk; });
}

bool GatheringRecordWriter::WriteOut(std::size_t bytes) {
    BuildBatch(bytes);
    // Enough to write: the writing thread and this one write the files together. Each
    // file is still written whole under its own lock, and what happened to each is taken
    // in the files' order afterwards, so the outcome is the same as one by one.
    const std::size_t files = m_batch.files.size();
    if (files >= kParallelSmallFiles ||
        (files >= kParallelFiles && m_batch.records >= kParallelRecords))
        StartBatch();
    m_batchOut = true; // SettleBatch writes what the writing thread does not take
    return SettleBatch();
}

void GatheringRecordWriter::BuildBatch(std::size_t bytes) {
    ReleaseFolder(); // a batch given up for want of memory may have left it held
    // The files to write, in m_order: the first ones held when all are to go, else the
    // ones holding the most bytes.
    m_order.clear();
    std::size_t cutFiles = 0;
    if (m_cutNext < m_cutFiles.size()) {
        // A checkpoint's records, each file's up to its cut, before any other.
        cutFiles = std::min(m_cutFiles.size() - m_cutNext, kBatchFiles);
        for (std::size_t at = m_cutNext; at < m_cutNext + cutFiles; ++at) {
            if (m_cuts[m_cutFiles[at]].last != kNoChunk)
                m_order.push_back(m_cutFiles[at]);
        }
    } else if (bytes >= m_heldBytes) {
        m_order.assign(m_dirty.begin(), m_dirty.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                              m_dirty.size(), kBatchFiles)));
    } else {
        m_order = m_dirty;
        std::sort(m_order.begin(), m_order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return m_pending[a].held > m_pending[b].held;
        });
        std::size_t chosen = 0;
        for (std::size_t sum = 0; chosen < m_order.size() && chosen < kBatchFiles && sum < bytes;
             ++chosen)
            sum += m_pending[m_order[chosen]].held;
        m_order.resize(chosen);
    }
    // Sized first: nothing is changed until everything the batch needs is had.
    std::size_t chunks = 0;
    std::size_t pathBytes = 0;
    // New files are claimed here, under the folder's lock, where the names table is this
    // thread's own: the writing thread gets their names as they are now. They come first
    // in the batch, so both threads make them at once (their opens create them) and the lock
    // is let go as soon as they are made, not after the whole batch.
    m_batch.folderLock.store(m_names.ClaimForOpening(m_order, m_toMake), std::memory_order_relaxed);
    // Sorted in place (no memory asked for): the batch is laid out below in two passes,
    // the files to make and then the others, each in m_order's order.
    std::sort(m_toMake.begin(), m_toMake.end());
    const auto makes = [this](std::uint32_t id) {
        return std::binary_search(m_toMake.begin(), m_toMake.end(), id);
    };
    for (const std::uint32_t id : m_order) {
        SealTail(m_pending[id]);
        for (ChunkRef chunk = m_pending[id].head; chunk != kNoChunk; chunk = Header(chunk).next)
            ++chunks;
        pathBytes += m_names.Name(id).size() + 1;
    }
    // The writing threads' scratch is had here too: a std::bad_alloc on the writing
    // thread would end the process, on this one the job reports it.
    m_iov.reserve(kMaxIov);
    m_writingIov.reserve(kMaxIov);
    m_batch.files.clear();
    m_batch.iov.clear();
    m_batch.paths.clear();
    m_batch.files.reserve(m_order.size());
    m_batch.iov.reserve(chunks);
    m_batch.paths.reserve(pathBytes);
    m_batch.records = 0;
    m_batch.next.store(0, std::memory_order_relaxed);
    m_batch.makingLeft.store(m_toMake.size(), std::memory_order_relaxed);
    m_batchIsCut = cutFiles > 0;
    m_cutNext += cutFiles;
    for (const bool making : {true, false}) {
        for (const std::uint32_t id : m_order) {
            if (makes(id) == making)
                AddToBatch(id, making);
        }
    }
    std::erase_if(m_dirty, [this](std::uint32_t id) { return m_pending[id].head == kNoChunk; });
    // The journal hears of the batch's files written for the first time before any of
    // them is: in one entry, not one per file from the writing threads.
    if (m_resume) [[unlikely]]
        m_resume->FlushTouches();
}

void GatheringRecordWriter::TouchForBatch(std::uint32_t id, bool makes) {
    const std::int64_t number = m_resume->TouchNumber(id, m_names.Name(id));
    if (number < 0)
        return;
    // Its size before this run's first write: a file the batch makes has none; another is
    // looked at now (another writer that appends before the batch does only makes some
    // records of this run's look like its own to a resumed run, which then writes them
    // again).
    std::int64_t size = 0;
    struct stat status {};
    if (!makes &&
        ::fstatat(m_folder.Fd(), m_names.Name(id).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        size = status.st_size;
    m_resume->AddTouch(number, size, m_names.Name(id));
}

void GatheringRecordWriter::AddToBatch(std::uint32_t id, bool makes) {
    Pending& pending = m_pending[id];
    Cut cut;
    if (m_batchIsCut)
        std::swap(cut, m_cuts[id]);
    BatchFile file;
    file.id = id;
    file.head = pending.head;
    file.records = cut.last != kNoChunk ? cut.records : pending.records;
    file.knownEnd = KnownEnd(id);
    file.path = m_batch.paths.size();
    m_batch.paths.append(m_names.Name(id));
    m_batch.paths.push_back('\0');
    file.iovBegin = m_batch.iov.size();
    for (ChunkRef chunk = pending.head; chunk != kNoChunk; chunk = Header(chunk).next) {
        m_batch.iov.push_back({ChunkData(chunk), Header(chunk).used});
        if (chunk == cut.last)
            break;
    }
    file.iovEnd = m_batch.iov.size();
    file.makes = makes;
    if (m_resume) [[unlikely]]
        TouchForBatch(id, makes);
    m_batch.records += file.records;
    m_batch.files.push_back(std::move(file));
    if (cut.last != kNoChunk && cut.last != pending.tail) {
        // The records after the cut stay, in the chunks after it.
        pending.head = Header(cut.last).next;
        Header(cut.last).next = kNoChunk;
        pending.records -= cut.records;
        pending.held -= cut.held;
        m_heldBytes -= cut.held;
        return;
    }
    m_heldBytes -= pending.held;
    // Its next records start a chunk of their own; these are the batch's now.
    pending = {};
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

bool GatheringRecordWriter::BatchWritten() {
    if (!m_writing.joinable())
        return true; // this thread writes it when it settles it
    const std::lock_guard lock(m_mutex);
    return !m_batchReady;
}

bool GatheringRecordWriter::SettleBatch() {
    // Rather than wait, this thread writes the files the writing thread has not taken yet
    // (all of them when there is no such thread: see StartBatch).
    WriteBatchFiles(m_iov);
    if (m_writing.joinable()) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_batchReady; });
    }
    ReleaseFolder(); // let go already, unless a file to make was never tried
    m_batchOut = false;
    if (m_rejectSink) [[unlikely]]
        MarkHeldLines();
    bool ok = true;
    CountWriteOuts(static_cast<std::int64_t>(m_batch.files.size()));
    for (const BatchFile& file : m_batch.files) {
        const FileOutcome& outcome = file.outcome;
        if (outcome.opened.status != AppendStatus::Written) {
            RecordEnd(file.id, kEndUnknown, false);
            RejectHeld(file, 0, RejectReasonOf(outcome.opened));
            if (!FolderRecordWriter::Settle(file.id, outcome.opened, file.records, true)) {
                ok = false;
                m_faulted.emplace_back(file.id, outcome.opened);
            }
        } else {
            NoteLocking(file.id, outcome.unlocked);
            RecordEnd(file.id, outcome.end, outcome.ended);
            NoteOpened(file.id, outcome.heldRecords);
            CountWritten(file.id, outcome.kept);
            if (m_resume) [[unlikely]]
                m_resume->Wrote(file.id, outcome.end);
            if (outcome.error != 0) {
                const AppendResult failed{AppendStatus::WriteFailed, outcome.error};
                RejectHeld(file, outcome.kept, RejectReasonOf(failed));
                if (!FolderRecordWriter::Settle(file.id, failed, file.records - outcome.kept,
                                                true)) {
                    ok = false;
                    m_faulted.emplace_back(file.id, failed);
                }
            }
        }
        for (ChunkRef chunk = file.head; chunk != kNoChunk;) {
            const ChunkRef next = Header(chunk).next;
            FreeChunk(chunk);
            chunk = next;
        }
    }
    if (m_rejectSink) [[unlikely]]
        m_heldLines.Drop(!m_draining);
    m_batch.files.clear();
    m_batchIsCut = false;
    CutSettled(ok);
    return ok;
}

std::int64_t GatheringRecordWriter::LostFrom(const BatchFile& file) {
    if (file.outcome.opened.status != AppendStatus::Written)
        return 0;
    return file.outcome.error != 0 ? file.outcome.kept : file.records;
}

void GatheringRecordWriter::MarkHeldLines() {
    for (const BatchFile& file : m_batch.files)
        m_heldLines.Mark(file.id, file.records, LostFrom(file));
    m_heldLines.Gather();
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
        if (m_batch.files[i].makes)
            FileMade();
    }
}

void GatheringRecordWriter::FileMade() {
    if (m_batch.makingLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
        ReleaseFolder();
}

void GatheringRecordWriter::ReleaseFolder() {
    FolderChanges::Release(m_batch.folderLock.exchange(-1, std::memory_order_acq_rel));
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
    outcome.heldRecords = file.HeldRecordsAtOpen();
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
// ends at its LF; a line holds no other, but a CSV row may: goesOn (when given) says of a
// record so far, up to an LF, whether it goes on past it.
std::size_t WholeRecords(const iovec* iov, std::size_t count, std::size_t bytes,
                         std::int64_t& records,
                         const std::function<bool(std::string_view)>& goesOn) {
    std::size_t whole = 0;
    std::size_t offset = 0;
    records = 0;
    std::string row; // with goesOn: the record so far
    try {
        for (std::size_t i = 0; i < count && offset < bytes; ++i) {
            const char* data = static_cast<const char*>(iov[i].iov_base);
            const std::size_t size = std::min(iov[i].iov_len, bytes - offset);
            std::size_t position = 0;
            while (position < size) {
                const void* lf = std::memchr(data + position, '\n', size - position);
                const std::size_t end =
                    lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : size;
                if (goesOn)
                    row.append(data + position, end - position);
                position = end;
                if (!lf)
                    break;
                if (goesOn && goesOn(row))
                    continue;
                whole = offset + position;
                ++records;
                row.clear();
            }
            offset += size;
        }
    } catch (const std::bad_alloc&) {
        // No memory to see where a row ends: the records known whole are kept, the rest
        // cut off and told lost.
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
            const std::size_t whole = WholeRecords(records, count, done, kept, RowTest());
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (done > whole && end >= static_cast<off_t>(done))
                (void)::ftruncate(fd, end - static_cast<off_t>(done - whole));
            return error;
        }
    }
    return 0;
}

} // namespace tarnwick

// The writer of fast mode: gathers records per output file in memory, within a fixed
// budget, and appends each file's records in large O_APPEND writes when the budget is
// used up and at the end of the job (a Stop included). Every file gets exactly the bytes
// the per-record writer would give it, in the same order, and at most two files are open
// at a time (one per writing thread) however many domains the list holds. What it still holds when
// the process dies (a crash, SIGKILL) never reaches the disk: that is the price of the speed.
#pragma once

#include "RecordWriter.h"

#include <cstddef>
#include <memory>
#include <sys/uio.h>
#include <thread>

namespace tarnwick {

class GatheringRecordWriter : public FolderRecordWriter {
public:
    // Records are held in blocks of this size, each block belonging to one file.
    static constexpr std::size_t kBlockSize = 4096;
    static constexpr std::size_t kDefaultBuffer = std::size_t{64} << 20;

    // bufferBytes bounds the memory held for records (at least one block is used).
    GatheringRecordWriter(std::string folder, std::string_view lineEnd,
                          std::size_t bufferBytes = kDefaultBuffer);
    ~GatheringRecordWriter() override;

    bool Write(std::string_view fileName, std::string_view line) override;
    bool Finish() override;

private:
    struct Pending {
        // Where the next record goes in the tail block, and the room left there; while the
        // cursor is set, the tail's entry in m_used is out of date (SealTail brings it up).
        char* cursor = nullptr;
        std::uint32_t room = 0;
        std::int32_t head = -1; // first block, -1 when nothing is held
        std::int32_t tail = -1;
        std::int64_t records = 0;
    };

    std::size_t FreeBlocks() const { return m_free.size() + m_maxBlocks - m_used.size(); }
    char* BlockData(std::int32_t block) const;
    std::int32_t TakeBlock();
    // Makes sure blocks more blocks can be taken without allocating: slabs and the
    // per-block arrays. Throws std::bad_alloc when the memory cannot be had.
    void Reserve(std::size_t blocks);
    void Append(Pending& pending, std::string_view bytes);
    void SealTail(Pending& pending);
    void OpenTail(Pending& pending);
    // A record that does not fit the tail block: new blocks, or a flush first.
    bool WriteAcrossBlocks(std::uint32_t id, std::string_view line);
    // Writes every file's records and gives their blocks back; tries every file even
    // after a fault, so a fault in one file costs no other file its records.
    bool Flush();
    // What writing one file's records came to; taken into the counts by Settle.
    struct FileOutcome {
        AppendResult opened;
        bool first = false;    // the writer's first open of the file
        bool ended = false;    // a missing last line end was added
        bool unlocked = false; // appended without a lock: its file system has none
        int error = 0;         // of a failed write
        std::int64_t kept = 0;
    };
    // Opens, writes and closes one file; safe on any thread (it changes nothing shared).
    FileOutcome WriteFile(std::uint32_t id, std::vector<iovec>& iov) const;
    bool Settle(std::uint32_t id, const FileOutcome& outcome);
    // Appends a file's blocks; 0, or the errno of a failure after which the file is cut
    // back to the last whole record, kept telling how many of them it holds.
    int WriteChain(int fd, std::int32_t head, std::int64_t& kept, std::vector<iovec>& iovecs) const;
    // The bytes of the whole records among the first bytes of a chain, and their number.
    std::size_t WholeRecords(std::int32_t head, std::size_t bytes, std::int64_t& records) const;

    // Memory for blocks, asked for in large pieces.
    class Slab {
    public:
        explicit Slab(std::size_t bytes);
        ~Slab();
        Slab(const Slab&) = delete;
        Slab& operator=(const Slab&) = delete;
        char* Data() const { return m_data; }

    private:
        void* m_mapping;
        std::size_t m_length;
        char* m_data;
    };

    // A new slab, the one made ahead on the second core when it is ready.
    std::unique_ptr<Slab> TakeSlab(std::size_t blocks);
    // Has the next slab made and its pages faulted in on another thread while this one
    // gathers: the kernel clears every fresh page, and that need not hold up the split.
    void PrepareNextSlab();
    void DropPreparedSlab();

    std::size_t m_maxBlocks;
    std::vector<std::unique_ptr<Slab>> m_slabs;
    // Made by m_preparing; touched by this thread only once m_preparing is joined. Counted
    // against the budget like the slabs in use, so the memory held stays within it.
    std::unique_ptr<Slab> m_prepared;
    std::size_t m_preparedBlocks = 0;
    std::thread m_preparing;
    std::size_t m_allocatedBlocks = 0;  // blocks the slabs hold
    std::vector<std::uint32_t> m_used;  // bytes used, by block
    std::vector<std::int32_t> m_next;   // the file's next block, -1 after its last
    std::vector<std::int32_t> m_free;   // blocks given back by a flush
    std::vector<Pending> m_pending;     // by file id
    std::vector<std::uint32_t> m_dirty; // files holding records, in order of their first
    std::vector<iovec> m_iov;
    std::vector<FileOutcome> m_outcomes; // by place in m_dirty
};

} // namespace tarnwick

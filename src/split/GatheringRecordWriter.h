// The writer of fast mode: gathers records per output file in memory, within a fixed
// budget, and appends each file's records in large O_APPEND writes. Once a part of the
// budget is held, those records are handed to a writing thread, which writes them while
// this thread gathers the next ones into other blocks (write-behind); what is held at the
// end of the job (a Stop included) is written then. Every file gets exactly the bytes the
// per-record writer would give it, in the same order: batches are written one after the
// other, and at most two files are open at a time (one per writing thread) however many
// domains the list holds. What it still holds when the process dies (a crash, SIGKILL)
// never reaches the disk: that is the price of the speed.
#pragma once

#include "split/RecordWriter.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <sys/uio.h>
#include <thread>

namespace tarnwick {

class GatheringRecordWriter : public FolderRecordWriter {
public:
    // Records are held in blocks of this size, each block belonging to one file.
    static constexpr std::size_t kBlockSize = 4096;
    static constexpr std::size_t kDefaultBuffer = std::size_t{64} << 20;

    // bufferBytes bounds the memory held for records (at least one block is used).
    GatheringRecordWriter(const OutputFolder& folder, std::string_view lineEnd, CodePage codePage,
                          std::size_t bufferBytes = kDefaultBuffer, IdnForm idn = IdnForm::None);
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
    // What writing one file's records came to; taken into the counts by SettleBatch.
    struct FileOutcome {
        AppendResult opened;
        bool ended = false;             // a missing last line end was added
        bool unlocked = false;          // appended without a lock: its file system has none
        std::int64_t end = kEndUnknown; // where the file ended after this write (OutputFile::End)
        int error = 0;                  // of a failed write
        std::int64_t kept = 0;
    };
    // One file's records in a batch: its blocks as iovecs, and a copy of its name.
    struct BatchFile {
        std::uint32_t id = 0;
        std::int32_t head = -1; // its blocks, given back when the batch is settled
        std::int64_t records = 0;
        std::int64_t knownEnd = kEndUnknown; // where this writer's last write to it ended
        std::size_t path = 0;                // offset of the name in Batch::paths
        std::size_t iovBegin = 0;
        std::size_t iovEnd = 0;
        FileOutcome outcome;
    };
    // Records handed over for writing. It holds everything the writing needs (blocks as
    // iovecs, paths), so the gathering thread shares nothing else with a writing thread.
    struct Batch {
        std::vector<BatchFile> files;
        std::vector<iovec> iov;
        std::string paths; // NUL-separated
        std::atomic<std::size_t> next{0};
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
    // Room for size more bytes of file id: hands the records held over for writing when
    // enough are held, waits for blocks being written when none are free. False after a
    // fault (everything held has been tried by then).
    bool MakeRoom(std::uint32_t id, std::size_t size);
    // Writes every file's records and gives their blocks back; tries every file even
    // after a fault, so a fault in one file costs no other file its records.
    bool Flush();

    // Write-behind. The batch moves from the gathering thread to the writing thread and
    // back under m_mutex; in between, only the side that holds it touches it.
    // Fills m_batch with the records held (throws std::bad_alloc before changing anything).
    void BuildBatch();
    void StartBatch(); // hands m_batch to the writing thread (starting it if need be)
    // Finishes the batch handed over (this thread writes the files no thread has taken,
    // then waits for the writing thread), takes its outcomes into the counts and gives its
    // blocks back. False after a fault.
    bool SettleBatch();
    // Writes the batch's files not taken yet by another thread; safe on any thread.
    void WriteBatchFiles(std::vector<iovec>& scratch);
    FileOutcome WriteBatchFile(const BatchFile& file, std::vector<iovec>& scratch) const;
    void WritingLoop();
    void StopWritingThread();
    // Appends a file's iovecs; 0, or the errno of a failure after which the file is cut
    // back to the last whole record, kept telling how many of them it holds.
    int WriteRecords(int fd, const iovec* iov, std::size_t count, std::int64_t& kept,
                     std::vector<iovec>& scratch) const;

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
    // Bytes of records at which they are handed over for writing (0: never in the
    // background). Counted in bytes, not blocks: with many files most blocks are the
    // files' last ones, barely begun, and a batch of them would write little per file.
    std::size_t m_behindBytes;
    std::size_t m_heldBytes = 0; // gathered since the last hand-over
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
    std::vector<iovec> m_iov;           // this thread's scratch for writev

    Batch m_batch;
    bool m_batchOut = false; // handed over and not settled yet (this thread's view)
    std::thread m_writing;
    std::mutex m_mutex;
    std::condition_variable m_wake;  // to the writing thread: a batch, or the end
    std::condition_variable m_done;  // to this thread: the batch is written
    bool m_batchReady = false;       // under m_mutex
    bool m_quit = false;             // under m_mutex
    std::vector<iovec> m_writingIov; // the writing thread's scratch
};

} // namespace tarnwick

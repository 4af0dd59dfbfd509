// The writer of fast mode: gathers records per output file in memory, within a fixed
// budget, and appends each file's records in large O_APPEND writes. A file's records are
// held in a chain of chunks that grow with the file (from 64 bytes to a block), so a
// domain with one record costs a small chunk, not a block. When the budget fills, the
// files holding the most bytes are written out until a good part of it is free; the many
// small files stay gathered until the end, so most files are written out once. Files are
// handed to a writing thread, which writes them while this thread gathers on (write-
// behind); what is held at the end of the job (a Stop included) is written then. Every
// file gets exactly the bytes the per-record writer would give it, in the same order:
// batches are written one after the other, and at most two files are open at a time (one
// per writing thread) however many domains the list holds. What it still holds when the
// process dies (a crash, SIGKILL) never reaches the disk; the journal (ResumeTracker)
// lets a resumed run write it then, without writing twice what did reach the disk.
#pragma once

#include "split/HeldLineNumbers.h"
#include "split/RecordWriter.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/uio.h>
#include <thread>

namespace tarnwick {

class GatheringRecordWriter : public FolderRecordWriter {
public:
    // Memory is taken from the system in blocks of this size; a block holds one chunk of a
    // block's size or several smaller ones of one size.
    static constexpr std::size_t kBlockSize = 4096;
    static constexpr std::size_t kDefaultBuffer = std::size_t{64} << 20;
    // What one output file's bookkeeping costs of the budget, beyond its records.
    static std::size_t FileStateBytes();

    // bufferBytes bounds the memory held for records and the files' bookkeeping (at least
    // one block is used for records whatever the bookkeeping takes).
    GatheringRecordWriter(const OutputFolder& folder, std::string_view lineEnd, CodePage codePage,
                          std::size_t bufferBytes = kDefaultBuffer, IdnForm idn = IdnForm::None);
    ~GatheringRecordWriter() override;

    bool Write(std::string_view fileName, std::string_view line) override;
    bool Finish() override;
    // The records held now go to the writing thread, file after file, while later ones are
    // gathered into chunks of their own; reached() is called on this thread, from the call
    // that settles the last of them, before any later record of theirs is written. False,
    // with nothing begun, while the one before is still being written.
    bool CheckpointBehind(std::function<void()> reached) override;

private:
    // A chunk is named by its block and its place in it, in units of the smallest chunk.
    using ChunkRef = std::uint32_t;
    static constexpr ChunkRef kNoChunk = ~ChunkRef{0};
    // At the start of every chunk: the file's next chunk (or, while free, the next free
    // chunk of its size), the bytes of records in it and its size class.
    struct ChunkHeader {
        ChunkRef next;
        std::uint16_t used;
        std::uint8_t sizeClass;
        std::uint8_t sealed; // 1: the last chunk before a checkpoint's cut; nothing more goes in
    };

    struct Pending {
        // Where the next record goes in the tail chunk, and the room left there; while the
        // cursor is set, the tail's used count is out of date (SealTail brings it up).
        char* cursor = nullptr;
        std::uint32_t room = 0;
        ChunkRef head = kNoChunk; // first chunk, kNoChunk when nothing is held
        ChunkRef tail = kNoChunk;
        std::int64_t records = 0;
        std::size_t held = 0; // bytes of its chunks, headers included
    };
    // What writing one file's records came to; taken into the counts by SettleBatch.
    struct FileOutcome {
        AppendResult opened;
        bool ended = false;             // a missing last line end was added
        bool unlocked = false;          // appended without a lock: its file system has none
        std::int64_t end = kEndUnknown; // where the file ended after this write (OutputFile::End)
        bool heldRecords = false;       // OutputFile::HeldRecordsAtOpen
        int error = 0;                  // of a failed write
        std::int64_t kept = 0;
    };
    // One file's records in a batch: its chunks as iovecs, and a copy of its name.
    struct BatchFile {
        std::uint32_t id = 0;
        ChunkRef head = kNoChunk; // its chunks, given back when the batch is settled
        std::int64_t records = 0;
        std::int64_t knownEnd = kEndUnknown; // where this writer's last write to it ended
        std::size_t path = 0;                // offset of the name in Batch::paths
        std::size_t iovBegin = 0;
        std::size_t iovEnd = 0;
        bool makes = false; // its open makes the file, under the folder's lock
        FileOutcome outcome;
    };
    // Records handed over for writing. It holds everything the writing needs (chunks as
    // iovecs, paths), so the gathering thread shares nothing else with a writing thread.
    struct Batch {
        std::vector<BatchFile> files;
        std::vector<iovec> iov;
        std::string paths; // NUL-separated
        std::atomic<std::size_t> next{0};
        std::int64_t records = 0;
        // The folder's lock while the files the batch makes (its first ones) are made,
        // let go by whichever thread finishes the last of them; -1 when none is held.
        std::atomic<int> folderLock{-1};
        std::atomic<std::size_t> makingLeft{0};
    };

    char* BlockData(std::size_t block) const;
    char* ChunkData(ChunkRef chunk) const;
    ChunkHeader& Header(ChunkRef chunk) const;
    // Blocks the records may take now: the budget less the files' bookkeeping.
    std::size_t MaxBlocks() const;
    // A block for chunks of one size, or -1 when the budget has none left. Throws
    // std::bad_alloc when the memory cannot be had.
    std::int64_t TakeBlock();
    // A free chunk of the size class, or kNoChunk when the budget has none left.
    ChunkRef TakeChunk(unsigned sizeClass);
    void FreeChunk(ChunkRef chunk);
    // Gives the blocks whose chunks are all free back for chunks of any size.
    void ReclaimBlocks();
    // Chunks for bytes more bytes of a file whose tail chunk (if any) has the class given,
    // linked among themselves; false, with nothing taken, when the budget has too few.
    bool TakeChunks(int tailClass, std::size_t bytes, ChunkRef& first, ChunkRef& last,
                    std::size_t& taken);
    void Append(Pending& pending, std::string_view bytes);
    // With a reject sink: the records of a batch's file from the first one not written on,
    // told to the sink, and the batch's records' lines forgotten.
    void RejectHeld(const BatchFile& file, std::int64_t from, RejectReason reason);
    static std::int64_t LostFrom(const BatchFile& file);
    void MarkHeldLines();
    void SealTail(Pending& pending);
    void OpenTail(Pending& pending);
    // A record that does not fit the tail chunk: new chunks, or a write-out first.
    bool WriteAcrossBlocks(std::uint32_t id, std::string_view line);
    // Hands the biggest files over to the writing thread when enough is held, or the next
    // of a checkpoint's, once the batch before is written. False after a fault (everything
    // held has been tried by then).
    bool WriteBehind();
    // After a batch is settled: the checkpoint is reached when its last files were in it.
    void CutSettled(bool ok);
    // Frees memory when the budget has none left: waits for the batch handed over, or
    // writes out the files holding the most bytes. False after a fault.
    bool MakeRoom();
    // Writes every file's records and gives their chunks back; tries every file even
    // after a fault, so a fault in one file costs no other file its records (the faulted
    // file's own later ones are not tried: DropHeldOfFaulted).
    bool Flush();
    // The records held for files whose write-out failed (a fault) are not tried: written
    // after the records lost before them, they would leave a gap in the list's order
    // there. They count as lost for the same reason.
    void DropHeldOfFaulted();

    // Write-behind. The batch moves from the gathering thread to the writing thread and
    // back under m_mutex; in between, only the side that holds it touches it.
    // Fills m_batch with the files holding the most bytes until they hold at least bytes
    // (all of them with SIZE_MAX), at most kBatchFiles files (throws std::bad_alloc
    // before changing anything).
    void BuildBatch(std::size_t bytes);
    void StartBatch(); // hands m_batch to the writing thread (starting it if need be)
    bool BatchWritten();
    // Finishes the batch handed over (this thread writes the files no thread has taken,
    // then waits for the writing thread), takes its outcomes into the counts and gives its
    // chunks back. False after a fault.
    bool SettleBatch();
    // Builds a batch of at least bytes, writes it on both threads and settles it.
    bool WriteOut(std::size_t bytes);
    // Writes the batch's files not taken yet by another thread; safe on any thread.
    void WriteBatchFiles(std::vector<iovec>& scratch);
    // Puts file id's held records into the batch (reserved for beforehand by BuildBatch);
    // makes: its open makes the file.
    void AddToBatch(std::uint32_t id, bool makes);
    // The journal: file id, first written by this batch, is touched before it.
    void TouchForBatch(std::uint32_t id, bool makes);
    // One of the files the batch makes is done: the last one lets go of the folder's lock.
    void FileMade();
    void ReleaseFolder();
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

    std::size_t m_bufferBytes;
    std::size_t m_maxBlocks;     // the budget in blocks, bookkeeping not taken off
    std::size_t m_heldBytes = 0; // in chunks of files not handed over
    std::vector<std::unique_ptr<Slab>> m_slabs;
    // Made by m_preparing; touched by this thread only once m_preparing is joined. Counted
    // against the budget like the slabs in use, so the memory held stays within it.
    std::unique_ptr<Slab> m_prepared;
    std::size_t m_preparedBlocks = 0;
    std::thread m_preparing;
    std::size_t m_allocatedBlocks = 0;       // blocks the slabs hold
    std::size_t m_touchedBlocks = 0;         // blocks ever used, from the first
    std::size_t m_blocksInUse = 0;           // blocks cut into chunks
    std::vector<std::uint8_t> m_blockClass;  // by block: the size of its chunks
    std::vector<std::uint16_t> m_blockLive;  // by block: its chunks in use
    std::vector<std::uint32_t> m_freeBlocks; // blocks given back, for any size
    ChunkRef m_freeChunks[8];                // by size class: free chunks, linked
    std::vector<Pending> m_pending;          // by file id
    std::vector<std::uint32_t> m_dirty;      // files holding records
    std::vector<std::uint32_t> m_order;      // scratch for choosing the biggest files
    std::vector<std::uint32_t> m_toMake;     // scratch: the batch's files not made yet
    std::vector<iovec> m_iov;                // this thread's scratch for writev

    Batch m_batch;
    bool m_batchOut = false; // handed over and not settled yet (this thread's view)
    bool m_draining = false; // in Flush: everything held is being written out
    std::thread m_writing;
    std::mutex m_mutex;
    std::condition_variable m_wake;  // to the writing thread: a batch, or the end
    std::condition_variable m_done;  // to this thread: the batch is written
    bool m_batchReady = false;       // under m_mutex
    bool m_quit = false;             // under m_mutex
    std::vector<iovec> m_writingIov; // the writing thread's scratch
    // A checkpoint behind the job (CheckpointBehind). By file id: the last chunk of the
    // records held when it began (sealed, so no later record shares it), with how many
    // records and bytes of chunks lead up to it; the files whose records up to there are
    // still to be handed over, in order. Batches take them before any other records.
    struct Cut {
        ChunkRef last = kNoChunk;
        std::int64_t records = 0;
        std::size_t held = 0;
    };
    std::vector<Cut> m_cuts;
    std::vector<std::uint32_t> m_cutFiles;
    std::size_t m_cutNext = 0;          // the first of m_cutFiles not handed over
    bool m_batchIsCut = false;          // m_batch holds files' records up to their cuts
    std::function<void()> m_cutReached; // set while a checkpoint is under way
    // With a reject sink: the line numbers of the records held (2 bytes a record, 4 from
    // file id 32,768 on, beside the budget).
    HeldLineNumbers m_heldLines;
    // Files whose write-out failed with a fault, and how (few: a fault ends the job).
    std::vector<std::pair<std::uint32_t, AppendResult>> m_faulted;
};

} // namespace tarnwick

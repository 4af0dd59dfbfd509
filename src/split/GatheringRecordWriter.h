// The writer of fast mode: gathers records per output file in memory, within a fixed
// budget, and appends each file's records in large O_APPEND writes when the budget is
// used up and at the end of the job (a Stop included). Every file gets exactly the bytes
// the per-record writer would give it, in the same order, and only one file is open at
// a time however many domains the list holds. What it still holds when the process dies
// (a crash, SIGKILL) never reaches the disk: that is the price of the speed.
#pragma once

#include "RecordWriter.h"

#include <cstddef>
#include <memory>
#include <sys/uio.h>

namespace tarnwick {

class GatheringRecordWriter : public FolderRecordWriter {
public:
    // Records are held in blocks of this size, each block belonging to one file.
    static constexpr std::size_t kBlockSize = 4096;
    static constexpr std::size_t kDefaultBuffer = std::size_t{64} << 20;

    // bufferBytes bounds the memory held for records (at least one block is used).
    GatheringRecordWriter(std::string folder, std::string_view lineEnd,
                          std::size_t bufferBytes = kDefaultBuffer);

    bool Write(std::string_view fileName, std::string_view line) override;
    bool Finish() override;

private:
    struct Pending {
        std::int32_t head = -1; // first block, -1 when nothing is held
        std::int32_t tail = -1;
        std::int64_t records = 0;
    };

    std::size_t FreeBlocks() const { return m_free.size() + m_maxBlocks - m_used.size(); }
    char* BlockData(std::int32_t block) const;
    std::int32_t TakeBlock();
    void Append(Pending& pending, std::string_view bytes);
    // Writes every file's records and gives their blocks back; tries every file even
    // after a fault, so a fault in one file costs no other file its records.
    bool Flush();
    bool FlushFile(std::uint32_t id, Pending& pending);
    // Appends a file's blocks; 0, or the errno of a failure after which the file is cut
    // back to the last whole record, kept telling how many of them it holds.
    int WriteChain(int fd, std::int32_t head, std::int64_t& kept);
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

    std::size_t m_maxBlocks;
    std::vector<std::unique_ptr<Slab>> m_slabs;
    std::vector<std::uint32_t> m_used;  // bytes used, by block
    std::vector<std::int32_t> m_next;   // the file's next block, -1 after its last
    std::vector<std::int32_t> m_free;   // blocks given back by a flush
    std::vector<Pending> m_pending;     // by file id
    std::vector<std::uint32_t> m_dirty; // files holding records, in order of their first
    std::vector<iovec> m_iov;
    std::string m_record;
};

} // namespace tarnwick

// Where a split's accepted records go. The job hands every record to a writer; the
// per-record writer opens, appends and closes the file for each one, the counting writer
// of a dry run only counts. Every writer keeps, per output file, how many records it wrote.
#pragma once

#include "OutputFileNames.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// A write that failed once its file was open (or a full disk): the job must end.
struct WriteFault {
    std::string path;
    int error = 0;
};

// One output file that received records, named as it stands in the folder (with ".txt").
struct WrittenFile {
    std::string name;
    std::int64_t records = 0;
};

// Records that could not be written, for one reason (an errno value).
struct RecordLoss {
    int error = 0;
    std::int64_t records = 0;
};

class RecordWriter {
public:
    RecordWriter() = default;
    virtual ~RecordWriter() = default;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Appends line + the line end to the file fileName + ".txt" of the output folder.
    // A record whose file cannot be opened is lost without a fault (LostRecords counts
    // it). Returns false after a fault; Fault() tells which file and why.
    virtual bool Write(std::string_view fileName, std::string_view line) = 0;
    // Writes whatever the writer still holds. False after a fault.
    virtual bool Finish() { return true; }

    // What happened, for after Finish or a failed Write.
    virtual std::int64_t LostRecords() const = 0;
    // LostRecords by reason, in order of the reason's first appearance.
    virtual std::vector<RecordLoss> Losses() const = 0;
    virtual const WriteFault& Fault() const = 0;
    // The files that received records, each with its count.
    virtual std::vector<WrittenFile> WrittenFiles() const = 0;
};

// What the writers of one output folder share: the names, opening a file, the counts.
class FolderRecordWriter : public RecordWriter {
public:
    // folder ends with '/'; its names are read once, here. Every record ends with lineEnd.
    FolderRecordWriter(std::string folder, std::string_view lineEnd);
    ~FolderRecordWriter() override;

    std::int64_t LostRecords() const override { return m_lost; }
    std::vector<RecordLoss> Losses() const override { return m_losses; }
    const WriteFault& Fault() const override { return m_fault; }
    std::vector<WrittenFile> WrittenFiles() const override;

protected:
    // Opens the file for appending: created when missing, never truncated. -1 with errno
    // set when it cannot be opened (a name too long for the file system included).
    int OpenForAppend(std::uint32_t id) const;
    // Sorts out a failed append of records records: true when they are merely lost,
    // false (the first fault is kept) when the failure must end the job.
    bool Settle(std::uint32_t id, bool openFailed, int error, std::int64_t records);
    void CountWritten(std::uint32_t id, std::int64_t records);
    // Opens, appends record in one O_APPEND write (rolled back if it fails part-way) and
    // closes: the whole life of one record in per-record mode. False after a fault.
    bool AppendWhole(std::uint32_t id, std::string_view record);

    // Counts records that are lost without a fault.
    void Lose(int error, std::int64_t records);

    OutputFileNames m_names;
    std::string m_lineEnd;

private:
    int m_folderFd = -1; // files are opened relative to it: no path walk per record
    std::int64_t m_lost = 0;
    std::vector<RecordLoss> m_losses;
    WriteFault m_fault;
    std::vector<std::int64_t> m_written; // by file id
};

class PerRecordWriter : public FolderRecordWriter {
public:
    PerRecordWriter(std::string folder, std::string_view lineEnd)
        : FolderRecordWriter(std::move(folder), lineEnd) {}
    bool Write(std::string_view fileName, std::string_view line) override;

private:
    std::string m_record;
};

// Writes nothing: counts what a split would write, for a dry run. A name too long for the
// folder's file system is counted as lost, as a writer would find it; other open failures
// cannot be known.
class CountingRecordWriter : public FolderRecordWriter {
public:
    explicit CountingRecordWriter(std::string folder);
    bool Write(std::string_view fileName, std::string_view line) override;

private:
    std::size_t m_maxName;
};

} // namespace tarnwick

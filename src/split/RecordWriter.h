// Where a split's accepted records go. The job hands every record to a writer; the
// per-record writer opens, appends and closes the file for each one.
#pragma once

#include "OutputFileNames.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// A write that failed once its file was open (or a full disk): the job must end.
struct WriteFault {
    std::string path;
    int error = 0;
};

class RecordWriter {
public:
    virtual ~RecordWriter() = default;

    // Appends line + CR LF to the file fileName + ".txt" of the output folder.
    // A record whose file cannot be opened is lost without a fault (LostRecords counts
    // it). Returns false after a fault; Fault() tells which file and why.
    virtual bool Write(std::string_view fileName, std::string_view line) = 0;
    // Writes whatever the writer still holds. False after a fault.
    virtual bool Finish() { return true; }

    std::int64_t LostRecords() const { return m_lost; }
    const WriteFault& Fault() const { return m_fault; }

protected:
    // Sorts out a failed append: true when the record is merely lost, false (with the
    // fault recorded) when the failure must end the job.
    bool Settle(const std::string& path, int status, int error);

    std::int64_t m_lost = 0;
    WriteFault m_fault;
};

class PerRecordWriter : public RecordWriter {
public:
    explicit PerRecordWriter(std::string folder) : m_names(std::move(folder)) {}
    bool Write(std::string_view fileName, std::string_view line) override;

private:
    OutputFileNames m_names;
    std::string m_record;
};

} // namespace tarnwick

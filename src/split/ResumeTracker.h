// What the writers tell the journal, and what a resumed run asks of it. Every writer
// calls it at the same few points whatever decided a record's file: Opened/TouchNumber
// before its first write to a file, Wrote after each write, Check for every record of a
// resumed run before it is written.
//
// Resuming: the journal's last checkpoint says every record of the lines before it is in
// its file, each file then having the size given. The bytes a file holds past that size
// (past the size it had before the first write, for a file first written after the
// checkpoint) are the interrupted run's records of later lines, in the list's order, the
// last perhaps torn. Check compares each record the resumed run yields for the file with
// them: one already there is not written again, a torn one gets its missing bytes, and at
// the first difference (another writer's bytes) the file is written on as any file is.
#pragma once

#include "split/ResumeJournal.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

class ResumeTracker {
public:
    // resumed: the journal read back (a resumed run), else null. header: what a file made
    // or found empty starts with (the CSV header with its line end), lineEnd: the records'.
    ResumeTracker(ResumeJournal& journal, const JournalState* resumed, int folderFd,
                  std::string lineEnd, std::string header);

    enum class Found {
        New,     // not in the file: write it
        Present, // the whole record is there already
        Torn,    // its first bytes are there, at the file's end: Rest() is what is missing
    };
    // Record line + the line end, bound for file id (name, with ".txt"). Only on the
    // thread that hands records to the writer.
    Found Check(std::uint32_t id, const std::string& name, std::string_view line) {
        if (!m_resuming || (id < m_files.size() && m_files[id].done)) [[likely]]
            return Found::New;
        return CheckSlow(id, name, line);
    }
    // After Found::Torn: the record's missing bytes, and the file's size they follow.
    std::string_view Rest() const { return m_rest; }
    std::int64_t TornEnd() const { return m_tornEnd; }

    // Per-record writers: file id is open under its lock, sizeAtOpen bytes long, and about
    // to be written. Its first time is journalled before the write.
    void Opened(std::uint32_t id, const std::string& name, std::int64_t sizeAtOpen);
    // Writers that open files on other threads: the journal number to touch for file id
    // in a batch (marked touched), or -1 when it is touched already; then AddTouch with
    // the size it has before the batch, and FlushTouches before the batch is written.
    std::int64_t TouchNumber(std::uint32_t id, const std::string& name);
    void AddTouch(std::int64_t number, std::int64_t size, std::string_view name) {
        m_touches.push_back({static_cast<std::uint32_t>(number), size, std::string(name)});
    }
    void FlushTouches() {
        if (!m_touches.empty())
            m_journal.Touch(m_touches);
        m_touches.clear();
    }
    // File id ends at end (kEndUnknown when the writer does not know) after a write.
    void Wrote(std::uint32_t id, std::int64_t end) {
        FileState& file = State(id);
        file.end = end;
        if (!file.changed) {
            file.changed = true;
            m_changed.push_back(id);
        }
    }

    // Every record of the lines before this point is in its file (the writer holds none).
    void Checkpoint(std::int64_t lines, std::int64_t offset, std::int64_t physicalLines);
    void Finished() { m_journal.Finished(); }

    // A resumed run, for whatever reads an output file back (and must not count the
    // interrupted run's bytes past the checkpoint, which this run matches): file name
    // (with ".txt") as of the journal's last checkpoint, its bytes [before, checkpoint)
    // being the journal's runs' records of the lines before it. Both -1 when the journal's
    // runs never wrote it: all of it is older.
    struct CheckpointSpan {
        std::int64_t before = -1;     // its size before the journal's runs first wrote it
        std::int64_t checkpoint = -1; // its size at the checkpoint
    };
    bool Resuming() const { return m_resuming; }
    // A file the journal's runs first wrote after the checkpoint, empty then (a part
    // file they began), or an empty one it does not know (made by a run stopped before
    // its journal heard of it): as of the checkpoint it held none of their records.
    bool BegunAfterCheckpoint(const std::string& name) const;
    CheckpointSpan SpanAtCheckpoint(const std::string& name) const {
        const auto found = m_resumedNumbers.find(name);
        if (found == m_resumedNumbers.end())
            return {};
        const JournalState::File& file = m_resumedFiles[found->second];
        return {file.touchSize, file.checkpointSize >= 0 ? file.checkpointSize : file.touchSize};
    }

private:
    struct FileState {
        std::int64_t number = -1; // in the journal; -1 before its touch
        bool lookedUp = false;    // its name was looked for in the journal read back
        bool done = false;        // nothing (more) to compare
        bool changed = false;     // written since the last checkpoint
        std::int64_t end = -1;    // where the last write left it
        // Comparing: the file's bytes [position, tailEnd) are still to be matched, and
        // framing (a line end or header its first record was preceded by) comes first.
        std::int64_t position = 0;
        std::int64_t tailEnd = 0;
        std::string framing;
        std::string buffer; // the file's bytes from bufferAt
        std::int64_t bufferAt = 0;
    };

    FileState& State(std::uint32_t id) {
        if (id >= m_files.size())
            m_files.resize(std::max<std::size_t>(id + 1, m_files.size() * 2));
        return m_files[id];
    }
    Found CheckSlow(std::uint32_t id, const std::string& name, std::string_view line);
    // Starts comparing file id against what the journal says of name.
    void LookUp(FileState& file, const std::string& name);
    // The file's bytes from the position on into the buffer; false when there are none.
    bool Fill(FileState& file, const std::string& name);

    ResumeJournal& m_journal;
    const int m_folderFd;
    const std::string m_lineEnd;
    const std::string m_header;
    const bool m_resuming;
    boost::unordered_flat_map<std::string, std::uint32_t> m_resumedNumbers; // by name
    std::vector<JournalState::File> m_resumedFiles;
    std::vector<FileState> m_files; // by the writer's file id
    std::vector<std::uint32_t> m_changed;
    std::vector<JournalTouch> m_touches;                         // for the next batch
    std::vector<std::pair<std::uint32_t, std::int64_t>> m_sizes; // scratch
    std::uint32_t m_nextNumber = 0;
    std::string m_rest;
    std::int64_t m_tornEnd = 0;
};

} // namespace tarnwick

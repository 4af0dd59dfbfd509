#include "split/RecordWriter.h"

#include "platform/PathLimits.h"
#include "platform/RecordAppender.h"
#include "split/CsvRows.h"
#include "split/ResumeTracker.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

FolderRecordWriter::FolderRecordWriter(const OutputFolder& folder, std::string_view lineEnd,
                                       CodePage codePage, IdnForm idn)
    : m_folder(folder), m_names(folder, codePage, idn), m_lineEnd(lineEnd) {}

void FolderRecordWriter::SetLockWatch(LockWatch watch) {
    m_lockWatch = std::move(watch);
}

void FolderRecordWriter::SetRows(char delimiter, CodePage codePage) {
    m_rowsOf = [delimiter, codePage](std::string_view row) {
        return EndsInsideQuotes(row, delimiter, codePage);
    };
}

void FolderRecordWriter::SetMaxRecords(std::int64_t maxRecords) {
    PartTable().SetMaxRecords(maxRecords);
    m_routeToParts = true;
}

PartFiles& FolderRecordWriter::PartTable() {
    if (!m_parts)
        m_parts = std::make_unique<PartFiles>(
            m_names, m_folder, [this](const std::string& name) { return CountRecords(name); });
    return *m_parts;
}

RecordTally FolderRecordWriter::CountRecords(const std::string& name) const {
    if (m_folder.Fd() < 0) // not made yet: nothing in it
        return {{}, true, 0};
    LockWait wait;
    wait.stop = m_lockWatch.stop;
    if (m_lockWatch.fnWaiting)
        wait.waiting = [this, &name] { m_lockWatch.fnWaiting(m_folder.Show(name)); };
    // The header row as files start with it, without its line end (none in a dry run).
    std::string_view header = m_header;
    if (!header.empty() && header.ends_with(m_lineEnd))
        header.remove_suffix(m_lineEnd.size());
    return CountOutputRecords(m_folder.Fd(), name.c_str(), m_list, header,
                              m_readLimit ? m_readLimit(name) : kWholeFile, &wait, RowTest());
}

void FolderRecordWriter::SetResumeTracker(ResumeTracker* tracker) {
    m_resume = tracker;
    if (!tracker || !tracker->Resuming())
        return;
    // The interrupted run's bytes past the checkpoint are matched by the records this run
    // yields again (Resumed), which are counted and kept then: read, they would count twice.
    // A file the journal does not know is older: all of it counts.
    const auto atCheckpoint = [tracker](const std::string& name) {
        return tracker->SpanAtCheckpoint(name).checkpoint;
    };
    if (m_routeToParts) {
        SetReadLimit(atCheckpoint);
        m_parts->SetBegunLater(
            [tracker](const std::string& name) { return tracker->BegunAfterCheckpoint(name); });
    }
    if (m_dedupe) {
        m_dedupe->SetReadLimit(
            [atCheckpoint](std::uint32_t, const std::string& name) { return atCheckpoint(name); });
        // Run mode: what the journal's runs wrote before the checkpoint is this run's own.
        m_dedupe->SetEarlierRuns([tracker](std::uint32_t, const std::string& name) {
            const ResumeTracker::CheckpointSpan span = tracker->SpanAtCheckpoint(name);
            return RecordDedupe::Span{span.before, span.checkpoint};
        });
    }
}

void FolderRecordWriter::SetDedupe(const DedupeOptions& options) {
    m_dedupe = options.mode == DedupeMode::Off ? nullptr : std::make_unique<RecordDedupe>(options);
}

bool FolderRecordWriter::AdmitInHand(std::uint32_t id) {
    if (m_dedupe->Unread(id)) {
        LockWait wait;
        wait.stop = m_lockWatch.stop;
        if (m_lockWatch.fnWaiting)
            wait.waiting = [this, id] { m_lockWatch.fnWaiting(Shown(id)); };
        if (!m_dedupe->ReadFile(id, m_names, m_folder.Fd(), m_names.Name(id).c_str(), m_list, &wait,
                                Shown(id))) {
            Settle(id, {AppendStatus::Stopped, 0, kStoppedWaiting}, 1);
            return false;
        }
        // With records per file limited, the addresses a domain has already stand in its
        // part files too: all of them are its file's.
        if (m_routeToParts) {
            const std::span<const std::uint32_t> parts = PartsOf(id);
            const std::vector<std::uint32_t> ids(parts.begin(), parts.end());
            for (const std::uint32_t part : ids) {
                if (!m_dedupe->ReadFile(id, m_names, m_folder.Fd(), m_names.Name(part).c_str(),
                                        m_list, &wait, Shown(part))) {
                    Settle(id, {AppendStatus::Stopped, 0, kStoppedWaiting}, 1);
                    return false;
                }
            }
        }
    }
    if (m_dedupe->Admit(id, m_local, m_domain, m_names, m_addressLine))
        return true;
    ++m_duplicates;
    RejectInHand(RejectReason::Duplicate);
    return false;
}

// The known end is read before the opening and the lock note made after it, so the step between
// them changes no member and can also run on other threads.
AppendResult FolderRecordWriter::Open(std::uint32_t id, OutputFile& file) {
    const AppendResult result = OpenUnrecorded(id, file, KnownEnd(id));
    NoteLocking(id, file.Unlocked());
    return result;
}

// An id past the vector's end has had nothing recorded yet, so it reads as unknown instead of out
// of range.
std::int64_t FolderRecordWriter::KnownEnd(std::uint32_t id) const {
    return id < m_knownEnd.size() ? m_knownEnd[id] : kEndUnknown;
}

AppendResult FolderRecordWriter::OpenUnrecorded(std::uint32_t id, OutputFile& file,
                                                std::int64_t knownEnd) const {
    return OpenUnrecorded(m_names.Name(id).c_str(), file, knownEnd);
}

AppendResult FolderRecordWriter::OpenUnrecorded(const char* name, OutputFile& file,
                                                std::int64_t knownEnd) const {
    // No folder at all must never mean the current one.
    if (m_folder.Fd() < 0)
        return {AppendStatus::OpenFailed, ENOENT};
    // Built per call: the gathering writer opens files on two threads at once.
    LockWait wait;
    wait.stop = m_lockWatch.stop;
    // Calling an empty std::function throws, so the hook is set only when there is something to
    // call. The lambda keeps just the name pointer, which has to stay valid until file.Open
    // returns.
    if (m_lockWatch.fnWaiting)
        wait.waiting = [this, name] { m_lockWatch.fnWaiting(m_folder.Show(name)); };
    return file.Open(m_folder.Fd(), name, m_list, knownEnd, m_lineEnd, &wait, m_header);
}

void FolderRecordWriter::NoteLocking(std::uint32_t id, bool unlocked) {
    if (!unlocked || m_toldNoLocks)
        return;
    // The flag belongs to the writer, not to a file: the first unlocked file silences the message
    // for the rest.
    m_toldNoLocks = true;
    if (m_lockWatch.fnNoLocks)
        m_lockWatch.fnNoLocks(Shown(id));
}

void FolderRecordWriter::RecordEnd(std::uint32_t id, std::int64_t end, bool endedLastLine) {
    if (id >= m_knownEnd.size()) {
        // At least doubling keeps growth cheap as ids rise: with 4 entries, id 4 gives max(5, 8) =
        // 8 and id 20 gives 21. Both vectors grow together, so the one size check covers both.
        const std::size_t size = std::max<std::size_t>(id + 1, m_knownEnd.size() * 2);
        m_knownEnd.resize(size, kEndUnknown);
        m_endedNoted.resize(size, false);
    }
    m_knownEnd[id] = end;
    // EndedLastLine may hold for several openings of one file; the flag keeps the file in the list
    // once.
    if (endedLastLine && !m_endedNoted[id]) {
        m_endedNoted[id] = true;
        m_endedFiles.push_back(Shown(id));
    }
}

bool FolderRecordWriter::Settle(std::uint32_t id, const AppendResult& result, std::int64_t records,
                                bool heldRecords) {
    // A file that cannot be opened, or must not be written, loses its records quietly,
    // unless the reason is one that will hit every later record too: then it is a fault
    // like a failed write. Either way the records count as not written, with the reason.
    const int error = result.error;
    const bool diskFault = error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG ||
                           error == EMFILE || error == ENFILE;
    // For example, EACCES at the open is a loss and returns true, ENOSPC at the open is a fault
    // and returns false, and a failed write is a fault whatever its error.
    const bool lost = result.status == AppendStatus::Refused ||
                      result.status == AppendStatus::Stopped ||
                      (result.status == AppendStatus::OpenFailed && !diskFault);
    if (!lost && m_fault.error == 0)
        m_fault = {Shown(id), error};
    const RejectReason kind = RejectReasonOf(result);
    if (!heldRecords)
        RejectInHand(kind);
    CountLost(id, kind, DescribeAppendFailure(result), records);
    return lost;
}

// Needs a fault already kept by Settle, since the reason's words are built from m_fault.error.
void FolderRecordWriter::LoseToFault(std::uint32_t id, std::int64_t records) {
    // Only ever the record in hand: other files' held records are tried even after a fault.
    RejectInHand(RejectReason::WriteFailed);
    CountLost(id, RejectReason::WriteFailed,
              DescribeAppendFailure({AppendStatus::WriteFailed, m_fault.error}), records);
}

void FolderRecordWriter::CountLost(std::uint32_t id, RejectReason kind, std::string reason,
                                   std::int64_t records) {
    m_lost += records;
    if (id >= m_lostIndex.size())
        m_lostIndex.resize(std::max<std::size_t>(id + 1, m_lostIndex.size() * 2), -1);
    // The first loss fixes the file's reason and its place in the list; later losses, even for
    // another reason, only add to the count. Entries are only ever appended, so a stored index
    // stays valid.
    if (m_lostIndex[id] < 0) {
        m_lostIndex[id] = static_cast<std::int32_t>(m_lostFiles.size());
        m_lostFiles.push_back({Shown(id), std::move(reason), 0, kind});
    }
    m_lostFiles[static_cast<std::size_t>(m_lostIndex[id])].records += records;
}

void FolderRecordWriter::NoteOpened(std::uint32_t id, bool heldRecords) {
    if (id >= m_seen.size())
        m_seen.resize(std::max<std::size_t>(id + 1, m_seen.size() * 2), false);
    if (m_seen[id])
        return;
    m_seen[id] = true;
    m_appendedFiles += heldRecords ? 1 : 0;
}

void FolderRecordWriter::CountWritten(std::uint32_t id, std::int64_t records) {
    if (id >= m_written.size())
        m_written.resize(std::max<std::size_t>(id + 1, m_written.size() * 2), 0);
    m_written[id] += records;
}

std::vector<WrittenFile> FolderRecordWriter::WrittenFiles() const {
    std::vector<WrittenFile> files;
    std::vector<std::vector<Spelling>> spellings = m_names.SpellingsById();
    std::vector<std::int64_t> unkept(spellings.size());
    for (std::uint32_t id = 0; id < unkept.size(); ++id)
        unkept[id] = m_names.UnkeptSpellingRecords(id);
    // With parts, a domain file that took no records this run hands its spellings to the
    // first of its parts that did.
    if (m_routeToParts) {
        std::vector<std::uint32_t> shownUnder(spellings.size());
        for (std::uint32_t id = 0; id < shownUnder.size(); ++id)
            shownUnder[id] = id;
        m_parts->PlaceSpellings(m_written, shownUnder);
        for (std::uint32_t id = 0; id < shownUnder.size(); ++id) {
            if (shownUnder[id] != id) {
                spellings[shownUnder[id]] = std::move(spellings[id]);
                unkept[shownUnder[id]] = unkept[id];
            }
        }
    }
    for (std::uint32_t id = 0; id < m_written.size(); ++id) {
        if (m_written[id] == 0)
            continue;
        std::sort(spellings[id].begin(), spellings[id].end(),
                  [](const Spelling& a, const Spelling& b) {
                      return a.records != b.records ? a.records > b.records : a.bytes < b.bytes;
                  });
        files.push_back({m_names.Name(id), m_written[id], std::move(spellings[id]), unkept[id]});
    }
    return files;
}

bool FolderRecordWriter::AppendWhole(std::uint32_t id, std::string_view record,
                                     std::string_view tail) {
    OutputFile file;
    CountWriteOuts(1);
    AppendResult result = Open(id, file);
    if (result.status == AppendStatus::Written) {
        NoteOpened(id, file.HeldRecordsAtOpen());
        // The journal hears of the file before its first record of this run is written.
        if (m_resume) [[unlikely]]
            m_resume->Opened(id, m_names.Name(id), file.SizeAtOpen());
        result = file.Append(record, tail);
    }
    return CloseAppended(id, file, result);
}

bool FolderRecordWriter::CloseAppended(std::uint32_t id, OutputFile& file, AppendResult result) {
    const AppendResult closed = file.Close(); // ends the lock
    if (result.status == AppendStatus::Written)
        result = closed;
    RecordEnd(id, result.status == AppendStatus::Written ? file.End() : kEndUnknown,
              file.EndedLastLine());
    if (result.status != AppendStatus::Written)
        return Settle(id, result, 1);
    CountWritten(id, 1);
    if (m_resume) [[unlikely]]
        m_resume->Wrote(id, file.End());
    return true;
}

bool FolderRecordWriter::Resumed(std::uint32_t id, std::string_view line, bool& ok) {
    ok = true;
    switch (m_resume->Check(id, m_names.Name(id), line)) {
    case ResumeTracker::Found::New:
        return false;
    case ResumeTracker::Found::Present:
        CountWritten(id, 1);
        return true;
    case ResumeTracker::Found::Torn:
        ok = CompleteTorn(id, line);
        return true;
    }
    return false;
}

bool FolderRecordWriter::CompleteTorn(std::uint32_t id, std::string_view line) {
    // The file still ends where the torn record does (nobody wrote since): its rest goes
    // right behind it. Otherwise another writer has ended the line meanwhile (and the
    // opening ends it now, if not), and the record goes out whole.
    m_names.Claim(id);
    OutputFile file;
    CountWriteOuts(1);
    const std::int64_t tornEnd = m_resume->TornEnd();
    AppendResult result = OpenUnrecorded(id, file, tornEnd);
    NoteLocking(id, file.Unlocked());
    if (result.status == AppendStatus::Written) {
        NoteOpened(id, file.HeldRecordsAtOpen());
        result = file.SizeAtOpen() == tornEnd ? file.Append(m_resume->Rest())
                                              : file.Append(line, m_lineEnd);
    }
    return CloseAppended(id, file, result);
}

bool PerRecordWriter::Write(std::string_view fileName, std::string_view line) {
    std::uint32_t id;
    if (bool carryOn; !Routed(fileName, id, carryOn))
        return carryOn;
    if (bool ok; m_resume && Resumed(id, line, ok)) [[unlikely]]
        return ok;
    m_names.Claim(id); // a new file is made under the folder's lock
    // A long line goes out as it stands with its line end behind it: one copy of it in
    // memory, the reader's, not two.
    if (line.size() > kCopiedLine)
        return AppendWhole(id, line, m_lineEnd);
    m_record.assign(line);
    m_record += m_lineEnd;
    return AppendWhole(id, m_record);
}

CountingRecordWriter::CountingRecordWriter(const OutputFolder& folder, CodePage codePage,
                                           IdnForm idn)
    : FolderRecordWriter(folder, {}, codePage, idn), m_maxName(MaxNameBytes(folder.Shown())) {}

bool CountingRecordWriter::HoldsRecords(const char* name) const {
    const int fd =
        ::openat(m_folder.Fd(), name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false; // missing: a run would make it
    struct stat status {};
    const bool held = ::fstat(fd, &status) == 0 && status.st_size > 0 &&
                      !HoldsOnlyHeader(fd, status.st_size, m_header);
    ::close(fd);
    return held;
}

bool CountingRecordWriter::Write(std::string_view fileName, std::string_view) {
    std::uint32_t id;
    if (bool carryOn; !Routed(fileName, id, carryOn))
        return carryOn;
    if (m_names.Name(id).size() > m_maxName)
        return Settle(id, {AppendStatus::OpenFailed, ENAMETOOLONG}, 1);
    if (id >= m_probes.size())
        m_probes.resize(std::max<std::size_t>(id + 1, m_probes.size() * 2));
    Probe& probe = m_probes[id];
    if (!probe.done) {
        probe.done = true;
        // A folder that is not there yet holds nothing that could be refused.
        if (m_folder.Fd() >= 0) {
            probe.refusal =
                ProbeOutputFile(m_folder.Fd(), m_names.Name(id).c_str(), m_list).refusal;
            if (!probe.refusal)
                NoteOpened(id, HoldsRecords(m_names.Name(id).c_str()));
        }
    }
    if (probe.refusal)
        return Settle(id, {AppendStatus::Refused, 0, probe.refusal}, 1);
    CountWritten(id, 1);
    return true;
}

} // namespace tarnwick

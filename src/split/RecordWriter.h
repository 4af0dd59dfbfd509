// Where a split's accepted records go. The job hands every record to a writer; the
// per-record writer opens, appends and closes the file for each one, the counting writer
// of a dry run only counts. Every writer keeps, per output file, how many records it wrote.
#pragma once

#include "platform/FileIdentity.h"
#include "platform/OutputFolder.h"
#include "platform/RecordAppender.h"
#include "split/OutputFileNames.h"
#include "split/PartFiles.h"
#include "split/RecordDedupe.h"
#include "split/RejectReason.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class ResumeTracker;

// A write that failed once its file was open (or a full disk): the job must end.
struct WriteFault {
    std::string path;
    int error = 0;
};

// One output file that received records, named as it stands in the folder (with ".txt").
struct WrittenFile {
    std::string name;
    std::int64_t records = 0;
    // The names the records asked for, most records first, with how many asked for each
    // (written or not); and the records of spellings too many to keep apart.
    std::vector<Spelling> spellings{};
    std::int64_t otherSpellingRecords = 0;
};

// An output file whose records were lost (counted in LostRecords), with why, in words a
// front end can show: "is a symbolic link", "is the list being split", the system's error.
struct LostFile {
    std::string path;
    std::string reason;
    std::int64_t records = 0;
    RejectReason kind = RejectReason::WriteFailed; // the reason, typed
};

// How a writer's waits for other writers' locks end and are made known.
struct LockWatch {
    // A stop requested while another writer holds a file's lock gives the wait up, and
    // the record (or the records held for the file) counts as not written.
    std::stop_token stop;
    // A wait for the lock of this file (its path) has lasted about a second.
    std::function<void(const std::string&)> fnWaiting;
    // This file's file system has no locks: it is appended to without one. Told once.
    std::function<void(const std::string&)> fnNoLocks;
};

class RecordWriter {
public:
    RecordWriter() = default;
    virtual ~RecordWriter() = default;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Appends line + the line end to the file fileName + ".txt" of the output folder.
    // A record whose file cannot be opened, or must not be written, is lost without a
    // fault (LostRecords counts it). Returns false after a fault; Fault() tells which
    // file and why.
    virtual bool Write(std::string_view fileName, std::string_view line) = 0;
    // Writes whatever the writer still holds. False after a fault.
    virtual bool Finish() { return true; }
    // A writer that holds records may write out the ones it holds behind the job and call
    // reached() once all of them are in their files (a checkpoint); false when it does not.
    virtual bool CheckpointBehind(std::function<void()> reached) {
        (void)reached;
        return false;
    }
    // The list being split, once it is open: it is never written as an output file.
    virtual void SetListIdentity(const FileIdentity&) {}
    // A header row (without its line end) that every output file this writer makes or
    // finds empty starts with; it is no record and is not counted.
    virtual void SetHeader(std::string_view) {}
    // Records are CSV rows: a file's records are counted as rows (a quoted field's line
    // breaks are inside its row).
    virtual void SetRows(char, CodePage) {}
    // How waits for locks end and are made known; without it a wait lasts until the lock
    // is free.
    virtual void SetLockWatch(LockWatch) {}
    // Domains go to their group's file (see DomainGrouping); set before the first Write.
    virtual void SetGrouping(GroupBy, CodePage) {}
    // No output file holds more than maxRecords records (counting those it held before):
    // a domain's records go on into its part files (PartFiles). Set before the first Write.
    virtual void SetMaxRecords(std::int64_t) {}
    // How much of an existing output file (by its name in the folder) is read for what it
    // holds: a byte count, or kWholeFile. Without it, all of it.
    virtual void SetReadLimit(std::function<std::int64_t(const std::string&)>) {}
    // Every record not written is told to sink, with its line (SetCurrentLine); set
    // before the first Write. Without one nothing is kept for it.
    virtual void SetRejectSink(RejectSink* sink) { m_rejectSink = sink; }
    // The journal of a resumable run (see ResumeTracker), which outlives the writer; set
    // before the first Write. Without one nothing is journalled.
    virtual void SetResumeTracker(ResumeTracker*) {}
    // The line the next Write's record comes from, for the reject sink only.
    void SetCurrentLine(std::int64_t number, std::string_view text) {
        m_lineNumber = number;
        m_lineText = text;
    }
    // Records whose address their file has already are not written (--dedupe); set
    // before the first Write, which then needs SetCurrentAddress.
    virtual void SetDedupe(const DedupeOptions&) {}
    // The address of the next Write's record: its local part and its domain, and the
    // number of its line (what PrefetchAddress was told of that line is used only when
    // it names the same bytes).
    void SetCurrentAddress(std::string_view local, std::string_view domain, std::int64_t line = 0) {
        m_local = local;
        m_domain = domain;
        m_addressLine = line;
    }
    // With --dedupe, the address of line number line, some lines ahead: the place of the
    // table its Write will look at is fetched into the cache meanwhile, and its hash kept
    // for then. A hint, which changes nothing.
    virtual void PrefetchAddress(std::int64_t, std::string_view, std::string_view) {}

    // What happened, for after Finish or a failed Write.
    virtual std::int64_t LostRecords() const = 0;
    virtual const WriteFault& Fault() const = 0;
    // The files that received records, each with its count.
    virtual std::vector<WrittenFile> WrittenFiles() const = 0;
    // The files that lost records, in the order of their first loss.
    virtual std::vector<LostFile> LostFiles() const { return {}; }
    // The files that did not end with a line end and got one before the first new record.
    virtual std::vector<std::string> EndedFiles() const { return {}; }
    // Records whose domain the mapping of international names refused (not in
    // LostRecords), and the names that kept their ACE form.
    virtual std::int64_t RefusedDomains() const { return 0; }
    virtual IdnFallback Fallback() const { return {}; }
    // How many times an output file was opened to append records (a write-out).
    virtual std::int64_t WriteOuts() const { return 0; }
    // How many files already held records (from earlier runs, or other writers) when this
    // writer first appended to them (in a dry run: would have).
    virtual std::int64_t AppendedFiles() const { return 0; }
    // How many files the writer knows of (those in the folder and those made since).
    virtual std::size_t KnownFiles() const { return 0; }
    // Records not written because their file had their address already (not in
    // LostRecords).
    virtual std::int64_t Duplicates() const { return 0; }

protected:
    // The record in hand (SetCurrentLine) is not written, for reason.
    void RejectInHand(RejectReason reason) {
        if (m_rejectSink)
            m_rejectSink->Reject(reason, m_lineNumber, m_lineText);
    }

    RejectSink* m_rejectSink = nullptr;
    std::int64_t m_lineNumber = 0;
    std::string_view m_lineText;
    std::string_view m_local;
    std::string_view m_domain;
    std::int64_t m_addressLine = 0;
};

// What the writers of one output folder share: the names, opening a file, the counts.
class FolderRecordWriter : public RecordWriter {
public:
    // Files go into folder, which outlives the writer; its names are read once, here.
    // Every record ends with lineEnd. Names fold letter case by characters of codePage
    // (see OutputFileNames), after mapping international names to the form idn asks for.
    FolderRecordWriter(const OutputFolder& folder, std::string_view lineEnd, CodePage codePage,
                       IdnForm idn = IdnForm::None);

    void SetListIdentity(const FileIdentity& list) override { m_list = list; }
    void SetHeader(std::string_view header) override {
        m_header.assign(header).append(header.empty() ? std::string_view() : m_lineEnd);
    }
    void SetRows(char delimiter, CodePage codePage) override;
    void SetLockWatch(LockWatch watch) override;
    void SetGrouping(GroupBy by, CodePage codePage) override { m_names.SetGrouping(by, codePage); }
    void SetMaxRecords(std::int64_t maxRecords) override;
    void SetReadLimit(std::function<std::int64_t(const std::string&)> limit) override {
        m_readLimit = std::move(limit);
    }
    // The part files a domain file has (PartFiles::Parts), with records per file limited
    // or not: what an earlier run with a limit made holds that domain's records too.
    std::span<const std::uint32_t> PartsOf(std::uint32_t id) { return PartTable().Parts(id); }
    // After SetMaxRecords and SetDedupe: on a resumed run, whatever reads an output file
    // back sees it as it stood at the journal's checkpoint.
    void SetResumeTracker(ResumeTracker* tracker) override;
    std::int64_t LostRecords() const override { return m_lost; }
    const WriteFault& Fault() const override { return m_fault; }
    std::vector<WrittenFile> WrittenFiles() const override;
    std::vector<LostFile> LostFiles() const override { return m_lostFiles; }
    std::vector<std::string> EndedFiles() const override { return m_endedFiles; }
    std::int64_t RefusedDomains() const override { return m_refused; }
    IdnFallback Fallback() const override { return m_names.Fallback(); }
    std::int64_t WriteOuts() const override { return m_writeOuts; }
    std::int64_t AppendedFiles() const override { return m_appendedFiles; }
    std::size_t KnownFiles() const override { return m_names.Count(); }
    void SetDedupe(const DedupeOptions& options) override;
    void PrefetchAddress(std::int64_t line, std::string_view fileName,
                         std::string_view local) override {
        if (!m_dedupe || !m_dedupe->FetchesAhead() || line <= 0)
            return;
        NameAhead& ahead = m_namesAhead[static_cast<std::size_t>(line) % kNamesAhead];
        if (!m_names.Find(fileName, ahead.found)) {
            ahead.line = 0;
            return;
        }
        ahead = {line, fileName.data(), fileName.size(), ahead.found};
        const std::uint32_t id = OutputFileNames::IdOf(ahead.found);
        if (id != OutputFileNames::kRefused)
            m_dedupe->Prefetch(line, id, local);
    }
    std::int64_t Duplicates() const override { return m_duplicates; }
    // The addresses kept with --dedupe (null without it): a run that goes on where another
    // ended adds what that one wrote (RecordDedupe::KeepRange).
    RecordDedupe* Dedupe() { return m_dedupe.get(); }

protected:
    // What every writer decides for the record in hand before it is its own to write, in
    // this order: its file, whether it is a duplicate, its part file. False when it goes
    // to none, with carryOn what Write then answers.
    bool Routed(std::string_view fileName, std::uint32_t& id, bool& carryOn) {
        carryOn = true;
        return Named(fileName, id) && Admitted(id) && ToPart(id, carryOn);
    }

    // The id of fileName's file, or false for a domain the mapping refused (counted).
    bool Named(std::string_view fileName, std::uint32_t& id) {
        if (m_dedupe) [[unlikely]]
            id = IdFoundAhead(fileName);
        else
            id = m_names.IdFor(fileName);
        if (id != OutputFileNames::kRefused)
            return true;
        ++m_refused;
        RejectInHand(RejectReason::InvalidDomain);
        return false;
    }

    // With records per file limited, id becomes the part file's the record in hand goes
    // to. False when it goes to none (the file could not be read for its records): it is
    // lost, and carryOn says whether the writer goes on (Settle).
    bool ToPart(std::uint32_t& id, bool& carryOn) {
        if (!m_routeToParts) [[likely]]
            return true;
        const AppendResult routed = m_parts->Route(id);
        if (routed.status == AppendStatus::Written) [[likely]]
            return true;
        carryOn = Settle(id, routed, 1);
        return false;
    }

    // With --dedupe: false when the record in hand (SetCurrentAddress) is not to be
    // written, its address being its file's already (counted, and told to the reject
    // sink), or a stop having come while the file's earlier records waited for its lock
    // (lost). Throws KeptAddressesFull past the bound, DedupeReadFailure for a file whose
    // records cannot be read.
    bool Admitted(std::uint32_t id) {
        if (!m_dedupe) [[likely]]
            return true;
        return AdmitInHand(id);
    }

    // Opens and locks the file for appending (see OutputFile::Open): a missing last line
    // end is added first, looked for only when the file is not where this writer's last
    // write to it ended. A name too long for the file system fails with ENAMETOOLONG, as
    // the system says. The caller hands the file's End() to RecordEnd after its appends.
    AppendResult Open(std::uint32_t id, OutputFile& file);
    // Open in two halves, for writers that open files on several threads: the opening,
    // which changes nothing in the writer, given where the file is known to end
    // (KnownEnd), and RecordEnd, made afterwards on the writer's own thread.
    std::int64_t KnownEnd(std::uint32_t id) const;
    AppendResult OpenUnrecorded(std::uint32_t id, OutputFile& file, std::int64_t knownEnd) const;
    // The same for a file given by its name in the folder (m_names' Name), for a thread that
    // must not read the names table while the job's thread adds to it.
    AppendResult OpenUnrecorded(const char* name, OutputFile& file, std::int64_t knownEnd) const;
    // Where this writer's last write to the file left its end, and whether the open before
    // it added a missing line end.
    void RecordEnd(std::uint32_t id, std::int64_t end, bool endedLastLine);
    // Tells, once, that a file was appended to without a lock (its file system has none).
    // On the job's thread only.
    void NoteLocking(std::uint32_t id, bool unlocked);
    // Sorts out a failed append of records records, which count as not written either
    // way: true when they are merely lost, false (the first fault is kept) when the failure
    // must end the job. The records are the one in hand unless heldRecords says they were
    // held, when the caller tells the reject sink of them itself.
    bool Settle(std::uint32_t id, const AppendResult& result, std::int64_t records,
                bool heldRecords = false);
    // Counts records of file id that were never tried because a fault (Fault()) ended the
    // writing first, under that fault's reason.
    void LoseToFault(std::uint32_t id, std::int64_t records);
    void CountWritten(std::uint32_t id, std::int64_t records);
    void CountWriteOuts(std::int64_t count) { m_writeOuts += count; }
    // File id was opened to append, and held records then or not
    // (OutputFile::HeldRecordsAtOpen): counted in AppendedFiles when that is its first
    // opening and it held some.
    void NoteOpened(std::uint32_t id, bool heldRecords);
    // Opens, appends record in one O_APPEND write (rolled back if it fails part-way) and
    // closes: the whole life of one record in per-record mode. False after a fault.
    bool AppendWhole(std::uint32_t id, std::string_view record, std::string_view tail = {});
    // Closes file id after the append that gave result (which ends its lock) and takes the
    // outcome into the counts and the journal: false after a fault.
    bool CloseAppended(std::uint32_t id, OutputFile& file, AppendResult result);
    // A resumed run: true when the record in hand (line) is in file id already, written by
    // the run this one resumes, or its torn rest has just been appended; then ok is false
    // after a fault. False when it is to be written as any record is.
    bool Resumed(std::uint32_t id, std::string_view line, bool& ok);
    // A file as messages show it: the folder's name and the file's.
    std::string Shown(std::uint32_t id) const { return m_folder.Show(m_names.Name(id)); }

    const OutputFolder& m_folder;
    OutputFileNames m_names;
    FileIdentity m_list;
    std::string m_lineEnd;
    std::string m_header; // with its line end; empty when the list has none
    ResumeTracker* m_resume = nullptr;

private:
    bool CompleteTorn(std::uint32_t id, std::string_view line);
    void CountLost(std::uint32_t id, RejectReason kind, std::string reason, std::int64_t records);
    // The records file name holds already, read under its lock (CountOutputRecords).
    RecordTally CountRecords(const std::string& name) const;
    PartFiles& PartTable();
    bool AdmitInHand(std::uint32_t id);
    // IdFor of the record in hand's file name, by what PrefetchAddress found of its line
    // when that names the very same bytes.
    std::uint32_t IdFoundAhead(std::string_view fileName) {
        const NameAhead& ahead =
            m_namesAhead[static_cast<std::size_t>(m_addressLine) % kNamesAhead];
        if (ahead.line == m_addressLine && m_addressLine > 0 && ahead.name == fileName.data() &&
            ahead.size == fileName.size())
            return m_names.IdFor(ahead.found, fileName);
        return m_names.IdFor(fileName);
    }

    std::unique_ptr<RecordDedupe> m_dedupe;
    std::int64_t m_duplicates = 0;
    // What PrefetchAddress found of the file names of the lines ahead, by line number
    // modulo kNamesAhead; line 0 for none.
    struct NameAhead {
        std::int64_t line = 0;
        const char* name = nullptr;
        std::size_t size = 0;
        OutputFileNames::FoundSpelling found;
    };
    static constexpr std::size_t kNamesAhead = 32;
    NameAhead m_namesAhead[kNamesAhead];

    LockWatch m_lockWatch;
    bool m_toldNoLocks = false;
    std::int64_t m_lost = 0;
    std::int64_t m_refused = 0;
    std::int64_t m_writeOuts = 0;
    std::int64_t m_appendedFiles = 0;
    std::vector<bool> m_seen; // by file id: opened (or probed) once already
    WriteFault m_fault;
    std::vector<std::int64_t> m_written;   // by file id
    std::vector<std::int64_t> m_knownEnd;  // by file id: where this writer's last write ended
    std::vector<bool> m_endedNoted;        // by file id: named in m_endedFiles
    std::vector<std::int32_t> m_lostIndex; // by file id: its entry in m_lostFiles, or -1
    std::vector<LostFile> m_lostFiles;
    std::vector<std::string> m_endedFiles;
    std::unique_ptr<PartFiles> m_parts; // made when first needed
    bool m_routeToParts = false;        // records per file are limited
    std::function<std::int64_t(const std::string&)> m_readLimit;
    // With rows: whether a row so far goes on past its line end (RowGoesOn).
    std::function<bool(std::string_view)> m_rowsOf;

protected:
    // RowGoesOn where records are rows, else none: then every LF ends a record.
    std::function<bool(std::string_view)> RowTest() const {
        if (!m_rowsOf)
            return {};
        return [this](std::string_view bytes) { return RowGoesOn(bytes); };
    }
    // Whether bytes, a record so far up to an LF, go on past it: only a row's can, at an
    // LF inside quotes.
    bool RowGoesOn(std::string_view bytes) const {
        if (!m_rowsOf)
            return false;
        bytes.remove_suffix(1);
        if (!bytes.empty() && bytes.back() == '\r')
            bytes.remove_suffix(1);
        return m_rowsOf(bytes);
    }
};

class PerRecordWriter : public FolderRecordWriter {
public:
    // Lines up to this long are copied with their line end into one buffer and written in
    // one write, the cheapest for the many short ones.
    static constexpr std::size_t kCopiedLine = 64 << 10;

    PerRecordWriter(const OutputFolder& folder, std::string_view lineEnd, CodePage codePage,
                    IdnForm idn = IdnForm::None)
        : FolderRecordWriter(folder, lineEnd, codePage, idn) {}
    bool Write(std::string_view fileName, std::string_view line) override;

private:
    std::string m_record;
};

// Writes nothing: counts what a split would write, for a dry run. A name too long for the
// folder's file system, and a file that would be refused (a link, not a regular file, the list),
// are counted as lost, as a writer would find them; other open failures cannot be known.
class CountingRecordWriter : public FolderRecordWriter {
public:
    CountingRecordWriter(const OutputFolder& folder, CodePage codePage,
                         IdnForm idn = IdnForm::None);
    bool Write(std::string_view fileName, std::string_view line) override;

private:
    struct Probe {
        bool done = false;
        const char* refusal = nullptr; // why the file would be refused, if it would
    };
    // The file name of the folder holds records (what NoteOpened is told of it).
    bool HoldsRecords(const char* name) const;

    std::vector<Probe> m_probes; // by file id
    std::size_t m_maxName;
};

} // namespace tarnwick

#include "split/SplitJob.h"

#include "platform/CString.h"
#include "platform/TextFileReader.h"
#include "split/CsvRows.h"
#include "split/GatheringRecordWriter.h"
#include "split/ListLines.h"
#include "split/RejectsFile.h"
#include "split/ResumeJournal.h"
#include "split/ResumeTracker.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unistd.h>

namespace tarnwick {
namespace {

class Job {
public:
    Job(const SplitRequest& request, SplitEvents& events, std::stop_token stop)
        : m_request(request), m_events(events), m_stop(std::move(stop)),
          m_filter(request.arrInclude, request.arrExclude, request.codePage) {}

    SplitJobResult Run() {
        // The desktop program makes its folder before it opens the list, as its users
        // saw; the command line opens the list first, so a mistyped name makes nothing.
        // A CSV header is read before the folder is made: a column it lacks ends the job
        // before anything is written.
        const bool ready = m_request.bOpenListFirst ? OpenInput() && ReadHeader() && OpenFolder()
                                                    : OpenFolder() && OpenInput() && ReadHeader();
        m_writer = MakeWriter();
        m_writer->SetGrouping(m_request.eGroupBy, m_request.codePage);
        if (m_request.eDedupe != DedupeMode::Off) [[unlikely]]
            m_writer->SetDedupe(DedupeOptionsOf());
        if (m_rows)
            m_writer->SetRows(m_request.csv.chDelimiter, m_request.codePage);
        if (m_rows && m_request.csv.bHeader)
            m_writer->SetHeader(m_rows->HeaderBytes());
        if (m_request.nMaxRecords > 0)
            m_writer->SetMaxRecords(m_request.nMaxRecords);
        // A file another writer keeps locked must not make the job unstoppable.
        m_writer->SetLockWatch({m_stop,
                                [this](const std::string& file) { m_events.LockWaiting(file); },
                                [this](const std::string& file) { m_events.NoLocks(file); }});
        if (ready && !SetUpJournal()) {
            // Refused (a failure), or nothing left to do.
            m_result.bInputOpened = !m_result.Failed();
            m_reader.Close();
        } else if (ready && !m_request.strRejectsPath.Str().empty() && !OpenRejects()) {
            m_reader.Close();
        } else if (ready) {
            m_result.bInputOpened = true;
            m_writer->SetListIdentity(m_reader.Identity());
            if (IsRunning()) {
                try {
                    ReadLines();
                } catch (const KeptAddressesFull& full) {
                    // As when memory runs out: the record in hand is not written, and
                    // those read before it go out whole below.
                    m_endedInLine = true;
                    ++m_dedupeFull;
                    FailOutOfMemory(std::max<std::int64_t>(m_lines, 1));
                    m_result.arrFailures.back().kind = SplitFailureKind::DedupeFull;
                    m_result.arrFailures.back().dedupeBytes = full.bound;
                } catch (const DedupeReadFailure& failure) {
                    m_endedInLine = true;
                    ++m_unreadable;
                    SplitFailure unread = At(SplitFailureKind::OutputUnreadable, failure.path);
                    unread.error = failure.error;
                    m_result.arrFailures.push_back(std::move(unread));
                } catch (const std::bad_alloc&) {
                    m_endedInLine = true;
                    if (m_writing)
                        ++m_noMemory;
                    // Whatever could not be had (a writer's memory, a name table), the
                    // records read so far still go out whole below.
                    // The line being handled has been counted among those read.
                    FailOutOfMemory(std::max<std::int64_t>(m_lines, 1));
                }
            }
            NoteCtrlZ();
            m_reader.Close();
            EndReading();
            if (m_rejects && !m_rejects->Flush())
                FailRejects();
        } else {
            m_reader.Close(); // opened before a folder that cannot be used
        }
        if (m_journal.WriteFailed() && m_result.strJournalProblem.empty())
            m_result.strJournalProblem = std::strerror(m_journal.Error());
        CollectLosses();
        m_result.arrFiles = m_writer->WrittenFiles();
        m_result.idnFallback = m_writer->Fallback();
        m_result.arrEndedFiles = m_writer->EndedFiles();
        m_result.nWriteOuts = m_writer->WriteOuts();
        m_result.nAppendedFiles = m_writer->AppendedFiles();
        m_result.nDuplicates = m_writer->Duplicates();
        CountRejected();
        return m_result;
    }

private:
    bool IsRunning() const { return !m_stop.stop_requested(); }

    DedupeOptions DedupeOptionsOf() {
        DedupeOptions options;
        options.mode = m_request.eDedupe;
        options.maxBytes = m_request.nDedupeBytes;
        options.domainPerFile = !m_request.bSingleFile && m_request.eGroupBy == GroupBy::Domain;
        options.codePage = m_request.codePage;
        options.rows = m_request.csv.bRows;
        options.column = m_rows ? m_rows->Column() : m_request.csv.nColumn;
        options.delimiter = m_request.csv.chDelimiter;
        options.header = m_request.csv.bHeader;
        // A list file's size tells about how many records it holds (lines of a mailing
        // list run some 30 bytes); a pipe's or a compressed list's is not known.
        const std::uint64_t length = m_reader.IsOpen() ? m_reader.GetLength() : 0;
        if (length != std::numeric_limits<std::uint64_t>::max())
            options.expected = static_cast<std::size_t>(length / 32);
        return options;
    }

    std::unique_ptr<RecordWriter> MakeWriter() const {
        const std::string_view lineEnd = LineEndBytes(m_request.eLineEnd);
        const CodePage codePage = m_request.codePage;
        switch (m_request.eWriter) {
        case WriterKind::DryRun:
            return std::make_unique<CountingRecordWriter>(m_folder, codePage, m_request.eIdn);
        case WriterKind::Gathering:
            return std::make_unique<GatheringRecordWriter>(m_folder, lineEnd, codePage,
                                                           m_request.nGatherBytes, m_request.eIdn);
        case WriterKind::PerRecord:
            break;
        }
        return std::make_unique<PerRecordWriter>(m_folder, lineEnd, codePage, m_request.eIdn);
    }

    // The journal: a new one for an ordinary run, the one there for a resumed run, which
    // then goes on from its last checkpoint. False when the job must read nothing: a
    // resumed run refused (a failure), or one whose journal's run had finished.
    bool SetUpJournal() {
        if (!m_request.bJournal && !m_request.bResume)
            return true;
        const bool regular = !m_request.bStandardInput && m_reader.Identity().known;
        ListFingerprint list;
        if (!regular || !FingerprintList(m_request.strInputPath.Str(), list)) {
            if (m_request.bResume)
                return RefuseResume(regular ? std::string("its list cannot be read: ") +
                                                  std::strerror(errno)
                                            : std::string("a list read from a pipe cannot be "
                                                          "resumed"));
            return true; // a pipe keeps no journal: it cannot be read again
        }
        const std::string name = JournalName(list.path);
        m_result.strJournal = name;
        const std::uint64_t options = OutputFingerprint(m_request);
        const FileIdentity identity = m_reader.Identity();
        bool resumed = false;
        if (m_request.bResume) {
            switch (m_journal.Open(m_folder.Fd(), name, m_resumed, identity)) {
            case ResumeJournal::Status::Opened:
                resumed = true;
                break;
            case ResumeJournal::Status::Missing:
                m_result.eJournal = JournalOutcome::NoneFound;
                break;
            case ResumeJournal::Status::Busy:
                return RefuseResume("another run over the list is writing into the folder now");
            case ResumeJournal::Status::Refused:
                return RefuseResume("its journal \"" + m_folder.Show(name) + "\" " +
                                    m_journal.Refusal());
            case ResumeJournal::Status::Unreadable:
                return RefuseResume("its journal \"" + m_folder.Show(name) +
                                    "\" is damaged or empty (no whole first entry; a run that "
                                    "could not write its journal empties it)");
            case ResumeJournal::Status::Failed:
                return RefuseResume("its journal \"" + m_folder.Show(name) +
                                    "\" cannot be read: " + std::strerror(m_journal.Error()));
            }
        }
        if (resumed) {
            if (m_resumed.list.path != list.path || m_resumed.list.size != list.size ||
                m_resumed.list.mtimeNs != list.mtimeNs)
                return RefuseResume("the list is not the one the interrupted run read (its "
                                    "size or modification time changed)");
            if (m_resumed.list != list)
                return RefuseResume("the list is not the one the interrupted run read (its "
                                    "contents changed)");
            if (m_resumed.options != options)
                return RefuseResume("the options that decide what is written differ from the "
                                    "interrupted run's");
            if (m_resumed.finished) {
                m_result.eJournal = JournalOutcome::Finished;
                return false;
            }
            if (!m_journal.CutTornTail())
                return RefuseResume("its journal \"" + m_folder.Show(name) +
                                    "\" cannot be written: " + std::strerror(m_journal.Error()));
            const std::uint64_t offset = static_cast<std::uint64_t>(m_resumed.offset);
            if (!(m_rows ? m_rows->SkipTo(offset, m_resumed.physicalLines)
                         : m_reader.SkipTo(offset)))
                return RefuseResume("the list ends before the interrupted run's last line");
            m_lines = m_resumed.lines;
            m_result.eJournal = JournalOutcome::Resumed;
            m_result.nResumedAtLine = m_lines + 1;
        } else {
            switch (m_journal.Create(m_folder.Fd(), name, list, options, identity)) {
            case ResumeJournal::Status::Opened:
                if (m_result.eJournal == JournalOutcome::None)
                    m_result.eJournal = JournalOutcome::Kept;
                break;
            case ResumeJournal::Status::Busy:
                m_result.eJournal = JournalOutcome::Busy;
                return true;
            default:
                m_result.eJournal = JournalOutcome::Unavailable;
                m_result.strJournalProblem = m_journal.Refusal()
                                                 ? std::string(m_journal.Refusal())
                                                 : std::string(std::strerror(m_journal.Error()));
                return true;
            }
        }
        std::string header;
        if (m_rows && m_request.csv.bHeader)
            header.assign(m_rows->HeaderBytes()).append(LineEndBytes(m_request.eLineEnd));
        m_tracker = std::make_unique<ResumeTracker>(
            m_journal, resumed ? &m_resumed : nullptr, m_folder.Fd(),
            std::string(LineEndBytes(m_request.eLineEnd)), std::move(header));
        m_writer->SetResumeTracker(m_tracker.get());
        // Per record, every record is in its file once written: any line may be a
        // checkpoint. Fast mode holds records, so its checkpoint comes once all are out.
        m_checkpoints = m_request.eWriter == WriterKind::PerRecord;
        m_gatheredCheckpoints = m_request.eWriter == WriterKind::Gathering;
        m_nextGatheredCheckpoint = GatheredCheckpointSpan();
        return true;
    }

    bool RefuseResume(std::string why) {
        SplitFailure failure = At(SplitFailureKind::ResumeRefused, m_request.strInputPath.Str());
        failure.refusal = std::move(why);
        m_result.arrFailures.push_back(std::move(failure));
        return false;
    }

    // How far the list has been read: lines, bytes, and lines of the file (rows may span
    // lines).
    struct ListMark {
        std::int64_t lines = 0;
        std::int64_t position = 0;
        std::int64_t fileLines = 0;
    };
    ListMark Here() const {
        return {m_lines, static_cast<std::int64_t>(m_reader.GetPosition()),
                m_rows ? m_rows->LinesRead() : m_lines};
    }

    // Every record of the lines read so far is in its file: the journal says so.
    void Checkpoint() { CheckpointAt(Here()); }
    // Every record of the lines up to mark is in its file, and none after it.
    void CheckpointAt(const ListMark& mark) {
        // The rejects file's lines so far go out first, so a resumed run repeats none of
        // the lines before the checkpoint.
        if (m_rejects)
            (void)m_rejects->Flush();
        m_tracker->Checkpoint(mark.lines, mark.position, mark.fileLines);
    }

    // Fast mode holds records until its buffer fills or the list ends, so without more a
    // resume after a kill reads the list from its start. Once the list has been read well
    // past the last checkpoint, everything held is written out behind the job, and the
    // checkpoint taken once it is. The span is long enough that the write-out of every
    // file, an open and a close each on the writing thread, keeps up with the reading: a
    // buffer's worth, and 32 KiB of list per file.
    std::uint64_t GatheredCheckpointSpan() const {
        const std::uint64_t perFile = std::uint64_t{32} << 10;
        return std::max<std::uint64_t>(static_cast<std::uint64_t>(m_request.nGatherBytes),
                                       perFile * m_writer->KnownFiles());
    }

    void GatheredCheckpoint() {
        const std::uint64_t at = m_reader.GetPosition();
        if (at < m_nextGatheredCheckpoint)
            return;
        m_nextGatheredCheckpoint = at + GatheredCheckpointSpan();
        // The records read so far are written while the next ones are gathered; a fault in
        // that writing ends the job at a later record, as any fault of a write behind. With
        // the checkpoint before still under way (or no memory for this one) there is none.
        (void)m_writer->CheckpointBehind([this, mark = Here()] {
            if (!LostForNow())
                CheckpointAt(mark);
        });
    }

    void CountForCheckpoint() {
        if (--m_untilCheckpoint == 0) [[unlikely]] {
            m_untilCheckpoint = kCheckpointLines;
            if (!LostForNow())
                Checkpoint();
        }
    }

    // A record was not written for a reason a later run may not meet (a stop while another
    // program held its file's lock, memory that could not be had, --dedupe-memory reached,
    // a file whose records could not be read), or the reading ended inside a line: no
    // checkpoint may pass it, so a resumed run writes it, and never a piece of a line.
    // Records lost for good (a link, a name too long) are lost by an uninterrupted run too.
    bool LostForNow() const {
        if (m_noMemory > 0 || m_endedInLine)
            return true;
        if (IsRunning())
            return false; // records are lost to a stop only
        const std::vector<LostFile> lost = m_writer->LostFiles();
        return std::any_of(lost.begin(), lost.end(),
                           [](const LostFile& file) { return file.kind == RejectReason::Stopped; });
    }

    // Opens the rejects file, which must be neither the list nor in the output folder:
    // false (the job reads nothing) when it cannot be used.
    bool OpenRejects() {
        m_rejectsWait.stop = m_stop;
        const std::string shown = m_request.strRejectsPath.Str();
        m_rejectsWait.waiting = [this, shown] { m_events.LockWaiting(shown); };
        m_rejects = std::make_unique<RejectsFile>();
        if (m_rejects->Open(shown, m_folder.Fd(), m_reader.Identity(),
                            LineEndBytes(m_request.eLineEnd), &m_rejectsWait)) {
            m_writer->SetRejectSink(m_rejects.get());
            return true;
        }
        FailRejects();
        return false;
    }

    void FailRejects() {
        SplitFailure failure = At(SplitFailureKind::RejectsFailed, m_request.strRejectsPath.Str());
        failure.error = m_rejects->Error();
        if (m_rejects->Refusal())
            failure.refusal = m_rejects->Refusal();
        m_result.arrFailures.push_back(std::move(failure));
    }

    // A line read and not written, for a reason the job itself finds.
    void Reject(RejectReason reason, std::string_view text) {
        ++m_rejected[static_cast<std::size_t>(reason)];
        if (m_rejects) [[unlikely]]
            m_rejects->Reject(reason, LineNumber(), text);
    }

    // The number a rejects file gives the line or row in hand: its line of the list (a row's
    // first one; a header is a line too).
    std::int64_t LineNumber() const { return m_rows ? m_rows->RowLine() : m_lines; }

    // The job's own reasons and the writer's, in one table.
    void CountRejected() {
        auto& rejected = m_result.arrRejected;
        rejected = m_rejected;
        rejected[static_cast<std::size_t>(RejectReason::InvalidDomain)] +=
            m_writer->RefusedDomains();
        rejected[static_cast<std::size_t>(RejectReason::OutOfMemory)] += m_noMemory + m_dedupeFull;
        rejected[static_cast<std::size_t>(RejectReason::OpenFailed)] += m_unreadable;
        rejected[static_cast<std::size_t>(RejectReason::Duplicate)] += m_writer->Duplicates();
        for (const LostFile& file : m_result.arrLostFiles)
            rejected[static_cast<std::size_t>(file.kind)] += file.records;
    }

    void CollectLosses() {
        const std::int64_t refused = m_writer->RefusedDomains();
        m_result.nLost = m_writer->LostRecords() + m_unnamed + m_noMemory + refused;
        m_result.arrLostFiles = m_writer->LostFiles();
        if (m_unnamed > 0)
            m_result.arrLosses.push_back({kReasonSlash, m_unnamed});
        if (m_noMemory > 0)
            m_result.arrLosses.push_back({std::strerror(ENOMEM), m_noMemory});
        if (refused > 0)
            m_result.arrLosses.push_back({kReasonInvalidDomain, refused});
        m_result.nLost += m_noColumn + m_emptyColumn + m_unclosed + m_dedupeFull + m_unreadable;
        if (m_dedupeFull > 0)
            m_result.arrLosses.push_back({kReasonDedupeFull, m_dedupeFull});
        if (m_unreadable > 0)
            m_result.arrLosses.push_back({kReasonUnreadable, m_unreadable});
        if (m_noColumn > 0)
            m_result.arrLosses.push_back({kReasonNoColumn, m_noColumn});
        if (m_emptyColumn > 0)
            m_result.arrLosses.push_back({kReasonEmptyColumn, m_emptyColumn});
        if (m_unclosed > 0)
            m_result.arrLosses.push_back({kReasonUnclosedQuote, m_unclosed});
        for (const LostFile& file : m_result.arrLostFiles) {
            const auto same =
                std::find_if(m_result.arrLosses.begin(), m_result.arrLosses.end(),
                             [&](const SplitLoss& loss) { return loss.strReason == file.reason; });
            if (same == m_result.arrLosses.end())
                m_result.arrLosses.push_back({file.reason, file.records});
            else
                same->nRecords += file.records;
        }
        std::stable_sort(
            m_result.arrLosses.begin(), m_result.arrLosses.end(),
            [](const SplitLoss& a, const SplitLoss& b) { return a.nRecords > b.nRecords; });
    }

    // Opens the output folder, made when missing (not for a dry run), and checks that files
    // can be made in it: a folder that cannot take files would lose every record, so the
    // job ends before reading, as when the list cannot be opened.
    bool OpenFolder() {
        m_folder =
            OutputFolder(m_request.strOutputFolder.Str(), m_request.eWriter != WriterKind::DryRun);
        if (m_folder.Usable())
            return true;
        SplitFailure failure = At(SplitFailureKind::FolderUnusable, m_folder.Shown());
        failure.folderProblem = m_folder.Problem();
        failure.error = m_folder.Problem().error;
        m_result.arrFailures.push_back(std::move(failure));
        return false;
    }

    bool OpenInput() {
        m_reader.SetStopToken(m_stop);
        if (m_request.bStandardInput) {
            m_reader.OpenDescriptor(STDIN_FILENO);
            return true;
        }
        if (m_reader.Open(m_request.strInputPath))
            return true;
        Fail(SplitFailureKind::ListNotOpened, errno);
        return false;
    }

    // Rows of CSV: made once the list is open, and its header read when it has one. False
    // when the header lacks the column named.
    bool ReadHeader() {
        if (!m_request.csv.bRows)
            return true;
        m_rows = std::make_unique<CsvRows>(m_reader, m_request.codePage, m_request.csv);
        if (!m_request.csv.bHeader)
            return true;
        if (m_rows->ReadHeader())
            return m_rows->Column() != 0 || FailColumn();
        // A header that could not be read (a read error, a line too long) ends the reading
        // with its own failure; an empty list has no header to name a column.
        const bool failed = m_reader.Error() != 0 || m_reader.OutOfMemory() ||
                            m_reader.LineTooLong() || m_rows->RowTooLong();
        return failed || m_request.csv.strColumnName.empty() || FailColumn();
    }

    bool FailColumn() {
        SplitFailure failure = At(SplitFailureKind::NoSuchColumn, m_request.strInputPath.Str());
        failure.column = m_request.csv.strColumnName;
        m_result.arrFailures.push_back(std::move(failure));
        return false;
    }

    // Why the reading ended before the end of the list, if it did; line is the line of the
    // list where it stopped.
    void NoteReadEnd(std::int64_t line) {
        const std::size_t failures = m_result.arrFailures.size();
        if (m_reader.OutOfMemory()) {
            FailOutOfMemory(line);
        } else if (!m_reader.Damage().empty()) {
            Fail(SplitFailureKind::ListDamaged, 0, line);
            m_result.arrFailures.back().damage =
                std::string(CompressionName(m_reader.GetCompression())) + ": " + m_reader.Damage();
        } else if (m_reader.Error() == ENODATA) {
            Fail(SplitFailureKind::ListCutShorter, 0, line);
        } else if (m_reader.Error() != 0) {
            Fail(SplitFailureKind::ReadFailed, m_reader.Error(), line);
        } else if (m_reader.LineTooLong() || (m_rows && m_rows->RowTooLong())) {
            Fail(SplitFailureKind::LineTooLong, 0, line);
            m_result.arrFailures.back().lineLimit = m_reader.MaxLineBytes();
        }
        // A reading that failed may have gone into the line it failed in.
        m_endedInLine = m_endedInLine || m_result.arrFailures.size() != failures;
    }

    void ReadRows() {
        CsvRow row;
        int untilProgress = kProgressLines;
        while (m_rows->Next(row)) {
            ++m_lines;
            if (!HandleRow(row) || !Handled(untilProgress))
                return;
        }
        NoteReadEnd(m_rows->FailedLine());
    }

    // After each line or row: what checkpoints count, the progress every so many lines,
    // and whether the job goes on.
    bool Handled(int& untilProgress) {
        if (m_checkpoints) [[unlikely]]
            CountForCheckpoint();
        if (--untilProgress == 0) {
            untilProgress = kProgressLines;
            ReportProgress();
            if (m_gatheredCheckpoints) [[unlikely]]
                GatheredCheckpoint();
        }
        return IsRunning();
    }

    static RejectReason RowReason(CsvProblem problem) {
        switch (problem) {
        case CsvProblem::MissingColumn:
            return RejectReason::NoColumn;
        case CsvProblem::EmptyColumn:
            return RejectReason::EmptyColumn;
        case CsvProblem::UnclosedQuote:
        case CsvProblem::None:
            break;
        }
        return RejectReason::UnclosedQuote;
    }

    // Like HandleLine, for a row: its address comes from its field. A row without the
    // field is counted and, when accepted, not written, with its reason.
    bool HandleRow(const CsvRow& row) {
        std::int64_t* lost = nullptr;
        switch (row.problem) {
        case CsvProblem::None:
            break;
        case CsvProblem::MissingColumn:
            lost = &m_noColumn;
            break;
        case CsvProblem::EmptyColumn:
            lost = &m_emptyColumn;
            break;
        case CsvProblem::UnclosedQuote:
            // A stop that came inside a quoted field cut the row short: no row of the list.
            if (!IsRunning())
                return true;
            lost = &m_unclosed;
            break;
        }
        if (lost) {
            const bool accepted = m_filter.Accepts(row.text);
            m_result.nMatched += accepted ? 1 : 0;
            ++m_result.nTotal;
            *lost += accepted ? 1 : 0;
            Reject(accepted ? RowReason(row.problem) : RejectReason::Filtered, row.text);
            m_events.Counted(m_result.nMatched, m_result.nTotal);
            return true;
        }
        if (row.at == std::string_view::npos || row.at + 1 == row.address.size()) {
            // No domain, as a line without one.
            Reject(row.at == std::string_view::npos ? RejectReason::NoAt : RejectReason::NoDomain,
                   row.text);
            return true;
        }
        return HandleRecord(row.text, row.address.substr(0, row.at), row.address.substr(row.at + 1),
                            row.slash);
    }

    void ReadLines() {
        if (m_rows)
            return ReadRows();
        ListLines lines(m_reader, m_request.codePage);
        ListLine line;
        int untilProgress = kProgressLines;
        for (;;) {
            if (!lines.Next(line)) {
                NoteReadEnd(m_lines + 1); // the line being read
                return;
            }
            ++m_lines;
            if (m_request.eDedupe != DedupeMode::Off) [[unlikely]]
                PrefetchAhead(lines);
            if (!HandleLine(line) || !Handled(untilProgress))
                return;
        }
    }

    // Every record's address is looked up in a table far larger than the cache: the place
    // of the table a line a little ahead will look at is fetched while this one is handled.
    void PrefetchAhead(const ListLines& lines) {
        constexpr std::size_t kAhead = 16;
        std::string_view local;
        std::string_view domain;
        if (lines.PeekAddress(kAhead, local, domain))
            m_writer->PrefetchAddress(m_lines + kAhead, domain, local);
    }

    // False when a write fault ends the job; the line is counted all the same.
    bool HandleLine(const ListLine& line) {
        if (line.at == std::string_view::npos || line.at + 1 == line.text.size()) {
            Reject(line.at == std::string_view::npos ? RejectReason::NoAt : RejectReason::NoDomain,
                   line.text);
            return true;
        }
        return HandleRecord(line.text, line.text.substr(0, line.at), line.text.substr(line.at + 1),
                            line.slash);
    }

    // A line or row with a domain: counted, filtered and written when accepted.
    // local and domain: the address's parts on either side of its first '@' (a line's, or
    // a row's field's).
    bool HandleRecord(std::string_view text, std::string_view local, std::string_view domain,
                      bool slash) {
        const bool accepted = m_filter.Accepts(text);
        // Counted before its record is written: a write that runs out of memory leaves
        // the line counted, as one that could not be written.
        m_result.nMatched += accepted ? 1 : 0;
        ++m_result.nTotal;
        bool ok = true;
        if (accepted) {
            m_writing = true;
            if (m_rejects) [[unlikely]]
                ok = WriteTold(local, domain, text, slash);
            else
                ok = WriteRecord(local, domain, text, slash);
            m_writing = false;
        } else {
            Reject(RejectReason::Filtered, text);
        }
        m_events.Counted(m_result.nMatched, m_result.nTotal);
        if (!ok) {
            m_writeFailed = true;
            FailWrite();
        }
        return ok;
    }

    // WriteRecord with a rejects file: the writer knows the line, and a record whose
    // writing runs out of memory is told before the job ends.
    bool WriteTold(std::string_view local, std::string_view domain, std::string_view text,
                   bool slash) {
        m_writer->SetCurrentLine(LineNumber(), text);
        try {
            return WriteRecord(local, domain, text, slash);
        } catch (const std::bad_alloc&) {
            m_rejects->Reject(RejectReason::OutOfMemory, LineNumber(), text);
            throw;
        } catch (const KeptAddressesFull&) {
            m_rejects->Reject(RejectReason::OutOfMemory, LineNumber(), text);
            throw;
        } catch (const DedupeReadFailure&) {
            m_rejects->Reject(RejectReason::OpenFailed, LineNumber(), text);
            throw;
        }
    }

    bool WriteRecord(std::string_view local, std::string_view domain, std::string_view line,
                     bool slash) {
        if (m_request.eDedupe != DedupeMode::Off) [[unlikely]]
            m_writer->SetCurrentAddress(local, domain, m_lines);
        if (m_request.bSingleFile)
            return m_writer->Write(kSingleFileName, line);
        // A slash or backslash in the domain would leave the output folder. The byte '/'
        // separates names whatever the code page, even where it reads as a trail byte;
        // a backslash that is a trail byte is an ordinary byte of a name here (ListLine).
        if (slash) {
            ++m_unnamed;
            Reject(RejectReason::Slash, line);
            return true;
        }
        return m_writer->Write(domain, line);
    }

    void ReportProgress() {
        // A compressed list's progress is that of its compressed bytes.
        m_events.Progressed({m_reader.SourcePosition(), m_reader.SourceLength(), m_lines,
                             m_result.nTotal, m_result.nMatched});
    }

    // Whatever ended the reading (its end, a Stop, a read error), the records read so
    // far go to their files, as they would have one by one.
    void EndReading() {
        const bool written = !m_writeFailed && m_writer->Finish();
        if (!m_writeFailed && !written)
            FailWrite();
        // Everything read is written now: the last checkpoint, and when the whole list was
        // read, the end (a resumed run after it has nothing to do).
        if (m_tracker && written && !LostForNow()) {
            Checkpoint();
            if (IsRunning() && !m_result.Failed())
                m_tracker->Finished();
        }
        ReportProgress();
    }

    // Where a Ctrl-Z ended the list, and how much of a file lay unread behind it.
    void NoteCtrlZ() {
        m_result.nCtrlZAt = m_reader.CtrlZOffset();
        const std::uint64_t length = m_reader.GetLength();
        if (m_result.nCtrlZAt >= 0 && length != std::numeric_limits<std::uint64_t>::max())
            m_result.nUnreadBytes =
                static_cast<std::int64_t>(length) - m_result.nCtrlZAt - 1; // past the Ctrl-Z
    }

    static SplitFailure At(SplitFailureKind kind, std::string path) {
        SplitFailure failure;
        failure.kind = kind;
        failure.path = std::move(path);
        return failure;
    }

    void FailOutOfMemory(std::int64_t line) { Fail(SplitFailureKind::OutOfMemory, ENOMEM, line); }

    // A failure of the list's.
    void Fail(SplitFailureKind kind, int error, std::int64_t line = 0) {
        SplitFailure failure = At(kind, m_request.strInputPath.Str());
        failure.error = error;
        failure.line = line;
        m_result.arrFailures.push_back(std::move(failure));
    }

    void FailWrite() {
        SplitFailure failure = At(SplitFailureKind::WriteFailed, m_writer->Fault().path);
        failure.error = m_writer->Fault().error;
        m_result.arrFailures.push_back(std::move(failure));
    }

    const SplitRequest& m_request;
    SplitEvents& m_events;
    const std::stop_token m_stop;
    const LineFilter m_filter;
    OutputFolder m_folder; // before the writer, which uses it to its end
    TextFileReader m_reader;
    std::unique_ptr<CsvRows> m_rows;          // reads the list when it is rows of CSV
    ResumeJournal m_journal;                  // before the writer, which writes to it
    JournalState m_resumed;                   // a resumed run's journal, read back
    std::unique_ptr<ResumeTracker> m_tracker; // with a journal
    std::unique_ptr<RecordWriter> m_writer;
    LockWait m_rejectsWait;                                // outlives m_rejects, which uses it
    std::unique_ptr<RejectsFile> m_rejects;                // with --rejects
    std::array<std::int64_t, kRejectReasons> m_rejected{}; // the job's own reasons
    SplitJobResult m_result;
    std::int64_t m_lines = 0;
    std::int64_t m_unnamed = 0;  // records whose domain cannot be a file name
    std::int64_t m_noMemory = 0; // the record whose writing ran out of memory
    // The job ended inside a line (a failure of the reading, or of the line's handling):
    // the reader's position is no line's end, and the line's record may not be written.
    bool m_endedInLine = false;
    std::int64_t m_noColumn = 0; // accepted rows without the address's column
    std::int64_t m_emptyColumn = 0;
    std::int64_t m_unclosed = 0;   // an accepted row the list ended inside a quoted field of
    std::int64_t m_dedupeFull = 0; // the record whose address did not fit --dedupe's bound
    std::int64_t m_unreadable = 0; // the record whose file's records could not be read
    static constexpr int kCheckpointLines = 4096;
    bool m_checkpoints = false;         // per-record: a checkpoint every kCheckpointLines lines
    bool m_gatheredCheckpoints = false; // fast mode: one now and then (GatheredCheckpoint)
    std::uint64_t m_nextGatheredCheckpoint = 0; // the list position it waits for
    int m_untilCheckpoint = kCheckpointLines;
    bool m_writing = false; // a record is being written
    bool m_writeFailed = false;
};

} // namespace

SplitJobResult RunSplitJob(const SplitRequest& request, SplitEvents& events, std::stop_token stop) {
    return Job(request, events, std::move(stop)).Run();
}

} // namespace tarnwick

#include "SplitJob.h"

#include "GatheringRecordWriter.h"
#include "ListLines.h"
#include "OutputFolder.h"
#include "TextFileReader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <unistd.h>

namespace tarnwick {
namespace {

CString DescribeFailure(const char* verb, const std::string& path, int error) {
    return CString::Format("%s file \"%s\" failed: %s", verb, path.c_str(), std::strerror(error));
}

class Job {
public:
    Job(SplitHost& host, const SplitJobWatch& watch) : m_host(host), m_watch(watch) {}

    SplitJobResult Run() {
        m_host.EnableButton(JobButton::Start, false);
        m_host.EnableButton(JobButton::Stop, true);
        m_host.SetStatusText(0, kStatusSplitting);
        m_request = m_host.ReadRequest();
        m_filter = LineFilter(m_request.arrInclude, m_request.arrExclude, m_request.codePage);
        std::string folder = m_request.strOutputFolder.Str();
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        // The desktop program makes its folder before it opens the list, as its users
        // saw; the command line opens the list first, so a mistyped name makes nothing.
        const bool ready = m_request.bOpenListFirst ? OpenInput() && PrepareFolder(folder)
                                                    : PrepareFolder(folder) && OpenInput();
        m_writer = MakeWriter(folder);
        // A file another writer keeps locked must not make the job unstoppable.
        m_writer->SetLockWatch(
            {[this] { return !IsRunning(); }, m_watch.fnLockWaiting, m_watch.fnNoLocks});
        if (ready) {
            m_result.bInputOpened = true;
            m_writer->SetListIdentity(m_reader.Identity());
            if (IsRunning()) {
                try {
                    ReadLines();
                } catch (const std::bad_alloc&) {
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
        } else {
            m_reader.Close(); // opened before a folder that cannot be used
        }
        m_host.SetStatusText(0, kStatusStopped);
        m_host.EnableButton(JobButton::Start, true);
        m_host.EnableButton(JobButton::Stop, false);
        CollectLosses();
        m_result.arrFiles = m_writer->WrittenFiles();
        m_result.arrEndedFiles = m_writer->EndedFiles();
        m_result.nWriteOuts = m_writer->WriteOuts();
        return m_result;
    }

private:
    bool IsRunning() { return !m_watch.stopToken.stop_requested() && m_host.IsRunning(); }

    std::unique_ptr<RecordWriter> MakeWriter(const std::string& folder) const {
        const std::string_view lineEnd = LineEndBytes(m_request.eLineEnd);
        const CodePage codePage = m_request.codePage;
        switch (m_request.eWriter) {
        case WriterKind::DryRun:
            return std::make_unique<CountingRecordWriter>(folder, codePage);
        case WriterKind::Gathering:
            return std::make_unique<GatheringRecordWriter>(folder, lineEnd, codePage,
                                                           m_request.nGatherBytes);
        case WriterKind::PerRecord:
            break;
        }
        return std::make_unique<PerRecordWriter>(folder, lineEnd, codePage);
    }

    void CollectLosses() {
        m_result.nLost = m_writer->LostRecords() + m_unnamed + m_noMemory;
        m_result.arrLostFiles = m_writer->LostFiles();
        if (m_unnamed > 0)
            m_result.arrLosses.push_back({kReasonSlash, m_unnamed});
        if (m_noMemory > 0)
            m_result.arrLosses.push_back({std::strerror(ENOMEM), m_noMemory});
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

    // Makes the output folder when missing (not for a dry run) and checks that files can be
    // made in it: a folder that cannot take files would lose every record, so the job ends
    // before reading, as when the list cannot be opened.
    bool PrepareFolder(const std::string& folder) {
        if (m_request.eWriter == WriterKind::DryRun || folder.empty())
            return true;
        const std::string problem = PrepareOutputFolder(folder);
        if (problem.empty())
            return true;
        m_host.ShowMessage(
            CString::Format("Open folder \"%s\" failed: %s", folder.c_str(), problem.c_str()));
        m_result.bFolderFailed = true;
        return false;
    }

    bool OpenInput() {
        m_reader.SetStopToken(m_watch.stopToken);
        if (m_request.bStandardInput) {
            m_reader.OpenDescriptor(STDIN_FILENO);
            return true;
        }
        if (m_reader.Open(m_request.strInputPath))
            return true;
        const int error = errno;
        CString message =
            CString::Format("Open file \"%s\" failed", m_request.strInputPath.GetString());
        if (m_watch.bOpenFailureReason)
            message += CString(std::string(": ") + std::strerror(error));
        m_host.ShowMessage(message);
        return false;
    }

    void ReadLines() {
        ListLines lines(m_reader, m_request.codePage);
        ListLine line;
        int untilProgress = kProgressLines;
        for (;;) {
            if (!lines.Next(line)) {
                if (m_reader.OutOfMemory())
                    FailOutOfMemory(m_lines + 1); // the line being read
                else if (m_reader.Error() == ENODATA)
                    Fail(CString::Format("\"%s\" was cut shorter while it was read: the split "
                                         "stops at line %lld",
                                         m_request.strInputPath.GetString(),
                                         static_cast<long long>(m_lines + 1)));
                else if (m_reader.Error() != 0)
                    Fail("Read", m_request.strInputPath.Str(), m_reader.Error());
                else if (m_reader.LineTooLong())
                    Fail(CString::Format(
                        "Line %lld of \"%s\" is longer than %llu MiB: the split stops there",
                        static_cast<long long>(m_lines + 1), m_request.strInputPath.GetString(),
                        static_cast<unsigned long long>(m_reader.MaxLineBytes() >> 20)));
                return;
            }
            ++m_lines;
            if (!HandleLine(line))
                return;
            if (--untilProgress == 0) {
                untilProgress = kProgressLines;
                ReportProgress();
            }
            if (!IsRunning())
                return;
        }
    }

    // False when a write fault ends the job; the line is counted all the same.
    bool HandleLine(const ListLine& line) {
        if (line.at == std::string_view::npos || line.at + 1 == line.text.size())
            return true;
        const std::string_view domain = line.text.substr(line.at + 1);
        const bool accepted = m_filter.Accepts(line.text);
        // Counted before its record is written: a write that runs out of memory leaves
        // the line counted, as one that could not be written.
        m_result.nMatched += accepted ? 1 : 0;
        ++m_result.nTotal;
        bool ok = true;
        if (accepted) {
            m_writing = true;
            ok = WriteRecord(domain, line.text, line.slash);
            m_writing = false;
        }
        if (m_watch.bCountEachLine)
            ShowCount();
        if (!ok) {
            m_writeFailed = true;
            Fail("Write", m_writer->Fault().path, m_writer->Fault().error);
        }
        return ok;
    }

    bool WriteRecord(std::string_view domain, std::string_view line, bool slash) {
        if (m_request.bSingleFile)
            return m_writer->Write(kSingleFileName, line);
        // A slash or backslash in the domain would leave the output folder. The byte '/'
        // separates names whatever the code page, even where it reads as a trail byte;
        // a backslash that is a trail byte is an ordinary byte of a name here (ListLine).
        if (slash) {
            ++m_unnamed;
            return true;
        }
        return m_writer->Write(domain, line);
    }

    // "%d/%d done", made without printf: it runs for every counted line.
    void ShowCount() {
        char text[64];
        char* end = std::to_chars(text, text + 24, m_result.nMatched).ptr;
        *end++ = '/';
        end = std::to_chars(end, end + 24, m_result.nTotal).ptr;
        std::memcpy(end, " done", 5);
        m_count.Assign(text, static_cast<std::size_t>(end + 5 - text));
        m_host.SetStatusText(1, m_count);
    }

    void ReportProgress() {
        if (!m_watch.fnProgress)
            return;
        m_watch.fnProgress({m_reader.GetPosition(), m_reader.GetLength(), m_lines, m_result.nTotal,
                            m_result.nMatched});
    }

    // Whatever ended the reading (its end, a Stop, a read error), the records read so
    // far go to their files, as they would have one by one.
    void EndReading() {
        if (!m_writeFailed && !m_writer->Finish())
            Fail("Write", m_writer->Fault().path, m_writer->Fault().error);
        if (!m_watch.bCountEachLine && m_result.nTotal > 0)
            ShowCount();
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

    void FailOutOfMemory(std::int64_t line) {
        Fail(CString::Format("Out of memory at line %lld of \"%s\"", static_cast<long long>(line),
                             m_request.strInputPath.GetString()));
    }

    void Fail(const CString& message) {
        m_result.bFailed = true;
        m_host.ShowMessage(message);
    }

    void Fail(const char* verb, const std::string& path, int error) {
        m_result.bFailed = true;
        m_host.ShowMessage(DescribeFailure(verb, path, error));
    }

    SplitHost& m_host;
    const SplitJobWatch& m_watch;
    SplitRequest m_request;
    LineFilter m_filter;
    TextFileReader m_reader;
    std::unique_ptr<RecordWriter> m_writer;
    SplitJobResult m_result;
    std::int64_t m_lines = 0;
    std::int64_t m_unnamed = 0;  // records whose domain cannot be a file name
    std::int64_t m_noMemory = 0; // the record whose writing ran out of memory
    bool m_writing = false;      // a record is being written
    bool m_writeFailed = false;
    CString m_count;
};

} // namespace

SplitJobResult RunSplitJob(SplitHost& host, const SplitJobWatch& watch) {
    return Job(host, watch).Run();
}

} // namespace tarnwick

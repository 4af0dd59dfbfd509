#include "SplitJob.h"

#include "CodePage.h"
#include "ControlServices.h"
#include "ListLines.h"
#include "ModulePath.h"
#include "OutputFolder.h"
#include "TextFileReader.h"
#include "resource.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace tarnwick {
namespace {

CString DescribeFailure(const char* verb, const std::string& path, int error) {
    return CString::Format("%s file \"%s\" failed: %s", verb, path.c_str(), std::strerror(error));
}

class Job {
public:
    Job(SplitHost& host, const SplitJobOptions& options) : m_host(host), m_options(options) {}

    SplitJobResult Run() {
        m_host.EnableControl(IDC_START, false);
        m_host.EnableControl(IDC_STOP, true);
        m_host.SetStatusText(0, kStatusSplitting);
        ReadRequest();
        m_filter = LineFilter(m_lists.includeList, m_lists.excludeList);
        const CString folder =
            m_options.outputFolder.IsEmpty() ? GetModuleDir() + "Result/" : m_options.outputFolder;
        if (!m_options.dryRun)
            EnsureOutputFolder(folder);
        m_writer = MakeWriter(folder.Str());
        if (OpenInput()) {
            m_result.inputOpened = true;
            m_writer->SetListIdentity(m_reader.Identity());
            if (m_host.IsRunning())
                ReadLines();
            m_reader.Close();
            EndReading();
        } else {
            m_host.ShowMessage(
                CString::Format("Open file \"%s\" failed", m_request.strInputPath.GetString()));
        }
        m_host.SetStatusText(0, kStatusStopped);
        m_host.EnableControl(IDC_START, true);
        m_host.EnableControl(IDC_STOP, false);
        m_result.lost = m_writer->LostRecords() + m_unnamed;
        m_result.files = m_writer->WrittenFiles();
        m_result.lostFiles = m_writer->LostFiles();
        m_result.endedFiles = m_writer->EndedFiles();
        return m_result;
    }

private:
    std::unique_ptr<RecordWriter> MakeWriter(const std::string& folder) const {
        if (m_options.dryRun)
            return std::make_unique<CountingRecordWriter>(folder);
        if (m_options.makeWriter)
            return m_options.makeWriter(folder);
        return std::make_unique<PerRecordWriter>(folder);
    }

    void ReadRequest() {
        if (m_options.presetLists) {
            m_lists = *m_options.presetLists;
        } else {
            m_request.strFilterText = m_host.GetControlText(IDC_EDIT_FILTER);
            m_request.bInclude = m_host.GetCheck(IDC_RADIO_INCLUDE) != 0;
            SplitText(m_request.bInclude ? m_lists.includeList : m_lists.excludeList,
                      m_request.strFilterText, "\r\n", false);
        }
        m_request.strInputPath = m_host.GetControlText(IDC_FILE_PATH);
        m_request.bSingleFile = m_host.GetCheck(IDC_CHK_SAVE_SINGLE_FILE) == BST_CHECKED;
    }

    bool OpenInput() {
        m_reader.SetStopFlag(m_options.stopFlag);
        if (m_options.readStandardInput) {
            m_reader.OpenDescriptor(STDIN_FILENO);
            return true;
        }
        return m_reader.Open(m_request.strInputPath);
    }

    void ReadLines() {
        ListLines lines(m_reader);
        ListLine line;
        int untilProgress = kProgressLines;
        for (;;) {
            if (!lines.Next(line)) {
                if (m_reader.Error() != 0)
                    Fail("Read", m_request.strInputPath.Str(), m_reader.Error());
                return;
            }
            ++m_lines;
            if (!HandleLine(line))
                return;
            if (--untilProgress == 0) {
                untilProgress = kProgressLines;
                ReportProgress();
            }
            if (!m_host.IsRunning())
                return;
        }
    }

    // False when a write fault ends the job; the line is counted all the same.
    bool HandleLine(const ListLine& line) {
        if (line.at == std::string_view::npos || line.at + 1 == line.text.size())
            return true;
        const std::string_view domain = line.text.substr(line.at + 1);
        bool ok = true;
        if (m_filter.Accepts(line.text)) {
            ++m_result.matched;
            ok = WriteRecord(domain, line.text, line.slash);
        }
        ++m_result.total;
        if (m_options.countEachLine)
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
        char* end = std::to_chars(text, text + 24, m_result.matched).ptr;
        *end++ = '/';
        end = std::to_chars(end, end + 24, m_result.total).ptr;
        std::memcpy(end, " done", 5);
        m_count.Assign(text, static_cast<std::size_t>(end + 5 - text));
        m_host.SetStatusText(1, m_count);
    }

    void ReportProgress() {
        if (!m_options.onProgress)
            return;
        m_options.onProgress({m_reader.GetPosition(), m_reader.GetLength(), m_lines, m_result.total,
                              m_result.matched});
    }

    // Whatever ended the reading (its end, a Stop, a read error), the records read so
    // far go to their files, as they would have one by one.
    void EndReading() {
        if (!m_writeFailed && !m_writer->Finish())
            Fail("Write", m_writer->Fault().path, m_writer->Fault().error);
        if (!m_options.countEachLine && m_result.total > 0)
            ShowCount();
        ReportProgress();
    }

    void Fail(const char* verb, const std::string& path, int error) {
        m_result.failed = true;
        m_host.ShowMessage(DescribeFailure(verb, path, error));
    }

    SplitHost& m_host;
    const SplitJobOptions& m_options;
    SplitRequest m_request;
    FilterLists m_lists;
    LineFilter m_filter;
    TextFileReader m_reader;
    std::unique_ptr<RecordWriter> m_writer;
    SplitJobResult m_result;
    std::int64_t m_lines = 0;
    std::int64_t m_unnamed = 0; // records whose domain cannot be a file name
    bool m_writeFailed = false;
    CString m_count;
};

} // namespace

SplitJobResult RunSplitJob(SplitHost& host, const SplitJobOptions& options) {
    return Job(host, options).Run();
}

} // namespace tarnwick

// A run says how many files already held records when it first appended to them: a second
// run over one list writes every record again, and that must not pass unnoticed.
#include "split/SplitJob.h"
#include "support/EventRecorder.h"
#include "support/ListRequest.h"
#include "support/TempDir.h"
#include "support/WriterParam.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarnwick;
using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

class AppendedFiles : public testing::TestWithParam<WriterKind> {
protected:
    SplitJobResult Split(WriterKind writer) {
        SplitRequest request = ListRequest(dir / "list.txt", dir / "out/");
        request.eWriter = writer;
        request.nGatherBytes = 8192;
        return RunSplitJob(request, events);
    }

    TempDir dir;
    EventRecorder events;
};

TEST_P(AppendedFiles, CountsFilesThatHeldRecords) {
    fs::create_directory(dir / "out");
    WriteFile(dir / "out/held.example.txt", "old@held.example\r\n");
    WriteFile(dir / "out/EMPTY.example.txt", "");
    WriteFile(dir / "out/untouched.example.txt", "old@untouched.example\r\n");
    WriteFile(dir / "list.txt", "a@held.example\nb@empty.example\nc@new.example\n"
                                "d@held.example\ne@new.example\n");
    EXPECT_EQ(Split(GetParam()).nAppendedFiles, 1);
    // Once the list has been split, every file of it holds records.
    Split(WriterKind::PerRecord);
    EXPECT_EQ(Split(GetParam()).nAppendedFiles, 3);
}

TEST_P(AppendedFiles, AFileHoldingOnlyTheHeaderHeldNoRecords) {
    // Rows with a header: a file that has just the header row (in any line end, or none)
    // held no record; one with a row past it, or another first line, did.
    fs::create_directory(dir / "out");
    WriteFile(dir / "out/crlf.example.txt", "name,mail\r\n");
    WriteFile(dir / "out/lf.example.txt", "name,mail\n");
    WriteFile(dir / "out/bare.example.txt", "name,mail");
    WriteFile(dir / "out/row.example.txt", "name,mail\r\nold,o@row.example\r\n");
    WriteFile(dir / "out/other.example.txt", "name,mai\r\n");
    WriteFile(dir / "list.txt", "name,mail\na,a@crlf.example\nb,b@lf.example\nc,c@bare.example\n"
                                "d,d@row.example\ne,e@other.example\n");
    SplitRequest request = ListRequest(dir / "list.txt", dir / "out/");
    request.eWriter = GetParam();
    request.nGatherBytes = 8192;
    request.csv.bRows = true;
    request.csv.nColumn = 2;
    request.csv.bHeader = true;
    EXPECT_EQ(RunSplitJob(request, events).nAppendedFiles, 2);
}

TEST_P(AppendedFiles, NoneInAFreshFolder) {
    WriteFile(dir / "list.txt", "a@x.example\nb@x.example\nc@y.example\n");
    EXPECT_EQ(Split(GetParam()).nAppendedFiles, 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, AppendedFiles,
                         testing::Values(WriterKind::PerRecord, WriterKind::Gathering,
                                         WriterKind::DryRun),
                         WriterName);

} // namespace

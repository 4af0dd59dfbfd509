// What a split must never write, whichever writer it uses: through a link planted in the
// output folder, into the list it is reading, behind a slash byte that a code page reads
// as a trail byte; and a fragment left by a killed writer is never glued to a new record.
#include "split/GatheringRecordWriter.h"
#include "split/SplitJob.h"
#include "support/EventRecorder.h"
#include "support/ListRequest.h"
#include "support/LockHolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

enum class Writer { PerRecord, Fast, DryRun };

std::string WriterName(const testing::TestParamInfo<Writer>& info) {
    switch (info.param) {
    case Writer::PerRecord:
        return "PerRecord";
    case Writer::Fast:
        return "Fast";
    case Writer::DryRun:
        return "DryRun";
    }
    return "";
}

class OutputSafety : public testing::TestWithParam<Writer> {
protected:
    // dir/list.txt beside dir/out/, dir/outside/ for what must stay untouched.
    OutputSafety() {
        fs::create_directory(Out());
        fs::create_directory(dir / "outside");
        WriteFile(dir / "outside/victim.txt", "victim\n");
    }

    std::string Out() const { return dir / "out/"; }

    SplitJobResult Split(const std::string& listPath, bool single = false) {
        SplitRequest request = ListRequest(listPath, Out());
        request.bSingleFile = single;
        if (GetParam() == Writer::DryRun)
            request.eWriter = WriterKind::DryRun;
        if (GetParam() == Writer::Fast) {
            request.eWriter = WriterKind::Gathering;
            request.nGatherBytes = 8192;
        }
        return RunSplitJob(request, events);
    }
    SplitJobResult SplitText(const std::string& input, bool single = false) {
        WriteFile(dir / "list.txt", input);
        return Split(dir / "list.txt", single);
    }

    TempDir dir;
    EventRecorder events;
};

// The user presses Stop once the job is seen waiting for a lock.
class StopWhenWaiting : public SplitEvents {
public:
    std::stop_source stop;
    std::string waitedFor;

    void LockWaiting(const std::string& file) override {
        waitedFor = file;
        stop.request_stop();
    }
};

// The desktop program's Stop reaches a job that waits for a file another program keeps
// locked: the wait ends, the record counts as not written, and the job ends.
TEST_P(OutputSafety, StopEndsAWaitForAHeldLock) {
    if (GetParam() == Writer::DryRun)
        GTEST_SKIP() << "a dry run takes no locks";
    LockHolder holder(Out() + "x.com.txt");
    StopWhenWaiting stopper;
    WriteFile(dir / "list.txt", "a@free.example\r\nb@x.com\r\n");
    SplitRequest request = ListRequest(dir / "list.txt", Out());
    request.eWriter = GetParam() == Writer::Fast ? WriterKind::Gathering : WriterKind::PerRecord;
    const SplitJobResult result = RunSplitJob(request, stopper, stopper.stop.get_token());
    EXPECT_EQ(stopper.waitedFor, Out() + "x.com.txt");
    EXPECT_FALSE(result.Failed());
    EXPECT_EQ(result.nMatched, 2);
    EXPECT_EQ(result.nLost, 1);
    ASSERT_EQ(result.arrLosses.size(), 1u);
    EXPECT_EQ(result.arrLosses[0].strReason, kStoppedWaiting);
    EXPECT_EQ(ReadFile(Out() + "free.example.txt"), "a@free.example\r\n");
    EXPECT_EQ(ReadFile(Out() + "x.com.txt"), "");
}

TEST_P(OutputSafety, LinksInTheOutputFolderAreNotFollowed) {
    fs::create_symlink("../outside/victim.txt", Out() + "evil.example.txt");
    fs::create_symlink("../outside/made.txt", Out() + "dangling.example.txt");
    fs::create_symlink("../outside/victim.txt", Out() + "UPPER.Example.TXT");
    fs::create_symlink("../outside", Out() + "folder.example.txt");
    const SplitJobResult result = SplitText("a@evil.example\r\nb@dangling.example\r\n"
                                            "c@upper.example\r\nd@folder.example\r\n"
                                            "e@evil.example\r\nf@fine.example\r\n");
    EXPECT_EQ(result.nMatched, 6);
    EXPECT_EQ(result.nLost, 5);
    EXPECT_FALSE(result.Failed());
    ASSERT_EQ(result.arrLostFiles.size(), 4u);
    EXPECT_EQ(result.arrLostFiles[0].path, Out() + "evil.example.txt");
    EXPECT_EQ(result.arrLostFiles[0].records, 2);
    EXPECT_EQ(result.arrLostFiles[2].path, Out() + "UPPER.Example.TXT");
    for (const LostFile& lost : result.arrLostFiles)
        EXPECT_EQ(lost.reason, "is a symbolic link") << lost.path;
    EXPECT_EQ(ReadFolder(dir / "outside"), (Files{{"victim.txt", "victim\n"}}));
    if (GetParam() != Writer::DryRun) {
        EXPECT_EQ(ReadFile(Out() + "fine.example.txt"), "f@fine.example\r\n");
    }
}

TEST_P(OutputSafety, LinkedSingleFileIsNotFollowed) {
    fs::create_symlink("../outside/victim.txt", Out() + "FilterMatched.txt");
    const SplitJobResult result = SplitText("a@x\nb@y\n", true);
    EXPECT_EQ(result.nLost, 2);
    ASSERT_EQ(result.arrLostFiles.size(), 1u);
    EXPECT_EQ(result.arrLostFiles[0].reason, "is a symbolic link");
    EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "victim\n");
}

TEST_P(OutputSafety, FifoInTheOutputFolderIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((Out() + "pipe.example.txt").c_str(), 0666), 0);
    const SplitJobResult result = SplitText("a@pipe.example\n");
    EXPECT_EQ(result.nLost, 1);
    ASSERT_EQ(result.arrLostFiles.size(), 1u);
    EXPECT_EQ(result.arrLostFiles[0].reason, "is not a regular file");
}

// A list inside its own output folder would otherwise feed on itself until the disk is
// full: its records are lost instead, and the list is left as it was.
TEST_P(OutputSafety, TheListIsNeverAnOutputFile) {
    const std::string list = Out() + "b.com.txt";
    WriteFile(list, "x@b.com\r\nx@b.com\r\n");
    SplitJobResult result = Split(list);
    EXPECT_EQ(result.nMatched, 2);
    EXPECT_EQ(result.nLost, 2);
    ASSERT_EQ(result.arrLostFiles.size(), 1u);
    EXPECT_EQ(result.arrLostFiles[0].path, list);
    EXPECT_EQ(result.arrLostFiles[0].reason, "is the list being split");
    EXPECT_EQ(ReadFile(list), "x@b.com\r\nx@b.com\r\n");

    // The same under another name (a hard link), and as the single file.
    const std::string single = Out() + "FilterMatched.txt";
    fs::create_hard_link(list, single);
    result = Split(single, true);
    EXPECT_EQ(result.nLost, 2);
    EXPECT_EQ(ReadFile(list), "x@b.com\r\nx@b.com\r\n");
}

TEST_P(OutputSafety, FragmentOfAKilledWriterGetsALineEndBeforeTheFirstNewRecord) {
    const std::string path = Out() + "d2.example.txt";
    WriteFile(path, "old@d2.example\r\nAAAA");
    SplitJobResult result = SplitText("zzz@d2.example\nyyy@d2.example\n");
    if (GetParam() == Writer::DryRun) {
        EXPECT_EQ(ReadFile(path), "old@d2.example\r\nAAAA");
        return;
    }
    EXPECT_EQ(ReadFile(path), "old@d2.example\r\nAAAA\r\nzzz@d2.example\r\nyyy@d2.example\r\n");
    EXPECT_EQ(result.arrEndedFiles, std::vector<std::string>{path});
    result = SplitText("xxx@d2.example\n");
    EXPECT_TRUE(result.arrEndedFiles.empty());
    EXPECT_EQ(ReadFile(path), "old@d2.example\r\nAAAA\r\nzzz@d2.example\r\nyyy@d2.example\r\n"
                              "xxx@d2.example\r\n");
}

// Another writer, killed in the middle of a record while this run writes the same file,
// leaves a fragment between two of this run's writes: the next record still starts on a
// line of its own, and the fragment is kept as it is.
TEST_P(OutputSafety, FragmentLeftDuringTheRunGetsALineEndBeforeTheNextRecord) {
    if (GetParam() == Writer::DryRun)
        GTEST_SKIP() << "a dry run writes nothing";
    const std::string path = Out() + "d.example.txt";
    const OutputFolder folder(Out());
    std::unique_ptr<RecordWriter> writer;
    if (GetParam() == Writer::Fast)
        writer = std::make_unique<GatheringRecordWriter>(folder, "\r\n", CodePage(), 8192);
    else
        writer = std::make_unique<PerRecordWriter>(folder, "\r\n", CodePage());
    const auto write = [&](std::string_view line) {
        ASSERT_TRUE(writer->Write("d.example", line));
        ASSERT_TRUE(writer->Finish()); // fast mode: out to the file now
    };
    write("b1@d.example");
    write("b2@d.example");
    WriteFile(path, ReadFile(path) + "aaaa");
    write("b3@d.example");
    WriteFile(path, ReadFile(path) + "cccc\r");
    write("b4@d.example");
    write("b5@d.example");
    EXPECT_EQ(ReadFile(path), "b1@d.example\r\nb2@d.example\r\naaaa\r\nb3@d.example\r\n"
                              "cccc\r\nb4@d.example\r\nb5@d.example\r\n");
    // Named once, however often it was ended.
    EXPECT_EQ(writer->EndedFiles(), std::vector<std::string>{path});
}

INSTANTIATE_TEST_SUITE_P(Writers, OutputSafety,
                         testing::Values(Writer::PerRecord, Writer::Fast, Writer::DryRun),
                         WriterName);

// On Linux the byte '/' separates names whatever the code page: a domain that holds it
// anywhere, even where the code page reads it as a trail byte, is never a file name.
// A trail byte that is a backslash stays an ordinary byte of a name.
class SlashByte : public testing::TestWithParam<int> {};

TEST_P(SlashByte, IsNeverPartOfAFileName) {
    TempDir dir;
    const std::string out = dir / "out/";
    fs::create_directories(out + "\x81");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", out + "\x82");
    WriteFile(dir / "list.txt", "z@\x81/sub\n"
                                "e@\xE2\x82\xAC/sub\n" // the UTF-8 bytes of the euro sign
                                "l@\x82/escape\n"
                                "k@\x95\x5C\n");
    SplitRequest request = ListRequest(dir / "list.txt", out);
    request.codePage = CodePage(GetParam());
    EventRecorder events;
    const SplitJobResult result = RunSplitJob(request, events);
    EXPECT_EQ(result.nMatched, 4);
    EXPECT_TRUE(ListFolder(out + "\x81").empty());
    EXPECT_TRUE(ListFolder(dir / "outside").empty());
    if (GetParam() == kSingleByteCodePage) {
        EXPECT_EQ(result.nLost, 4);
        EXPECT_FALSE(FileExists(out + "\x95\x5C.txt"));
    } else {
        EXPECT_EQ(result.nLost, 3);
        EXPECT_EQ(ReadFile(out + "\x95\x5C.txt"), "k@\x95\x5C\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, SlashByte, testing::Values(0, 932, 936, 949, 950));

} // namespace

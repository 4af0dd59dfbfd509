// tarnwick-split where an output file must not be written as it stands: a link planted in
// the output folder, the list inside its own output folder, a fragment a killed run left.
// The records are lost (exit 3) with the file and the reason named, or the fragment is
// ended on a line of its own and the file named.
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = TARNWICK_SPLIT;
// A list that feeds on itself must still end if the guard against it fails.
constexpr long kFileSizeLimit = 1 << 20;

ProcessResult RunSplit(const std::vector<std::string>& args, const std::string& cwd = {}) {
    ChildProcess child(kProgram, args);
    child.SetWorkingDirectory(cwd);
    child.SetFileSizeLimit(kFileSizeLimit);
    child.Start();
    return child.Wait();
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Modes : public testing::TestWithParam<std::vector<std::string>> {};

std::string ModeName(const testing::TestParamInfo<std::vector<std::string>>& mode) {
    return mode.index == 0 ? "PerRecord" : "Fast";
}

TEST_P(Modes, LinkInTheOutputFolderIsNotFollowed) {
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "outside");
    WriteFile(dir / "outside/victim.txt", "victim\n");
    fs::create_symlink("../outside/victim.txt", dir / "out/evil.example.txt");
    fs::create_symlink("../outside/made.txt", dir / "out/dangling.example.txt");
    WriteFile(dir / "list.txt", "a@evil.example\r\nb@dangling.example\r\nc@fine.example\r\n");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-o", dir / "out", dir / "list.txt"});
    const ProcessResult r = RunSplit(args);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "3/3 done\n");
    EXPECT_TRUE(Has(r.err, "2 accepted line(s) could not be written")) << r.err;
    EXPECT_TRUE(Has(r.err, "\"" + (dir / "out/evil.example.txt") + "\": is a symbolic link"))
        << r.err;
    EXPECT_EQ(ReadFolder(dir / "outside"), (Files{{"victim.txt", "victim\n"}}));
    EXPECT_EQ(ReadFile(dir / "out/fine.example.txt"), "c@fine.example\r\n");
}

TEST_P(Modes, LinkedSingleFileIsNotFollowed) {
    TempDir dir;
    fs::create_directories(dir / "out");
    WriteFile(dir / "victim.txt", "victim\n");
    fs::create_symlink("../victim.txt", dir / "out/FilterMatched.txt");
    WriteFile(dir / "list.txt", "a@x\r\n");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-1", "-o", dir / "out", dir / "list.txt"});
    const ProcessResult r = RunSplit(args);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(ReadFile(dir / "victim.txt"), "victim\n");
}

// The list inside its output folder: without a guard it would be read on as it grows.
TEST_P(Modes, ListInsideTheOutputFolderIsNotFedOnItself) {
    TempDir dir;
    fs::create_directories(dir / "o");
    WriteFile(dir / "o/b.com.txt", "x@b.com\nx@b.com\n");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-o", dir / "o", dir / "o/b.com.txt"});
    ProcessResult r = RunSplit(args);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "2/2 done\n");
    EXPECT_TRUE(Has(r.err, "\"" + (dir / "o/b.com.txt") + "\": is the list being split")) << r.err;
    EXPECT_EQ(ReadFile(dir / "o/b.com.txt"), "x@b.com\nx@b.com\n");

    // The single file of the default folder, given as the list.
    fs::create_directories(dir / "Result");
    WriteFile(dir / "Result/FilterMatched.txt", "x@b.com\r\n");
    args = GetParam();
    args.insert(args.end(), {"-1", "Result/FilterMatched.txt"});
    r = RunSplit(args, dir.Path().string());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(ReadFile(dir / "Result/FilterMatched.txt"), "x@b.com\r\n");
}

// A record torn by a killed run is not glued to the next run's first record.
TEST_P(Modes, FragmentIsEndedBeforeTheNextRecordAndNamed) {
    TempDir dir;
    fs::create_directories(dir / "big/o");
    const std::string path = dir / "big/o/d2.example.txt";
    WriteFile(path, "a@d2.example\r\nAAAAAAAA");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-o", dir / "big/o", "-"});
    ChildProcess child(kProgram, args);
    child.UseInputPipe();
    child.Start();
    child.WriteInput("zzz@d2.example\n");
    child.CloseInput();
    const ProcessResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(path), "a@d2.example\r\nAAAAAAAA\r\nzzz@d2.example\r\n");
    EXPECT_TRUE(Has(r.err, "\"" + path + "\" did not end with a line end")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Modes,
                         testing::Values(std::vector<std::string>{"-q"},
                                         std::vector<std::string>{"-q", "--fast"}),
                         ModeName);

} // namespace

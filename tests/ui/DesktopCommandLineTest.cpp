// The desktop program's command line: a list to open, --help and --version.
#include "ChildProcess.h"
#include "CommandLine.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

DesktopCommandLine Parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return ParseDesktopCommandLine(static_cast<int>(args.size()), argv.data(), "/home/ann/lists");
}

TEST(DesktopCommandLineTest, AFileIsMadeAbsoluteAndOptionsAnswerOnTheTerminal) {
    const struct {
        std::vector<std::string> args;
        bool exitNow;
        int exitCode;
        const char* file;
        const char* outStart;
    } cases[] = {
        {{"Tarnwick"}, false, 0, "", ""},
        {{"Tarnwick", "list.txt"}, false, 0, "/home/ann/lists/list.txt", ""},
        {{"Tarnwick", "./list.txt"}, false, 0, "/home/ann/lists/list.txt", ""},
        // ".." is for the file system to follow: "lnk" may be a link to another folder.
        {{"Tarnwick", "../x/./list.txt"}, false, 0, "/home/ann/lists/../x/list.txt", ""},
        {{"Tarnwick", "lnk/../list.txt"}, false, 0, "/home/ann/lists/lnk/../list.txt", ""},
        {{"Tarnwick", "/data/list.txt"}, false, 0, "/data/list.txt", ""},
        {{"Tarnwick", "/data/lnk/../list.txt"}, false, 0, "/data/lnk/../list.txt", ""},
        {{"Tarnwick", "sub/."}, false, 0, "/home/ann/lists/sub/.", ""},
        {{"Tarnwick", "--", "-odd name"}, false, 0, "/home/ann/lists/-odd name", ""},
        {{"Tarnwick", "l\xC4\xE3st.txt"}, false, 0, "/home/ann/lists/l\xC4\xE3st.txt", ""},
        {{"Tarnwick", "--help"}, true, 0, "", "Usage: "},
        {{"Tarnwick", "list.txt", "--version"}, true, 0, "", ""},
        {{"Tarnwick", "--bogus"}, true, 2, "", ""},
        {{"Tarnwick", "one.txt", "two.txt"}, true, 2, "", ""},
    };
    for (const auto& c : cases) {
        const DesktopCommandLine line = Parse(c.args);
        const std::string label = c.args.size() > 1 ? c.args[1] : "(none)";
        EXPECT_EQ(line.exitNow, c.exitNow) << label;
        EXPECT_EQ(line.exitCode, c.exitCode) << label;
        EXPECT_EQ(line.file.Str(), c.file) << label;
        EXPECT_EQ(line.out.substr(0, std::string(c.outStart).size()), c.outStart) << label;
        // Errors go to standard error only, answers to standard output only.
        EXPECT_EQ(line.err.empty(), c.exitCode == 0) << label;
    }
}

TEST(DesktopCommandLineTest, AStepBackBehindALinkOpensWhatOtherProgramsOpen) {
    // lnk leads to other/sub; lnk/.. is other, not the folder lnk is in.
    TempDir dir;
    std::filesystem::create_directories(dir / "other/sub");
    std::filesystem::create_directory_symlink(dir / "other/sub", dir / "lnk");
    WriteFile(dir / "list.txt", "beside the link\n");
    WriteFile(dir / "other/list.txt", "where the link leads back to\n");

    std::string name = "Tarnwick";
    std::string file = "lnk/../list.txt";
    char* argv[] = {name.data(), file.data(), nullptr};
    const DesktopCommandLine line = ParseDesktopCommandLine(2, argv, dir.Path().string());
    ASSERT_FALSE(line.exitNow);
    EXPECT_EQ(ReadFile(line.file.Str()), "where the link leads back to\n");
}

TEST(DesktopCommandLineTest, HelpAndVersionWorkWithoutADisplay) {
    for (const char* option : {"--help", "--version"}) {
        ChildProcess program(TARNWICK_DESKTOP, {option});
        // No display at all: the window system is never reached.
        program.SetEnvironment({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
        program.Start();
        const ProcessResult result = program.Wait();
        EXPECT_EQ(result.exitCode, 0) << option << result.err;
        EXPECT_TRUE(result.err.empty()) << option << result.err;
        EXPECT_FALSE(result.out.empty()) << option;
    }
    ChildProcess version(TARNWICK_DESKTOP, {"--version"});
    version.Start();
    EXPECT_EQ(version.Wait().out, std::string("Tarnwick ") + TARNWICK_VERSION + "\n");
}

} // namespace

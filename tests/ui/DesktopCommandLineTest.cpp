// The desktop program's command line: a list to open, --help and --version.
#include "app/CommandLine.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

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

TEST(DesktopCommandLineTest, AnUnknownOptionIsNamedAsGiven) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"Tarnwick", "-zap"}, "unknown option '-z'\n"}, // getopt stops at its first letter
        {{"Tarnwick", "list.txt", "-platform"}, "unknown option '-p'\n"},
        {{"Tarnwick", "--bogus"}, "unknown option '--bogus'\n"},
        {{"Tarnwick", "--help=all"}, "unknown option '--help=all'\n"},
    };
    for (const auto& c : cases) {
        const DesktopCommandLine line = Parse(c.args);
        EXPECT_EQ(line.exitCode, 2) << c.args.back();
        EXPECT_NE(line.err.find(c.named), std::string::npos) << line.err;
        EXPECT_EQ(line.err.find("Tarnwick'"), std::string::npos) << line.err;
    }
}

TEST(DesktopCommandLineTest, BeforeQtOnlyHelpAndVersionAnswer) {
    const struct {
        std::vector<std::string> args;
        const char* says; // on standard output; "" when the window system is to be reached
    } cases[] = {
        {{"Tarnwick", "--help"}, "Usage: "},
        {{"Tarnwick", "-platform", "xcb", "--help"}, "Usage: "},
        {{"Tarnwick", "--style", "Fusion", "list.txt", "--version"}, TARNWICK_VERSION},
        {{"Tarnwick", "-platform", "offscreen", "list.txt"}, ""},
        {{"Tarnwick", "--bogus"}, ""}, // maybe Qt's: decided once Qt has taken its own
        {{"Tarnwick", "one.txt", "two.txt"}, ""},
        {{"Tarnwick", "--", "--help"}, ""}, // a list named --help
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const DesktopCommandLine line =
            AnswerWithoutWindowSystem(static_cast<int>(args.size()), argv.data());
        const std::string label = c.args.back();
        EXPECT_EQ(line.exitNow, *c.says != '\0') << label;
        EXPECT_EQ(line.exitCode, 0) << label;
        EXPECT_TRUE(line.err.empty()) << label;
        if (*c.says != '\0')
            EXPECT_NE(line.out.find(c.says), std::string::npos) << label << line.out;
        else
            EXPECT_TRUE(line.out.empty()) << label << line.out;
    }
}

TEST(DesktopCommandLineTest, QtsOwnOptionsAreQts) {
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-platform", "offscreen", "--bogus"}, "Tarnwick: unknown option '--bogus'\n"},
        {{"--platform", "offscreen", "-zap"}, "Tarnwick: unknown option '-z'\n"},
        // Neither the platform's name nor the style's is taken for a list.
        {{"-platform", "offscreen", "-style", "Fusion", "-reverse", "a.txt", "b.txt"},
         "Tarnwick: one list at a time\n"},
    };
    for (const auto& c : cases) {
        ChildProcess program(TARNWICK_DESKTOP, c.args);
        // Without a display: only the -platform given reaches a window system.
        program.SetEnvironment({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
        program.Start();
        const ProcessResult result = program.Wait();
        EXPECT_EQ(result.exitCode, 2) << c.args.back() << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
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
        // Also behind a Qt option that would need one.
        ChildProcess program(TARNWICK_DESKTOP, {"-platform", "xcb", option});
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

TEST(DesktopCommandLineTest, StartedAsTarnwickInLowerCaseItKeepsItsName) {
    // Installed as a link; the name that answers here also names the captions and the
    // settings section, so they stay "Tarnwick" too.
    TempDir dir;
    std::filesystem::create_symlink(std::filesystem::absolute(TARNWICK_DESKTOP), dir / "tarnwick");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err; // within standard error, after whatever Qt says
    } cases[] = {
        {{"--version"}, 0, std::string("Tarnwick ") + TARNWICK_VERSION + "\n", ""},
        {{"--bogus"}, 2, "", "Tarnwick: unknown option '--bogus'\n"},
    };
    for (const auto& c : cases) {
        ChildProcess program(dir / "tarnwick", c.args);
        program.SetEnvironment({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=offscreen"});
        program.Start();
        const ProcessResult result = program.Wait();
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << result.err;
        EXPECT_EQ(result.out, c.out) << c.args[0];
        EXPECT_NE(result.err.find(c.err), std::string::npos) << c.args[0] << result.err;
    }
}

} // namespace

// The desktop program's command line: a list to open, --help and --version.
#include "ChildProcess.h"
#include "CommandLine.h"

#include <gtest/gtest.h>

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
        {{"Tarnwick", "../x/./list.txt"}, false, 0, "/home/ann/x/list.txt", ""},
        {{"Tarnwick", "/data/list.txt"}, false, 0, "/data/list.txt", ""},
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

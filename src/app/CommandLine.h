// The desktop program's command line: Tarnwick [FILE], --help, --version, and Qt's own
// options. --help and --version are answered before the window system is reached, so they
// work in a terminal without a display; the rest is read from what QApplication leaves, so
// Qt's options (-platform, -style, ...) are Qt's, as in every Qt program.
#pragma once

#include "platform/CString.h"

#include <string>

namespace tarnwick {

struct DesktopCommandLine {
    bool exitNow = false; // answered on the terminal; the window never opens
    int exitCode = 0;
    std::string out; // for standard output
    std::string err; // for standard error
    CString file;    // the list to put into the path edit, absolute; empty when none
};

// argv as main got it: answers --help and --version (exitNow), and leaves everything else,
// mistakes too, to ParseDesktopCommandLine, since only Qt knows its own options.
DesktopCommandLine AnswerWithoutWindowSystem(int argc, char** argv);

// argv as QApplication left it; currentDir makes a relative FILE absolute. FILE's bytes are kept as
// given, "." steps dropped; ".." steps stay for the file system to follow, as it does for
// every other program given the same path.
DesktopCommandLine ParseDesktopCommandLine(int argc, char** argv, const std::string& currentDir);

} // namespace tarnwick

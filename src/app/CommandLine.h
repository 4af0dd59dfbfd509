// The desktop program's command line: Tarnwick [FILE], --help, --version. Read before the
// window system is reached, so --help and --version answer in a terminal without a display.
#pragma once

#include "CString.h"

#include <string>

namespace tarnwick {

struct DesktopCommandLine {
    bool exitNow = false; // answered on the terminal; the window never opens
    int exitCode = 0;
    std::string out; // for standard output
    std::string err; // for standard error
    CString file;    // the list to put into the path edit, absolute; empty when none
};

// argv as main got it; currentDir makes a relative FILE absolute. FILE's bytes are kept as
// given, "." steps dropped; ".." steps stay for the file system to follow, as it does for
// every other program given the same path.
DesktopCommandLine ParseDesktopCommandLine(int argc, char** argv, const std::string& currentDir);

} // namespace tarnwick

#include "CommandLine.h"

#include "ModulePath.h"

#include <filesystem>
#include <getopt.h>
#include <iterator>
#include <vector>

namespace tarnwick {
namespace {

std::string HelpText(const std::string& name) {
    return "Usage: " + name +
           " [FILE]\n"
           "Sort a mailing list into one file per mail domain, in a window.\n"
           "\n"
           "  FILE        the list to split: it fills the path box (Start splits it)\n"
           "  --help      show this help and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "Results go to Result/ and the settings to Setting.ini, in ~/Tarnwick/ for an\n"
           "installed copy, else in the program's own folder. tarnwick-split does the same\n"
           "job from a shell.\n";
}

// FILE made absolute by the folder in front of it. A ".." is left to the file system: behind a
// link to a folder it leads back from where the link leads, which no text rule can know. A
// "." step means nothing there and goes, unless it ends the path (after a file it would fail).
std::string MakeAbsolute(const std::filesystem::path& file, const std::string& currentDir) {
    const std::filesystem::path full =
        file.is_relative() ? std::filesystem::path(currentDir) / file : file;
    std::filesystem::path absolute;
    for (auto step = full.begin(); step != full.end(); ++step) {
        if (*step == "." && std::next(step) != full.end())
            continue;
        absolute /= *step;
    }
    return absolute.string();
}

} // namespace

DesktopCommandLine ParseDesktopCommandLine(int argc, char** argv, const std::string& currentDir) {
    DesktopCommandLine result;
    const std::string name = GetAppName().Str();
    enum { kHelp = 256, kVersion };
    static const option kOptions[] = {{"help", no_argument, nullptr, kHelp},
                                      {"version", no_argument, nullptr, kVersion},
                                      {nullptr, 0, nullptr, 0}};
    // getopt keeps its state in globals and may reorder what it is given: it gets a copy.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    optind = 0;
    opterr = 0;
    for (;;) {
        const int option = ::getopt_long(argc, args.data(), "", kOptions, nullptr);
        if (option == -1)
            break;
        if (option == kHelp) {
            result.exitNow = true;
            result.out = HelpText(name);
            return result;
        }
        if (option == kVersion) {
            result.exitNow = true;
            result.out = name + " " + TARNWICK_VERSION + "\n";
            return result;
        }
        result.exitNow = true;
        result.exitCode = 2;
        const std::string bad = optind > 0 && optind <= argc ? args[optind - 1] : "?";
        result.err = name + ": unknown option '" + bad + "'\nTry '" + name + " --help'.\n";
        return result;
    }
    const int files = argc - optind;
    if (files > 1) {
        result.exitNow = true;
        result.exitCode = 2;
        result.err = name + ": one list at a time\nTry '" + name + " --help'.\n";
        return result;
    }
    if (files == 1 && args[optind][0] != '\0')
        result.file = CString(MakeAbsolute(args[optind], currentDir));
    return result;
}

} // namespace tarnwick

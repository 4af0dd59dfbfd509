#include "app/CommandLine.h"

#include "platform/ModulePath.h"

#include <algorithm>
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
           "Qt's own options (-platform NAME, -style NAME, -reverse, ...) work as in\n"
           "every Qt program.\n"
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

enum { kHelp = 256, kVersion };
constexpr option kOptions[] = {{"help", no_argument, nullptr, kHelp},
                               {"version", no_argument, nullptr, kVersion},
                               {nullptr, 0, nullptr, 0}};

// One pass of getopt_long over the arguments. getopt keeps its state in globals and may
// reorder what it is given: it works on a copy.
class OptionScan {
public:
    OptionScan(int argc, char** argv) : m_argc(argc), m_args(argv, argv + argc) {
        m_args.push_back(nullptr);
        optind = 0;
        opterr = 0;
    }

    // The next option, '?' for one that is not ours, -1 after the last.
    int Next() { return ::getopt_long(m_argc, m_args.data(), "", kOptions, nullptr); }

    // The option Next refused, as the user wrote it: a letter of "-abc" on its own ("-a"),
    // since getopt is still inside that argument; a long option whole.
    std::string Refused() const {
        if (optopt > 0 && optopt < 128)
            return std::string("-") + static_cast<char>(optopt);
        return optind > 0 && optind <= m_argc ? m_args[static_cast<std::size_t>(optind - 1)] : "?";
    }

    // What is left once Next has returned -1: the operands, in their order.
    std::vector<char*> Operands() const {
        return {m_args.begin() + std::min(optind, m_argc), m_args.begin() + m_argc};
    }

private:
    int m_argc;
    std::vector<char*> m_args;
};

DesktopCommandLine Answer(int option) {
    const std::string name = GetAppName().Str();
    DesktopCommandLine result;
    result.exitNow = true;
    result.out = option == kHelp ? HelpText(name) : name + " " + TARNWICK_VERSION + "\n";
    return result;
}

DesktopCommandLine UsageError(const std::string& what) {
    const std::string name = GetAppName().Str();
    DesktopCommandLine result;
    result.exitNow = true;
    result.exitCode = 2;
    result.err = name + ": " + what + "\nTry '" + name + " --help'.\n";
    return result;
}

} // namespace

DesktopCommandLine AnswerWithoutWindowSystem(int argc, char** argv) {
    OptionScan scan(argc, argv);
    // Anything else, Qt's options among it, waits until Qt has taken what is its own.
    for (int option = scan.Next(); option != -1; option = scan.Next()) {
        if (option == kHelp || option == kVersion)
            return Answer(option);
    }
    return {};
}

DesktopCommandLine ParseDesktopCommandLine(int argc, char** argv, const std::string& currentDir) {
    OptionScan scan(argc, argv);
    for (int option = scan.Next(); option != -1; option = scan.Next()) {
        if (option == kHelp || option == kVersion)
            return Answer(option);
        return UsageError("unknown option '" + scan.Refused() + "'");
    }
    const std::vector<char*> files = scan.Operands();
    if (files.size() > 1)
        return UsageError("one list at a time");
    DesktopCommandLine result;
    if (files.size() == 1 && files[0][0] != '\0')
        result.file = CString(MakeAbsolute(files[0], currentDir));
    return result;
}

} // namespace tarnwick

#include "CliOptions.h"

#include "TextFileReader.h"

#include <cerrno>
#include <cstring>
#include <getopt.h>

namespace tarnwick {
namespace {

enum LongOnly { kIncludeFile = 256, kExcludeFile, kHelp, kVersion };

// One item per line, LF or CR LF ends, empty lines dropped.
bool ReadItemFile(const char* path, FilterList& list, std::string& error) {
    TextFileReader reader;
    if (!reader.Open(path)) {
        error = std::string("cannot read item file \"") + path + "\": " + std::strerror(errno);
        return false;
    }
    CString line;
    while (reader.ReadLine(line)) {
        if (!line.IsEmpty())
            list.Add(line);
    }
    if (reader.Error() != 0) {
        error = std::string("cannot read item file \"") + path + "\": " +
                std::strerror(reader.Error());
        return false;
    }
    return true;
}

} // namespace

const char* ShortUsage() {
    return "usage: tarnwick-split [-i ITEM]... [-x ITEM]... [--include-file FILE]\n"
           "                      [--exclude-file FILE] [-1] [-o DIR] LIST\n"
           "Try 'tarnwick-split --help' for more information.\n";
}

const char* FullHelp() {
    return "usage: tarnwick-split [OPTION]... LIST\n"
           "\n"
           "Sorts a mailing list by mail domain: every line of LIST that holds an '@'\n"
           "with something behind it, and that passes the filter, is appended with CR LF\n"
           "to DIR/<domain>.txt, the domain being everything after the first '@'.\n"
           "Output files are only ever appended to; names that differ only in letter\n"
           "case share one file. A domain holding '/' or '\\' is never written.\n"
           "\n"
           "  -i, --include ITEM     write only lines that contain ITEM (repeatable)\n"
           "  -x, --exclude ITEM     drop lines that contain ITEM (repeatable)\n"
           "      --include-file F   include items from F, one per line\n"
           "      --exclude-file F   exclude items from F, one per line\n"
           "  -1, --single-file      write every accepted line to DIR/FilterMatched.txt\n"
           "  -o, --output DIR       output folder (default: Result in the current folder)\n"
           "      --help             show this help\n"
           "      --version          show the version\n"
           "\n"
           "Items match anywhere in the line, byte for byte, case-sensitive.\n"
           "Standard output gets one line at the end: \"MATCHED/COUNTED done\".\n"
           "Ctrl-C or SIGTERM stops after the line in progress.\n"
           "\n"
           "Exit status: 0 done or stopped; 1 the list could not be opened or read, or a\n"
           "write failed; 2 bad usage; 3 some accepted lines could not be written.\n";
}

CliParse ParseCommandLine(int argc, char** argv) {
    static const option kLong[] = {
        {"include", required_argument, nullptr, 'i'},
        {"exclude", required_argument, nullptr, 'x'},
        {"include-file", required_argument, nullptr, kIncludeFile},
        {"exclude-file", required_argument, nullptr, kExcludeFile},
        {"single-file", no_argument, nullptr, '1'},
        {"output", required_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    CliParse parse;
    CliOptions options;
    opterr = 0;
    optind = 0; // full reset, so the parser can run more than once in a process
    int opt;
    while ((opt = getopt_long(argc, argv, "+i:x:1o:", kLong, nullptr)) != -1) {
        switch (opt) {
        case 'i':
            if (*optarg)
                options.lists.includeList.Add(optarg);
            break;
        case 'x':
            if (*optarg)
                options.lists.excludeList.Add(optarg);
            break;
        case kIncludeFile:
            if (!ReadItemFile(optarg, options.lists.includeList, parse.error))
                return parse;
            break;
        case kExcludeFile:
            if (!ReadItemFile(optarg, options.lists.excludeList, parse.error))
                return parse;
            break;
        case '1':
            options.singleFile = true;
            break;
        case 'o':
            options.outputFolder = optarg;
            if (options.outputFolder.empty()) {
                parse.error = "the output folder must not be empty";
                return parse;
            }
            if (options.outputFolder.back() != '/')
                options.outputFolder += '/';
            break;
        case kHelp:
            options.showHelp = true;
            break;
        case kVersion:
            options.showVersion = true;
            break;
        default:
            parse.error = optopt ? std::string("unknown or incomplete option -") +
                                       static_cast<char>(optopt)
                                 : std::string("unknown option ") + argv[optind - 1];
            return parse;
        }
    }
    if (!options.showHelp && !options.showVersion) {
        if (argc - optind != 1) {
            parse.error = argc - optind == 0 ? "no list file given" : "more than one list file";
            return parse;
        }
        options.inputPath = argv[optind];
    }
    parse.options = std::move(options);
    return parse;
}

} // namespace tarnwick

#include "CliOptions.h"

#include "TextFileReader.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <getopt.h>
#include <limits>

namespace tarnwick {
namespace {

enum LongOnly { kIncludeFile = 256, kExcludeFile, kHelp, kVersion, kFast, kBuffer, kSummary, kTop };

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
        error =
            std::string("cannot read item file \"") + path + "\": " + std::strerror(reader.Error());
        return false;
    }
    return true;
}

} // namespace

std::optional<std::size_t> ParseSize(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    std::string unit(end, text.data() + text.size());
    for (char& c : unit)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (unit.size() > 1 && unit.back() == 'B')
        unit.pop_back();
    if (unit.size() > 1 && unit.back() == 'I')
        unit.pop_back();
    int shift = 0;
    if (unit == "K")
        shift = 10;
    else if (unit == "M")
        shift = 20;
    else if (unit == "G")
        shift = 30;
    else if (!unit.empty() && unit != "B")
        return std::nullopt;
    if (value > (std::numeric_limits<std::size_t>::max() >> shift))
        return std::nullopt;
    return value << shift;
}

const char* ShortUsage() {
    return "usage: tarnwick-split [-i ITEM]... [-x ITEM]... [--include-file FILE]\n"
           "                      [--exclude-file FILE] [-1] [-o DIR] [--fast [--buffer SIZE]]\n"
           "                      [-q] [--summary [--top N]] [-n] LIST\n"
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
           "LIST may be - for standard input.\n"
           "\n"
           "  -i, --include ITEM     write only lines that contain ITEM (repeatable)\n"
           "  -x, --exclude ITEM     drop lines that contain ITEM (repeatable)\n"
           "      --include-file F   include items from F, one per line\n"
           "      --exclude-file F   exclude items from F, one per line\n"
           "  -1, --single-file      write every accepted line to DIR/FilterMatched.txt\n"
           "  -o, --output DIR       output folder (default: Result in the current folder)\n"
           "      --fast             gather records in memory and write each file in large\n"
           "                         blocks; many times faster on big lists (see below)\n"
           "      --buffer SIZE      memory for --fast, e.g. 256M (default 64M); implies --fast\n"
           "  -q, --quiet            no progress line and no status lines on standard error\n"
           "      --summary          after the count, print how many files were written and\n"
           "                         the domains with the most records\n"
           "      --top N            how many domains --summary lists (default 10);\n"
           "                         implies --summary\n"
           "  -n, --dry-run          read and filter the list but write nothing and make no\n"
           "                         folder; print the summary of what would be written\n"
           "      --help             show this help\n"
           "      --version          show the version\n"
           "\n"
           "Items match anywhere in the line, byte for byte, case-sensitive.\n"
           "Standard output gets one line at the end: \"MATCHED/COUNTED done\" (then the\n"
           "summary, when asked for). On a terminal, standard error shows a progress line.\n"
           "Ctrl-C or SIGTERM stops after the line in progress.\n"
           "\n"
           "Without --fast every record is appended to its file on its own (open, write,\n"
           "close) before the next line is read, so a crash or a kill -9 loses nothing\n"
           "already counted. With --fast the files end up byte for byte the same, but\n"
           "records reach them in blocks, when the buffer is full and at the end:\n"
           "Ctrl-C, SIGTERM and the end of the list write everything held, but a crash\n"
           "or a kill -9 loses the records not yet written.\n"
           "\n"
           "Exit status: 0 done or stopped; 1 the list could not be opened or read, or a\n"
           "write failed; 2 bad usage; 3 some accepted lines could not be written (with\n"
           "--dry-run: would not be).\n";
}

CliParse ParseCommandLine(int argc, char** argv) {
    static const option kLong[] = {
        {"include", required_argument, nullptr, 'i'},
        {"exclude", required_argument, nullptr, 'x'},
        {"include-file", required_argument, nullptr, kIncludeFile},
        {"exclude-file", required_argument, nullptr, kExcludeFile},
        {"single-file", no_argument, nullptr, '1'},
        {"output", required_argument, nullptr, 'o'},
        {"fast", no_argument, nullptr, kFast},
        {"buffer", required_argument, nullptr, kBuffer},
        {"quiet", no_argument, nullptr, 'q'},
        {"summary", no_argument, nullptr, kSummary},
        {"top", required_argument, nullptr, kTop},
        {"dry-run", no_argument, nullptr, 'n'},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    CliParse parse;
    CliOptions options;
    opterr = 0;
    optind = 0; // full reset, so the parser can run more than once in a process
    int opt;
    while ((opt = getopt_long(argc, argv, "+i:x:1o:qn", kLong, nullptr)) != -1) {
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
        case kFast:
            options.fast = true;
            break;
        case kBuffer: {
            const std::optional<std::size_t> size = ParseSize(optarg);
            if (!size || *size < GatheringRecordWriter::kBlockSize) {
                parse.error = std::string("bad buffer size \"") + optarg +
                              "\" (at least 4K; K, M, G for KiB, MiB, GiB)";
                return parse;
            }
            options.bufferBytes = *size;
            options.fast = true;
            break;
        }
        case 'q':
            options.quiet = true;
            break;
        case kSummary:
            options.summary = true;
            break;
        case kTop: {
            int top = -1;
            const std::string_view text(optarg);
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), top);
            if (error != std::errc() || end != text.data() + text.size() || top < 0) {
                parse.error = std::string("bad number for --top: \"") + optarg + "\"";
                return parse;
            }
            options.top = top;
            options.summary = true;
            break;
        }
        case 'n':
            options.dryRun = true;
            options.summary = true;
            break;
        case kHelp:
            options.showHelp = true;
            break;
        case kVersion:
            options.showVersion = true;
            break;
        default:
            // optopt holds a short option's letter; for a long one argv names it.
            parse.error =
                optopt > 0 && optopt < 128
                    ? std::string("unknown or incomplete option -") + static_cast<char>(optopt)
                    : std::string("unknown or incomplete option ") + argv[optind - 1];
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

/*
 * Turns the command line of tarnwick-split into a filled SplitRequest plus display settings, or
 * into one error text, and holds the usage and help texts. ParseCommandLine walks the arguments
 * with getopt_long, storing simple values at once and keeping back those that depend on another
 * option or on the list's name. After the loop it finds the list, settles the CSV format, tests
 * combinations of options and picks the writer. The first problem met ends the parse with its
 * message, and nothing is printed here. getopt keeps its place in process-wide variables, so two
 * parses must not run at the same time.
 */
#include "cli/CliOptions.h"

#include "cli/ItemFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <getopt.h>
#include <limits>
#include <unistd.h>

namespace tarnwick {
namespace {

// Codes for long options that have no short letter. They start at 256, above any single-byte
// letter, so in the parser's switch they cannot collide with cases such as 'i' or '1'. The tests
// for values below 128 elsewhere also rely on this gap to tell a letter from a code.
enum LongOnly {
    kIncludeFile = 256,
    kExcludeFile,
    kVersion,
    kFast,
    kBuffer,
    kSummary,
    kTop,
    kIdn,
    kLineEnd,
    kBy,
    kColumn,
    kDelimiter,
    kHeader,
    kRejects,
    kMaxRecords,
    kDedupe,
    kDedupeMemory,
    kResume
};

// How an option is named in a message: "-i" or "--include", as the user spelled it.
std::string OptionName(const char* word, int letter) {
    // A null word becomes an empty text, since building a string_view from a null pointer is
    // undefined.
    std::string_view text(word ? word : "");
    // The word is looked at before the letter, because for a long option with a short twin getopt
    // reports the twin: a bare --include at the end gives 'i', yet the user typed --include. An
    // attached value is cut off, so "--foo=1" is named "--foo"; without '=' find gives npos and
    // the whole word stays.
    if (text.starts_with("--"))
        return std::string(text.substr(0, text.find('=')));
    // In a cluster the word alone would name too much: for "-qo" with no folder behind it the
    // letter is 'o' and the message says "-o".
    if (letter > 0 && letter < 128)
        return std::string("-") + static_cast<char>(letter);
    // Reached with a zero letter or a long-only code, when the word does not start with "--"
    // either.
    return std::string(text);
}

// Reads an item file into the same list that -i or -x fills, so items from both sources add up. On
// failure it returns false with a full sentence in error, ready to be the parser's answer.
bool AddItemFile(const char* path, FilterList& list, std::string& error) {
    // An empty text means success; anything else is the reason, worded as the end of a sentence or
    // as a bare cause.
    const std::string problem = ReadItemFile(path, list);
    if (problem.empty())
        return true;
    // Reasons starting with "is " or "holds " already follow on from the file name. Others, such
    // as a system error text, need "cannot be read: " in between. A new reason with a different
    // opening verb would get that prefix too, so the wording there and the test here belong
    // together.
    error = std::string("item file \"") + path + "\" " +
            (problem.starts_with("is ") || problem.starts_with("holds ")
                 ? problem
                 : "cannot be read: " + problem);
    return false;
}

// The machine's memory: a gathering buffer larger than it cannot be had.
std::uint64_t PhysicalMemory() {
    // sysconf answers -1 when it cannot tell, which the test below catches together with zero.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Unknown memory counts as unlimited: the largest value makes the caller's "more than this
    // machine's memory" test fail for every size, so --buffer still works.
    if (pages <= 0 || pageSize <= 0)
        return std::numeric_limits<std::uint64_t>::max();
    // Both factors are widened before the multiplication, so the product does not overflow where
    // long has 32 bits: 4194304 pages of 4096 bytes are 17179869184 bytes, or 16 GiB.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// --column, --delimiter and --header, once the list's name is known: a list named *.tsv
// is separated by TABs unless a delimiter is given.
bool SetCsvFormat(CsvFormat& csv, const char* column, const char* delimiter, bool header,
                  std::string_view list, std::string& error) {
    // Without a column the list is read as plain lines, so a delimiter or header on its own is a
    // mistake; when both are given the message names --delimiter. The return value is read off
    // error, which works because the caller passes it in empty.
    if (!column) {
        if (delimiter || header)
            error = std::string(delimiter ? "--delimiter" : "--header") + " needs --column";
        return error.empty();
    }
    // From here the list is read as rows. A later failure leaves csv half filled, which does no
    // harm because the caller then returns without handing its options on.
    csv.bRows = true;
    csv.bHeader = header;
    const std::string_view text(column);
    // The column is a number only if from_chars uses up the whole text: "3" is field 3, while
    // "3rd" stops after the first digit and is taken as a header name.
    std::size_t number = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (problem == std::errc() && end == text.data() + text.size()) {
        // Fields count from 1, so 0 names none. Refusing it here also keeps a zero from reaching
        // nColumn as if it had been chosen.
        if (number == 0) {
            error = "bad column \"" + std::string(text) + "\" (a number from 1, or a header name)";
            return false;
        }
        // A column given by number leaves bHeader as the user set it, since the field can be found
        // without a header row.
        csv.nColumn = number;
    } else if (text.empty()) {
        // An empty text has no digits, so it fails the number test above and must be caught before
        // it is taken for a name.
        error = "the column must not be empty";
        return false;
    } else {
        // The name is copied as typed, with no trimming and no change of case.
        csv.strColumnName = text;
        csv.bHeader = true; // a name is looked up in the header
    }
    // A null delimiter means the option was not given; an empty one was given and is refused
    // further down, as it is not one byte long.
    std::string_view separator = delimiter ? std::string_view(delimiter) : std::string_view();
    if (!delimiter) {
        // Takes the last four bytes of the list's name, or all of a shorter one. Without the min,
        // a name such as "-" would make size() - 4 wrap round to a huge offset and substr would
        // throw.
        std::string suffix(list.substr(list.size() - std::min<std::size_t>(list.size(), 4)));
        // Folds ASCII letters alone, independent of the locale, so "Export.TSV" ends in ".tsv" as
        // well.
        for (char& c : suffix)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // The name decides nothing but the default, so an explicit --delimiter wins for a .tsv
        // list too. Standard input, named "-", gets the comma.
        const bool tsv = suffix == ".tsv";
        separator = tsv ? "\t" : ",";
    }
    // TAB may come as the byte itself or as the two characters backslash and t, which is easier to
    // type in a shell. Any other delimiter must be a single byte, so a character that takes two
    // bytes in UTF-8 is refused.
    if (separator == "\\t" || separator == "\t")
        csv.chDelimiter = '\t';
    else if (separator.size() == 1 && separator != "\"" && separator != "\n" && separator != "\r")
        csv.chDelimiter = separator.front();
    else {
        // A quote and the line ends already have a meaning in a row and could not separate fields
        // as well.
        error = "bad delimiter \"" + std::string(separator) +
                "\" (one byte other than a quote or a line end; \\t for TAB)";
        return false;
    }
    return true;
}

} // namespace

// Reads a byte count with an optional unit, as in 4096, 64M, 64MB or 64MiB, in either letter case.
// Units are powers of 1024: "64M" gives 64 and a shift of 20, so 67108864. A sign, a space, a
// fraction or an unknown unit gives nullopt; zero is let through, so a caller with a minimum has
// to test for it.
std::optional<std::size_t> ParseSize(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Covers text that does not start with a digit and digits too large for size_t; in both cases
    // there is no value to scale.
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    // What follows the digits is the unit, raised to upper case so that one spelling has to be
    // compared.
    std::string unit(end, text.data() + text.size());
    for (char& c : unit)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (unit.size() > 1 && unit.back() == 'B')
        unit.pop_back();
    if (unit.size() > 1 && unit.back() == 'I')
        unit.pop_back();
    // Stays 0 for no unit and for "B", so the value is returned as it is.
    int shift = 0;
    if (unit == "K")
        shift = 10;
    else if (unit == "M")
        shift = 20;
    else if (unit == "G")
        shift = 30;
    else if (!unit.empty() && unit != "B")
        return std::nullopt;
    // Tested before shifting, because bits pushed out of an unsigned value are lost without a
    // sign. With a 64-bit size_t the largest count accepted with G is 17179869183.
    if (value > (std::numeric_limits<std::size_t>::max() >> shift))
        return std::nullopt;
    return value << shift;
}

// The literal lives as long as the program, so the caller must not free it. It repeats the options
// by hand: a new one has to be added here, in FullHelp and in the parser's table.
const char* ShortUsage() {
    return "usage: tarnwick-split [-i ITEM]... [-x ITEM]... [--include-file FILE]\n"
           "                      [--exclude-file FILE] [-1] [-o DIR] [--line-end crlf|lf]\n"
           "                      [--fast [--buffer SIZE]] [-q] [--summary[=FORMAT]]\n"
           "                      [--top N] [-n] [--idn=unicode|ace] [--by domain|site|tld]\n"
           "                      [--column NAME|N [--delimiter C] [--header]]\n"
           "                      [--rejects FILE] [--max-records N] [--dedupe[=run|folder]\n"
           "                      [--dedupe-memory SIZE]] [--resume] [--] LIST\n"
           "Try 'tarnwick-split --help' for more information.\n";
}

// Plain text with no link to the parser. Defaults and limits named in it, such as 10 for --top or
// 64M for --buffer, are typed out and have to be changed along with the code that sets them.
const char* FullHelp() {
    return "usage: tarnwick-split [OPTION]... LIST\n"
           "\n"
           "Sorts a mailing list by mail domain: every line of LIST that holds an '@'\n"
           "with something behind it, and that passes the filter, is appended with CR LF\n"
           "to DIR/<domain>.txt, the domain being everything after the first '@'.\n"
           "Output files are only ever appended to (a run that appends to files that\n"
           "already held records says so on standard error). Names that differ only in letter\n"
           "case share one file, for every letter of the locale's character set\n"
           "(Unicode simple case folding: Example.ORG and example.org, and so the\n"
           "Greek, Cyrillic or accented letters, go to the file of the spelling met\n"
           "first, or to a file already there in any case); bytes the character set\n"
           "cannot decode compare as they are. A domain\n"
           "holding '/' or '\\' is never written, nor one whose file name is too long\n"
           "for the file system.\n"
           "LIST may be - for standard input. Options may come before or after LIST;\n"
           "-- ends the options (for a list whose name starts with '-').\n"
           "\n"
           "  -i, --include ITEM     write only lines that contain ITEM (repeatable)\n"
           "  -x, --exclude ITEM     drop lines that contain ITEM (repeatable)\n"
           "      --include-file F   include items from F, one per line\n"
           "      --exclude-file F   exclude items from F, one per line (LF, CR LF or CR;\n"
           "                         a UTF-8 BOM is dropped; UTF-16, NUL bytes and files\n"
           "                         over 256 MiB are refused)\n"
           "  -1, --single-file      write every accepted line to DIR/FilterMatched.txt\n"
           "  -o, --output DIR       output folder (default: Result in the current folder)\n"
           "      --line-end END     end each record with crlf (the default, as the\n"
           "                         desktop program writes) or lf\n"
           "      --fast             gather records in memory and write each file in large\n"
           "                         blocks; many times faster on big lists (see below)\n"
           "      --buffer SIZE      memory for --fast, e.g. 256M (default 64M), at most the\n"
           "                         machine's memory; implies --fast\n"
           "  -q, --quiet            no progress line on standard error\n"
           "      --summary[=FORMAT] after the run, print what was written: FORMAT text\n"
           "                         (the default: the number of files and the domains\n"
           "                         with the most records), tsv or json (every count,\n"
           "                         the lines not written by reason, every file)\n"
           "      --top N            how many domains the text summary lists (default 10);\n"
           "                         implies --summary\n"
           "  -n, --dry-run          read and filter the list but write nothing and make no\n"
           "                         folder; print the summary of what would be written\n"
           "      --idn=FORM         map each domain as an international domain name\n"
           "                         (UTS #46, non-transitional) and name its file in\n"
           "                         FORM: unicode (in the locale's character set; a name\n"
           "                         it cannot hold keeps its ACE form, said once on\n"
           "                         standard error) or ace (xn--...); so a Unicode name\n"
           "                         and its ACE form (xn--mnchen-3ya.de) share one file.\n"
           "                         A domain the mapping refuses is not written\n"
           "                         (\"invalid domain\")\n"
           "      --by GROUP         which file a domain goes to: domain (the default:\n"
           "                         its own), site (its registrable domain by the public\n"
           "                         suffix list: mail.example.co.uk and example.co.uk\n"
           "                         go to example.co.uk.txt) or tld (its last label:\n"
           "                         uk.txt); an address literal ([192.0.2.1]) or a\n"
           "                         single label keeps its own file; with --idn, the\n"
           "                         mapped names are grouped\n"
           "      --column NAME|N    read LIST as CSV or TSV rows (RFC 4180) and take the\n"
           "                         address from field N (from 1) or from the field the\n"
           "                         header names NAME (implies --header; a name the\n"
           "                         header lacks is refused before anything is written).\n"
           "                         The domain is what follows the field's first '@';\n"
           "                         the filter matches the whole row, and the whole row,\n"
           "                         byte for byte, is the record (a quoted field may hold\n"
           "                         the delimiter, \"\" and line breaks). A row without\n"
           "                         that field, or with it empty, is not written, with\n"
           "                         its reason. A UTF-8 BOM before the first row is kept\n"
           "                         with the header\n"
           "      --delimiter C      the byte between fields: ',' by default, TAB for a\n"
           "                         LIST named *.tsv; \\t for TAB\n"
           "      --header           the first row is a header: it is never counted and is\n"
           "                         written first into every output file this run makes\n"
           "                         or finds empty\n"
           "      --rejects FILE     append every line read and not written to FILE as\n"
           "                         REASON<TAB>LINE<TAB>the line (line numbers from 1,\n"
           "                         empty lines counted); reasons: no-at, no-domain,\n"
           "                         filtered, slash, invalid-domain, name-too-long,\n"
           "                         is-the-list, is-a-link, not-a-regular-file,\n"
           "                         open-failed, write-failed, stopped, out-of-memory,\n"
           "                         duplicate (--dedupe);\n"
           "                         for rows: no-column, empty-column, unclosed-quote.\n"
           "                         FILE must not be the list nor in DIR; it is written\n"
           "                         like an output file (no links, whole lines, locked),\n"
           "                         also by --dry-run. The tsv and json summaries count\n"
           "                         the same lines by the same reasons (\"rejected\")\n"
           "      --max-records N    no output file holds more than N records: a domain's\n"
           "                         first N (counting those its file held before) go to\n"
           "                         DIR/<domain>.txt, the next N to <domain>.txt.0002,\n"
           "                         then .0003, ... .9999, ._10000 (one '_' for each\n"
           "                         digit beyond four), so a file's parts sort in byte\n"
           "                         order (LC_ALL=C ls) and no name of a part ends in\n"
           "                         .txt. The name is that of the domain's file as it\n"
           "                         stands in DIR, so a later run goes on in the last\n"
           "                         part whatever the case it spells the domain in.\n"
           "                         A record is a line end (LF); a header is none.\n"
           "                         The same for -1 (FilterMatched.txt) and --by\n"
           "      --dedupe[=WHAT]    write no record whose address its output file has\n"
           "                         already: WHAT is run (the default) for the records\n"
           "                         this run wrote to it, folder for those it held from\n"
           "                         earlier runs too (read once, under the file's lock,\n"
           "                         when the run's first record for the file comes; with\n"
           "                         --fast when that record is gathered). An address is\n"
           "                         the local part, byte for byte (case-sensitive), and\n"
           "                         the domain as files are named (letter case folded;\n"
           "                         with --idn both spellings are one); with --column,\n"
           "                         the field's value. Duplicates are counted (reason\n"
           "                         duplicate) and are no failure. Each address kept\n"
           "                         takes about 40 bytes (a local part past 20 bytes,\n"
           "                         its length more)\n"
           "      --dedupe-memory SIZE  the most the addresses kept may take (default\n"
           "                         1G); past it the split stops with exit 1, the\n"
           "                         records before written whole\n"
           "      --resume           go on where an earlier run of this command over this\n"
           "                         list ended early (Ctrl-C, a full disk, a crash, kill -9):\n"
           "                         only records not in their files yet are written, so\n"
           "                         DIR ends as one uninterrupted run would leave it. A\n"
           "                         changed list or other options (but --fast, --buffer,\n"
           "                         --dedupe-memory) are refused (exit 2); no journal: an\n"
           "                         ordinary run; a finished run: nothing written. Not for\n"
           "                         standard input\n"
           "  -h, --help             show this help\n"
           "      --version          show the version\n"
           "\n"
           "Example, a CSV export with an \"E-mail\" column:\n"
           "  tarnwick-split --fast --column E-mail contacts.csv\n"
           "Example, batches of at most 500 addresses per file:\n"
           "  tarnwick-split --fast --max-records 500 list.txt\n"
           "Example, a second list into the same folder, no address twice:\n"
           "  tarnwick-split --fast --dedupe=folder more.txt\n"
           "\n"
           "Items match anywhere in the line, byte for byte, case-sensitive. An include\n"
           "list left empty (-i '', an empty include file) is refused: it would accept\n"
           "every line.\n"
           "A Ctrl-Z byte ends the list (the rest is not read; standard error says where,\n"
           "unless it was the file's last byte).\n"
           "A list file is read up to its size at the start; what is added later is not.\n"
           "A list (or standard input) compressed with gzip, bzip2, xz or zstd is read as\n"
           "its content, known by its first bytes whatever its name: the counts are its\n"
           "lines, the progress line its compressed bytes. Damaged compressed data ends\n"
           "the split with exit 1 and the reason, the records before it written whole\n"
           "(tarnwick-split --fast list.txt.zst).\n"
           "A line may be up to 256 MiB long; a longer one (a binary file, /dev/zero) ends\n"
           "the split with a message, the records before it written whole.\n"
           "The output folder is made if missing; one that cannot be used is reported\n"
           "before the list is read (also by --dry-run, which makes none).\n"
           "Standard output gets one line at the end: \"MATCHED/COUNTED done\" (then the\n"
           "text summary, when asked for; --summary=tsv or json print only the summary).\n"
           "A run that fails (exit 1) prints no such line; standard error says why.\n"
           "On a terminal, standard error shows a progress line and the text summary\n"
           "draws each domain's share as a bar; redirected, standard error gets only\n"
           "warnings and errors. Control bytes in names are shown as \\xHH.\n"
           "Ctrl-C or SIGTERM stops after the line in progress and writes what was read.\n"
           "A file another program keeps locked is waited for (named on standard error\n"
           "after a second); a stop ends the wait, and that record is not written.\n"
           "\n"
           "Without --fast every record is appended to its file on its own (open, write,\n"
           "close) before the next line is read, so a crash or a kill -9 loses nothing\n"
           "already counted. With --fast the files end up byte for byte the same, but\n"
           "records reach them in blocks, when the buffer is full and at the end:\n"
           "Ctrl-C, SIGTERM and the end of the list write everything held; after a crash\n"
           "or a kill -9 run the same command again with --resume to write the records\n"
           "that did not reach their files (in either mode), none of them twice.\n"
           "Every run that writes keeps a journal for that in DIR (.tarnwick-*.journal).\n"
           "\n"
           "Exit status:\n"
           "  0    the whole list was split\n"
           "  1    the output folder cannot be used, the list could not be opened or\n"
           "       read (or its compressed data is damaged), a line is too long,\n"
           "       memory ran out (or --dedupe-memory), an output file could not be read\n"
           "       for --dedupe=folder, or a write failed (to a file or to standard output)\n"
           "  2    bad usage\n"
           "  3    some accepted lines could not be written (with --dry-run: would not be);\n"
           "       duplicates skipped by --dedupe are no such lines\n"
           "  130  stopped by Ctrl-C (SIGINT): the split is partial\n"
           "  143  stopped by SIGTERM: the split is partial\n";
}

// On an error the result carries the message, and options is left unassigned, so the caller has to
// look at error first. getopt_long may move the operands behind the options, so argv can come back
// in a different order.
CliParse ParseCommandLine(int argc, char** argv) {
    // A null flag field makes getopt_long return the last field, so an option with a short twin
    // shares its case in the switch. An optional argument counts only when attached by '='. A
    // unique beginning of a name is accepted too, --res for --resume, so a new option can make a
    // shortening ambiguous that worked before. The row of zeros ends the table.
    static const option kLong[] = {
        {"include", required_argument, nullptr, 'i'},
        {"exclude", required_argument, nullptr, 'x'},
        {"include-file", required_argument, nullptr, kIncludeFile},
        {"exclude-file", required_argument, nullptr, kExcludeFile},
        {"single-file", no_argument, nullptr, '1'},
        {"line-end", required_argument, nullptr, kLineEnd},
        {"output", required_argument, nullptr, 'o'},
        {"fast", no_argument, nullptr, kFast},
        {"buffer", required_argument, nullptr, kBuffer},
        {"quiet", no_argument, nullptr, 'q'},
        {"summary", optional_argument, nullptr, kSummary},
        {"top", required_argument, nullptr, kTop},
        {"dry-run", no_argument, nullptr, 'n'},
        {"idn", required_argument, nullptr, kIdn},
        {"by", required_argument, nullptr, kBy},
        {"column", required_argument, nullptr, kColumn},
        {"delimiter", required_argument, nullptr, kDelimiter},
        {"header", no_argument, nullptr, kHeader},
        {"rejects", required_argument, nullptr, kRejects},
        {"max-records", required_argument, nullptr, kMaxRecords},
        {"dedupe", optional_argument, nullptr, kDedupe},
        {"dedupe-memory", required_argument, nullptr, kDedupeMemory},
        {"resume", no_argument, nullptr, kResume},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    CliParse parse;
    CliOptions options;
    // An alias into options: what the loop stores here travels with options when it is moved out
    // at the end.
    SplitRequest& request = options.request;
    std::string outputFolder = "Result/";
    bool fast = false;
    bool dryRun = false;
    // The number alone cannot show whether --top was given, because --top 10 equals the documented
    // default; the flag is what turns the summary on.
    bool topGiven = false;
    // Noted apart from the list, since an empty item is not added and would otherwise leave no
    // trace of the request.
    bool includeAsked = false;
    // Points into argv, as delimiter does. Both are held until after the loop, because the default
    // delimiter depends on the list's name and options may come before or after it.
    const char* column = nullptr;
    const char* delimiter = nullptr;
    bool header = false;
    bool dedupeMemoryGiven = false;
    bool resume = false;
    // Stops getopt from printing its own messages; the errors are worded here and returned.
    opterr = 0;
    optind = 0; // full reset, so the parser can run more than once in a process
    // An int, as it has to hold the codes from 256 up and the -1 that ends the loop.
    int opt;
    // The leading ':' tells a missing argument from an unknown option. No leading '+':
    // options may follow the list, as with GNU tools.
    while ((opt = getopt_long(argc, argv, ":hi:x:1o:qn", kLong, nullptr)) != -1) {
        // An option that holds one value may be repeated and the last one wins, while items add
        // up. A bad value returns at once, so the leftmost mistake is the one reported.
        switch (opt) {
        case 'i':
            includeAsked = true;
            // An empty text is found in any line, so as an item it would let everything through.
            // It is left out, and includeAsked remembers that it was there for the check after the
            // loop.
            if (*optarg)
                request.arrInclude.Add(optarg);
            break;
        case 'x':
            // An empty exclude item would match, and so drop, each line. Leaving it out is enough:
            // an empty exclude list simply drops nothing.
            if (*optarg)
                request.arrExclude.Add(optarg);
            break;
        case kIncludeFile:
            includeAsked = true;
            if (!AddItemFile(optarg, request.arrInclude, parse.error))
                return parse;
            break;
        case kExcludeFile:
            if (!AddItemFile(optarg, request.arrExclude, parse.error))
                return parse;
            break;
        case '1':
            request.bSingleFile = true;
            break;
        case kLineEnd: {
            const std::string_view value(optarg);
            if (value == "crlf") {
                request.eLineEnd = LineEnd::CrLf;
            } else if (value == "lf") {
                request.eLineEnd = LineEnd::Lf;
            } else {
                parse.error = std::string("bad line end \"") + optarg + "\" (crlf or lf)";
                return parse;
            }
            break;
        }
        case 'o':
            outputFolder = optarg;
            // A shell passes an unset variable in -o "$DIR" as an empty text, which ends up here
            // instead of replacing the default folder.
            if (outputFolder.empty()) {
                parse.error = "the output folder must not be empty";
                return parse;
            }
            break;
        case kFast:
            fast = true;
            break;
        case kBuffer: {
            const std::optional<std::size_t> size = ParseSize(optarg);
            // A buffer smaller than one block of the gathering writer is refused. The message
            // spells the minimum as 4K by hand, so it has to change together with kBlockSize.
            if (!size || *size < GatheringRecordWriter::kBlockSize) {
                parse.error = std::string("bad buffer size \"") + optarg +
                              "\" (at least 4K; K, M, G for KiB, MiB, GiB)";
                return parse;
            }
            // The message shows the limit in MiB: shifting 17179869184 bytes right by 20 gives
            // 16384.
            if (*size > PhysicalMemory()) {
                parse.error = std::string("buffer size \"") + optarg +
                              "\" is more than this machine's memory (" +
                              std::to_string(PhysicalMemory() >> 20) + " MiB)";
                return parse;
            }
            request.nGatherBytes = *size;
            // A buffer makes sense for the gathering writer alone, so asking for one selects it,
            // wherever --fast stands or if it is missing.
            fast = true;
            break;
        }
        case 'q':
            options.quiet = true;
            break;
        case kSummary: {
            // optarg is null for a plain --summary. Since that case becomes "text" and is
            // accepted, the error branch below can use optarg without testing it again.
            const std::string_view format(optarg ? optarg : "text");
            if (format == "text") {
                options.summary = SummaryFormat::Text;
            } else if (format == "tsv") {
                options.summary = SummaryFormat::Tsv;
            } else if (format == "json") {
                options.summary = SummaryFormat::Json;
            } else {
                parse.error =
                    std::string("bad summary format \"") + optarg + "\" (text, tsv or json)";
                return parse;
            }
            break;
        }
        case kTop: {
            int top = -1;
            const std::string_view text(optarg);
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), top);
            // The end test refuses trailing characters, as in "10x". A minus sign is read and then
            // refused by the range test, while 0 is a valid count.
            if (error != std::errc() || end != text.data() + text.size() || top < 0) {
                parse.error = std::string("bad number for --top: \"") + optarg + "\"";
                return parse;
            }
            options.top = top;
            topGiven = true;
            break;
        }
        case 'n':
            dryRun = true;
            break;
        case kIdn: {
            const std::string_view form(optarg);
            if (form == "unicode") {
                request.eIdn = IdnForm::Unicode;
            } else if (form == "ace") {
                request.eIdn = IdnForm::Ace;
            } else {
                parse.error = std::string("bad IDN form \"") + optarg + "\" (unicode or ace)";
                return parse;
            }
            break;
        }
        case kBy: {
            // Naming the default has its use: "--by site --by domain" returns to grouping by
            // domain, for instance when a script's fixed options come first.
            const std::string_view by(optarg);
            if (by == "domain") {
                request.eGroupBy = GroupBy::Domain;
            } else if (by == "site") {
                request.eGroupBy = GroupBy::Site;
            } else if (by == "tld") {
                request.eGroupBy = GroupBy::Tld;
            } else {
                parse.error =
                    std::string("bad grouping for --by: \"") + optarg + "\" (domain, site or tld)";
                return parse;
            }
            break;
        }
        case kColumn:
            column = optarg;
            break;
        case kDelimiter:
            delimiter = optarg;
            break;
        case kHeader:
            header = true;
            break;
        case kRejects:
            if (!*optarg) {
                parse.error = "the rejects file must not be empty";
                return parse;
            }
            request.strRejectsPath = CString(optarg);
            break;
        case kMaxRecords: {
            std::int64_t most = 0;
            const std::string_view text(optarg);
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), most);
            // Numbers above 9223372036854775807 fail in from_chars as out of range, so the limit
            // quoted in the message is the one that applies.
            if (error != std::errc() || end != text.data() + text.size() || most < 1) {
                parse.error = std::string("bad number for --max-records: \"") + optarg +
                              "\" (a whole number from 1 to " +
                              std::to_string(std::numeric_limits<std::int64_t>::max()) + ")";
                return parse;
            }
            request.nMaxRecords = most;
            break;
        }
        case kDedupe: {
            // A plain --dedupe leaves optarg null and means run. The value has to be attached: in
            // "--dedupe folder list.txt" the word folder is an operand, and the parse ends with
            // "more than one list file".
            const std::string_view what(optarg ? optarg : "run");
            if (what == "run") {
                request.eDedupe = DedupeMode::Run;
            } else if (what == "folder") {
                request.eDedupe = DedupeMode::Folder;
            } else {
                parse.error =
                    std::string("bad value for --dedupe: \"") + optarg + "\" (run or folder)";
                return parse;
            }
            break;
        }
        case kDedupeMemory: {
            const std::optional<std::size_t> size = ParseSize(optarg);
            // The minimum is 1048576 bytes, so 1M passes and 1048575 does not.
            if (!size || *size < (std::size_t{1} << 20)) {
                parse.error = std::string("bad size for --dedupe-memory \"") + optarg +
                              "\" (at least 1M; K, M, G for KiB, MiB, GiB)";
                return parse;
            }
            request.nDedupeBytes = *size;
            // Lets the check after the loop notice a limit given without --dedupe, in whichever
            // order the two were typed.
            dedupeMemoryGiven = true;
            break;
        }
        case kResume:
            resume = true;
            break;
        case 'h':
            // Sets a flag and goes on, so a bad option further along is still reported as an
            // error. Help and version also lift the need for a list file below.
            options.showHelp = true;
            break;
        case kVersion:
            options.showVersion = true;
            break;
        case ':':
            // The argument can be missing only at the end of the command line, so the word before
            // optind is the one holding the option, and optopt tells which letter of a cluster it
            // was.
            parse.error = "option '" + OptionName(argv[optind - 1], optopt) + "' needs an argument";
            return parse;
        // getopt_long returns '?' for an option it does not know and for a shortening that fits
        // several, such as --re for --rejects and --resume.
        default:
            // optopt holds a short option's letter; for a long one argv names it.
            parse.error = "unknown option '" +
                          (optopt > 0 && optopt < 128 ? std::string("-") + static_cast<char>(optopt)
                                                      : OptionName(argv[optind - 1], 0)) +
                          "'";
            return parse;
        }
    }
    if (!options.showHelp && !options.showVersion) {
        // getopt_long has moved the operands to the end, so what remains from optind on is exactly
        // them, options typed after the list included.
        if (argc - optind != 1) {
            parse.error = argc - optind == 0 ? "no list file given" : "more than one list file";
            return parse;
        }
        request.strInputPath = argv[optind];
        // Just the bare "-" means standard input, even behind "--"; a file of that name can be
        // given as "./-".
        request.bStandardInput = request.strInputPath.Str() == "-";
    }
    // An include list asked for but left empty would accept every line, the opposite of
    // what was asked.
    if (includeAsked && request.arrInclude.IsEmpty() && !options.showHelp && !options.showVersion) {
        // Judged by the final list, not by each option: "-i '' -i foo" passes because one real
        // item is there, and so does an empty item file next to a filled one.
        parse.error = "the include list is empty (an empty -i or --include-file): it would "
                      "accept every line";
        return parse;
    }
    // Has to wait until strInputPath is set, as its ending picks the default delimiter.
    // parse.error is still empty at this point, which SetCsvFormat needs when no column was given.
    if (!options.showHelp && !options.showVersion &&
        !SetCsvFormat(request.csv, column, delimiter, header, request.strInputPath.Str(),
                      parse.error))
        return parse;
    if (dedupeMemoryGiven && request.eDedupe == DedupeMode::Off) {
        parse.error = "--dedupe-memory needs --dedupe";
        return parse;
    }
    if (resume && !options.showHelp && !options.showVersion) {
        if (dryRun) {
            parse.error = "--resume writes what an interrupted run did not; --dry-run writes "
                          "nothing";
            return parse;
        }
        // Needs bStandardInput from the block above, so it cannot move ahead of it. A resumed run
        // reads the list again from its start, which a pipe does not allow.
        if (request.bStandardInput) {
            parse.error = "standard input cannot be resumed: it cannot be read again";
            return parse;
        }
    }
    // Every run that writes keeps a journal, so any run can be resumed.
    request.bJournal = !dryRun;
    request.bResume = resume;
    request.strOutputFolder = CString(outputFolder);
    // A dry run outranks --fast and --buffer, so "--fast -n" still writes no output files. The
    // default summary set next replaces None alone: "-n --summary=tsv" keeps tsv.
    request.eWriter = dryRun ? WriterKind::DryRun
                      : fast ? WriterKind::Gathering
                             : WriterKind::PerRecord;
    // A dry run tells what it would write; --top alone asks for the summary too.
    if (options.summary == SummaryFormat::None && (dryRun || topGiven))
        options.summary = SummaryFormat::Text;
    // request refers into options, so it must not be used after this move. This is the one place
    // where options are handed out, with parse.error still empty.
    parse.options = std::move(options);
    return parse;
}

} // namespace tarnwick

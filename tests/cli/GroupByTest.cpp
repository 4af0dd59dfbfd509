// tarnwick-split --by: domains grouped by their registrable domain (the public suffix list
// the system keeps) or their top-level domain; what the list cannot place keeps its file.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick::test;

namespace {

// Runs the program over one mixed list for each grouping and compares whole output folders, so a
// record in the wrong file and a wrongly named file both fail. The same expected files serve the
// default and the --fast run, which ties the two modes together. Further tests cover names that
// need IDN mapping and grouping values that are refused.
const std::string kProgram = TARNWICK_SPLIT;
const std::string kLocales = TARNWICK_LOCALES;

// The twelve domains are all different even when case is ignored; the count of plain files at the
// end of FilesPerGroup relies on that.
const std::string kList = "a@mail.example.co.uk\n"      // a subdomain under a two-label suffix
                          "b@example.co.uk\n"           // its registrable domain itself
                          "c@Deep.Mail.EXAMPLE.CO.UK\n" // upper case
                          "d@alice.github.io\n"         // a private suffix
                          "e@x.ALICE.github.io\n"
                          "f@[192.0.2.1]\n" // an address literal
                          "g@192.0.2.7\n"   // a dotted number
                          "h@localhost\n"   // a single label
                          "i@co.uk\n"       // a public suffix itself
                          "j@Shop.Example.COM\n"
                          "k@example.com.\n" // the root's dot
                          "l@other.example.org\n";

struct Case {
    std::vector<std::string> args;
    Files files;
};

TEST(GroupBy, FilesPerGroup) {
    // Groups ignore case, and the file takes its spelling from the first record: j gives
    // "Example.COM", and k joins it without its final dot. co.uk keeps its own file under site,
    // but falls into uk.txt under tld.
    const Case cases[] = {
        {{"--by", "site"},
         {{"example.co.uk.txt",
           "a@mail.example.co.uk\r\nb@example.co.uk\r\nc@Deep.Mail.EXAMPLE.CO.UK\r\n"},
          {"alice.github.io.txt", "d@alice.github.io\r\ne@x.ALICE.github.io\r\n"},
          {"[192.0.2.1].txt", "f@[192.0.2.1]\r\n"},
          {"192.0.2.7.txt", "g@192.0.2.7\r\n"},
          {"localhost.txt", "h@localhost\r\n"},
          {"co.uk.txt", "i@co.uk\r\n"},
          {"Example.COM.txt", "j@Shop.Example.COM\r\nk@example.com.\r\n"},
          {"example.org.txt", "l@other.example.org\r\n"}}},
        {{"--by=tld"},
         {{"uk.txt", "a@mail.example.co.uk\r\nb@example.co.uk\r\nc@Deep.Mail.EXAMPLE.CO.UK\r\n"
                     "i@co.uk\r\n"},
          {"io.txt", "d@alice.github.io\r\ne@x.ALICE.github.io\r\n"},
          {"[192.0.2.1].txt", "f@[192.0.2.1]\r\n"},
          {"192.0.2.7.txt", "g@192.0.2.7\r\n"},
          {"localhost.txt", "h@localhost\r\n"},
          {"COM.txt", "j@Shop.Example.COM\r\nk@example.com.\r\n"},
          {"org.txt", "l@other.example.org\r\n"}}},
    };
    TempDir dir;
    WriteFile(dir / "list.txt", kList);
    // Numbers the output folders out0 to out5, one per run. A shared folder would collect the
    // records of earlier runs, because the program appends to files that exist.
    int n = 0;
    for (const Case& c : cases) {
        for (const char* mode : {"--dry-run", "", "--fast"}) {
            const std::string out = dir / ("out" + std::to_string(n++));
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-q", "-o", out, dir / "list.txt"});
            // The empty mode stands for the default run and must not be passed on as an empty
            // argument.
            if (*mode)
                args.push_back(mode);
            const ProcessResult r = RunProcess(kProgram, args, {"LC_ALL=C"});
            EXPECT_EQ(r.exitCode, 0) << c.args[0] << " " << mode << ": " << r.err;
            // A dry run writes no files to compare, so its exit code is the check here.
            if (std::string(mode) != "--dry-run") {
                EXPECT_EQ(ReadFolder(out), c.files) << c.args[0] << " " << mode;
            }
        }
    }
    // The default is today's rule, and so is --by domain.
    const ProcessResult byDomain =
        RunProcess(kProgram, {"--by", "domain", "-q", "-o", dir / "domain", dir / "list.txt"});
    const ProcessResult plain = RunProcess(kProgram, {"-q", "-o", dir / "plain", dir / "list.txt"});
    EXPECT_EQ(byDomain.exitCode, 0);
    EXPECT_EQ(ReadFolder(dir / "domain"), ReadFolder(dir / "plain"));
    // Without this count, two equally empty folders would pass the comparison above.
    EXPECT_EQ(ReadFolder(dir / "plain").size(), 12u);
}

TEST(GroupBy, MappedNamesAreGrouped) {
    TempDir dir;
    // One site in its Unicode form, its ACE form and upper case.
    WriteFile(dir / "list.txt", "a@mail.m\xC3\xBCnchen.de\n"
                                "b@XN--MNCHEN-3YA.DE\n"
                                "c@www.M\xC3\x9CNCHEN.de\n");
    // The list holds UTF-8 bytes, so the run gets a UTF-8 locale, with LOCPATH naming the folder
    // to load it from.
    const std::vector<std::string> env = {"LOCPATH=" + kLocales, "LC_ALL=C.UTF-8"};
    const ProcessResult ace = RunProcess(
        kProgram, {"--idn=ace", "--by", "site", "-q", "-o", dir / "ace", dir / "list.txt"}, env);
    EXPECT_EQ(ace.exitCode, 0) << ace.err;
    // The mapping decides the file name alone: the three records keep their own bytes, upper case
    // and Unicode included.
    EXPECT_EQ(
        ReadFolder(dir / "ace"),
        (Files{
            {"xn--mnchen-3ya.de.txt",
             "a@mail.m\xC3\xBCnchen.de\r\nb@XN--MNCHEN-3YA.DE\r\nc@www.M\xC3\x9CNCHEN.de\r\n"}}));
    const ProcessResult unicode = RunProcess(
        kProgram, {"--idn=unicode", "--by", "site", "-q", "-o", dir / "uni", dir / "list.txt"},
        env);
    EXPECT_EQ(unicode.exitCode, 0) << unicode.err;
    EXPECT_EQ(
        ReadFolder(dir / "uni"),
        (Files{
            {"m\xC3\xBCnchen.de.txt",
             "a@mail.m\xC3\xBCnchen.de\r\nb@XN--MNCHEN-3YA.DE\r\nc@www.M\xC3\x9CNCHEN.de\r\n"}}));
}

TEST(GroupBy, AnUnknownGroupingIsBadUsage) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@example.org\n");
    // "Site" is refused because the values are case-sensitive, and an empty value is an error
    // rather than a request for the default.
    for (const char* value : {"registrable", "", "Site"}) {
        const ProcessResult r =
            RunProcess(kProgram, {"--by", value, "-o", dir / "out", dir / "list.txt"});
        EXPECT_EQ(r.exitCode, 2) << value;
        EXPECT_NE(r.err.find("bad grouping for --by: \"" + std::string(value) +
                             "\" (domain, site or tld)"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(FileExists(dir / "out"));
    }
}

} // namespace

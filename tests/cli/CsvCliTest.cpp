// --column, --delimiter and --header as a user gives them: the usage errors, the delimiter
// a .tsv list gets, a header name the list lacks, and rows without their column.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarnwick::test;

namespace {

// Runs the built program as a child process on small lists in a temporary folder, then compares
// its exit code, its streams and the files it wrote. The cases that expect exit 2 also check that
// no output folder appeared, so a refusal has to come before any writing. A run that loses records
// ends with 3 instead.
const std::string kProgram = TARNWICK_SPLIT;

TEST(CsvCli, UsageErrorsExitTwoAndWriteNothing) {
    TempDir dir;
    WriteFile(dir / "list.csv", "id,mail\n1,ann@a.example\n");
    const std::vector<std::vector<std::string>> bad = {
        {"--header"},
        {"--delimiter", ";"},
        {"--column", "0"},
        {"--column", ""},
        {"--column", "2", "--delimiter", "\""},
        {"--column", "2", "--delimiter", ";;"},
    };
    for (std::vector<std::string> args : bad) {
        // Appending here also keeps args[1] valid in the failure message: the lone --header case
        // has no second element until "-o" follows it.
        args.insert(args.end(), {"-o", dir / "out", dir / "list.csv"});
        const ProcessResult result = RunProcess(kProgram, args);
        EXPECT_EQ(result.exitCode, 2) << args[0] << " " << args[1] << ": " << result.err;
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

TEST(CsvCli, HeaderNameTheListLacksExitsTwoBeforeAnythingIsWritten) {
    TempDir dir;
    WriteFile(dir / "list.csv", "id,mail\n1,ann@a.example\n");
    // The name is looked up in the header row, which holds "mail", so "E-mail" has no match in
    // either run.
    for (const char* mode : {"--fast", "-q"}) {
        const ProcessResult result =
            RunProcess(kProgram, {mode, "--column", "E-mail", "-o", dir / "out", dir / "list.csv"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("has no column \"E-mail\""), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

TEST(CsvCli, TsvListsAreSeparatedByTabsUnlessToldOtherwise) {
    TempDir dir;
    // The comma inside the name proves the tab: split at commas, this row has two fields and no
    // column 3. The upper-case extension must count as well.
    WriteFile(dir / "list.TSV", "1\tSmith, Ann\tann@a.example\n");
    ProcessResult result =
        RunProcess(kProgram, {"--column", "3", "-o", dir / "tab", dir / "list.TSV"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFolder(dir / "tab"),
              (Files{{"a.example.txt", "1\tSmith, Ann\tann@a.example\r\n"}}));
    WriteFile(dir / "list.csv", "1\tann@a.example,x\n");
    result = RunProcess(
        kProgram, {"--column", "2", "--delimiter", "\\t", "-o", dir / "escaped", dir / "list.csv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFolder(dir / "escaped"), (Files{{"a.example,x.txt", "1\tann@a.example,x\r\n"}}));
}

TEST(CsvCli, RowsWithoutTheirColumnAreCountedWithTheirReason) {
    TempDir dir;
    WriteFile(dir / "list.csv", "mail,id\nann@a.example,1\n,2\n\"\",3\n");
    const ProcessResult result =
        RunProcess(kProgram, {"--column", "mail", "--summary=tsv", "--rejects", dir / "rejects.txt",
                              "-o", dir / "out", dir / "list.csv"});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    // The header row is not counted: 3 matched = 1 written + 2 not written. A quoted empty field
    // counts as empty, like a bare one.
    EXPECT_EQ(result.out, "kind\tname\trecords\n"
                          "counted\t\t3\n"
                          "matched\t\t3\n"
                          "written\t\t1\n"
                          "appended_files\t\t0\n"
                          "not_written\tthe column is empty\t2\n"
                          "rejected\tempty-column\t2\n"
                          "file\ta.example.txt\t1\n"
                          "spelling\ta.example\t1\n");
    // The rejects file tells the same rows, numbered by the list's lines.
    EXPECT_EQ(ReadFile(dir / "rejects.txt"), "empty-column\t3\t,2\r\nempty-column\t4\t\"\",3\r\n");
    EXPECT_NE(result.err.find("2: the column is empty"), std::string::npos) << result.err;
    // The header row is repeated at the top of the output file, though the summary gives that file
    // 1 record.
    EXPECT_EQ(ReadFolder(dir / "out"),
              (Files{{"a.example.txt", "mail,id\r\nann@a.example,1\r\n"}}));
}

} // namespace

// tarnwick-split --max-records: the summaries list part files as files of their own, with
// their counts, the same in every mode.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tarnwick::test;

namespace {

const std::string kProgram = TARNWICK_SPLIT;

TEST(MaxRecordsCli, SummariesListPartsAsFiles) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x.org\nb@X.ORG\nc@x.org\nd@y.org\ne@x.org\n");
    for (const char* mode : {"", "--fast", "--dry-run"}) {
        const std::string out = dir / (std::string("out") + mode);
        std::vector<std::string> args = {"-q", "--max-records", "2", "--summary=json", "-o",
                                         out,  dir / "list.txt"};
        if (*mode)
            args.push_back(mode);
        const ProcessResult json = RunProcess(kProgram, args, {"LC_ALL=C"});
        ASSERT_EQ(json.exitCode, 0) << mode << json.err;
        std::map<std::string, std::int64_t> files;
        const nlohmann::json summary = nlohmann::json::parse(json.out);
        for (const auto& file : summary["files"])
            files[file["name"].get<std::string>()] = file["records"].get<std::int64_t>();
        EXPECT_EQ(files, (std::map<std::string, std::int64_t>{
                             {"x.org.txt", 2}, {"x.org.txt.0002", 2}, {"y.org.txt", 1}}))
            << mode;
        args[3] = "--summary";
        args[5] = out + "-text";
        const ProcessResult text = RunProcess(kProgram, args, {"LC_ALL=C"});
        // A domain's file without its ".txt", a part by its whole name.
        EXPECT_NE(text.out.find("  2  x.org\n"), std::string::npos) << mode << text.out;
        EXPECT_NE(text.out.find("  x.org.txt.0002\n"), std::string::npos) << mode << text.out;
    }
}

} // namespace

// The dialog words what ended a split in the texts it has always shown.
#include "ui/DialogFailureText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace tarnwick;

namespace {

// Pairs a failure with the whole text the dialog must show for it; the match is exact, so quotes
// and punctuation count too.
struct TextCase {
    SplitFailure failure;
    std::string text;
};

// Sets only the fields that several kinds share. What a single kind needs on top, folderProblem or
// lineLimit, the caller fills in afterwards; error and line stay 0 when not given.
SplitFailure Failure(SplitFailureKind kind, std::string path, int error = 0,
                     std::int64_t line = 0) {
    SplitFailure failure;
    failure.kind = kind;
    failure.path = std::move(path);
    failure.error = error;
    failure.line = line;
    return failure;
}

TEST(DialogFailureText, EveryKindInTheDialogsWords) {
    SplitFailure folder = Failure(SplitFailureKind::FolderUnusable, "/home/u/Result/", ENOTDIR);
    folder.folderProblem = {FolderProblem::System, ENOTDIR};
    SplitFailure dangling = Failure(SplitFailureKind::FolderUnusable, "/r/", ENOENT);
    // Carries ENOENT, yet the expected text is a fixed phrase and not strerror's wording as for
    // FolderProblem::System.
    dangling.folderProblem = {FolderProblem::DanglingLink, ENOENT};
    SplitFailure longLine = Failure(SplitFailureKind::LineTooLong, "l.txt", 0, 7);
    // 256 << 20 is 268435456 bytes, which the text must give as 256 MiB.
    longLine.lineLimit = std::uint64_t{256} << 20;
    const TextCase cases[] = {
        {folder, std::string("Open folder \"/home/u/Result/\" failed: ") + std::strerror(ENOTDIR)},
        {dangling, "Open folder \"/r/\" failed: is a symbolic link to nothing"},
        // The dialog never said why a list could not be opened.
        {Failure(SplitFailureKind::ListNotOpened, "/l/missing.txt", ENOENT),
         "Open file \"/l/missing.txt\" failed"},
        {Failure(SplitFailureKind::ReadFailed, "l.txt", EIO, 3),
         std::string("Read file \"l.txt\" failed: ") + std::strerror(EIO)},
        {Failure(SplitFailureKind::ListCutShorter, "l.txt", 0, 2001),
         "\"l.txt\" was cut shorter while it was read: the split stops at line 2001"},
        {longLine, "Line 7 of \"l.txt\" is longer than 256 MiB: the split stops there"},
        {Failure(SplitFailureKind::OutOfMemory, "l.txt", ENOMEM, 12),
         "Out of memory at line 12 of \"l.txt\""},
        {Failure(SplitFailureKind::WriteFailed, "/r/x.txt", EFBIG),
         std::string("Write file \"/r/x.txt\" failed: ") + std::strerror(EFBIG)},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(DialogFailureText(c.failure).Str(), c.text);
}

} // namespace

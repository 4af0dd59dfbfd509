#include "cli/FailureText.h"

#include <cstring>

namespace tarnwick {

std::string DescribeSplitFailure(const SplitFailure& failure) {
    const std::string line = std::to_string(failure.line);
    const std::string quoted = "\"" + failure.path + "\"";
    switch (failure.kind) {
    case SplitFailureKind::FolderUnusable:
        return "cannot use the output folder " + quoted + ": " +
               DescribeFolderProblem(failure.folderProblem);
    case SplitFailureKind::ListNotOpened:
        return "Open file " + quoted + " failed: " + std::strerror(failure.error);
    case SplitFailureKind::ReadFailed:
        return "Read file " + quoted + " failed: " + std::strerror(failure.error);
    case SplitFailureKind::ListCutShorter:
        return quoted + " was cut shorter while it was read: the split stops at line " + line;
    case SplitFailureKind::ListDamaged:
        return quoted + " is damaged (" + failure.damage + "): the split stops at line " + line;
    case SplitFailureKind::LineTooLong:
        return "Line " + line + " of " + quoted + " is longer than " +
               std::to_string(failure.lineLimit >> 20) + " MiB: the split stops there";
    case SplitFailureKind::OutOfMemory:
        return "Out of memory at line " + line + " of " + quoted;
    case SplitFailureKind::NoSuchColumn:
        return "the header of " + quoted + " has no column \"" + failure.column + "\"";
    case SplitFailureKind::RejectsFailed:
        return "cannot write the rejects file " + quoted + ": " +
               (failure.refusal.empty() ? std::string(std::strerror(failure.error))
                                        : failure.refusal);
    case SplitFailureKind::DedupeFull:
        return "the addresses kept for --dedupe reached their bound of " +
               std::to_string(failure.dedupeBytes >> 20) + " MiB (--dedupe-memory) at line " +
               line + " of " + quoted + ": the split stops there, the records before it written";
    case SplitFailureKind::OutputUnreadable:
        return "cannot read the records of " + quoted +
               " for --dedupe=folder: " + std::strerror(failure.error);
    case SplitFailureKind::ResumeRefused:
        return "cannot resume the split of " + quoted + ": " + failure.refusal +
               "; nothing was written";
    case SplitFailureKind::WriteFailed:
        break;
    }
    return "Write file " + quoted + " failed: " + std::strerror(failure.error);
}

} // namespace tarnwick

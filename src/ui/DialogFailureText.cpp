/*
 * Turns one recorded failure into the single line of text the dialog shows, choosing the wording
 * by the failure's kind and filling in only the fields that kind sets.
 */
#include "ui/DialogFailureText.h"

#include <cstring>

namespace tarnwick {

CString DialogFailureText(const SplitFailure& failure) {
    // Borrowed from failure, so valid only during this call.
    const char* path = failure.path.c_str();
    // %lld takes a long long, while std::int64_t may be a plain long.
    const auto line = static_cast<long long>(failure.line);
    switch (failure.kind) {
    case SplitFailureKind::FolderUnusable:
        // The temporary description lives until the full expression ends, so its c_str() holds
        // throughout Format.
        return CString::Format("Open folder \"%s\" failed: %s", path,
                               DescribeFolderProblem(failure.folderProblem).c_str());
    case SplitFailureKind::ListNotOpened:
        // The dialog has never said why.
        return CString::Format("Open file \"%s\" failed", path);
    case SplitFailureKind::ReadFailed:
        return CString::Format("Read file \"%s\" failed: %s", path, std::strerror(failure.error));
    case SplitFailureKind::ListCutShorter:
        return CString::Format(
            "\"%s\" was cut shorter while it was read: the split stops at line %lld", path, line);
    case SplitFailureKind::ListDamaged:
        return CString::Format("\"%s\" is damaged (%s): the split stops at line %lld", path,
                               failure.damage.c_str(), line);
    // The shift turns bytes into whole MiB, rounding down: 67108864 >> 20 gives 64.
    case SplitFailureKind::LineTooLong:
        return CString::Format("Line %lld of \"%s\" is longer than %llu MiB: the split stops there",
                               line, path,
                               static_cast<unsigned long long>(failure.lineLimit >> 20));
    case SplitFailureKind::OutOfMemory:
        return CString::Format("Out of memory at line %lld of \"%s\"", line, path);
    case SplitFailureKind::NoSuchColumn: // the dialog reads lines, never columns
        return CString::Format("The header of \"%s\" has no column \"%s\"", path,
                               failure.column.c_str());
    // These kinds share the write wording below; being listed without a default lets the compiler
    // warn when a new kind is left out.
    case SplitFailureKind::RejectsFailed: // the dialog asks for no rejects file
    case SplitFailureKind::DedupeFull:    // nor for dropping duplicates
    case SplitFailureKind::OutputUnreadable:
    case SplitFailureKind::ResumeRefused: // nor a resumed run
    case SplitFailureKind::WriteFailed:
        break;
    }
    return CString::Format("Write file \"%s\" failed: %s", path, std::strerror(failure.error));
}

} // namespace tarnwick

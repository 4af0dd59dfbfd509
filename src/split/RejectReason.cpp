/*
 * Gives a failed append one typed reason, and a reason the fixed word that reports show.
 * RejectReasonOf tests a result in order, the specific causes before the general ones, so the
 * order of its checks decides the answer when several would fit.
 */
#include "split/RejectReason.h"

#include <cerrno>
#include <cstring>

namespace tarnwick {

std::string_view RejectWord(RejectReason reason) {
    switch (reason) {
    case RejectReason::NoAt:
        return "no-at";
    case RejectReason::NoDomain:
        return "no-domain";
    case RejectReason::Filtered:
        return "filtered";
    case RejectReason::Slash:
        return "slash";
    case RejectReason::InvalidDomain:
        return "invalid-domain";
    case RejectReason::Duplicate:
        return "duplicate";
    case RejectReason::NameTooLong:
        return "name-too-long";
    case RejectReason::IsTheList:
        return "is-the-list";
    case RejectReason::IsLink:
        return "is-a-link";
    case RejectReason::NotRegular:
        return "not-a-regular-file";
    case RejectReason::OpenFailed:
        return "open-failed";
    case RejectReason::WriteFailed:
        return "write-failed";
    case RejectReason::Stopped:
        return "stopped";
    case RejectReason::OutOfMemory:
        return "out-of-memory";
    case RejectReason::NoColumn:
        return "no-column";
    case RejectReason::EmptyColumn:
        return "empty-column";
    case RejectReason::UnclosedQuote:
        return "unclosed-quote";
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks its word; a
    // value outside the enum ends here.
    return "unknown";
}

RejectReason RejectReasonOf(const AppendResult& result) {
    if (result.status == AppendStatus::Stopped)
        return RejectReason::Stopped;
    // strcmp compares the refusal's text, not its address, so the match does not depend on which
    // copy of the string is pointed to.
    if (result.refusal) {
        if (std::strcmp(result.refusal, kRefusedLink) == 0)
            return RejectReason::IsLink;
        if (std::strcmp(result.refusal, kRefusedTheList) == 0)
            return RejectReason::IsTheList;
        return RejectReason::NotRegular;
    }
    // Tested before the status, or a name too long to open would come out as plain OpenFailed.
    if (result.error == ENAMETOOLONG)
        return RejectReason::NameTooLong;
    if (result.status == AppendStatus::OpenFailed)
        return RejectReason::OpenFailed;
    return RejectReason::WriteFailed;
}

} // namespace tarnwick

// Why a line of the list was not written, typed: the job and the writers say which, and
// RejectWord gives the one word a rejects file and a summary show for it.
#pragma once

#include "platform/RecordAppender.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

enum class RejectReason : std::uint8_t {
    NoAt,          // the line holds no '@'
    NoDomain,      // nothing follows its first '@'
    Filtered,      // the filter did not accept it
    Slash,         // its domain holds a slash or backslash
    InvalidDomain, // the mapping of international names refused its domain
    Duplicate,     // its address was written to its file already
    NameTooLong,   // its file's name is too long for the file system
    IsTheList,     // its file is the list being split
    IsLink,        // its file is a symbolic link
    NotRegular,    // its file is not a regular file
    OpenFailed,    // its file could not be opened for another reason
    WriteFailed,   // writing it failed (a full disk, an I/O error, ...)
    Stopped,       // the job was stopped while waiting for its file's lock
    OutOfMemory,   // memory ran out while it was handled
    NoColumn,      // a row without the column the address is taken from
    EmptyColumn,   // a row whose address column is empty
    UnclosedQuote, // a row the list's end left inside a quoted field
};
inline constexpr std::size_t kRejectReasons = 17;

// The word for reason, as rejects files and summaries show it: "no-at", "filtered", ...
std::string_view RejectWord(RejectReason reason);

// The reason a failed append (AppendResult) gives its records.
RejectReason RejectReasonOf(const AppendResult& result);

// Where lines that are not written are told, one by one, in the order they are known.
class RejectSink {
public:
    virtual ~RejectSink() = default;
    // Line number lineNumber (from 1) of the list, text its bytes without the line end.
    virtual void Reject(RejectReason reason, std::int64_t lineNumber, std::string_view text) = 0;
};

} // namespace tarnwick

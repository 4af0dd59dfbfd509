// Appends one record to a file: open or create (never truncate), one O_APPEND write,
// close. A write that fails part-way is rolled back so no torn record stays behind.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

enum class AppendStatus {
    Written,
    OpenFailed,  // nothing was written (the name is refused, access denied, ...)
    WriteFailed, // the file was open but the record could not be written whole
};

struct AppendResult {
    AppendStatus status = AppendStatus::Written;
    int error = 0; // errno of the failed step
};

AppendResult AppendRecord(const std::string& path, std::string_view bytes);

// Writes all bytes to an O_APPEND descriptor in one write where the system allows,
// retrying after EINTR. On failure the file is cut back to where this write began.
AppendResult AppendToDescriptor(int fd, std::string_view bytes);

} // namespace tarnwick

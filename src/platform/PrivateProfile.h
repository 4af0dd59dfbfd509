// Private-profile (INI) file functions: read one key of a section with a default, write one
// key, leaving every other line of the file as it was. All texts are byte strings ended at
// their first zero byte, as the program has always passed them, in the process's code page
// (AnsiCodePage), asked once per call.
#pragma once

#include "platform/CString.h"

namespace tarnwick {

// The key's value in the section of the file, or defaultValue when the file, the section or
// the key is missing; a key present with an empty value gives the empty string. What comes
// back fits a buffer of bufferSize bytes with its closing zero: at most bufferSize - 1 bytes,
// cut before a double-byte character that would not fit whole.
CString GetPrivateProfileString(const CString& section, const CString& key,
                                const CString& defaultValue, int bufferSize,
                                const CString& filePath);

// Sets the key in the section, creating the file and the section when missing. The file is
// replaced in one step (see AtomicFile.h). False when nothing could be written, when the
// existing file cannot be read, or when a name cannot be stored in the file's line format.
bool WritePrivateProfileString(const CString& section, const CString& key, const CString& value,
                               const CString& filePath);

} // namespace tarnwick

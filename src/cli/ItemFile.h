// Item files (--include-file, --exclude-file): lists of filter items, one per line, as
// editors on any system save them. Read as bytes, not as text: a UTF-8 BOM is dropped;
// LF, CR LF and a lone CR end an item; empty items are dropped; a Ctrl-Z is an ordinary
// byte. UTF-16 (a BOM, or NUL bytes) is refused: its items would be single letters.
#pragma once

#include "split/FilterList.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Adds the items of bytes to list. Empty when they were taken, else what is wrong with
// them (for a message that names the file).
std::string ParseItems(std::string_view bytes, FilterList& list);

// No item list is this long; a larger file is refused rather than read into memory.
inline constexpr std::size_t kMaxItemFileBytes = std::size_t{256} << 20;

// Reads the file at path and adds its items to list. Empty on success, else the message.
// The reading stops at the first NUL byte (/dev/zero ends at once) and at maxBytes.
std::string ReadItemFile(const char* path, FilterList& list,
                         std::size_t maxBytes = kMaxItemFileBytes);

} // namespace tarnwick

// Item files (--include-file, --exclude-file): lists of filter items, one per line, as
// editors on any system save them. Read as bytes, not as text: a UTF-8 BOM is dropped;
// LF, CR LF and a lone CR end an item; empty items are dropped; a Ctrl-Z is an ordinary
// byte. UTF-16 (a BOM, or NUL bytes) is refused: its items would be single letters.
#pragma once

#include "FilterList.h"

#include <string>
#include <string_view>

namespace tarnwick {

// Adds the items of bytes to list. Empty when they were taken, else what is wrong with
// them (for a message that names the file).
std::string ParseItems(std::string_view bytes, FilterList& list);

// Reads the file at path and adds its items to list. Empty on success, else the message.
std::string ReadItemFile(const char* path, FilterList& list);

} // namespace tarnwick

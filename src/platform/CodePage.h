// The process's ANSI code page: which bytes start a two-byte character.
// Chosen once at start from the locale's character set; every text search walks by it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

// Code page numbers as the rest of the program knows them: 0 stands for any
// single-byte set and for UTF-8, where a plain byte search is already correct.
inline constexpr int kSingleByteCodePage = 0;

// Calls setlocale(LC_ALL, "") and selects the code page from the locale's
// character set (nl_langinfo(CODESET)). Returns the code page selected.
int SelectAnsiCodePageFromLocale();

// Maps a character set name as nl_langinfo reports it ("GBK", "SJIS", "UTF-8", ...)
// to a code page number; unknown and single-byte sets give kSingleByteCodePage.
int CodePageForCharset(std::string_view charset);

// Selects the code page directly (932, 936, 949, 950 or anything else for single byte).
// For start-up and tests; call it before a worker thread runs.
void SetAnsiCodePage(int codePage);

// The code page in force.
int GetAnsiCodePage();

// True when the code page in force has lead bytes at all.
bool IsMultiByteCodePage();

// True when the byte starts a two-byte character in the code page in force.
bool IsLeadByte(unsigned char byte);

} // namespace tarnwick

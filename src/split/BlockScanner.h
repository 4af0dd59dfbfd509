// The block scanner: finds, in one vector pass over a block of the list, where each line
// ends and where its first '@' is, instead of asking the line reader line by line. It is
// the reader's rules for the common case, and hands every other case back to the reader.
//
// Invariants (the fuzz target checks them against TextFileReader::ReadLine):
// - Only plain lines are reported: lines that end with an LF inside the block and hold
//   no NUL and no Ctrl-Z. The scan stops before the first line that is not plain (or the
//   block's unfinished last line); the reader reads that one, then scanning goes on.
// - A plain line's text is the bytes from its start up to its LF, less one CR right
//   before the LF: exactly what ReadLine returns for it.
// - `at` is the first '@' byte of the line, and `slash` tells whether a '/' or '\'
//   byte follows it in the line. Bytes are looked at one by one, which is right for
//   UTF-8 and single-byte code pages, and for lines of ASCII alone in any: in a double-byte
//   code page '@' and '\' can be trail bytes, so ListLines walks a line past ASCII again.
// - The scanner keeps no state between calls and never reads outside the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

struct ScannedLine {
    static constexpr std::uint32_t kNoAt = 0xFFFFFFFFu;
    std::uint32_t end = 0;    // offset of the line's LF in the block
    std::uint32_t at = kNoAt; // offset of the line's first '@', or kNoAt
    bool slash = false;       // a '/' or '\' follows that '@' in the line
};

// Blocks handed to the scanner are at most this long, so offsets fit 32 bits.
inline constexpr std::size_t kMaxScanBlock = std::size_t{1} << 31;

// Where two chosen bytes lie in a block (a CSV row's delimiter and quote), so that a row's
// fields are found with bit operations: bit i % 64 of word i / 64 of firstMarks is set
// where byte i is first, and likewise for second. Each array holds MarkWords(size) words
// for a block of size bytes.
struct ByteMarks {
    char first = 0;
    char second = 0;
    std::uint64_t* firstMarks = nullptr;
    std::uint64_t* secondMarks = nullptr;
};
constexpr std::size_t MarkWords(std::size_t size) {
    return (size + 63) / 64;
}

// Scans block from its start for at most maxLines plain lines, written to lines in order;
// the first begins at offset 0, each next one behind the previous LF. Returns how many.
// With marks, the same pass marks the bytes at least up to the last line's LF (the words
// it went through; bits past the block's end are clear).
std::size_t ScanPlainLines(std::string_view block, ScannedLine* lines, std::size_t maxLines,
                           const ByteMarks* marks = nullptr);

// The scan is built once per instruction set and ScanPlainLines runs the widest this
// processor has; tests run each build the processor can run (0 is the widest) to check
// that they agree.
std::size_t ScanBuildCount();
std::size_t ScanPlainLinesWithBuild(std::size_t build, std::string_view block, ScannedLine* lines,
                                    std::size_t maxLines, const ByteMarks* marks = nullptr);

// The marks of the 64 bytes from pos on, bit 0 for the byte at pos; the word after pos's
// must be readable.
inline std::uint64_t MarksAt(const std::uint64_t* marks, std::size_t pos) {
    const std::size_t word = pos / 64;
    const unsigned shift = static_cast<unsigned>(pos % 64);
    // (The next word goes in by two shifts, which also take nothing of it at shift 0.)
    return marks[word] >> shift | (marks[word + 1] << 1) << (63 - shift);
}

} // namespace tarnwick

// Built once per instruction set by Highway (the compiler's baseline, SSSE3, AVX2 and
// AVX-512) and chosen at run time for the processor at hand. Each 64-byte chunk becomes
// four bit masks (LF, '@', slash or backslash, NUL or Ctrl-Z); the lines are then read
// off the masks with bit operations, a few per line instead of a few per byte. On request
// the same pass keeps the masks of two more bytes (ByteMarks) for the chunks it went through.
//
// Highway is used from its headers only, with the choice made here from the processor's
// feature flags: its shared library measures its timer when it is loaded, which cost every
// run of tarnwick-split 7-24 ms of wall time, more than a whole fast split of a small list.
#undef HWY_TARGETS
#define HWY_TARGETS (HWY_AVX3 | HWY_AVX2 | HWY_SSSE3 | HWY_STATIC_TARGET)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "split/BlockScanner.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "platform/VectorState.h"
#include "split/BlockScanner.h"

#include <cstring>
#include <vector>

#ifndef TARNWICK_BLOCK_SCANNER_ONCE
#define TARNWICK_BLOCK_SCANNER_ONCE
namespace tarnwick {
namespace {

constexpr std::size_t kChunk = 64;

struct ChunkMasks {
    std::uint64_t lf = 0;
    std::uint64_t at = 0;
    std::uint64_t slash = 0;
    std::uint64_t stop = 0; // NUL or Ctrl-Z: the line holding one is not plain
};

// Bits below position p (p < 64).
inline std::uint64_t Below(unsigned p) {
    return (std::uint64_t{1} << p) - 1;
}

// The block offset of the lowest set bit of a chunk's mask (bits is not 0).
inline std::uint32_t Offset(std::size_t base, std::uint64_t bits) {
    return static_cast<std::uint32_t>(base + static_cast<unsigned>(__builtin_ctzll(bits)));
}

// Bits up to and including the lowest set bit of x; all bits when x is 0.
inline std::uint64_t UpToLowest(std::uint64_t x) {
    return x ^ (x - 1);
}

// The '@' of the line that runs on into the next chunk, and whether a slash followed it.
struct LineState {
    std::uint32_t at = ScannedLine::kNoAt;
    bool slash = false;
};

ChunkMasks ScalarMasks(const unsigned char* bytes, std::size_t size) {
    ChunkMasks masks;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        switch (bytes[i]) {
        case '\n':
            masks.lf |= bit;
            break;
        case '@':
            masks.at |= bit;
            break;
        case '/':
        case '\\':
            masks.slash |= bit;
            break;
        case '\0':
        case 0x1A:
            masks.stop |= bit;
            break;
        default:
            break;
        }
    }
    return masks;
}

void ScalarMarks(const unsigned char* bytes, std::size_t size, unsigned char first,
                 unsigned char second, std::uint64_t& firstMarks, std::uint64_t& secondMarks) {
    firstMarks = 0;
    secondMarks = 0;
    for (std::size_t i = 0; i < size; ++i) {
        firstMarks |= std::uint64_t{bytes[i] == first} << i;
        secondMarks |= std::uint64_t{bytes[i] == second} << i;
    }
}

} // namespace
} // namespace tarnwick
#endif

HWY_BEFORE_NAMESPACE();
namespace tarnwick {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Reads the lines off one chunk's masks, base being the chunk's offset in the block.
// Returns false when the scan must stop here (a NUL or Ctrl-Z in the current line, or
// maxLines reached). Every line costs the same few bit operations and no branch on its
// bytes: whether its '@' is in this chunk or an earlier one, and whether it has one, is
// settled by selects, so lines of any shape cost alike.
HWY_INLINE bool TakeLines(const ChunkMasks& chunk, std::size_t base, LineState& line,
                          ScannedLine* lines, std::size_t& count, std::size_t maxLines) {
    std::uint64_t lf = chunk.lf;
    std::uint64_t at = chunk.at;
    std::uint64_t slash = chunk.slash;
    bool stopped = false;
    if (HWY_UNLIKELY(chunk.stop != 0)) {
        // Lines that end before the first NUL or Ctrl-Z are plain; the one holding it is not.
        lf &= Below(static_cast<unsigned>(__builtin_ctzll(chunk.stop)));
        stopped = true;
    }
    const std::size_t room = maxLines - count;
    if (HWY_UNLIKELY(room < 64) && static_cast<std::size_t>(__builtin_popcountll(lf)) > room) {
        // Only room more lines fit: keep their line ends.
        std::uint64_t kept = 0;
        for (std::size_t i = 0; i < room; ++i) {
            kept |= lf & (~lf + 1);
            lf &= lf - 1;
        }
        lf = kept;
        stopped = true;
    }
    std::uint32_t carriedAt = line.at;
    bool carriedSlash = line.slash;
    ScannedLine* out = lines + count;
    while (lf) {
        const std::uint64_t upTo = UpToLowest(lf); // the line's bytes in this chunk
        const std::uint64_t firstAt = at & upTo;
        // The line's bytes behind its first '@' here; none when it has no '@' here.
        const std::uint64_t behindAt = upTo & ~UpToLowest(firstAt);
        const std::uint32_t atHere = firstAt ? Offset(base, firstAt) : ScannedLine::kNoAt;
        const bool carried = carriedAt != ScannedLine::kNoAt;
        const bool slashHere = (slash & behindAt) != 0;
        const bool slashCarried = carriedSlash || (slash & upTo) != 0;
        *out++ = {Offset(base, lf), carried ? carriedAt : atHere,
                  carried ? slashCarried : slashHere};
        carriedAt = ScannedLine::kNoAt;
        carriedSlash = false;
        at &= ~upTo;
        slash &= ~upTo;
        lf &= lf - 1;
    }
    count = static_cast<std::size_t>(out - lines);
    if (stopped)
        return false;
    // What is left belongs to the line that goes on into the next chunk.
    if (carriedAt == ScannedLine::kNoAt) {
        if (at) {
            carriedAt = Offset(base, at);
            carriedSlash = (slash & ~UpToLowest(at)) != 0;
        }
    } else {
        carriedSlash = carriedSlash || slash != 0;
    }
    line = {carriedAt, carriedSlash};
    return true;
}

// With kMark, the chunks also give the marks of marks->first and marks->second.
template <bool kMark>
std::size_t ScanImpl(const unsigned char* bytes, std::size_t size, ScannedLine* lines,
                     std::size_t maxLines, const ByteMarks* marks) {
    const hn::CappedTag<std::uint8_t, kChunk> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto lf = hn::Set(d, '\n');
    const auto at = hn::Set(d, '@');
    const auto slash = hn::Set(d, '/');
    const auto backslash = hn::Set(d, '\\');
    const auto nul = hn::Zero(d);
    const auto ctrlZ = hn::Set(d, 0x1A);
    const auto first = hn::Set(d, kMark ? static_cast<unsigned char>(marks->first) : 0);
    const auto second = hn::Set(d, kMark ? static_cast<unsigned char>(marks->second) : 0);
    auto bits = [&](auto mask) {
        std::uint8_t stored[8] = {};
        hn::StoreMaskBits(d, mask, stored);
        std::uint64_t word = 0;
        std::memcpy(&word, stored, (lanes + 7) / 8);
        return word;
    };

    std::size_t count = 0;
    LineState line;
    std::size_t base = 0;
    for (; base + kChunk <= size; base += kChunk) {
        ChunkMasks masks;
        std::uint64_t firstWord = 0;
        std::uint64_t secondWord = 0;
        for (std::size_t i = 0; i < kChunk; i += lanes) {
            const auto v = hn::LoadU(d, bytes + base + i);
            masks.lf |= bits(hn::Eq(v, lf)) << i;
            masks.at |= bits(hn::Eq(v, at)) << i;
            masks.slash |= bits(hn::Or(hn::Eq(v, slash), hn::Eq(v, backslash))) << i;
            masks.stop |= bits(hn::Or(hn::Eq(v, nul), hn::Eq(v, ctrlZ))) << i;
            if constexpr (kMark) {
                firstWord |= bits(hn::Eq(v, first)) << i;
                secondWord |= bits(hn::Eq(v, second)) << i;
            }
        }
        if constexpr (kMark) {
            marks->firstMarks[base / kChunk] = firstWord;
            marks->secondMarks[base / kChunk] = secondWord;
        }
        if (!TakeLines(masks, base, line, lines, count, maxLines))
            return count;
    }
    if (base < size) {
        if constexpr (kMark) {
            ScalarMarks(bytes + base, size - base, static_cast<unsigned char>(marks->first),
                        static_cast<unsigned char>(marks->second), marks->firstMarks[base / kChunk],
                        marks->secondMarks[base / kChunk]);
        }
        TakeLines(ScalarMasks(bytes + base, size - base), base, line, lines, count, maxLines);
    }
    return count;
}

} // namespace HWY_NAMESPACE
} // namespace tarnwick
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tarnwick {
namespace {

// The compiler's baseline build.
template <bool kMark>
std::size_t StaticScan(const unsigned char* bytes, std::size_t size, ScannedLine* lines,
                       std::size_t maxLines, const ByteMarks* marks) {
    return HWY_STATIC_DISPATCH(ScanImpl)<kMark>(bytes, size, lines, maxLines, marks);
}

using ScanFunction = std::size_t (*)(const unsigned char*, std::size_t, ScannedLine*, std::size_t,
                                     const ByteMarks*);

// One instruction set's build of the scan, without marks and with them.
struct ScanBuild {
    ScanFunction scan;
    ScanFunction scanMarking;
};

// The builds the processor (and the system, which must save the wider registers) can
// run, widest first; the feature sets are the ones Highway's targets require.
std::vector<ScanBuild> RunnableScans() {
    std::vector<ScanBuild> scans;
#if HWY_ARCH_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
        scans.push_back({&N_AVX3::ScanImpl<false>, &N_AVX3::ScanImpl<true>});
    // (Every processor with these also has F16C, which not every compiler can ask for.)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("fma"))
        scans.push_back({&N_AVX2::ScanImpl<false>, &N_AVX2::ScanImpl<true>});
    if (__builtin_cpu_supports("ssse3"))
        scans.push_back({&N_SSSE3::ScanImpl<false>, &N_SSSE3::ScanImpl<true>});
#endif
    scans.push_back({&StaticScan<false>, &StaticScan<true>});
    return scans;
}

const std::vector<ScanBuild> g_scans = RunnableScans();
const ScanBuild g_scan = g_scans.front();

// The wide builds leave the upper halves of the vector registers in use; until they are
// cleared, every older (non-VEX) SSE instruction the rest of the split runs pays for a merge
// with them, which made the code after a scan several times slower.
#if HWY_ARCH_X86
const bool g_scanIsWide =
    g_scan.scan != &N_SSSE3::ScanImpl<false> && g_scan.scan != &StaticScan<false>;
#else
const bool g_scanIsWide = false;
#endif

} // namespace

std::size_t ScanPlainLines(std::string_view block, ScannedLine* lines, std::size_t maxLines,
                           const ByteMarks* marks) {
    if (block.size() > kMaxScanBlock)
        block = block.substr(0, kMaxScanBlock);
    const std::size_t count = (marks ? g_scan.scanMarking : g_scan.scan)(
        reinterpret_cast<const unsigned char*>(block.data()), block.size(), lines, maxLines, marks);
    if (g_scanIsWide)
        ClearUpperVectorState();
    return count;
}

std::size_t ScanBuildCount() {
    return g_scans.size();
}

std::size_t ScanPlainLinesWithBuild(std::size_t build, std::string_view block, ScannedLine* lines,
                                    std::size_t maxLines, const ByteMarks* marks) {
    if (block.size() > kMaxScanBlock)
        block = block.substr(0, kMaxScanBlock);
    const ScanBuild& scan = g_scans.at(build);
    const std::size_t count = (marks ? scan.scanMarking : scan.scan)(
        reinterpret_cast<const unsigned char*>(block.data()), block.size(), lines, maxLines, marks);
    ClearUpperVectorState();
    return count;
}

} // namespace tarnwick
#endif

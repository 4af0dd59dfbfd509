#include "split/PatternSet.h"

#include "platform/AsciiPrefix.h"
#include "platform/CharacterWalk.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarnwick {
namespace {

// Full rows for at most this many steps (1 MiB): the shallow states of a large set, while
// the rows of a small one stay in the first-level cache.
constexpr std::size_t kDenseBudget = std::size_t{1} << 18;

// Patterns longer than this check their start by walking the text from its beginning.
constexpr std::size_t kStartHistory = 64;

// The prefix table: one bit per pattern among 256 keeps false hits to one text position
// in 256 or fewer; at most 1 MiB. It holds the patterns' first eight bytes when every
// pattern has as many, else their first four: random text holds many more of a set's
// four-byte starts than of its eight-byte ones.
constexpr std::size_t kShortPrefix = 4;
constexpr std::size_t kLongPrefix = 8;
constexpr std::size_t kBitsPerPattern = 256;
constexpr int kMaxPrefixBitsLog2 = 23;

template <std::size_t Bytes> std::uint64_t PrefixHash(const char* at) {
    if constexpr (Bytes == kLongPrefix) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return (word ^ (word >> 29)) * 0x9E3779B97F4A7C15ull;
    } else {
        std::uint32_t word;
        std::memcpy(&word, at, sizeof word);
        return word * 0x9E3779B97F4A7C15ull;
    }
}

// Where the first text position lies that the prefix table does not rule out as the
// start of a pattern; the text's size when there is none.
template <std::size_t Bytes>
std::size_t FirstPossibleStart(std::string_view text, const std::uint64_t* bits, int shift) {
    if (text.size() < Bytes)
        return text.size();
    const char* last = text.data() + text.size() - Bytes;
    for (const char* at = text.data(); at <= last; ++at) {
        const std::uint64_t bit = PrefixHash<Bytes>(at) >> shift;
        if ((bits[bit / 64] >> (bit % 64)) & 1)
            return static_cast<std::size_t>(at - text.data());
    }
    return text.size();
}

bool IsCharacterStart(std::string_view text, std::size_t position, CodePage codePage) {
    std::size_t i = 0;
    while (i < position)
        i = NextCharacter(text, i, LastLeadByte::StandsAlone, codePage);
    return i == position;
}

} // namespace

PatternSet::PatternSet(const CStringArray& patterns, CodePage codePage) : m_codePage(codePage) {
    m_empty = patterns.IsEmpty();
    std::vector<std::string_view> sorted;
    for (const CString& pattern : patterns) {
        if (pattern.IsEmpty())
            m_matchesEverything = true;
        sorted.push_back(pattern.View());
    }
    if (m_empty || m_matchesEverything)
        return;

    bool present[256] = {};
    for (const std::string_view pattern : sorted) {
        for (const char c : pattern)
            present[static_cast<unsigned char>(c)] = true;
    }
    // Classes ascend with the bytes, so byte order is class order.
    for (int b = 0; b < 256; ++b) {
        if (present[b])
            m_classes[b] = static_cast<std::uint16_t>(m_classCount++);
    }

    // The trie, breadth first, straight from the sorted patterns: a state stands for the
    // run of patterns that share its prefix, and its children split that run by the
    // next byte. A pattern as long as the prefix sorts first in its run.
    std::sort(sorted.begin(), sorted.end());
    std::size_t bytes = 1; // no more states than this, nor edges
    for (const std::string_view pattern : sorted)
        bytes += pattern.size();
    m_firstEdge.reserve(bytes + 1);
    m_edgeClass.reserve(bytes);
    m_edgeTarget.reserve(bytes);
    m_terminal.reserve(bytes);
    m_depth.reserve(bytes);
    struct Run {
        std::uint32_t first, last;
    };
    std::vector<Run> runs{{0, static_cast<std::uint32_t>(sorted.size())}};
    runs.reserve(bytes);
    m_depth.push_back(0);
    for (std::size_t s = 0; s < runs.size(); ++s) {
        const std::size_t depth = m_depth[s];
        std::uint32_t i = runs[s].first;
        const std::uint32_t last = runs[s].last;
        m_firstEdge.push_back(static_cast<std::uint32_t>(m_edgeClass.size()));
        bool terminal = false;
        while (i < last && sorted[i].size() == depth) {
            terminal = true;
            ++i;
        }
        m_terminal.push_back(terminal);
        while (i < last) {
            const char byte = sorted[i][depth];
            std::uint32_t end = i + 1;
            while (end < last && sorted[end][depth] == byte)
                ++end;
            m_edgeClass.push_back(m_classes[static_cast<unsigned char>(byte)]);
            m_edgeTarget.push_back(static_cast<std::uint32_t>(runs.size()));
            runs.push_back({i, end});
            m_depth.push_back(static_cast<std::uint32_t>(depth + 1));
            i = end;
        }
    }
    const std::size_t states = runs.size();

    m_firstEdge.push_back(static_cast<std::uint32_t>(m_edgeClass.size()));
    runs = {};

    const std::size_t shortest =
        std::min_element(sorted.begin(), sorted.end(), [](std::string_view a, std::string_view b) {
            return a.size() < b.size();
        })->size();
    m_prefixBytes = shortest >= kLongPrefix    ? kLongPrefix
                    : shortest >= kShortPrefix ? kShortPrefix
                                               : 0;
    if (m_prefixBytes != 0) {
        const int bitsLog2 = std::min(
            kMaxPrefixBitsLog2,
            std::max(12, static_cast<int>(std::bit_width(sorted.size() * kBitsPerPattern - 1))));
        m_prefixShift = 64 - bitsLog2;
        m_prefixBits.assign((std::size_t{1} << bitsLog2) / 64, 0);
        for (const std::string_view pattern : sorted)
            MarkPrefix(pattern);
    }

    // Failure links, outputs and full rows in one breadth-first pass: a failure link
    // points to a lower number, whose row (if it has one) is already made.
    m_denseStates = static_cast<std::uint32_t>(
        std::min<std::size_t>(states, std::max<std::size_t>(1, kDenseBudget / m_classCount)));
    m_dense.assign(std::size_t{m_denseStates} * m_classCount, 0);
    m_fail.assign(states, 0);
    m_nextTerminal.assign(states, kNone);
    m_step.assign(states, 0);
    std::vector<std::uint8_t> output(states, 0);
    // The state that class cls leads to from state, following failure links.
    auto follow = [this](std::uint32_t state, std::uint16_t cls) {
        for (;;) {
            if (state < m_denseStates)
                return StateOf(m_dense[std::size_t{state} * m_classCount + cls] & ~kOutput);
            const std::uint32_t next = EdgeTo(state, cls);
            if (next != kNone)
                return next;
            state = m_fail[state];
        }
    };
    for (std::uint32_t s = 0; s < states; ++s) {
        for (std::uint32_t e = m_firstEdge[s]; e < m_firstEdge[s + 1]; ++e) {
            const std::uint32_t target = m_edgeTarget[e];
            const std::uint32_t fail = s == 0 ? 0 : follow(m_fail[s], m_edgeClass[e]);
            m_fail[target] = fail;
            output[target] = m_terminal[target] || output[fail];
            m_nextTerminal[target] = m_terminal[fail] ? fail : m_nextTerminal[fail];
            m_step[target] = (target < m_denseStates ? target * m_classCount : kSparse | target) |
                             (output[target] ? kOutput : 0);
        }
        if (s < m_denseStates) {
            std::uint32_t* row = &m_dense[std::size_t{s} * m_classCount];
            if (s != 0) {
                const std::uint32_t* failRow = &m_dense[std::size_t{m_fail[s]} * m_classCount];
                std::copy(failRow, failRow + m_classCount, row);
            }
            for (std::uint32_t e = m_firstEdge[s]; e < m_firstEdge[s + 1]; ++e)
                row[m_edgeClass[e]] = m_step[m_edgeTarget[e]];
        }
    }
}

void PatternSet::MarkPrefix(std::string_view pattern) {
    const std::uint64_t hash = m_prefixBytes == kLongPrefix
                                   ? PrefixHash<kLongPrefix>(pattern.data())
                                   : PrefixHash<kShortPrefix>(pattern.data());
    const std::uint64_t bit = hash >> m_prefixShift;
    m_prefixBits[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

std::size_t PatternSet::FirstPossibleStart(std::string_view text) const {
    if (m_prefixBits.empty())
        return 0;
    return m_prefixBytes == kLongPrefix
               ? tarnwick::FirstPossibleStart<kLongPrefix>(text, m_prefixBits.data(), m_prefixShift)
               : tarnwick::FirstPossibleStart<kShortPrefix>(text, m_prefixBits.data(),
                                                            m_prefixShift);
}

std::uint32_t PatternSet::EdgeTo(std::uint32_t state, std::uint16_t cls) const {
    const auto first = m_edgeClass.begin() + m_firstEdge[state];
    const auto last = m_edgeClass.begin() + m_firstEdge[state + 1];
    const auto it = std::lower_bound(first, last, cls);
    return it != last && *it == cls
               ? m_edgeTarget[static_cast<std::size_t>(it - m_edgeClass.begin())]
               : kNone;
}

std::uint32_t PatternSet::SparseNext(std::uint32_t state, std::uint16_t cls) const {
    for (;;) {
        for (std::uint32_t e = m_firstEdge[state]; e < m_firstEdge[state + 1]; ++e) {
            if (m_edgeClass[e] == cls)
                return m_step[m_edgeTarget[e]];
        }
        state = m_fail[state];
        if (state < m_denseStates)
            return m_dense[std::size_t{state} * m_classCount + cls];
    }
}

bool PatternSet::Search(std::string_view text) const {
    // A pattern's first bytes occur wherever it does, character start or not; no pattern
    // begins before the first place they may, so a byte scan can start there.
    const std::size_t start = FirstPossibleStart(text);
    if (start == text.size())
        return false;
    if (!m_codePage.IsMultiByte())
        return FoundInBytes(text.substr(start));
    // Up to the first byte past ASCII every position is a character start: a text of ASCII
    // alone is searched by bytes, and the walk begins no earlier than it must.
    const std::size_t plain = AsciiPrefixLength(text);
    if (plain == text.size())
        return FoundInBytes(text.substr(start));
    return FoundInCharacters(text.substr(std::min(start, plain)));
}

bool PatternSet::FoundInBytes(std::string_view text) const {
    const std::uint32_t* dense = m_dense.data(); // kept in registers through the loop
    const std::uint16_t* classes = m_classes;
    std::uint32_t step = 0;
    for (const char c : text) {
        const std::uint16_t cls = classes[static_cast<unsigned char>(c)];
        step = step & kSparse ? SparseNext(step & kValue, cls) : dense[step + cls];
        if (step & kOutput)
            return true;
    }
    return false;
}

bool PatternSet::FoundInCharacters(std::string_view text) const {
    const CodePage codePage = m_codePage; // kept in registers through the loop
    std::uint32_t step = 0;
    std::uint64_t starts = 0; // bit k: the byte k places back starts a character
    std::size_t nextStart = 0;
    for (std::size_t j = 0; j < text.size(); ++j) {
        const auto byte = static_cast<unsigned char>(text[j]);
        const bool start = j == nextStart;
        starts = (starts << 1) | (start ? 1u : 0u);
        if (start)
            nextStart = NextCharacter(text, j, LastLeadByte::StandsAlone, codePage);
        const std::uint16_t cls = m_classes[byte];
        step = step & kSparse ? SparseNext(step & kValue, cls) : m_dense[step + cls];
        if (!(step & kOutput))
            continue;
        step &= ~kOutput;
        // Some pattern ends here; one that begins on a character start is a match.
        const std::uint32_t state = StateOf(step);
        for (std::uint32_t t = m_terminal[state] ? state : m_nextTerminal[state]; t != kNone;
             t = m_nextTerminal[t]) {
            const std::size_t length = m_depth[t];
            if (length <= kStartHistory ? ((starts >> (length - 1)) & 1) != 0
                                        : IsCharacterStart(text, j + 1 - length, codePage))
                return true;
        }
    }
    return false;
}

} // namespace tarnwick

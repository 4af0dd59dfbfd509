// Tells whether any of a set of byte patterns occurs in a text, in one pass over the
// text however many patterns there are (an Aho-Corasick automaton). The answer is that
// of FindInText tried with every pattern: byte-exact, and in a double-byte code page (the
// set's own, given when it is made) a match may begin only at a character start, found by
// walking from the text's first byte past ASCII (before it every byte is a character).
// When every pattern has four bytes or more, a text is first checked against a small
// bit table of the patterns' first bytes (eight when every pattern has as many): most
// texts that hold no pattern are done with there, in steps that do not wait for each
// other as the automaton's do, and the automaton starts where the table first hits.
#pragma once

#include "platform/CStringArray.h"
#include "platform/CodePage.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick {

class PatternSet {
public:
    PatternSet() = default;
    PatternSet(const CStringArray& patterns, CodePage codePage);

    bool IsEmpty() const { return m_empty; }
    // True when one of the patterns occurs in text.
    bool FoundIn(std::string_view text) const {
        if (m_empty || m_matchesEverything)
            return m_matchesEverything;
        return Search(text);
    }

private:
    // A step is where the scan stands: the offset of a state's full row, or, with kSparse,
    // the number of a state without one; kOutput marks a state where a pattern ends.
    static constexpr std::uint32_t kOutput = 0x80000000u;
    static constexpr std::uint32_t kSparse = 0x40000000u;
    static constexpr std::uint32_t kValue = 0x3FFFFFFFu;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    bool Search(std::string_view text) const;
    // The first position of text where a pattern may begin: text.size() when none can.
    std::size_t FirstPossibleStart(std::string_view text) const;
    void MarkPrefix(std::string_view pattern);
    bool FoundInBytes(std::string_view text) const;
    bool FoundInCharacters(std::string_view text) const;
    // The step after class cls from a state without a full row.
    std::uint32_t SparseNext(std::uint32_t state, std::uint16_t cls) const;
    std::uint32_t StateOf(std::uint32_t step) const {
        return step & kSparse ? step & kValue : (step & kValue) / m_classCount;
    }
    std::uint32_t EdgeTo(std::uint32_t state, std::uint16_t cls) const;

    CodePage m_codePage;
    bool m_empty = true;
    bool m_matchesEverything = false;  // an empty pattern is found in every text
    std::uint16_t m_classes[256] = {}; // bytes no pattern holds share class 0
    std::uint32_t m_classCount = 1;
    // A bit per pattern, from a hash of its first m_prefixBytes bytes (eight, or four when
    // some pattern is shorter); empty when some pattern is shorter than four.
    std::vector<std::uint64_t> m_prefixBits;
    std::size_t m_prefixBytes = 0;
    int m_prefixShift = 0; // 64 minus the table's size in bits, as a power of two

    // States are numbered in breadth-first order, the root 0. The shallow ones, where a
    // scan spends nearly all its time, have a full row of steps; deeper ones keep their
    // edges and fall back along the failure links.
    std::uint32_t m_denseStates = 0;
    std::vector<std::uint32_t> m_dense;     // m_denseStates rows of m_classCount steps
    std::vector<std::uint32_t> m_firstEdge; // per state, into the edge arrays; one more
    std::vector<std::uint16_t> m_edgeClass; // ascending within a state
    std::vector<std::uint32_t> m_edgeTarget;
    std::vector<std::uint32_t> m_step; // per state, the step that stands for it
    std::vector<std::uint32_t> m_fail;
    std::vector<std::uint8_t> m_terminal; // a pattern ends exactly here
    std::vector<std::uint32_t> m_depth;
    std::vector<std::uint32_t> m_nextTerminal; // longest proper suffix that is terminal
};

} // namespace tarnwick

#include "PatternSet.h"

#include "CodePage.h"

#include <algorithm>
#include <utility>

namespace tarnwick {
namespace {

// Full rows for at most this many transitions (4 MiB): the shallow states of even a
// very large set, while the rows of a small one stay in the cache.
constexpr std::size_t kDenseBudget = std::size_t{1} << 20;

// Patterns longer than this check their start by walking the text from its beginning.
constexpr std::size_t kStartHistory = 64;

struct TrieNode {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> children; // class, node
    bool terminal = false;
    std::uint32_t depth = 0;
};

std::uint32_t ChildOf(const TrieNode& node, std::uint16_t cls) {
    for (const auto& [edgeClass, child] : node.children) {
        if (edgeClass == cls)
            return child;
    }
    return 0xFFFFFFFFu;
}

bool IsCharacterStart(std::string_view text, std::size_t position) {
    std::size_t i = 0;
    while (i < position)
        i += IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    return i == position;
}

} // namespace

PatternSet::PatternSet(const CStringArray& patterns) {
    m_empty = patterns.IsEmpty();
    if (m_empty)
        return;
    for (const CString& pattern : patterns) {
        if (pattern.IsEmpty())
            m_matchesEverything = true;
    }
    if (m_matchesEverything)
        return;

    bool present[256] = {};
    for (const CString& pattern : patterns) {
        for (const char c : pattern.View())
            present[static_cast<unsigned char>(c)] = true;
    }
    for (int b = 0; b < 256; ++b) {
        if (present[b])
            m_classes[b] = static_cast<std::uint16_t>(m_classCount++);
    }

    std::vector<TrieNode> trie(1);
    for (const CString& pattern : patterns) {
        std::uint32_t node = 0;
        for (const char c : pattern.View()) {
            const std::uint16_t cls = m_classes[static_cast<unsigned char>(c)];
            std::uint32_t child = ChildOf(trie[node], cls);
            if (child == kNone) {
                child = static_cast<std::uint32_t>(trie.size());
                trie[node].children.emplace_back(cls, child);
                trie.push_back({{}, false, trie[node].depth + 1});
            }
            node = child;
        }
        trie[node].terminal = true;
    }

    // Number the states breadth first, so every failure link points to a lower number.
    std::vector<std::uint32_t> order{0};
    std::vector<std::uint32_t> number(trie.size(), 0);
    for (std::size_t i = 0; i < order.size(); ++i) {
        TrieNode& node = trie[order[i]];
        std::sort(node.children.begin(), node.children.end());
        for (const auto& edge : node.children) {
            number[edge.second] = static_cast<std::uint32_t>(order.size());
            order.push_back(edge.second);
        }
    }
    const std::size_t states = order.size();
    m_firstEdge.assign(states + 1, 0);
    m_fail.assign(states, 0);
    m_output.assign(states, 0);
    m_terminal.assign(states, 0);
    m_depth.assign(states, 0);
    m_nextTerminal.assign(states, kNone);
    for (std::size_t s = 0; s < states; ++s) {
        const TrieNode& node = trie[order[s]];
        m_firstEdge[s] = static_cast<std::uint32_t>(m_edgeClass.size());
        for (const auto& [cls, child] : node.children) {
            m_edgeClass.push_back(cls);
            m_edgeTarget.push_back(number[child]);
        }
        m_terminal[s] = node.terminal;
        m_depth[s] = node.depth;
    }
    m_firstEdge[states] = static_cast<std::uint32_t>(m_edgeClass.size());
    trie.clear();
    trie.shrink_to_fit();

    auto child = [this](std::uint32_t state, std::uint16_t cls) {
        for (std::uint32_t e = m_firstEdge[state]; e < m_firstEdge[state + 1]; ++e) {
            if (m_edgeClass[e] == cls)
                return m_edgeTarget[e];
        }
        return kNone;
    };
    for (std::uint32_t s = 0; s < states; ++s) {
        for (std::uint32_t e = m_firstEdge[s]; e < m_firstEdge[s + 1]; ++e) {
            const std::uint32_t target = m_edgeTarget[e];
            std::uint32_t fail = 0;
            if (s != 0) {
                std::uint32_t f = m_fail[s];
                for (;;) {
                    const std::uint32_t next = child(f, m_edgeClass[e]);
                    if (next != kNone) {
                        fail = next;
                        break;
                    }
                    if (f == 0)
                        break;
                    f = m_fail[f];
                }
            }
            m_fail[target] = fail;
            m_output[target] = m_terminal[target] || m_output[fail];
            m_nextTerminal[target] = m_terminal[fail] ? fail : m_nextTerminal[fail];
        }
    }

    m_denseStates = static_cast<std::uint32_t>(
        std::min<std::size_t>(states, std::max<std::size_t>(1, kDenseBudget / m_classCount)));
    m_dense.assign(std::size_t{m_denseStates} * m_classCount, 0);
    for (std::uint32_t s = 0; s < m_denseStates; ++s) {
        std::uint32_t* row = &m_dense[std::size_t{s} * m_classCount];
        if (s != 0) {
            const std::uint32_t* failRow = &m_dense[std::size_t{m_fail[s]} * m_classCount];
            std::copy(failRow, failRow + m_classCount, row);
        }
        for (std::uint32_t e = m_firstEdge[s]; e < m_firstEdge[s + 1]; ++e) {
            const std::uint32_t target = m_edgeTarget[e];
            row[m_edgeClass[e]] = target | (m_output[target] ? kOutput : 0);
        }
    }
}

std::uint32_t PatternSet::Next(std::uint32_t state, std::uint16_t cls) const {
    if (cls == 0) // a byte no pattern holds: every partial match ends
        return 0;
    for (;;) {
        if (state < m_denseStates)
            return m_dense[std::size_t{state} * m_classCount + cls];
        for (std::uint32_t e = m_firstEdge[state]; e < m_firstEdge[state + 1]; ++e) {
            if (m_edgeClass[e] == cls) {
                const std::uint32_t target = m_edgeTarget[e];
                return target | (m_output[target] ? kOutput : 0);
            }
        }
        state = m_fail[state];
    }
}

bool PatternSet::Search(std::string_view text) const {
    return IsMultiByteCodePage() ? FoundInCharacters(text) : FoundInBytes(text);
}

bool PatternSet::FoundInBytes(std::string_view text) const {
    std::uint32_t state = 0;
    for (const char c : text) {
        state = Next(state, m_classes[static_cast<unsigned char>(c)]);
        if (state & kOutput)
            return true;
    }
    return false;
}

bool PatternSet::FoundInCharacters(std::string_view text) const {
    std::uint32_t state = 0;
    std::uint64_t starts = 0; // bit k: the byte k places back starts a character
    std::size_t nextStart = 0;
    for (std::size_t j = 0; j < text.size(); ++j) {
        const auto byte = static_cast<unsigned char>(text[j]);
        const bool start = j == nextStart;
        starts = (starts << 1) | (start ? 1u : 0u);
        if (start)
            nextStart = j + (IsLeadByte(byte) ? 2 : 1);
        state = Next(state, m_classes[byte]);
        if (!(state & kOutput))
            continue;
        state &= ~kOutput;
        // Some pattern ends here; one that begins on a character start is a match.
        for (std::uint32_t t = m_terminal[state] ? state : m_nextTerminal[state]; t != kNone;
             t = m_nextTerminal[t]) {
            const std::size_t length = m_depth[t];
            if (length <= kStartHistory ? ((starts >> (length - 1)) & 1) != 0
                                        : IsCharacterStart(text, j + 1 - length))
                return true;
        }
    }
    return false;
}

} // namespace tarnwick

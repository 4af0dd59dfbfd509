// make-list: writes a deterministic mailing list for the benchmarks, and optionally a
// file of filter items that occur in none of its lines.
//
//   make-list [--non-ascii] LINES DOMAINS OUT [ITEMS ITEM_FILE]
//
// With --non-ascii every domain holds letters past ASCII (UTF-8: Latin, Greek, Cyrillic,
// in both cases), as a list of international domains would. Domains are drawn with
// Zipf-like weights (the k-th most common one about 1/k as often
// as the first); about 3 % of the lines carry no domain (no '@', or nothing behind it).
// Lines end in CR LF. The same arguments always give the same bytes. Prints how many
// distinct domains the lines hold: with many domains the rarest are never drawn (2,000,000
// lines over 170,000 domains hold about 141,000).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A small, fixed generator, so the list does not depend on the standard library's.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

private:
    std::uint64_t m_state;
};

const char kLocalChars[] = "abcdefghijklmnopqrstuvwxyz0123456789._-";
const char kWordChars[] = "abcdefghijklmnopqrstuvwxyz";

std::string Word(SplitMix64& random, const char* chars, std::size_t count, std::size_t min,
                 std::size_t max) {
    std::string word(min + random.Below(max - min + 1), ' ');
    for (char& c : word)
        c = chars[random.Below(count)];
    return word;
}

// Letters past ASCII, in UTF-8, small and capital.
const char* const kUnicodeLetters[] = {"\xC3\xA4", "\xC3\xB6", "\xC3\xBC", "\xC3\xA9", "\xC3\x84",
                                       "\xC3\x96", "\xC3\x9C", "\xC3\x89", "\xCE\xB1", "\xCE\xB2",
                                       "\xCF\x89", "\xCE\x91", "\xCE\xA9", "\xD0\xB4", "\xD0\xB6",
                                       "\xD1\x8F", "\xD0\x94", "\xD0\x96", "\xD0\xAF", "a",
                                       "e",        "n",        "r",        "s",        "t"};

std::string UnicodeWord(SplitMix64& random, std::size_t min, std::size_t max) {
    const std::size_t count = sizeof kUnicodeLetters / sizeof kUnicodeLetters[0];
    std::string word;
    const std::size_t length = min + random.Below(max - min + 1);
    // At least one letter past ASCII first, then any.
    word += kUnicodeLetters[random.Below(count - 6)];
    for (std::size_t i = 1; i < length; ++i)
        word += kUnicodeLetters[random.Below(count)];
    return word;
}

bool WriteAll(std::FILE* file, const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

} // namespace

int main(int argc, char** argv) {
    const bool nonAscii = argc > 1 && std::string(argv[1]) == "--non-ascii";
    if (nonAscii) {
        --argc;
        ++argv;
    }
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr,
                     "usage: make-list [--non-ascii] LINES DOMAINS OUT [ITEMS ITEM_FILE]\n");
        return 2;
    }
    const std::uint64_t lines = std::strtoull(argv[1], nullptr, 10);
    const std::size_t domainCount = std::strtoull(argv[2], nullptr, 10);
    if (domainCount == 0) {
        std::fprintf(stderr, "make-list: DOMAINS must be at least 1\n");
        return 2;
    }
    SplitMix64 random(20240611);

    std::vector<std::string> domains;
    std::vector<double> cumulative;
    double total = 0;
    for (std::size_t rank = 0; rank < domainCount; ++rank) {
        if (nonAscii)
            domains.push_back(UnicodeWord(random, 4, 10) + std::to_string(rank) + "." +
                              (rank % 3 == 0   ? "example"
                               : rank % 3 == 1 ? "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80"
                                               : "test"));
        else
            domains.push_back(Word(random, kWordChars, 26, 4, 10) + std::to_string(rank) + "." +
                              (rank % 3 == 0   ? "example"
                               : rank % 3 == 1 ? "example.net"
                                               : "test"));
        total += 1.0 / static_cast<double>(rank + 1);
        cumulative.push_back(total);
    }

    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }
    std::vector<bool> drawn(domainCount, false);
    std::size_t distinct = 0;
    std::string block;
    for (std::uint64_t i = 0; i < lines; ++i) {
        block += Word(random, kLocalChars, sizeof kLocalChars - 1, 5, 14);
        const std::uint64_t kind = random.Below(100);
        if (kind == 0) {
            block += "@"; // nothing behind the '@'
        } else if (kind > 2) {
            const double pick = random.Unit() * total;
            const auto it = std::lower_bound(cumulative.begin(), cumulative.end(), pick);
            const auto rank = std::min<std::size_t>(
                static_cast<std::size_t>(it - cumulative.begin()), domainCount - 1);
            block += "@" + domains[rank];
            if (!drawn[rank]) {
                drawn[rank] = true;
                ++distinct;
            }
        }
        block += "\r\n";
        if (block.size() >= (1u << 20)) {
            if (!WriteAll(out, block))
                return 1;
            block.clear();
        }
    }
    if (!WriteAll(out, block) || std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    std::printf("%s: %llu lines, %zu distinct domains\n", argv[3],
                static_cast<unsigned long long>(lines), distinct);

    if (argc == 6) {
        // Addresses and domains that look like the list's but occur in none of its lines:
        // every one holds "blocked", which no generated line does.
        std::FILE* items = std::fopen(argv[5], "wb");
        if (!items) {
            std::perror(argv[5]);
            return 1;
        }
        const std::uint64_t count = std::strtoull(argv[4], nullptr, 10);
        std::string text;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (i % 2 == 0)
                text += Word(random, kLocalChars, sizeof kLocalChars - 1, 5, 12) + "@";
            text +=
                "blocked-" + Word(random, kWordChars, 26, 3, 8) + std::to_string(i) + ".example\n";
        }
        if (!WriteAll(items, text) || std::fclose(items) != 0) {
            std::perror(argv[5]);
            return 1;
        }
    }
    return 0;
}

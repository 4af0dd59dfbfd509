// make-colliding-list: writes two mailing lists whose domains all have one length, for
// timing the output-name lookup against a list made to collide.
//
//   make-colliding-list DOMAINS LINES_PER_DOMAIN COLLIDING_OUT RANDOM_OUT
//
// The domains of COLLIDING_OUT agree in the low 16 bits of a fixed, unkeyed hash (the one
// the lookup used before its hash had a key), so a table without a key that took its slots
// from that hash would put them all in one place: found by trying random names. Those of
// RANDOM_OUT are random names of the same shape. Each domain occurs LINES_PER_DOMAIN
// times, in random order; lines end in CR LF. The same arguments always give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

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

private:
    std::uint64_t m_state;
};

// The unkeyed hash of a name of 8 to 32 bytes: four words that cover its bytes, paired in
// 128-bit products under fixed constants, then mixed.
std::uint64_t MultiplyFold(std::uint64_t a, std::uint64_t b) {
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t UnkeyedHash(const std::string& name) {
    const std::size_t size = name.size();
    const std::size_t last = size - 8;
    const std::size_t second = ((size < 16 ? 16 : size) - 15) / 2;
    std::uint64_t words[4];
    std::memcpy(&words[0], name.data(), 8);
    std::memcpy(&words[1], name.data() + second, 8);
    std::memcpy(&words[2], name.data() + last - second, 8);
    std::memcpy(&words[3], name.data() + last, 8);
    std::uint64_t hash = size * 0x9E3779B185EBCA87ull;
    hash += MultiplyFold(words[0] ^ 0xBE4BA423396CFEB8ull, words[1] ^ 0x1CAD21F72C81017Cull);
    hash += MultiplyFold(words[2] ^ 0xDB979083E96DD4DEull, words[3] ^ 0x1F67B3B7A4A44072ull);
    hash ^= hash >> 37;
    hash *= 0x165667919E3779F9ull;
    return hash ^ (hash >> 32);
}

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
constexpr char kLocalChars[] = "abcdefghijklmnopqrstuvwxyz0123456789._-";
constexpr std::size_t kLetterCount = 12; // before ".example": 20 bytes in all

std::string RandomDomain(SplitMix64& random) {
    std::string name(kLetterCount, ' ');
    for (char& c : name)
        c = kLetters[random.Below(26)];
    return name + ".example";
}

bool WriteList(const char* path, const std::vector<std::string>& domains, std::size_t perDomain,
               std::uint64_t seed) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < domains.size(); ++i)
        order.insert(order.end(), perDomain, i);
    SplitMix64 random(seed);
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[random.Below(i)]);
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return false;
    }
    std::string text;
    for (const std::uint32_t i : order) {
        for (std::uint64_t n = 5 + random.Below(8); n > 0; --n)
            text += kLocalChars[random.Below(sizeof kLocalChars - 1)];
        text += '@' + domains[i] + "\r\n";
    }
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
        std::perror(path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(
            stderr,
            "usage: make-colliding-list DOMAINS LINES_PER_DOMAIN COLLIDING_OUT RANDOM_OUT\n");
        return 2;
    }
    const std::size_t count = std::strtoull(argv[1], nullptr, 10);
    const std::size_t perDomain = std::strtoull(argv[2], nullptr, 10);
    if (count == 0 || perDomain == 0) {
        std::fprintf(stderr,
                     "make-colliding-list: DOMAINS and LINES_PER_DOMAIN must be at least 1\n");
        return 2;
    }
    constexpr std::uint64_t kLowBits = 0xFFFF;
    SplitMix64 random(20240612);
    std::unordered_set<std::string> seen;
    std::vector<std::string> colliding;
    while (colliding.size() < count) {
        std::string name = RandomDomain(random);
        if ((UnkeyedHash(name) & kLowBits) == 0 && seen.insert(name).second)
            colliding.push_back(std::move(name));
    }
    seen.clear();
    std::vector<std::string> plain;
    while (plain.size() < count) {
        std::string name = RandomDomain(random);
        if (seen.insert(name).second)
            plain.push_back(std::move(name));
    }
    return WriteList(argv[3], colliding, perDomain, 1) && WriteList(argv[4], plain, perDomain, 2)
               ? 0
               : 1;
}

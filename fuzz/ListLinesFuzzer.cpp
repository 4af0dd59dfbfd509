// Fuzzes the block scanner as the split job uses it (ListLines) against the per-line
// reader with the character-aware search: for random bytes, a random block size and any
// code page, both must give the same lines, the same first '@', the same slash verdict
// and the same reader position after every line.
#include "platform/CString.h"
#include "platform/CodePage.h"
#include "platform/TextFileReader.h"
#include "split/ListLines.h"
#include "support/WalkFind.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct Line {
    std::string text;
    std::size_t at;
    bool slash;
    std::uint64_t position;
    bool operator==(const Line&) const = default;
};

int OpenBytes(const std::string& bytes) {
    const int fd = ::memfd_create("list", 0);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// The job's rules one line at a time, as they stood before the scanner.
std::vector<Line> ByLine(const std::string& bytes, std::size_t blockSize,
                         tarnwick::CodePage codePage) {
    const int fd = OpenBytes(bytes);
    tarnwick::TextFileReader reader(blockSize);
    reader.OpenDescriptor(fd);
    std::vector<Line> lines;
    std::string_view text;
    while (reader.GetPosition() < reader.GetLength() && !reader.AtEndOfData() &&
           reader.ReadLine(text)) {
        const int found = tarnwick::test::WalkFind(text, "@", codePage);
        const std::size_t at = found < 0 ? std::string_view::npos : static_cast<std::size_t>(found);
        bool slash = false;
        if (found >= 0) {
            const std::string_view domain = text.substr(at + 1);
            slash = domain.find('/') != std::string_view::npos ||
                    tarnwick::test::WalkFind(domain, "\\", codePage) >= 0;
        }
        lines.push_back({std::string(text), at, slash, reader.GetPosition()});
    }
    ::close(fd);
    return lines;
}

std::vector<Line> Scanned(const std::string& bytes, std::size_t blockSize,
                          tarnwick::CodePage codePage) {
    const int fd = OpenBytes(bytes);
    tarnwick::TextFileReader reader(blockSize);
    reader.OpenDescriptor(fd);
    tarnwick::ListLines source(reader, codePage);
    std::vector<Line> lines;
    tarnwick::ListLine line;
    while (source.Next(line))
        lines.push_back({std::string(line.text), line.at, line.slash, reader.GetPosition()});
    ::close(fd);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    static const int kCodePages[] = {0, 932, 936, 949, 950};
    const tarnwick::CodePage codePage(kCodePages[data[0] % 5]);
    // Small blocks put line ends at every place relative to a block's end and to the
    // scanner's 64-byte chunks; large ones give long runs of scanned lines.
    const std::size_t blockSize = data[1] < 128 ? 1 + data[1] : 64 * (data[1] - 127);
    // Bias the bytes towards the ones the scanner looks for.
    std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    static const char kSpecial[] = {'\n', '@', '/', '\\', '\r', '\0', 26, '\x81', 'a'};
    for (char& c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0xF0)
            c = kSpecial[byte % sizeof kSpecial];
    }
    if (ByLine(bytes, blockSize, codePage) != Scanned(bytes, blockSize, codePage))
        std::abort();
    return 0;
}

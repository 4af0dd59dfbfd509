// Fuzzes the list reader: random bytes read with a random block size must give the
// lines and positions of a plain one-pass reading of the same bytes.
#include "platform/TextFileReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct Line {
    std::string text;
    std::uint64_t position;
    bool operator==(const Line&) const = default;
};

// The rules in their plainest form: LF ends a line, a CR before it is dropped, Ctrl-Z
// ends the data, a NUL ends the line's text.
std::vector<Line> Reference(const std::string& bytes) {
    std::vector<Line> lines;
    std::string current;
    std::uint64_t position = 0;
    bool inLine = false;
    for (char c : bytes) {
        if (c == 26)
            break;
        ++position;
        if (c == '\n') {
            if (!current.empty() && current.back() == '\r')
                current.pop_back();
            lines.push_back({current.substr(0, current.find('\0')), position});
            current.clear();
            inLine = false;
            continue;
        }
        current.push_back(c);
        inLine = true;
    }
    if (inLine)
        lines.push_back({current.substr(0, current.find('\0')), position});
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t blockSize = 1 + data[0] % 64;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const int fd = ::memfd_create("list", 0);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::lseek(fd, 0, SEEK_SET);

    tarnwick::TextFileReader reader(blockSize);
    reader.OpenDescriptor(fd);
    std::vector<Line> lines;
    std::string_view line;
    while (reader.GetPosition() < reader.GetLength() && !reader.AtEndOfData() &&
           reader.ReadLine(line)) {
        if (line.find('\n') != std::string_view::npos || line.find('\0') != std::string_view::npos)
            std::abort();
        lines.push_back({std::string(line), reader.GetPosition()});
    }
    ::close(fd);
    if (reader.Error() != 0 || lines != Reference(bytes))
        std::abort();
    return 0;
}

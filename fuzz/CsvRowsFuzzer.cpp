// Fuzzes the marked field search of CSV rows against the character walk: for random bytes,
// a random block size, column, delimiter, header and code page, both must give the same
// rows, fields, '@' and slash verdicts, problems, line numbers and reader positions.
#include "platform/CodePage.h"
#include "platform/TextFileReader.h"
#include "split/CsvRows.h"
#include "support/RowsRead.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int OpenBytes(const std::string& bytes) {
    const int fd = ::memfd_create("list", 0);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

tarnwick::test::RowsRead Read(const std::string& bytes, std::size_t blockSize,
                              std::uint64_t longest, tarnwick::CodePage codePage,
                              const tarnwick::CsvFormat& format, tarnwick::CsvRows::Search search) {
    const int fd = OpenBytes(bytes);
    tarnwick::TextFileReader reader(blockSize, longest);
    reader.OpenDescriptor(fd);
    tarnwick::test::RowsRead read = tarnwick::test::ReadRows(reader, codePage, format, search);
    ::close(fd);
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    static const int kCodePages[] = {0, 0, 932, 936};
    static const char kDelimiters[] = {',', '\t', '|', ';', '@', '\\', '"', 'a'};
    const tarnwick::CodePage codePage(kCodePages[data[0] % 4]);
    tarnwick::CsvFormat format;
    format.bRows = true;
    format.chDelimiter = kDelimiters[(data[0] >> 2) % 8];
    format.bHeader = (data[0] >> 5) & 1;
    format.nColumn = 1 + data[1] % 12;
    if (data[1] >= 240) {
        format.nColumn = 0;
        format.bHeader = true;
        format.strColumnName = "a";
    }
    // Small blocks put block ends everywhere in a row; large ones give long batches.
    const std::size_t blockSize = data[2] < 128 ? 1 + data[2] : 64 * (data[2] - 127);
    const std::uint64_t longest = data[3] < 16 ? 16 + data[3] * 8 : std::uint64_t{1} << 20;
    std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
    // Bias the bytes towards the ones a row's reading turns on.
    static const char kSpecial[] = {',',  '"',  '\n', '\r', '@', '/',
                                    '\\', '\t', '|',  '\0', 26,  '\x81'};
    for (char& c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0xE0)
            c = kSpecial[byte % sizeof kSpecial];
    }
    using Search = tarnwick::CsvRows::Search;
    if (Read(bytes, blockSize, longest, codePage, format, Search::Marks) !=
        Read(bytes, blockSize, longest, codePage, format, Search::Walk))
        std::abort();
    return 0;
}

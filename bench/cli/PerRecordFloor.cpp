// per-record-floor: the least a split with one open, append and close per record can
// cost. It reads the whole list first, cuts it into records exactly as tarnwick-split
// does for a plain ASCII list, and then times only the loop of openat / write / close,
// one per record, relative to the output folder. With --lock each record also takes the
// file's exclusive flock between open and write, as writers sharing a folder must.
// Prints that loop's seconds.
//
//   per-record-floor [--lock] LIST OUTPUT_FOLDER
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    const bool lock = argc == 4 && std::string_view(argv[1]) == "--lock";
    if (argc != 3 && !lock) {
        std::fprintf(stderr, "usage: per-record-floor [--lock] LIST OUTPUT_FOLDER\n");
        return 2;
    }
    argv += lock ? 1 : 0;
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string list = bytes.str();

    struct Record {
        std::string name;
        std::string bytes;
    };
    std::vector<Record> records;
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t at = line.find('@');
        if (at == std::string::npos || at + 1 == line.size())
            continue;
        const std::string domain = line.substr(at + 1);
        if (domain.find_first_of("/\\") != std::string::npos)
            continue;
        records.push_back({domain + ".txt", line + "\r\n"});
    }

    ::mkdir(argv[2], 0777);
    const int folder = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        std::perror(argv[2]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (const Record& record : records) {
        const int fd =
            ::openat(folder, record.name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0 || (lock && ::flock(fd, LOCK_EX) != 0) ||
            ::write(fd, record.bytes.data(), record.bytes.size()) < 0) {
            std::perror(record.name.c_str());
            return 1;
        }
        ::close(fd);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", seconds);
    return 0;
}

// gathered-floor: the least a split that gathers each file's records before writing can
// cost. It works out every output file's final bytes first (untimed), as tarnwick-split
// would write them for a plain ASCII list, and then times only reading the list once
// (one read into a buffer made beforehand) and, per output file, one openat + one write
// of all its bytes + close, relative to the output folder. Prints those seconds. With
// --max-records N, a domain's records go N to a file, to <domain>.txt and then to its part
// files <domain>.txt.0002, ... as tarnwick-split --max-records names them.
//
//   gathered-floor [--max-records N] LIST OUTPUT_FOLDER
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

std::string Part(const std::string& name, long number) {
    if (number == 1)
        return name;
    std::string digits = std::to_string(number);
    const std::string fill = digits.size() < 4 ? std::string(4 - digits.size(), '0')
                                               : std::string(digits.size() - 4, '_');
    return name + "." + fill + digits;
}

} // namespace

int main(int argc, char** argv) {
    long maxRecords = 0;
    if (argc == 5 && std::string(argv[1]) == "--max-records") {
        maxRecords = std::stol(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 3 || maxRecords < 0) {
        std::fprintf(stderr, "usage: gathered-floor [--max-records N] LIST OUTPUT_FOLDER\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string list = bytes.str();

    struct File {
        std::string name;
        std::string bytes;
    };
    std::vector<File> files;
    std::unordered_map<std::string, std::size_t> byDomain;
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
        auto [it, added] = byDomain.try_emplace(domain, files.size());
        if (added)
            files.push_back({domain + ".txt", {}});
        files[it->second].bytes += line + "\r\n";
    }
    if (maxRecords > 0) {
        std::vector<File> parts;
        for (File& file : files) {
            long part = 1;
            std::size_t begin = 0;
            long records = 0;
            for (std::size_t i = 0; i < file.bytes.size(); ++i) {
                if (file.bytes[i] != '\n' || ++records < maxRecords)
                    continue;
                parts.push_back({Part(file.name, part++), file.bytes.substr(begin, i + 1 - begin)});
                begin = i + 1;
                records = 0;
            }
            if (begin < file.bytes.size())
                parts.push_back({Part(file.name, part), file.bytes.substr(begin)});
        }
        files = std::move(parts);
    }
    std::string buffer(list.size() + 1, '\0');

    const auto start = std::chrono::steady_clock::now();
    const int listFd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    for (ssize_t n;
         listFd >= 0 && (n = ::read(listFd, buffer.data() + got, buffer.size() - got)) > 0;)
        got += static_cast<std::size_t>(n);
    ::close(listFd);
    if (got != list.size()) {
        std::perror(argv[1]);
        return 1;
    }
    ::mkdir(argv[2], 0777);
    const int folder = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        std::perror(argv[2]);
        return 1;
    }
    for (const File& file : files) {
        const int fd =
            ::openat(folder, file.name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, file.bytes.data(), file.bytes.size()) !=
                          static_cast<ssize_t>(file.bytes.size())) {
            std::perror(file.name.c_str());
            return 1;
        }
        ::close(fd);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.4f\n", seconds);
    return 0;
}

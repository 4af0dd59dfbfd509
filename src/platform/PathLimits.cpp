/*
 * Asks pathconf for the name limit and climbs one folder at a time until one answers or there is
 * nowhere left to climb.
 */
#include "platform/PathLimits.h"

#include <climits>
#include <unistd.h>

namespace tarnwick {

std::size_t MaxNameBytes(const std::string& folder) {
    std::string path = folder.empty() ? std::string(".") : folder;
    for (;;) {
        const long limit = ::pathconf(path.c_str(), _PC_NAME_MAX);
        if (limit > 0)
            return static_cast<std::size_t>(limit);
        // Closing slashes go first, so that each cut drops a real level: "/a/b/" leads to "/a",
        // then to "/".
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            if (path == ".")
                return NAME_MAX;
            path.assign(1, '.'); // not = ".": GCC 12 warns wrongly of an overlapping copy there
        } else {
            path.resize(slash == 0 ? 1 : slash);
            if (path == "/" && ::pathconf("/", _PC_NAME_MAX) <= 0)
                return NAME_MAX;
        }
    }
}

} // namespace tarnwick

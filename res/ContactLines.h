// The maker's contact details, shown one after another in the main dialog's last status pane.
#pragma once

#include <array>
#include <string>

namespace tarnwick {

inline constexpr const char* kContactWeb = "www.brevalo.example";
inline constexpr const char* kContactEmail = "support@brevalo.example";
inline constexpr const char* kContactIcq = "100200300";
inline constexpr const char* kContactSkype = "brevalo.support";

// The five lines in the order they are shown, starting with the web address.
inline std::array<std::string, 5> ContactLines() {
    return {kContactWeb, "contact via email/ICQ/Skype", std::string("email: ") + kContactEmail,
            std::string("ICQ: ") + kContactIcq, std::string("Skype: ") + kContactSkype};
}

} // namespace tarnwick

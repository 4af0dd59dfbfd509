// Texts of the desktop program's own message boxes, in UTF-8.
#pragma once

namespace tarnwick {

// IDS_SOCKETS_INIT_FAILED: the start-up check failed.
inline constexpr const char* kSocketsInitFailed = "Windows 通信端口初始化失败。";
// The help engine could not show the help topic.
inline constexpr const char* kHelpLaunchFailed = "启动帮助失败。";
// Start with an empty path.
inline constexpr const char* kSelectListFile = "please select mail list file to split!";

} // namespace tarnwick

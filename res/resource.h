// Resource and control identifiers of the desktop program.
#pragma once

namespace tarnwick {

// Also part of the help topic's number: CTarnwickApp::OnHelp adds it to kHelpContextBase, 0x20000
// + 102 = 131174, so a new value here asks for another topic.
inline constexpr int IDD_MAIN_DIALOG = 102;
inline constexpr int IDS_SOCKETS_INIT_FAILED = 103;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_START = 1001;
inline constexpr int IDC_STOP = 1002;
inline constexpr int IDC_FILE_PATH = 1003;
inline constexpr int IDC_BROWSE = 1004;
inline constexpr int IDC_EDIT_FILTER = 1005;
inline constexpr int IDC_RADIO_INCLUDE = 1006;
inline constexpr int IDC_RADIO_EXCLUDE = 1007;
inline constexpr int IDC_CHK_SAVE_SINGLE_FILE = 1008;

} // namespace tarnwick

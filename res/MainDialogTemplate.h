// The main dialog's template: caption, font, size and the eleven controls in tab order,
// positions and sizes in dialog units. Data only; its form is the platform's DialogTemplate.
#pragma once

#include "platform/DialogTemplate.h"
#include "res/resource.h"

#include <array>

namespace tarnwick {

inline constexpr DialogTemplate kMainDialog{"Tarnwick by Brevalo", "MS Sans Serif", 9, 256, 118,
                                            0x90CA00C0u,           0x00040000u};

inline constexpr std::array<ControlTemplate, 11> kMainDialogControls{{
    {ControlKind::GroupBox, IDC_STATIC, "", 3, 0, 250, 29, 0x50000007u},
    {ControlKind::PushButton, IDC_START, "&Start", 192, 62, 56, 21, 0x50010000u},
    {ControlKind::PushButton, IDC_STOP, "S&top", 192, 89, 56, 21, 0x58010000u},
    {ControlKind::StaticText, IDC_STATIC, "File To Split:", 8, 12, 57, 8, 0x50020000u},
    {ControlKind::Edit, IDC_FILE_PATH, "", 72, 9, 129, 14, 0x50810080u},
    {ControlKind::PushButton, IDC_BROWSE, "Browser", 206, 7, 42, 17, 0x50010000u},
    {ControlKind::GroupBox, IDC_STATIC, "Filter", 3, 30, 178, 83, 0x50000007u},
    {ControlKind::Edit, IDC_EDIT_FILTER, "", 7, 39, 118, 55, 0x50A110C4u},
    {ControlKind::RadioButton, IDC_RADIO_INCLUDE, "Include", 129, 65, 44, 13, 0x50000009u},
    {ControlKind::RadioButton, IDC_RADIO_EXCLUDE, "Exclude", 129, 81, 44, 13, 0x50000009u},
    {ControlKind::CheckBox, IDC_CHK_SAVE_SINGLE_FILE, "Save Matched Results To Single File", 7, 98,
     156, 10, 0x50010003u},
}};

} // namespace tarnwick

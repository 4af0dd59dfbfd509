// The shape of a dialog template: caption, font, client size and controls in dialog units,
// with their window styles. The program's own templates are data in res/; the Qt dialog and
// the in-memory model are both built from a table of this form.
#pragma once

#include <cstdint>

namespace tarnwick {

// The ID of a control that is never looked up: frames and labels.
inline constexpr int IDC_STATIC = -1;

enum class ControlKind { GroupBox, PushButton, StaticText, Edit, RadioButton, CheckBox };

struct ControlTemplate {
    ControlKind kind;
    int id;
    const char* text;
    int x, y, width, height; // dialog units
    std::uint32_t style;
};

struct DialogTemplate {
    const char* caption;
    const char* fontFace;
    int fontPointSize;
    int width, height; // client size in dialog units
    std::uint32_t style;
    std::uint32_t exStyle;
};

// Window class names as the settings module asks for them.
inline constexpr const char* WindowClassOf(ControlKind kind) {
    switch (kind) {
    case ControlKind::Edit:
        return "Edit";
    case ControlKind::StaticText:
        return "Static";
    default:
        return "Button";
    }
}

} // namespace tarnwick

/*
 * Builds a dialog held in memory from the main dialog's template table and checks what can be
 * asked of its controls afterwards.
 */
#include "support/MemoryDialog.h"
#include "res/MainDialogTemplate.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

TEST(MemoryDialog, BuiltFromTheTemplateTable) {
    MemoryDialog dialog;
    dialog.AddControls(kMainDialogControls);
    EXPECT_EQ(dialog.GetClassName(IDC_EDIT_FILTER).Str(), "Edit");
    EXPECT_EQ(dialog.GetClassName(IDC_RADIO_INCLUDE).Str(), "Button");
    // Only the low four bits are compared, so other style flags do not matter.
    EXPECT_EQ(dialog.GetStyle(IDC_CHK_SAVE_SINGLE_FILE) & 0xF, 3u);
    EXPECT_TRUE(dialog.IsWindowEnabled(IDC_START));
    EXPECT_FALSE(dialog.IsWindowEnabled(IDC_STOP)); // WS_DISABLED in the template
    EXPECT_FALSE(dialog.HasControl(IDC_STATIC));
    EXPECT_FALSE(dialog.HasControl(4242));
    EXPECT_EQ(dialog.GetClassName(4242).Str(), "");
}

} // namespace

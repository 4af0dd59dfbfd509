/*
 * Checks the step from a dialog template to live Qt widgets: first the conversion of dialog units
 * to pixels and the choice of font, then a dialog built from the main template and its control
 * table. The dialog is addressed by control ID, and its answers are compared with the template and
 * with the Qt widgets behind the IDs. It also pins down rules a caller depends on: CR LF in
 * multi-line text, check states set one button at a time, and calls from the user-interface thread
 * only.
 */
#include "platform/qt/TemplateDialog.h"

#include "UiTestSupport.h"
#include "platform/qt/DialogUnits.h"
#include "res/MainDialogTemplate.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <atomic>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

TEST(DialogUnitsTest, MapQuartersAcrossAndEighthsDown) {
    const DialogBaseUnits base{6, 13};
    struct Row {
        QRect units;
        QRect pixels;
    };
    // Across, a unit is 6/4 of a pixel, down 13/8. Position and size are rounded separately: in
    // the fourth row the top is 159 and the height 16, although rounding the bottom edge, 108 * 13
    // / 8 = 175.5, to 176 would make the control 17 high.
    const Row rows[] = {
        {{0, 0, 256, 118}, {0, 0, 384, 192}}, // 118 * 13 / 8 = 191.75
        {{3, 0, 250, 29}, {5, 0, 375, 47}},   // 4.5 rounds up, 47.125 down
        {{192, 62, 56, 21}, {288, 101, 84, 34}},
        {{7, 98, 156, 10}, {11, 159, 234, 16}}, // 10.5 and 159.25 and 16.25
        {{1, 1, 1, 1}, {2, 2, 2, 2}},           // 1.5 and 1.625 round up
    };
    for (const Row& row : rows)
        EXPECT_EQ(DialogUnitsToPixels(row.units, base), row.pixels) << row.units.x();
}

TEST(DialogUnitsTest, BaseUnitsComeFromTheFontsOwnMetrics) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Two sizes, so that base units fixed for one font cannot pass.
    for (int points : {9, 18}) {
        font.setPointSize(points);
        const QFontMetrics metrics(font);
        const int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        const DialogBaseUnits base = BaseUnitsOf(font);
        // The average width of the 52 letters, rounded in whole numbers. For a total of 338
        // pixels, 338 / 26 is 13 and (13 + 1) / 2 gives 7, the average of 6.5 rounded up; for 312
        // it is (12 + 1) / 2 = 6.
        EXPECT_EQ(base.x, (letters / 26 + 1) / 2);
        EXPECT_EQ(base.y, metrics.height());
    }
}

TEST(DialogUnitsTest, TheTemplateFontOrTheSystemSansSerifAtNinePoints) {
    const QFont font = DialogFont(kMainDialog);
    EXPECT_EQ(font.pointSize(), 9);
    // The result depends on the fonts installed on the machine. QFontInfo tells which font is
    // really used, whereas QFont::family() merely repeats what was asked for.
    if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")))
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("MS Sans Serif"));
    else
        EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
}

// A new dialog for each test, without the main dialog's settings, status bar or jobs. It is not
// shown unless a test does so itself.
struct TemplateDialogFixture : ::testing::Test {
    TemplateDialog dialog{kMainDialog, kMainDialogControls};
};

TEST_F(TemplateDialogFixture, ControlsSitWhereTheTemplatePutsThem) {
    const DialogBaseUnits base = BaseUnitsOf(dialog.font());
    EXPECT_EQ(dialog.size(),
              QSize(DialogUnitsToPixelsX(256, base), DialogUnitsToPixelsY(118, base)));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tarnwick by Brevalo"));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);

    // Controls without an ID are found by their place among the dialog's children.
    const QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const ControlTemplate& control : kMainDialogControls) {
        const QRect expected =
            DialogUnitsToPixels(QRect(control.x, control.y, control.width, control.height), base);
        // IDC_STATIC marks controls without an ID of their own, so a lookup could not tell them
        // apart. For those it is enough that some direct child has the expected rectangle.
        if (control.id != IDC_STATIC) {
            ASSERT_NE(dialog.GetDlgItem(control.id), nullptr) << control.id;
            EXPECT_EQ(dialog.GetDlgItem(control.id)->geometry(), expected) << control.id;
        } else {
            EXPECT_TRUE(std::any_of(children.begin(), children.end(), [&](QWidget* child) {
                return child->geometry() == expected;
            })) << control.text;
        }
    }
}

TEST_F(TemplateDialogFixture, LookupAnswersClassNameAndStyle) {
    struct Row {
        int id;
        const char* className;
        std::uint32_t lowStyle;
    };
    const Row rows[] = {
        {IDC_START, "Button", 0x0000},         {IDC_STOP, "Button", 0x0000},
        {IDC_FILE_PATH, "Edit", 0x0080},       {IDC_BROWSE, "Button", 0x0000},
        {IDC_EDIT_FILTER, "Edit", 0x10C4},     {IDC_RADIO_INCLUDE, "Button", 0x0009},
        {IDC_RADIO_EXCLUDE, "Button", 0x0009}, {IDC_CHK_SAVE_SINGLE_FILE, "Button", 0x0003},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(dialog.HasControl(row.id));
        EXPECT_EQ(dialog.GetClassName(row.id), CString(row.className)) << row.id;
        // The lower 16 bits belong to the control's class. The general window bits above them,
        // such as WS_DISABLED, are masked off, so Stop matches although it starts disabled.
        EXPECT_EQ(dialog.GetStyle(row.id) & 0xFFFFu, row.lowStyle) << row.id;
    }
    // Unknown IDs give an empty name and a zero style instead of failing. IDC_STATIC is among them
    // even though the template uses it.
    for (int id : {IDC_STATIC, 0, 1009, 57670}) {
        EXPECT_FALSE(dialog.HasControl(id)) << id;
        EXPECT_EQ(dialog.GetClassName(id), CString()) << id;
        EXPECT_EQ(dialog.GetStyle(id), 0u) << id;
    }
}

TEST_F(TemplateDialogFixture, StopStartsDisabledAndTheStyleFollowsTheWidget) {
    EXPECT_FALSE(dialog.IsWindowEnabled(IDC_STOP));
    EXPECT_TRUE(dialog.GetStyle(IDC_STOP) & WS_DISABLED);
    EXPECT_TRUE(dialog.IsWindowEnabled(IDC_START));
    dialog.EnableWindow(IDC_STOP, true);
    EXPECT_TRUE(dialog.GetDlgItem(IDC_STOP)->isEnabled());
    // The bit has to follow the widget's present state; a style copied from the template would
    // still say disabled.
    EXPECT_FALSE(dialog.GetStyle(IDC_STOP) & WS_DISABLED);
}

TEST_F(TemplateDialogFixture, TheFilterBoxSpeaksCrLfBetweenLines) {
    // Chosen for the edges: a break at the end, empty lines at the start, no text, and no break at
    // all. None of them may gain or lose a line on the way through the widget.
    const CString texts[] = {"alpha\r\nbeta", "alpha\r\n", "\r\n\r\nx", "", "one line"};
    for (const CString& text : texts) {
        dialog.SetDlgItemText(IDC_EDIT_FILTER, text);
        EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_FILTER), text) << text.Str();
    }
    dialog.SetDlgItemText(IDC_EDIT_FILTER, "alpha\r\nbeta");
    auto* edit = qobject_cast<QPlainTextEdit*>(dialog.GetDlgItem(IDC_EDIT_FILTER));
    ASSERT_NE(edit, nullptr);
    // Two blocks, so CR LF counts as one break and leaves no empty line between the words.
    EXPECT_EQ(edit->blockCount(), 2);
    // A no-break space stays what it is.
    dialog.SetDlgItemText(IDC_EDIT_FILTER, "a\xC2\xA0z");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_FILTER), CString("a\xC2\xA0z"));
}

TEST_F(TemplateDialogFixture, SettingACheckTouchesOnlyThatButton) {
    dialog.SetCheck(IDC_RADIO_INCLUDE, BST_CHECKED);
    dialog.SetCheck(IDC_RADIO_EXCLUDE, BST_UNCHECKED);
    EXPECT_EQ(dialog.GetCheck(IDC_RADIO_INCLUDE), BST_CHECKED);
    // Unchecking the checked radio button leaves neither checked, as a stored "0" asks.
    dialog.SetCheck(IDC_RADIO_INCLUDE, BST_UNCHECKED);
    EXPECT_EQ(dialog.GetCheck(IDC_RADIO_INCLUDE), BST_UNCHECKED);
    EXPECT_EQ(dialog.GetCheck(IDC_RADIO_EXCLUDE), BST_UNCHECKED);
    // Both end up checked: SetCheck does not apply the exclusive choice a click does, so loading
    // two stored values gives the same result in either order.
    dialog.SetCheck(IDC_RADIO_INCLUDE, BST_CHECKED);
    dialog.SetCheck(IDC_RADIO_EXCLUDE, BST_CHECKED);
    EXPECT_EQ(dialog.GetCheck(IDC_RADIO_INCLUDE), BST_CHECKED);
    EXPECT_EQ(dialog.GetCheck(IDC_RADIO_EXCLUDE), BST_CHECKED);

    for (int state : {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}) {
        dialog.SetCheck(IDC_CHK_SAVE_SINGLE_FILE, state);
        EXPECT_EQ(dialog.GetCheck(IDC_CHK_SAVE_SINGLE_FILE), state);
    }
    // A push button has no check state and answers unchecked.
    EXPECT_EQ(dialog.GetCheck(IDC_START), BST_UNCHECKED);
}

TEST_F(TemplateDialogFixture, TheUsersClickKeepsTheRadioButtonsExclusive) {
    dialog.show();
    dialog.SetCheck(IDC_RADIO_INCLUDE, BST_CHECKED);
    // A real click, unlike SetCheck, has to clear the other button of the pair.
    QTest::mouseClick(dialog.GetDlgItem(IDC_RADIO_EXCLUDE), Qt::LeftButton);
    EXPECT_EQ(dialog.GetCheck(IDC_RADIO_EXCLUDE), BST_CHECKED);
    EXPECT_EQ(dialog.GetCheck(IDC_RADIO_INCLUDE), BST_UNCHECKED);
}

TEST_F(TemplateDialogFixture, TabStopsFollowTheTemplateOrder) {
    std::vector<QWidget*> chain;
    QWidget* start = dialog.GetDlgItem(IDC_START);
    QWidget* widget = start;
    do {
        // The focus chain is a ring that also holds the dialog, the labels and inner widgets such
        // as the edit's viewport. Only direct children that take the focus by Tab count.
        if (widget->parentWidget() == &dialog && (widget->focusPolicy() & Qt::TabFocus))
            chain.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != start);
    // Stop belongs here although it is disabled, because the walk looks at the focus policy and
    // not at whether the control is enabled.
    const std::vector<QWidget*> expected{
        dialog.GetDlgItem(IDC_START),       dialog.GetDlgItem(IDC_STOP),
        dialog.GetDlgItem(IDC_FILE_PATH),   dialog.GetDlgItem(IDC_BROWSE),
        dialog.GetDlgItem(IDC_EDIT_FILTER), dialog.GetDlgItem(IDC_CHK_SAVE_SINGLE_FILE)};
    EXPECT_EQ(chain, expected);
    // The radio buttons take the focus by a click only.
    EXPECT_EQ(dialog.GetDlgItem(IDC_RADIO_INCLUDE)->focusPolicy(), Qt::ClickFocus);
    EXPECT_TRUE(
        qobject_cast<QPlainTextEdit*>(dialog.GetDlgItem(IDC_EDIT_FILTER))->tabChangesFocus());
}

TEST_F(TemplateDialogFixture, AControlCallFromAnotherThreadStopsTheProgram) {
    // A worker that skips its host would race the widgets; the dialog refuses it loudly.
    // The child runs the test afresh rather than forking this threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, so the abort leaves this test program alive. The
    // text is a pattern looked for in what the child writes to its error output, so dying for
    // another reason does not pass.
    EXPECT_DEATH(
        {
            std::thread worker([this] { (void)dialog.GetDlgItemText(IDC_FILE_PATH); });
            worker.join();
        },
        "away from the user-interface thread");
}

TEST_F(TemplateDialogFixture, TheMessageBoxIsCaptionedWithTheProgramsName) {
    ScopedProgramFolder folder;
    RecordedMessages messages;
    dialog.MessageBox("something to say");
    ASSERT_EQ(messages.requests.size(), 1u);
    // The short program name, not the longer title of the dialog window that owns the box.
    EXPECT_EQ(messages.requests[0].caption, QStringLiteral("Tarnwick"));
    EXPECT_EQ(messages.requests[0].text, QStringLiteral("something to say"));
    EXPECT_EQ(messages.requests[0].owner, &dialog);
}

} // namespace

/*
 * Runs the whole application object through InitInstance and checks what a user would meet: a
 * failed start-up check, saving on close, and F1 help with its failure message. The start-up check
 * and the help engine go in through the constructor's options, so a test decides what they answer.
 * InitInstance blocks while the dialog is open, so RunProgram acts on the dialog from a timer and
 * closes it to get control back. The fixture supplies the program folder and records the message
 * boxes.
 */
#include "app/TarnwickApp.h"

#include "UiTestSupport.h"
#include "res/resource.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Compare the owner by address only: tests read it after InitInstance has returned, when the
// dialog it points to need not exist any more.
struct HelpRequest {
    QWidget* owner;
    CString file;
    unsigned context;
};

class RecordingHelp : public HelpService {
public:
    explicit RecordingHelp(bool answer) : m_answer(answer) {}
    bool ShowTopic(QWidget* pOwner, const CString& helpFile, unsigned context) override {
        requests.push_back({pOwner, helpFile, context});
        return m_answer;
    }
    std::vector<HelpRequest> requests;

private:
    bool m_answer;
};

// Null both when no modal window is up and when the modal window is of another type, so a poll can
// simply try again.
CTarnwickDlg* OpenDialog() {
    return dynamic_cast<CTarnwickDlg*>(QApplication::activeModalWidget());
}

// Runs the program with `whileOpen` called once its dialog is up and active; the program ends when
// whileOpen closes the dialog.
bool RunProgram(CTarnwickApp& app, const std::function<void(CTarnwickDlg&)>& whileOpen) {
    // Stays false if InitInstance returns without the dialog ever having become active.
    bool ran = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CTarnwickDlg* dialog = OpenDialog();
        if (!dialog || !dialog->isActiveWindow())
            return;
        // Stopped before the callback: an event loop running inside it would otherwise fire the
        // timer again and re-enter.
        poll.stop();
        ran = true;
        whileOpen(*dialog);
        dialog->close();
    });
    poll.start(5);
    // Blocks until the dialog closes, so the timer has to be running by now. False is expected
    // after a normal run too and does not signal a failure.
    EXPECT_FALSE(app.InitInstance());
    return ran;
}

struct TarnwickAppTest : ::testing::Test {
    ScopedProgramFolder folder;
    RecordedMessages messages;
};

TEST_F(TarnwickAppTest, AFailedStartUpCheckShowsItsMessageAndEnds) {
    const std::string settings = "[Tarnwick]\nEditFilter=kept\n";
    WriteFile(folder.SettingsFile(), settings);
    // The write time catches a rewrite with identical bytes, which comparing the contents would
    // miss.
    const auto before = std::filesystem::last_write_time(folder.SettingsFile());
    bool dialogSeen = false;
    // Looks while the message is being asked for, so a dialog created before the check and
    // destroyed again afterwards is noticed too.
    messages.onMessage = [&](const MessageBoxRequest&) {
        for (QWidget* window : QApplication::topLevelWidgets())
            dialogSeen = dialogSeen || dynamic_cast<CTarnwickDlg*>(window) != nullptr;
    };

    CTarnwickApp app({[] { return false; }, nullptr, {}});
    EXPECT_FALSE(app.InitInstance());

    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_EQ(messages.requests[0].text, QString::fromUtf8("Windows 通信端口初始化失败。"));
    EXPECT_EQ(messages.requests[0].caption, QStringLiteral("Tarnwick"));
    EXPECT_EQ(messages.requests[0].owner, nullptr);
    EXPECT_FALSE(dialogSeen);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<CTarnwickDlg*>(window), nullptr);
    EXPECT_EQ(ReadFile(folder.SettingsFile()), settings);
    EXPECT_EQ(std::filesystem::last_write_time(folder.SettingsFile()), before);
    EXPECT_FALSE(FileExists(folder.ResultFolder()));
}

TEST_F(TarnwickAppTest, WithoutAFileTheStartUpCreatesNone) {
    CTarnwickApp app({[] { return false; }, nullptr, {}});
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(ListFolder(folder.Dir().Folder()).empty());
}

TEST_F(TarnwickAppTest, TheProgramRunsItsDialogOnceAndSavesOnClose) {
    CTarnwickApp app;
    bool sawDefaults = false;
    EXPECT_TRUE(RunProgram(app, [&](CTarnwickDlg& dialog) {
        sawDefaults = dialog.GetCheck(IDC_RADIO_INCLUDE) == BST_CHECKED;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tarnwick by Brevalo"));
    }));
    EXPECT_TRUE(sawDefaults);
    EXPECT_TRUE(FileExists(folder.SettingsFile()));
    EXPECT_TRUE(messages.requests.empty());
    EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(TarnwickAppTest, F1AsksTheHelpEngineForTheDialogsTopic) {
    RecordingHelp help(false);
    CTarnwickApp app({{}, &help, {}});
    QWidget* mainWindow = nullptr;
    RunProgram(app, [&](CTarnwickDlg& dialog) {
        mainWindow = &dialog;
        QWidget* focus = QApplication::focusWidget();
        // A failing ASSERT leaves just the lambda; RunProgram still closes the dialog and the
        // checks below still run.
        ASSERT_NE(focus, nullptr);
        // With a modifier held, F1 asks nothing.
        QTest::keyClick(focus, Qt::Key_F1, Qt::ShiftModifier);
        QTest::keyClick(focus, Qt::Key_F1, Qt::ControlModifier);
        QTest::keyClick(focus, Qt::Key_F1, Qt::AltModifier);
        EXPECT_TRUE(help.requests.empty());
        QTest::keyClick(focus, Qt::Key_F1);
        // From the filter box too: the key reaches the dialog.
        QTest::keyClick(dialog.GetDlgItem(IDC_EDIT_FILTER), Qt::Key_F1);
    });
    // One request from the focused widget and one from the filter box; the three presses with a
    // modifier add none.
    ASSERT_EQ(help.requests.size(), 2u);
    EXPECT_EQ(help.requests[0].owner, mainWindow);
    EXPECT_EQ(help.requests[0].file, CString(folder / "Tarnwick.HLP"));
    EXPECT_EQ(help.requests[0].context, 0x20066u);
    EXPECT_EQ(app.GetHelpFilePath(), CString(folder / "Tarnwick.HLP"));

    // The engine said no: the program says so.
    ASSERT_EQ(messages.requests.size(), 2u);
    EXPECT_EQ(messages.requests[0].text, QString::fromUtf8("启动帮助失败。"));
    EXPECT_EQ(messages.requests[0].caption, QStringLiteral("Tarnwick"));
    EXPECT_EQ(messages.requests[0].owner, mainWindow);
}

TEST_F(TarnwickAppTest, LinuxHasNoHelpEngineSoHelpAlwaysFails) {
    NoHelpEngine engine;
    EXPECT_FALSE(engine.ShowTopic(nullptr, "Tarnwick.HLP", 0x20066));
    // Built without options, so no test engine takes part; one F1 gives exactly one message.
    CTarnwickApp app;
    RunProgram(app, [](CTarnwickDlg& dialog) { QTest::keyClick(&dialog, Qt::Key_F1); });
    EXPECT_EQ(messages.Texts(), std::vector<QString>{QString::fromUtf8("启动帮助失败。")});
}

TEST_F(TarnwickAppTest, AHelpEngineThatShowsTheTopicLeavesNoMessage) {
    RecordingHelp help(true);
    CTarnwickApp app({{}, &help, {}});
    RunProgram(app, [](CTarnwickDlg& dialog) { QTest::keyClick(&dialog, Qt::Key_F1); });
    EXPECT_EQ(help.requests.size(), 1u);
    EXPECT_TRUE(messages.requests.empty());
}

} // namespace

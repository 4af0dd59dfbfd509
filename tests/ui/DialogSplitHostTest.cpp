#include "DialogSplitHost.h"

#include "MainDialogTemplate.h"
#include "StatusBar.h"
#include "TemplateDialog.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// The worker reports a line and asks whether to go on, as the job does for every line, while
// the dialog detaches its host, waits until released and goes away. Every call after the
// release must be ignored and answer "not running"; one that still reached the dialog or its
// status bar would touch freed memory (the thread sanitizer reports it as a race with the
// destruction).
TEST(DialogSplitHostTest, AfterTheReleaseTheWorkerNeverTouchesTheDialogAgain) {
    auto dialog = std::make_unique<TemplateDialog>(kMainDialog, kMainDialogControls);
    auto* bar = new StatusBar(dialog->Dispatcher(), {{60, false}, {100, false}}, dialog.get());
    std::atomic<bool> running{true};
    auto host = std::make_shared<DialogSplitHost>(*dialog, *bar, running, CString("out/"));

    std::atomic<long> linesBefore{0}; // lines reported while the host said "running"
    std::atomic<long> linesAfter{0};  // calls made once it said "not running"
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        long line = 0;
        while (host->IsRunning()) {
            ++line;
            host->SetStatusText(1, CString::Format("%ld/%ld done", line, line));
            linesBefore = line;
        }
        // A job left behind goes on calling its host until it ends.
        while (!stop) {
            host->SetStatusText(1, "after the release");
            EXPECT_FALSE(host->IsRunning());
            ++linesAfter;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return linesBefore.load() >= 1000; }));
    host->Detach();
    host->WaitUntilReleased();
    // The worker still calls; the bar keeps what it had before the release.
    ASSERT_TRUE(WaitFor([&] { return linesAfter.load() >= 1000; }));
    bar->ShowPendingTexts();
    EXPECT_NE(bar->PaneText(1), QStringLiteral("after the release"));
    EXPECT_FALSE(bar->PaneText(1).isEmpty());
    dialog.reset(); // the status bar goes with it
    const long afterGone = linesAfter.load();
    ASSERT_TRUE(WaitFor([&] { return linesAfter.load() >= afterGone + 1000; }));
    stop = true;
    worker.join();
    EXPECT_GT(linesBefore.load(), 0);
}

} // namespace

#include "StatusBar.h"

#include "UiTestSupport.h"
#include "UiThreadDispatcher.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

struct StatusBarFixture : ::testing::Test {
    UiThreadDispatcher dispatcher;
    QWidget window;
    StatusBar* bar = new StatusBar(dispatcher, {{60, false}, {100, false}, {90, true}}, &window);

    void SetUp() override {
        window.resize(400, 20);
        bar->setGeometry(0, 0, 400, StatusBar::kHeight);
    }
};

TEST_F(StatusBarFixture, PanesTakeTheirTextWidthPlusBorderAndTheLastTheRest) {
    EXPECT_EQ(bar->height(), 20);
    EXPECT_EQ(bar->PaneRect(0).left(), 0);
    EXPECT_EQ(bar->PaneRect(0).width(), 66);
    EXPECT_EQ(bar->PaneRect(1).left(), 68);
    EXPECT_EQ(bar->PaneRect(1).width(), 106);
    EXPECT_EQ(bar->PaneRect(2).left(), 176);
    EXPECT_EQ(bar->PaneRect(2).right(), 399);

    // Too narrow: nothing shrinks, the last pane is cut off at the edge.
    bar->setFixedWidth(150);
    EXPECT_EQ(bar->PaneRect(1).width(), 106);
    EXPECT_EQ(bar->PaneRect(2).width(), 96);
}

TEST_F(StatusBarFixture, OnTheUiThreadATextShowsAtOnce) {
    bar->SetPaneText(0, "Ready");
    EXPECT_EQ(bar->PaneText(0), QStringLiteral("Ready"));
    bar->SetPaneText(7, "nowhere");
    bar->SetPaneText(-1, "nowhere");
    EXPECT_EQ(bar->PaneText(1), QString());
}

TEST_F(StatusBarFixture, AWorkerNeverWaitsForTheUiThreadAndItsLastTextsStay) {
    // The user-interface thread runs no event loop while the worker reports, so a call that
    // waited for it would never return.
    std::thread worker([this] {
        for (int i = 1; i <= 100000; ++i)
            bar->SetPaneText(1, CString::Format("%d/%d done", i, i));
        bar->SetPaneText(0, "Stopped");
    });
    worker.join();
    EXPECT_EQ(bar->PaneText(1), QString());
    ASSERT_TRUE(WaitFor([this] { return bar->PaneText(0) == QStringLiteral("Stopped"); }));
    EXPECT_EQ(bar->PaneText(1), QStringLiteral("100000/100000 done"));
}

TEST_F(StatusBarFixture, TextsFromBothThreadsEndWithTheNewest) {
    std::thread worker([this] { bar->SetPaneText(2, "from the worker"); });
    worker.join();
    // Set later on the user-interface thread: the worker's older text must not come back.
    bar->SetPaneText(2, "from the dialog");
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->PaneText(2), QStringLiteral("from the dialog"));
}

} // namespace

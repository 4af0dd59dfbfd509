#include "platform/qt/StatusBar.h"

#include "UiTestSupport.h"
#include "platform/qt/UiThreadDispatcher.h"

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

TEST_F(StatusBarFixture, APaneGrowsToFitItsTextAndNeverCutsIt) {
    const int border = StatusBar::kPaneBorder;
    auto fits = [this, border](int pane, const char* text) {
        return bar->PaneRect(pane).width() - border >= bar->fontMetrics().horizontalAdvance(text);
    };
    // Set on the user-interface thread, and from a worker.
    bar->SetPaneText(1, "99999999/99999999 done");
    EXPECT_TRUE(fits(1, "99999999/99999999 done"));
    const char* widest = "18446744073709551615/18446744073709551615 done";
    std::thread worker([this, widest] { bar->SetPaneText(1, widest); });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return bar->PaneText(1) == QString::fromLatin1(widest); }));
    EXPECT_TRUE(fits(1, widest));
    // The panes behind it move on; the first keeps its width.
    EXPECT_EQ(bar->PaneRect(0).width(), 60 + border);
    EXPECT_EQ(bar->PaneRect(2).left(), bar->PaneRect(1).right() + 1 + StatusBar::kPaneGap);
    // A shorter text later leaves the width, so the bar does not jump.
    const int wide = bar->PaneRect(1).width();
    bar->SetPaneText(1, "1/1 done");
    EXPECT_EQ(bar->PaneRect(1).width(), wide);

    // Sized ahead for what a pane will show.
    bar->FitPaneTo(0, QStringLiteral("Splitting a rather long state"));
    EXPECT_TRUE(fits(0, "Splitting a rather long state"));
    EXPECT_EQ(bar->PaneRect(1).left(), bar->PaneRect(0).right() + 1 + StatusBar::kPaneGap);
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

namespace {

TEST_F(StatusBarFixture, AWorkersTextsShowAtTheScreensPaceAndNeverGetLost) {
    // An interval no test run outlasts: after the first show, nothing shows by itself.
    bar->SetShowInterval(std::chrono::hours(1));
    std::thread first([this] { bar->SetPaneText(1, "1/1 done"); });
    first.join();
    ASSERT_TRUE(WaitFor([this] { return bar->PaneText(1) == QStringLiteral("1/1 done"); }));

    std::thread worker([this] {
        for (int i = 2; i <= 1000; ++i)
            bar->SetPaneText(1, CString::Format("%d/%d done", i, i));
    });
    worker.join();
    // Many turns of the event loop: the newest text waits for its show, never for a turn.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(bar->PaneText(1), QStringLiteral("1/1 done"));

    // The job's end shows what is stored at once.
    bar->ShowPendingTexts();
    EXPECT_EQ(bar->PaneText(1), QStringLiteral("1000/1000 done"));
}

TEST_F(StatusBarFixture, AStoredTextShowsOnceTheIntervalIsOver) {
    bar->SetShowInterval(std::chrono::milliseconds(50));
    bar->SetPaneText(0, "on the ui thread"); // a show just now
    std::thread worker([this] { bar->SetPaneText(0, "from the worker"); });
    worker.join();
    ASSERT_TRUE(WaitFor([this] { return bar->PaneText(0) == QStringLiteral("from the worker"); }));
}

TEST_F(StatusBarFixture, PanesCarryTheirTooltipsAndReportDoubleClicks) {
    bar->SetPaneToolTip(0, QStringLiteral("/data/Result/"));
    std::vector<int> clicked;
    bar->SetOnPaneDoubleClicked([&](int pane) { clicked.push_back(pane); });
    EXPECT_EQ(bar->PaneAt(bar->PaneRect(0).center()), 0);
    EXPECT_EQ(bar->PaneAt(bar->PaneRect(2).center()), 2);
    EXPECT_EQ(bar->PaneAt(QPoint(-5, 5)), -1);
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, bar->PaneRect(1).center());
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, bar->PaneRect(0).center());
    EXPECT_EQ(clicked, (std::vector<int>{1, 0}));
}

} // namespace

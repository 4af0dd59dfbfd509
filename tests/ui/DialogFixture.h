// A main dialog opened in a data folder of its own, its message boxes recorded.
#pragma once

#include "UiTestSupport.h"
#include "platform/qt/StatusBar.h"
#include "res/MainDialogTemplate.h"
#include "ui/TarnwickDlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <memory>

namespace tarnwick::test {

struct DialogFixture : ::testing::Test {
    ScopedProgramFolder folder;
    RecordedMessages messages;
    TarnwickDlgOptions options;
    std::unique_ptr<CTarnwickDlg> dialog;

    void Open() {
        dialog = std::make_unique<CTarnwickDlg>(nullptr, options);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get(), kWaitMs));
    }

    QWidget* Item(int id) const { return dialog->GetDlgItem(id); }
    void Click(int id) const { qobject_cast<QAbstractButton*>(Item(id))->click(); }
    QString Pane(int pane) const { return dialog->GetStatusBar()->PaneText(pane); }
    bool Enabled(int id) const { return Item(id)->isEnabled(); }

    // Waits until the job and its thread are over.
    bool WaitForJobEnd() const {
        return WaitFor([this] { return !dialog->IsJobActive(); });
    }
};

} // namespace tarnwick::test

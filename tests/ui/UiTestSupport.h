// Helpers for the desktop program's tests: a data folder of its own per test, message boxes
// and open-file dialogs answered without a person, and waits on a condition with a timeout.
#pragma once

#include "platform/ModulePath.h"
#include "platform/qt/OpenFileDialog.h"
#include "platform/qt/QtMessageBox.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::test {

// Generous: the tests also run under the thread sanitizer on a shared machine.
inline constexpr int kWaitMs = 30000;

// Runs the event loop until condition holds or the wait times out.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// The program "lives" in a fresh folder named Tarnwick there: its data folder, its name.
class ScopedProgramFolder {
public:
    ScopedProgramFolder() { SetModulePathForTesting(CString(m_dir / "Tarnwick")); }
    ~ScopedProgramFolder() { SetModulePathForTesting(CString()); }
    ScopedProgramFolder(const ScopedProgramFolder&) = delete;
    ScopedProgramFolder& operator=(const ScopedProgramFolder&) = delete;

    const TempDir& Dir() const { return m_dir; }
    std::string operator/(std::string_view name) const { return m_dir / name; }
    std::string SettingsFile() const { return m_dir / "Setting.ini"; }
    std::string ResultFolder() const { return m_dir / "Result/"; }

private:
    TempDir m_dir;
};

// Records every message box instead of showing it; onMessage runs while the "box is open".
class RecordedMessages {
public:
    RecordedMessages() {
        SetMessageBoxHookForTesting([this](const MessageBoxRequest& request) {
            requests.push_back(request);
            if (onMessage)
                onMessage(request);
        });
    }
    ~RecordedMessages() { SetMessageBoxHookForTesting({}); }
    RecordedMessages(const RecordedMessages&) = delete;
    RecordedMessages& operator=(const RecordedMessages&) = delete;

    std::vector<QString> Texts() const {
        std::vector<QString> texts;
        for (const MessageBoxRequest& request : requests)
            texts.push_back(request.text);
        return texts;
    }

    std::vector<MessageBoxRequest> requests;
    std::function<void(const MessageBoxRequest&)> onMessage;
};

// Answers every open-file dialog with hook's answer.
class ScopedOpenFileAnswer {
public:
    explicit ScopedOpenFileAnswer(OpenFileHook hook) { SetOpenFileHookForTesting(std::move(hook)); }
    ~ScopedOpenFileAnswer() { SetOpenFileHookForTesting({}); }
    ScopedOpenFileAnswer(const ScopedOpenFileAnswer&) = delete;
    ScopedOpenFileAnswer& operator=(const ScopedOpenFileAnswer&) = delete;
};

} // namespace tarnwick::test

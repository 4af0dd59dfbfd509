// A split host for tests: answers from preset control values and logs every call in
// order, so a test can assert the exact conversation of a job with its host.
#pragma once

#include "SplitHost.h"
#include "resource.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::test {

class RecordingHost : public SplitHost {
public:
    std::map<int, CString> texts;
    std::map<int, int> checks{{IDC_RADIO_INCLUDE, 1}, {IDC_CHK_SAVE_SINGLE_FILE, 0}};
    std::map<int, bool> enabled{{IDC_START, true}, {IDC_STOP, false}};
    std::map<int, CString> panes;
    // Answers of IsRunning, one per call; true once they run out.
    std::vector<bool> runningAnswers;
    // Called while a message is shown, before ShowMessage returns.
    std::function<void(const CString&)> onMessage;
    // Log pane 1 updates too (off for long inputs).
    bool logCounts = true;

    std::vector<std::string> calls;

    void EnableControl(int id, bool enable) override {
        enabled[id] = enable;
        calls.push_back("Enable " + std::to_string(id) + (enable ? " on" : " off"));
    }
    CString GetControlText(int id) override {
        calls.push_back("Text " + std::to_string(id));
        return texts[id];
    }
    int GetCheck(int id) override {
        calls.push_back("Check " + std::to_string(id));
        return checks[id];
    }
    void SetStatusText(int pane, const CString& text) override {
        panes[pane] = text;
        if (pane != 1 || logCounts)
            calls.push_back("Pane " + std::to_string(pane) + " " + text.Str());
    }
    void ShowMessage(const CString& text) override {
        calls.push_back("Message " + text.Str());
        if (onMessage)
            onMessage(text);
    }
    bool IsRunning() override {
        calls.push_back("Running");
        if (m_polls < runningAnswers.size())
            return runningAnswers[m_polls++];
        return true;
    }

private:
    std::size_t m_polls = 0;
};

} // namespace tarnwick::test

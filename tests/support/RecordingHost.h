// A split host for tests: answers the request as the dialog does, from preset control
// values read in the dialog's order, and logs every call in order, so a test can assert
// the exact conversation of a job with its host.
#pragma once

#include "ControlServices.h"
#include "SplitHost.h"
#include "resource.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::test {

class RecordingHost : public SplitHost {
public:
    // What the request holds besides the four control values (output folder, writer,
    // line end, code page). Its filter lists and path are replaced by the controls' values.
    SplitRequest request;
    std::map<int, CString> texts;
    std::map<int, int> checks{{IDC_RADIO_INCLUDE, 1}, {IDC_CHK_SAVE_SINGLE_FILE, 0}};
    std::map<int, bool> enabled{{IDC_START, true}, {IDC_STOP, false}};
    std::map<int, CString> panes;
    // Answers of IsRunning, one per call; once they run out, running's answer, or true.
    std::vector<bool> runningAnswers;
    std::function<bool()> running;
    // Called while a message is shown, before ShowMessage returns.
    std::function<void(const CString&)> onMessage;
    // Log pane 1 updates too (off for long inputs).
    bool logCounts = true;

    std::vector<std::string> calls;

    void EnableButton(JobButton button, bool enable) override {
        const int id = button == JobButton::Start ? IDC_START : IDC_STOP;
        enabled[id] = enable;
        calls.push_back("Enable " + std::to_string(id) + (enable ? " on" : " off"));
    }
    SplitRequest ReadRequest() override {
        SplitRequest answer = request;
        answer.arrInclude.RemoveAll();
        answer.arrExclude.RemoveAll();
        const CString filter = Text(IDC_EDIT_FILTER);
        const bool include = Check(IDC_RADIO_INCLUDE) != BST_UNCHECKED;
        SplitText(include ? answer.arrInclude : answer.arrExclude, filter, "\r\n", false,
                  answer.codePage);
        answer.strInputPath = Text(IDC_FILE_PATH);
        answer.bSingleFile = Check(IDC_CHK_SAVE_SINGLE_FILE) == BST_CHECKED;
        return answer;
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
        return running ? running() : true;
    }

private:
    CString Text(int id) {
        calls.push_back("Text " + std::to_string(id));
        return texts[id];
    }
    int Check(int id) {
        calls.push_back("Check " + std::to_string(id));
        return checks[id];
    }

    std::size_t m_polls = 0;
};

} // namespace tarnwick::test

// CTarnwickApp: the desktop program's start-up. It makes the start-up check, runs the main
// dialog once and ends; it also answers the Help command that the dialog passes on.
#pragma once

#include "app/HelpService.h"
#include "platform/CString.h"
#include "ui/TarnwickDlg.h"

#include <functional>

class QWidget;

namespace tarnwick {

struct AppServices {
    // The start-up check; false shows the start-up failure and ends the program. Empty means
    // the check passes.
    std::function<bool()> startupCheck;
    // Null means NoHelpEngine.
    HelpService* helpService = nullptr;
    TarnwickDlgOptions dialogOptions;
};

class CTarnwickApp {
public:
    // The help context of the main dialog: the resource help base plus its template ID.
    static constexpr unsigned kHelpContextBase = 0x20000;

    explicit CTarnwickApp(AppServices services = {});

    // A list named on the command line: the dialog opens with it in the path edit.
    void OpenAtStart(const CString& path) { m_services.dialogOptions.initialPath = path; }

    // The whole life of the program; false, so nothing runs after it.
    bool InitInstance();

    // The Help command: asks the help engine for the main dialog's topic, reports a failure.
    void OnHelp(QWidget* pMainWnd);

    // The help file: the executable's path with ".HLP" in place of its extension.
    CString GetHelpFilePath() const;

private:
    AppServices m_services;
    NoHelpEngine m_noHelp;
};

} // namespace tarnwick

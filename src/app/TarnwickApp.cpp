#include "app/TarnwickApp.h"

#include "platform/ModulePath.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtText.h"
#include "res/StringTable.h"
#include "res/resource.h"

namespace tarnwick {

CTarnwickApp::CTarnwickApp(AppServices services) : m_services(std::move(services)) {}

bool CTarnwickApp::InitInstance() {
    // The original started its socket layer here; Linux has nothing to start, so the check
    // passes unless one was given, and its failure path stays as it was.
    const bool started = m_services.startupCheck ? m_services.startupCheck() : true;
    if (!started) {
        ShowMessageBox({nullptr, ToQString(GetAppName()), QString::fromUtf8(kSocketsInitFailed)});
        return false;
    }
    // No ActiveX control containment to enable: the template holds only standard controls.

    TarnwickDlgOptions options = m_services.dialogOptions;
    options.onHelp = [this](QWidget* pMainWnd) { OnHelp(pMainWnd); };
    CTarnwickDlg dlg(nullptr, std::move(options));
    dlg.DoModal();
    return false;
}

void CTarnwickApp::OnHelp(QWidget* pMainWnd) {
    HelpService& help = m_services.helpService ? *m_services.helpService : m_noHelp;
    if (!help.ShowTopic(pMainWnd, GetHelpFilePath(), kHelpContextBase + IDD_MAIN_DIALOG))
        ShowMessageBox({pMainWnd, ToQString(GetAppName()), QString::fromUtf8(kHelpLaunchFailed)});
}

CString CTarnwickApp::GetHelpFilePath() const {
    return GetModuleDir() + GetAppName() + ".HLP";
}

} // namespace tarnwick

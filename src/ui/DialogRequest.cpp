#include "ui/DialogRequest.h"

#include "platform/CodePage.h"
#include "res/resource.h"

namespace tarnwick {

SplitRequest ReadDialogRequest(const ControlServices& controls, const CString& outputFolder) {
    SplitRequest request;
    // The job walks by the request's code page, taken here once, not from the process.
    request.codePage = AnsiCodePage();
    const CString strFilterText = controls.GetDlgItemText(IDC_EDIT_FILTER);
    // Exclude's own state is never read: when Include is not checked, the items exclude.
    const bool bInclude = controls.GetCheck(IDC_RADIO_INCLUDE) != BST_UNCHECKED;
    SplitText(bInclude ? request.arrInclude : request.arrExclude, strFilterText, "\r\n", false,
              request.codePage);
    // The path as typed: neither trimmed nor checked here.
    request.strInputPath = controls.GetDlgItemText(IDC_FILE_PATH);
    request.bSingleFile = controls.GetCheck(IDC_CHK_SAVE_SINGLE_FILE) == BST_CHECKED;
    request.strOutputFolder = outputFolder;
    return request;
}

} // namespace tarnwick

// Asks the user for the list file to split.
#pragma once

#include "platform/CString.h"

class QWidget;

namespace tarnwick {

// The full path of an existing file the user chose in an open-file dialog over pOwner, a typed
// name without extension taking ".txt", however long the path; empty when the user cancelled.
// The dialog starts in the folder of currentPath when there is one, and offers all files
// after the text files.
CString BrowseForFile(QWidget* pOwner, const CString& currentPath = {});

} // namespace tarnwick

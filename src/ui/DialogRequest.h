// The main dialog's split request: its four controls, read in the order the desktop program
// has always read them, and the output folder the dialog writes into.
#pragma once

#include "platform/ControlServices.h"
#include "split/SplitRequest.h"

namespace tarnwick {

// Reads the filter text, the Include button's check state, then the path and the single
// file box's check state; the filter items are cut from the text between the second and
// the third read. The code page is the process's. Runs on the user-interface thread.
SplitRequest ReadDialogRequest(const ControlServices& controls, const CString& outputFolder);

} // namespace tarnwick

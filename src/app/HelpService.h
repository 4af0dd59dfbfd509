// The help engine the Help command asks for a topic of the program's help file. Replaceable,
// so the request can be seen and the engine's answer chosen.
#pragma once

#include "platform/CString.h"

class QWidget;

namespace tarnwick {

class HelpService {
public:
    virtual ~HelpService() = default;
    // Shows topic `context` of helpFile for the window pOwner; false when it could not.
    virtual bool ShowTopic(QWidget* pOwner, const CString& helpFile, unsigned context) = 0;
};

// Linux has no engine for the old help files, so every request fails.
class NoHelpEngine final : public HelpService {
public:
    bool ShowTopic(QWidget*, const CString&, unsigned) override { return false; }
};

} // namespace tarnwick

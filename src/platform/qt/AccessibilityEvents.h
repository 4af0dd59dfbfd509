// Tells assistive technology that something changed. Qt passes the event on only where the
// platform has an accessibility bridge and it is on (a screen reader is listening); tests, which
// run without one, may look at the events instead.
#pragma once

#include <functional>

class QAccessibleEvent;

namespace tarnwick {

void NotifyAccessibility(QAccessibleEvent& event);

// While a hook is set, NotifyAccessibility hands every event to it and not to Qt.
using AccessibilityEventHook = std::function<void(QAccessibleEvent&)>;
void SetAccessibilityEventHookForTesting(AccessibilityEventHook hook);

} // namespace tarnwick

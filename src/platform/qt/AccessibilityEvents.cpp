#include "platform/qt/AccessibilityEvents.h"

#include <QAccessible>

#include <utility>

namespace tarnwick {
namespace {

AccessibilityEventHook g_hook; // touched on the user-interface thread only

} // namespace

void NotifyAccessibility(QAccessibleEvent& event) {
    if (g_hook)
        g_hook(event);
    else
        QAccessible::updateAccessibility(&event);
}

void SetAccessibilityEventHookForTesting(AccessibilityEventHook hook) {
    g_hook = std::move(hook);
}

} // namespace tarnwick

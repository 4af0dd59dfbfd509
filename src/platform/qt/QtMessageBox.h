// The program's one kind of message box: the text, an OK button, the exclamation icon and the
// application's name as caption, modal over its owner. Tests preset the answer instead of
// waiting for a person.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tarnwick {

struct MessageBoxRequest {
    QWidget* owner = nullptr; // none before the main window exists
    QString caption;
    QString text;
};

// Shows the box on the calling (user-interface) thread and returns when it was closed.
void ShowMessageBox(const MessageBoxRequest& request);

// While a hook is set, ShowMessageBox hands the request to it instead of showing a box and
// returns when the hook returns, as if OK had been pressed. An empty hook shows boxes again.
using MessageBoxHook = std::function<void(const MessageBoxRequest&)>;
void SetMessageBoxHookForTesting(MessageBoxHook hook);

// Closes every message box that ShowMessageBox has open over owner, as if OK was pressed.
void CloseMessageBoxesOf(QWidget* owner);

} // namespace tarnwick

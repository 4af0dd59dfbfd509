/*
 * Runs each warning box in a nested event loop and lists it in g_open meanwhile, so code called
 * from that loop can close an owner's boxes; a set hook gets the request instead, and nothing is
 * listed.
 */
#include "platform/qt/QtMessageBox.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

namespace tarnwick {
namespace {

// Both touched on the user-interface thread only.
MessageBoxHook g_hook;
std::vector<QPointer<QMessageBox>> g_open;

} // namespace

void SetMessageBoxHookForTesting(MessageBoxHook hook) {
    g_hook = std::move(hook);
}

void ShowMessageBox(const MessageBoxRequest& request) {
    if (g_hook) {
        // A copy, so a hook may replace itself.
        const MessageBoxHook hook = g_hook;
        hook(request);
        return;
    }
    QMessageBox box(QMessageBox::Warning, request.caption, request.text, QMessageBox::Ok,
                    request.owner);
    box.setWindowModality(Qt::ApplicationModal);
    g_open.emplace_back(&box);
    box.exec();
    std::erase_if(g_open, [&box](const QPointer<QMessageBox>& open) {
        return open.isNull() || open.data() == &box;
    });
}

void CloseMessageBoxesOf(QWidget* owner) {
    // done() only ends a box's event loop; ShowMessageBox removes the entry after exec() returns,
    // so g_open keeps its size during this walk.
    for (const QPointer<QMessageBox>& box : g_open)
        if (box && box->parentWidget() == owner)
            box->done(QMessageBox::Ok);
}

} // namespace tarnwick

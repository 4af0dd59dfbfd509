// A status bar of fixed-width panes along the bottom of a dialog. Pane texts may be set from
// any thread: a call stores the newest text of its pane under a small lock and returns; the
// user-interface thread shows the newest texts on its next turn, so a worker that reports
// every line is never held up by painting, and the last text set is what stays on screen.
#pragma once

#include "CString.h"

#include <QString>
#include <QWidget>

#include <mutex>
#include <vector>

namespace tarnwick {

class UiThreadDispatcher;

class StatusBar : public QWidget {
public:
    static constexpr int kHeight = 20;
    // Each pane takes its text width plus this much for its border...
    static constexpr int kPaneBorder = 6;
    // ...and panes are this far apart.
    static constexpr int kPaneGap = 2;

    struct Pane {
        int textWidth = 0;    // pixels, whatever the font
        bool stretch = false; // takes all width left over in the bar
    };

    StatusBar(UiThreadDispatcher& dispatcher, std::vector<Pane> panes, QWidget* parent);

    // Any thread. On the user-interface thread the text is on screen when the call returns;
    // from another thread it is stored and shown on that thread's next turn. Unknown panes
    // are ignored.
    void SetPaneText(int pane, const CString& text);

    // User-interface thread: what the pane shows.
    QString PaneText(int pane) const;
    QRect PaneRect(int pane) const;
    int PaneCount() const { return static_cast<int>(m_panes.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowPendingTexts();

    UiThreadDispatcher& m_dispatcher;
    const std::vector<Pane> m_panes;
    std::vector<QString> m_shown; // user-interface thread only

    std::mutex m_mutex; // guards the three below
    std::vector<CString> m_pending;
    std::vector<bool> m_dirty;
    bool m_showQueued = false;
};

} // namespace tarnwick

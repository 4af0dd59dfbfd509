// A status bar of panes along the bottom of a dialog, each as wide as it was made or as its
// widest text so far, so no text is cut (only the last pane takes the rest). Pane texts may be set
// from any thread: a call stores the newest text of its pane under a small lock and returns; the
// user-interface thread shows the newest texts at the screen's pace (at most once per show
// interval), so a worker that reports every line is never held up by painting, the
// painting never takes a core from the worker, and the last text set is what stays on screen.
// Assistive technology sees the bar as a status bar whose panes are labels reading what they
// show; a changed pane tells it when the change is shown, so at the same pace.
#pragma once

#include "platform/CString.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick {

class StatusPaneLabel;
class UiThreadDispatcher;

class StatusBar : public QWidget {
public:
    static constexpr int kHeight = 20;
    // Each pane takes its text width plus this much for its border...
    static constexpr int kPaneBorder = 6;
    // ...and panes are this far apart.
    static constexpr int kPaneGap = 2;

    struct Pane {
        int textWidth = 0;    // pixels at least; a pane grows to fit the texts it shows
        bool stretch = false; // takes all width left over in the bar
    };

    // About one frame of a 60 Hz screen.
    static constexpr std::chrono::milliseconds kDefaultShowInterval{16};

    StatusBar(UiThreadDispatcher& dispatcher, std::vector<Pane> panes, QWidget* parent);

    // Any thread. On the user-interface thread the text is on screen when the call returns;
    // from another thread it is stored and shown on that thread's next show, at most one
    // show interval after the last one. Unknown panes are ignored.
    void SetPaneText(int pane, const CString& text);

    // User-interface thread: shows the stored texts now, e.g. when a job has ended, so its
    // final texts never wait for the next show.
    void ShowPendingTexts();
    void SetShowInterval(std::chrono::milliseconds interval) { m_showInterval = interval; }

    // User-interface thread: widens a pane, if need be, so that sample fits in the bar's
    // font, e.g. the widest text it is expected to show, so the panes keep their places.
    void FitPaneTo(int pane, const QString& sample);

    // User-interface thread: a tooltip for a pane (empty for none), and what a double-click
    // on a pane does.
    void SetPaneToolTip(int pane, const QString& tip);
    QString PaneToolTip(int pane) const;
    // User-interface thread: what the pane is for, as assistive technology describes it
    // beside the pane's text (empty for nothing).
    void SetPaneDescription(int pane, const QString& description);
    void SetOnPaneDoubleClicked(std::function<void(int pane)> handler) {
        m_onDoubleClick = std::move(handler);
    }
    // The pane at a point of the bar, or -1.
    int PaneAt(const QPoint& point) const;

    // User-interface thread: what the pane shows.
    QString PaneText(int pane) const;
    QRect PaneRect(int pane) const;
    int PaneCount() const { return static_cast<int>(m_panes.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // User-interface thread, after a worker stored a text: shows now, or when the show
    // interval since the last show is over.
    void ScheduleShow();
    // Makes a pane wide enough for text; true when it grew (and the bar is to be repainted).
    bool Widen(int pane, const QString& text);
    // Lays the panes' labels over their rectangles.
    void PlaceLabels();

    UiThreadDispatcher& m_dispatcher;
    std::vector<Pane> m_panes;    // a fixed count; the widths user-interface thread only,
    std::vector<QString> m_shown; // as the six below
    std::vector<QString> m_toolTips;
    std::vector<StatusPaneLabel*> m_labels; // what assistive technology reads
    std::vector<CString> m_taken;           // the pending texts as the last show took them
    std::function<void(int)> m_onDoubleClick;
    std::chrono::milliseconds m_showInterval = kDefaultShowInterval;
    std::optional<std::chrono::steady_clock::time_point> m_lastShow; // none before the first
    QTimer m_showTimer;

    std::mutex m_mutex; // guards the three below
    std::vector<CString> m_pending;
    std::vector<bool> m_dirty;
    bool m_showQueued = false;
};

} // namespace tarnwick

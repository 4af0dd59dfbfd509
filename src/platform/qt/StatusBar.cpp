#include "platform/qt/StatusBar.h"

#include "platform/qt/AccessibilityEvents.h"
#include "platform/qt/QtText.h"
#include "platform/qt/UiThreadDispatcher.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <qdrawutil.h>

#include <mutex>

namespace tarnwick {

// A pane as assistive technology reads it: a label with the pane's text, where the pane is.
// The bar paints the panes, so this widget paints nothing and lets the mouse through to it.
class StatusPaneLabel : public QWidget {
public:
    explicit StatusPaneLabel(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    const QString& Text() const { return m_text; }
    void SetText(const QString& text) { m_text = text; }

private:
    QString m_text;
};

namespace {

class PaneLabelAccessible : public QAccessibleWidget {
public:
    explicit PaneLabelAccessible(StatusPaneLabel* pane)
        : QAccessibleWidget(pane, QAccessible::StaticText) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return static_cast<const StatusPaneLabel*>(widget())->Text();
        return QAccessibleWidget::text(kind);
    }
};

// Without it the bar is a nameless filler with nothing in it to assistive technology; as a
// status bar of labels it is what a screen reader's "read the status bar" looks for.
QAccessibleInterface* StatusBarAccessible(const QString&, QObject* object) {
    if (auto* bar = dynamic_cast<StatusBar*>(object))
        return new QAccessibleWidget(bar, QAccessible::StatusBar);
    if (auto* pane = dynamic_cast<StatusPaneLabel*>(object))
        return new PaneLabelAccessible(pane);
    return nullptr;
}

} // namespace

StatusBar::StatusBar(UiThreadDispatcher& dispatcher, std::vector<Pane> panes, QWidget* parent)
    : QWidget(parent), m_dispatcher(dispatcher), m_panes(std::move(panes)), m_shown(m_panes.size()),
      m_toolTips(m_panes.size()), m_taken(m_panes.size()), m_pending(m_panes.size()),
      m_dirty(m_panes.size(), false) {
    static std::once_flag factoryInstalled;
    std::call_once(factoryInstalled, [] { QAccessible::installFactory(StatusBarAccessible); });
    setFixedHeight(kHeight);
    for (std::size_t i = 0; i < m_panes.size(); ++i)
        m_labels.push_back(new StatusPaneLabel(this));
    PlaceLabels();
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, [this] { ShowPendingTexts(); });
}

void StatusBar::SetPaneText(int pane, const CString& text) {
    if (pane < 0 || pane >= PaneCount())
        return;
    const auto index = static_cast<std::size_t>(pane);
    const bool uiThread = m_dispatcher.IsUiThread();
    bool queueShow = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending[index] = text;
        m_dirty[index] = true;
        queueShow = !m_showQueued && !uiThread;
        m_showQueued = m_showQueued || queueShow;
    }
    if (uiThread)
        ShowPendingTexts();
    else if (queueShow)
        m_dispatcher.Post([this] { ScheduleShow(); });
}

void StatusBar::ScheduleShow() {
    if (m_showTimer.isActive())
        return;
    const auto since = m_lastShow ? std::chrono::steady_clock::now() - *m_lastShow
                                  : std::chrono::steady_clock::duration::max();
    if (since >= m_showInterval) {
        ShowPendingTexts();
        return;
    }
    m_showTimer.start(std::chrono::ceil<std::chrono::milliseconds>(m_showInterval - since));
}

void StatusBar::ShowPendingTexts() {
    m_showTimer.stop();
    m_lastShow = std::chrono::steady_clock::now();
    std::vector<bool> dirty(m_panes.size(), false);
    {
        // Only the bytes are copied under the lock, into buffers that keep their size: a
        // worker that finds the lock taken sleeps until it is free, so the conversion for
        // the screen is done after.
        std::lock_guard lock(m_mutex);
        m_showQueued = false;
        for (std::size_t i = 0; i < m_panes.size(); ++i) {
            if (!m_dirty[i])
                continue;
            m_taken[i].Assign(m_pending[i].GetString(), m_pending[i].Size());
            dirty[i] = true;
            m_dirty[i] = false;
        }
    }
    for (std::size_t i = 0; i < m_panes.size(); ++i) {
        if (!dirty[i])
            continue;
        QString text = ToQString(m_taken[i]);
        if (text == m_shown[i])
            continue;
        m_shown[i] = std::move(text);
        if (!Widen(static_cast<int>(i), m_shown[i]))
            update(PaneRect(static_cast<int>(i)));
        // Assistive technology hears of the new text (a label's name is its text) at most
        // once a show, never once a line.
        m_labels[i]->SetText(m_shown[i]);
        QAccessibleEvent changed(m_labels[i], QAccessible::NameChanged);
        NotifyAccessibility(changed);
    }
}

void StatusBar::FitPaneTo(int pane, const QString& sample) {
    if (pane >= 0 && pane < PaneCount())
        Widen(pane, sample);
}

bool StatusBar::Widen(int pane, const QString& text) {
    Pane& info = m_panes[static_cast<std::size_t>(pane)];
    const int needed = fontMetrics().horizontalAdvance(text);
    // The last pane that stretches has the rest of the bar; the others never shrink, so the
    // bar does not jump back and forth.
    if (needed <= info.textWidth || (info.stretch && pane == PaneCount() - 1))
        return false;
    info.textWidth = needed;
    update(); // the panes behind it move
    PlaceLabels();
    return true;
}

void StatusBar::PlaceLabels() {
    for (int i = 0; i < PaneCount(); ++i)
        m_labels[static_cast<std::size_t>(i)]->setGeometry(PaneRect(i));
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceLabels();
}

void StatusBar::SetPaneDescription(int pane, const QString& description) {
    if (pane >= 0 && pane < PaneCount())
        m_labels[static_cast<std::size_t>(pane)]->setAccessibleDescription(description);
}

void StatusBar::SetPaneToolTip(int pane, const QString& tip) {
    if (pane >= 0 && pane < PaneCount())
        m_toolTips[static_cast<std::size_t>(pane)] = tip;
}

QString StatusBar::PaneToolTip(int pane) const {
    return pane >= 0 && pane < PaneCount() ? m_toolTips[static_cast<std::size_t>(pane)] : QString();
}

int StatusBar::PaneAt(const QPoint& point) const {
    for (int i = 0; i < PaneCount(); ++i)
        if (PaneRect(i).contains(point))
            return i;
    return -1;
}

bool StatusBar::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int pane = PaneAt(help->pos());
        if (pane >= 0 && !m_toolTips[static_cast<std::size_t>(pane)].isEmpty())
            QToolTip::showText(help->globalPos(), m_toolTips[static_cast<std::size_t>(pane)], this,
                               PaneRect(pane));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void StatusBar::mouseDoubleClickEvent(QMouseEvent* event) {
    const int pane = PaneAt(event->position().toPoint());
    if (pane >= 0 && m_onDoubleClick)
        m_onDoubleClick(pane);
}

QString StatusBar::PaneText(int pane) const {
    return pane >= 0 && pane < PaneCount() ? m_shown[static_cast<std::size_t>(pane)] : QString();
}

QRect StatusBar::PaneRect(int pane) const {
    if (pane < 0 || pane >= PaneCount())
        return {};
    int left = 0;
    for (int i = 0; i < pane; ++i)
        left += m_panes[static_cast<std::size_t>(i)].textWidth + kPaneBorder + kPaneGap;
    const Pane& info = m_panes[static_cast<std::size_t>(pane)];
    int width = info.textWidth + kPaneBorder;
    // Only the last pane may stretch; a bar too narrow cuts the last panes off at its edge.
    if (info.stretch && pane == PaneCount() - 1)
        width = std::max(width, this->width() - left);
    return QRect(left, 2, width, kHeight - 2);
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < PaneCount(); ++i) {
        const QRect rect = PaneRect(i);
        qDrawShadePanel(&painter, rect, palette(), true, 1);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setClipRect(rect.adjusted(1, 1, -1, -1));
        painter.drawText(rect.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         m_shown[static_cast<std::size_t>(i)]);
        painter.setClipping(false);
    }
}

} // namespace tarnwick

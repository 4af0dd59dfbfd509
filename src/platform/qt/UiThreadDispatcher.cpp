#include "platform/qt/UiThreadDispatcher.h"

#include <QCoreApplication>
#include <QEvent>

namespace tarnwick {
namespace {

const QEvent::Type kRunQueuedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

UiThreadDispatcher::UiThreadDispatcher(QObject* parent)
    : QObject(parent), m_uiThread(std::this_thread::get_id()) {}

UiThreadDispatcher::~UiThreadDispatcher() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_queue.clear();
}

void UiThreadDispatcher::Post(std::function<void()> task) {
    bool wakeUp = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_queue.push_back(std::move(task));
        wakeUp = !m_eventPending;
        m_eventPending = true;
    }
    // One wake-up event at a time is enough: it runs everything queued by then.
    if (wakeUp)
        QCoreApplication::postEvent(this, new QEvent(kRunQueuedEvent));
}

bool UiThreadDispatcher::event(QEvent* event) {
    if (event->type() != kRunQueuedEvent)
        return QObject::event(event);
    std::unique_lock lock(m_mutex);
    m_eventPending = false;
    RunQueued(lock);
    return true;
}

void UiThreadDispatcher::RunQueued(std::unique_lock<std::mutex>& lock) {
    // A task may open a nested event loop (a message box); tasks queued meanwhile post a
    // new wake-up event and run in that loop, one at a time, in order.
    while (!m_queue.empty()) {
        std::function<void()> task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace tarnwick

// Hands work from another thread to the user-interface thread: Post runs a task there later.
// The tasks travel in a queue of our own under a plain mutex; Qt only carries an empty
// wake-up event. So every hand-over is visible to the thread sanitizer.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick {

class UiThreadDispatcher : public QObject {
public:
    // The thread that constructs the dispatcher is its user-interface thread.
    explicit UiThreadDispatcher(QObject* parent = nullptr);
    // Tasks still queued are dropped.
    ~UiThreadDispatcher() override;

    bool IsUiThread() const { return std::this_thread::get_id() == m_uiThread; }

    // Queues task for the user-interface thread and returns at once.
    void Post(std::function<void()> task);

protected:
    bool event(QEvent* event) override;

private:
    // Runs the queued tasks one by one with the lock released while each runs.
    void RunQueued(std::unique_lock<std::mutex>& lock);

    const std::thread::id m_uiThread;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_eventPending = false;
    bool m_closed = false;
};

} // namespace tarnwick

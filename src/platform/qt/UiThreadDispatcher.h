// Hands work from another thread to the user-interface thread: Post runs a task there later,
// Call runs it there while the caller waits. The tasks travel in a queue of our own under a
// plain mutex; Qt only carries an empty wake-up event. So every hand-over is visible to the
// thread sanitizer, and a thread that waits can never miss its answer.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick {

class UiThreadDispatcher : public QObject {
public:
    // The thread that constructs the dispatcher is its user-interface thread.
    explicit UiThreadDispatcher(QObject* parent = nullptr);
    // Tasks still queued are dropped; callers still waiting in Call return false.
    ~UiThreadDispatcher() override;

    bool IsUiThread() const { return std::this_thread::get_id() == m_uiThread; }

    // Queues task for the user-interface thread and returns at once.
    void Post(std::function<void()> task);

    // Runs task on the user-interface thread and returns when it has run: at once when
    // called there, else after that thread took it from the queue. False when the task was
    // dropped because the dispatcher went away first.
    bool Call(const std::function<void()>& task);

    // On the user-interface thread: runs queued tasks as they arrive until done() is true.
    // For waits on a thread that may itself be waiting in Call. done() is checked with the
    // queue's lock held, so it must only read state.
    void ServeUntil(const std::function<bool()>& done);
    // Makes change with the queue's lock held and has ServeUntil check again. A waiter thus
    // sees the change at once, and cannot return before the caller has let go of the lock.
    void Update(const std::function<void()>& change);

protected:
    bool event(QEvent* event) override;

private:
    // Runs the queued tasks one by one with the lock released while each runs.
    void RunQueued(std::unique_lock<std::mutex>& lock);

    const std::thread::id m_uiThread;
    std::mutex m_mutex;
    std::condition_variable m_changed; // a task was queued or finished, or Update ran
    std::deque<std::function<void()>> m_queue;
    bool m_eventPending = false;
    bool m_closed = false;
};

} // namespace tarnwick

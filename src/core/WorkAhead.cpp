/*
 * Keeps a pool of helper threads that take queued tickets from a shared deque while the command's
 * thread hands out work and later collects it. A ticket moves from Waiting to Making to Done,
 * always under `mutex_`. Once a ticket has been asked for, the command's thread finishes it
 * (running it itself if it is still queued, or waiting on `changed_`) or drops it. `inHand_`
 * counts tickets not yet released, so at most `limit_` are outstanding. The destructor empties the
 * queue first; clearing the jthreads then requests a stop and joins each one.
 */
#include "WorkAhead.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tolvane {

int DefaultJobCount() {
    // `hardware_concurrency` may return 0 when it cannot tell, and the `max` keeps the result at
    // least 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

class WorkAhead::Ticket {
  public:
    enum class State { Waiting, Making, Done };
    std::function<void()> work;
    State state = State::Waiting;
    bool dropped = false;
    bool released = false;
};

WorkAhead::WorkAhead(int helpers, int limit) : limit_(limit) {
    // With a limit below 1 no thread is started, so `helpers_` stays empty and both `hasRoom` and
    // `ask` refuse every request.
    for (int i = 0; i < helpers && limit > 0; ++i) {
        try {
            helpers_.emplace_back([this](std::stop_token stop) { work(std::move(stop)); });
        } catch (const std::system_error&) {
            break;  // fewer helpers only make the command slower
        }
    }
}

WorkAhead::~WorkAhead() {
    {
        const std::lock_guard lock(mutex_);
        // Queued tickets are marked Done with their work released, so a later `finish` or `drop`
        // on them only releases them instead of looking for them in the emptied queue.
        for (const auto& ticket : waiting_) {
            ticket->state = Ticket::State::Done;
            ticket->work = nullptr;
        }
        waiting_.clear();
    }
    // Each helper finishes the work in its hands, then sees the stop.
    helpers_.clear();
}

bool WorkAhead::hasRoom() const {
    const std::lock_guard lock(mutex_);
    return !helpers_.empty() && inHand_ < limit_;
}

std::shared_ptr<WorkAhead::Ticket> WorkAhead::ask(std::function<void()> work) {
    std::shared_ptr<Ticket> ticket;
    try {
        const std::lock_guard lock(mutex_);
        // The same test as `hasRoom`, made under the lock that guards the push, so the count
        // cannot pass `limit_`.
        if (helpers_.empty() || inHand_ >= limit_) return nullptr;
        ticket = std::make_shared<Ticket>();
        ticket->work = std::move(work);
        waiting_.push_back(ticket);
        ++inHand_;
    } catch (...) {
        return nullptr;  // the row does its own work instead
    }
    // Notified after the lock is let go, so a woken helper can take the mutex at once.
    changed_.notify_all();
    return ticket;
}

// Callers hold `mutex_`. The `released` flag makes this idempotent, so `inHand_` drops exactly
// once per ticket.
void WorkAhead::release(Ticket& ticket) {
    if (ticket.released) return;
    ticket.released = true;
    --inHand_;
}

void WorkAhead::finish(Ticket& ticket) {
    std::unique_lock lock(mutex_);
    if (ticket.released) return;
    // A Waiting ticket is still in `waiting_`, because a helper sets Making while it holds the
    // lock that pops it, so the search below finds it.
    if (ticket.state == Ticket::State::Waiting) {
        // No helper has begun it: quicker done here than waited for.
        waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const auto& t) { return t.get() == &ticket; }));
        ticket.state = Ticket::State::Making;
        lock.unlock();
        ticket.work();
        ticket.work = nullptr;
        lock.lock();
        ticket.state = Ticket::State::Done;
    } else {
        // Helpers set Done and then call `notify_all`, which wakes this wait.
        changed_.wait(lock, [&] { return ticket.state == Ticket::State::Done; });
    }
    release(ticket);
}

void WorkAhead::drop(Ticket& ticket) {
    const std::lock_guard lock(mutex_);
    if (ticket.released) return;
    switch (ticket.state) {
        case Ticket::State::Waiting:
            waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(),
                                        [&](const auto& t) { return t.get() == &ticket; }));
            ticket.state = Ticket::State::Done;
            ticket.work = nullptr;
            release(ticket);
            break;
        case Ticket::State::Making:
            // Nobody else releases a ticket that is dropped while it is being made: the helper
            // does so when it finishes.
            ticket.dropped = true;  // its helper lets go of the room
            break;
        case Ticket::State::Done:
            release(ticket);
            break;
    }
}

void WorkAhead::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        // The wait returns when the queue has work or a stop is requested, and the stop is tested
        // first.
        changed_.wait(lock, stop, [&] { return !waiting_.empty(); });
        if (stop.stop_requested()) return;
        // The ticket is held by its own `shared_ptr`, so it outlives an owner that let go after
        // dropping it.
        const std::shared_ptr<Ticket> ticket = std::move(waiting_.front());
        waiting_.pop_front();
        ticket->state = Ticket::State::Making;
        lock.unlock();
        ticket->work();
        // What the work holds goes now, not when its owner lets go.
        ticket->work = nullptr;
        lock.lock();
        ticket->state = Ticket::State::Done;
        // This frees the room of a ticket dropped while Making.
        if (ticket->dropped) release(*ticket);
        changed_.notify_all();
    }
}

}  // namespace tolvane

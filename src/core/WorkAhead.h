#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane {

/// The number of pictures worked on at once unless the user says otherwise:
/// one for each core.
int DefaultJobCount();

/// Helper threads that do the heavy part of the next rows of a command
/// (loading and drawing, encoding) while the command's own thread is busy
/// with the current row. The command stays in charge of everything the user
/// sees: it asks for work ahead, and in the row's turn either finishes that
/// work (waiting for it, or doing it itself when no helper has begun it) or
/// drops it.
///
/// At most `limit` pieces of work are asked for and not yet finished or
/// dropped, so what they hold in memory stays bounded. All members are
/// called from the command's thread.
class WorkAhead {
  public:
    class Ticket;

    /// Starts `helpers` threads; with none (or a limit below 1), nothing is
    /// ever asked for and every row does its own work.
    WorkAhead(int helpers, int limit);
    /// Forgets the work not yet begun and waits for the work in hand.
    ~WorkAhead();
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    /// Whether work may be asked for now.
    bool hasRoom() const;
    /// Queues `work` for the helpers; null when there is no room (or it
    /// cannot be queued). `work` must not throw.
    std::shared_ptr<Ticket> ask(std::function<void()> work);
    /// Returns once the work is done: waits for the helper that has begun
    /// it, or does it on this thread when none has.
    void finish(Ticket& ticket);
    /// Gives the work up: never begun if no helper has begun it, else it is
    /// finished by its helper and forgotten.
    void drop(Ticket& ticket);

  private:
    void work(std::stop_token stop);
    void release(Ticket& ticket);

    const int limit_;
    int inHand_ = 0;  // asked for, neither finished nor dropped and done
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::shared_ptr<Ticket>> waiting_;
    std::vector<std::jthread> helpers_;
};

}  // namespace tolvane

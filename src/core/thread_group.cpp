#include "core/thread_group.hpp"

#include <system_error>
#include <thread>

namespace brimo::runtime {

ThreadGroup::ThreadGroup(Limits limits) : limits_(limits) {}

ThreadGroup::~ThreadGroup() {
  std::unique_lock l(m_);
  stopping_ = true;
  work_.notify_all();
  ended_.wait(l, [this] { return threads_ == 0; });
}

bool ThreadGroup::try_post(Job&& job) {
  std::unique_lock l(m_);
  bool can_start = threads_ < limits_.max_threads;
  if (stopping_ || (!can_start && waiting() >= limits_.max_waiting)) return false;
  queue_.push_back(std::move(job));
  if (queue_.size() <= idle_ + starting_) {
    work_.notify_one();
    return true;
  }
  if (!can_start) return true;
  try {
    std::thread([this] { serve(); }).detach();
  } catch (const std::system_error&) {
    if (threads_ > 0) return true;  // a running thread takes it in turn
    job = std::move(queue_.back());
    queue_.pop_back();
    return false;
  }
  ++threads_;
  ++starting_;
  return true;
}

std::size_t ThreadGroup::waiting() const {
  // Queued jobs up to the number of idle and starting threads are about to be taken; the rest wait.
  std::size_t taken = idle_ + starting_;
  return queue_.size() > taken ? queue_.size() - taken : 0;
}

ThreadGroup::Load ThreadGroup::load() {
  std::lock_guard l(m_);
  Load out;
  out.threads = threads_;
  out.busy = threads_ - idle_ - starting_;
  out.waiting = waiting();
  return out;
}

void ThreadGroup::serve() {
  std::unique_lock l(m_);
  --starting_;
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = work_.wait_for(l, limits_.idle_exit, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    l.unlock();
    job();
    job = nullptr;  // whatever the job holds goes before the lock is taken again
    l.lock();
  }
  --threads_;
  // Notified under the lock: the destructor cannot return before this thread let go of it.
  ended_.notify_all();
}

}  // namespace brimo::runtime

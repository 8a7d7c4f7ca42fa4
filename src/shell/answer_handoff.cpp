#include "src/shell/answer_handoff.h"

#include <utility>

#include "src/base/trace.h"

namespace brevanto::shell {
namespace {

void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

AnswerHandoff::AnswerHandoff(MainQueue& queue, Deliver deliver)
    : shared_(std::make_shared<Shared>(queue, std::move(deliver))) {}

AnswerHandoff::~AnswerHandoff() { stop_waiting(false); }

std::function<void(SchemeResponse)> AnswerHandoff::respond() const {
  return [shared = shared_](SchemeResponse answer) {
    if (shared->queue.on_main_thread()) {
      shared->state.store(State::kGiven, std::memory_order_relaxed);
      shared->deliver(std::move(answer));
      return;
    }
    shared->answer = std::move(answer);
    State expected = State::kWaiting;
    if (shared->state.compare_exchange_strong(expected, State::kAnswered, std::memory_order_release,
                                              std::memory_order_acquire)) {
      return;  // the receiving thread is still there and takes it
    }
    shared->queue.post([shared] { shared->deliver(std::move(shared->answer)); });
  };
}

void AnswerHandoff::await_briefly(TaskPool& pool, std::chrono::microseconds limit) {
  Shared& shared = *shared_;
  if (shared.state.load(std::memory_order_relaxed) == State::kWaiting && pool.keeping_up()) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // A busy wait: yielding here lets other processes' threads in for a whole time slice,
    // which costs more than the wait itself. A worker woken on this core preempts it.
    while (shared.state.load(std::memory_order_acquire) == State::kWaiting &&
           !shared.queue.has_tasks() && std::chrono::steady_clock::now() < until) {
      spin_pause();
    }
  }
  stop_waiting(true);
}

void AnswerHandoff::stop_waiting(bool inline_ok) noexcept {
  Shared& shared = *shared_;
  State seen = State::kWaiting;
  if (shared.state.compare_exchange_strong(seen, State::kQueued, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
    return;  // the worker will post it
  }
  if (seen != State::kAnswered) return;  // given or queued already
  shared.state.store(State::kGiven, std::memory_order_relaxed);
  try {
    if (inline_ok && !shared.queue.has_tasks()) {
      shared.deliver(std::move(shared.answer));
    } else {
      // Whatever was queued before it goes first.
      shared.queue.post([shared = shared_] { shared->deliver(std::move(shared->answer)); });
    }
  } catch (...) {
    trace::dropped("answer hand-off");
  }
}

}  // namespace brevanto::shell

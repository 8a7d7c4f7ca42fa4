// The answer to a local-scheme request, handed from whichever thread produces it to the main
// thread that must give it to the web engine.
//
// Commands run on the worker pool, so their answers usually come from a worker. Posting each
// through the main queue costs a wake-up of the main loop on top of the worker's own: about
// as much again as a plain local fetch. When the worker is free, a trivial command is done in
// a few microseconds, so the main thread that received the request waits a short, bounded
// while for its answer and gives it to the engine in the same callback. It spins only while
// nothing else waits for the main loop, and otherwise (or past the bound) goes back to the
// loop and the answer arrives through the queue as before. Either way the answer is given
// once, on the main thread, after every main-thread task queued before it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "src/base/task_pool.h"
#include "src/shell/main_queue.h"
#include "src/shell/window_shell.h"

namespace brevanto::shell {

class AnswerHandoff {
 public:
  // Gives an answer to the engine (main thread).
  using Deliver = std::function<void(SchemeResponse)>;

  // How long the receiving thread waits for a worker's answer.
  static constexpr std::chrono::microseconds kQuickWait{250};

  // Main thread, on receiving the request.
  AnswerHandoff(MainQueue& queue, Deliver deliver);
  // Leaves an answer not yet given to the main queue.
  ~AnswerHandoff();
  AnswerHandoff(const AnswerHandoff&) = delete;
  AnswerHandoff& operator=(const AnswerHandoff&) = delete;

  // The function to hand on as the request's `respond` (called once, from any thread).
  [[nodiscard]] std::function<void(SchemeResponse)> respond() const;

  // Main thread, once the request has been handed on: waits up to `limit` for an answer from
  // another thread while `pool` keeps up and no main-thread task is queued, and gives it at
  // once when it comes; otherwise leaves it to the main queue.
  void await_briefly(TaskPool& pool, std::chrono::microseconds limit = kQuickWait);

 private:
  enum class State : int {
    kWaiting,   // the receiving thread may still take the answer
    kAnswered,  // a worker left the answer for the receiving thread
    kQueued,    // the answer goes (or went) through the main queue
    kGiven,     // given on the main thread already
  };
  struct Shared {
    Shared(MainQueue& to, Deliver give) : queue(to), deliver(std::move(give)) {}
    MainQueue& queue;
    Deliver deliver;
    std::atomic<State> state{State::kWaiting};
    SchemeResponse answer;  // written by the answering thread before kAnswered
  };
  // Stops waiting: a worker's answer from now on goes through the main queue; one left
  // already is given now, or queued behind main-thread tasks when `inline_ok` is false.
  void stop_waiting(bool inline_ok) noexcept;

  std::shared_ptr<Shared> shared_;
};

}  // namespace brevanto::shell

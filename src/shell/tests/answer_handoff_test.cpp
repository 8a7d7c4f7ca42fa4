/*
 * Checks that an answer is delivered exactly once, and on the main thread, whether it comes at
 * once, during the short wait, or after it. The test's own thread plays the main thread:
 * await_briefly() gives a worker the chance to answer in time, and drain() runs whatever was left
 * to the queue. Seen records the delivered statuses in order, mixed with other queued work where
 * order matters. Promises and pool shutdowns fix the moment at which a worker answers.
 */
#include "src/shell/answer_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace brevanto::shell {
namespace {

using namespace std::chrono_literals;

// A main queue whose loop is the test itself: drain() runs what was posted.
class TestQueue final : public MainQueue {
 protected:
  // Reports success without waking anything, since each test calls drain() itself.
  bool request_wake() noexcept override { return true; }
};

SchemeResponse answer_with(int status) {
  SchemeResponse answer;
  answer.status = status;
  return answer;
}

// The list has no lock because deliveries are expected on the test's thread alone. The callback
// captures this object, which must therefore outlive any delivery still queued.
struct Seen {
  std::vector<std::string> order;
  AnswerHandoff::Deliver deliver() {
    return [this](SchemeResponse answer) { order.push_back(std::to_string(answer.status)); };
  }
};

TEST(AnswerHandoff, AnAnswerOnTheMainThreadIsGivenAtOnceWithoutWaiting) {
  TestQueue queue;
  TaskPool pool(1);
  Seen seen;
  AnswerHandoff handoff(queue, seen.deliver());
  handoff.respond()(answer_with(404));
  EXPECT_EQ(seen.order, std::vector<std::string>{"404"});
  const auto start = std::chrono::steady_clock::now();
  handoff.await_briefly(pool, 10s);
  // The limit of 10 s is far above the 5 s bound, so passing means the call returned early and did
  // not sit out its wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  queue.drain();
  // Draining adds nothing: the answer given at once was not queued a second time.
  EXPECT_EQ(seen.order, std::vector<std::string>{"404"});
}

TEST(AnswerHandoff, AWorkersQuickAnswerIsGivenInsideTheWait) {
  TestQueue queue;
  TaskPool pool(1);
  Seen seen;
  {
    AnswerHandoff handoff(queue, seen.deliver());
    ASSERT_TRUE(pool.post([respond = handoff.respond()] { respond(answer_with(200)); }));
    handoff.await_briefly(pool, 10s);
    EXPECT_EQ(seen.order, std::vector<std::string>{"200"});
  }
  // An answer taken inside the wait must leave no task behind that could deliver it again.
  EXPECT_FALSE(queue.has_tasks());
}

TEST(AnswerHandoff, ALateAnswerGoesThroughTheMainQueue) {
  TestQueue queue;
  TaskPool pool(1);
  Seen seen;
  std::promise<void> waited;
  std::promise<void> answered;
  {
    AnswerHandoff handoff(queue, seen.deliver());
    // share() makes the future copyable, and with it the lambda that captures it. The worker stays
    // at the gate until the test opens it, so the 1 ms wait below must end without an answer.
    ASSERT_TRUE(
        pool.post([respond = handoff.respond(), gate = waited.get_future().share(), &answered] {
          gate.wait();
          respond(answer_with(200));
          answered.set_value();
        }));
    handoff.await_briefly(pool, 1ms);
    EXPECT_TRUE(seen.order.empty());
  }
  // The handoff is already destroyed here, so the worker's copy of the responder has to work
  // without it.
  waited.set_value();
  // Waits until respond() has returned; otherwise the empty list below could merely mean that the
  // worker had not answered yet.
  answered.get_future().wait();
  EXPECT_TRUE(seen.order.empty());  // never on the worker
  queue.drain();
  EXPECT_EQ(seen.order, std::vector<std::string>{"200"});
}

TEST(AnswerHandoff, MainThreadWorkQueuedFirstStaysFirst) {
  // Whether the wait sees the queued task or the answer first, the task runs first.
  for (int round = 0; round < 200; ++round) {
    TestQueue queue;
    TaskPool pool(1);
    Seen seen;
    AnswerHandoff handoff(queue, seen.deliver());
    ASSERT_TRUE(pool.post([&queue, &seen, respond = handoff.respond()] {
      queue.post([&seen] { seen.order.push_back("event"); });
      respond(answer_with(200));
    }));
    handoff.await_briefly(pool, 10s);
    // Shutting the pool down first makes sure the worker has finished both posts before the last
    // drain.
    pool.shutdown();
    queue.drain();
    ASSERT_EQ(seen.order, (std::vector<std::string>{"event", "200"})) << "round " << round;
  }
}

TEST(AnswerHandoff, NoWaitWhileThePoolIsBehind) {
  TestQueue queue;
  TaskPool pool(1);
  Seen seen;
  std::promise<void> release;
  // This task holds the pool's one worker, so the answer posted next cannot start until release is
  // set.
  ASSERT_TRUE(pool.post([gate = release.get_future().share()] { gate.wait(); }));
  {
    AnswerHandoff handoff(queue, seen.deliver());
    ASSERT_TRUE(pool.post([respond = handoff.respond()] { respond(answer_with(200)); }));
    const auto start = std::chrono::steady_clock::now();
    handoff.await_briefly(pool, 10s);
    // Returning well before 10 s shows that the wait was given up, not that it ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  release.set_value();
  pool.shutdown();
  EXPECT_TRUE(seen.order.empty());
  queue.drain();
  EXPECT_EQ(seen.order, std::vector<std::string>{"200"});
}

TEST(AnswerHandoff, LeftWithoutWaitingTheAnswerStillArrivesOnce) {
  // The request's handler ended early (a failure): an answer left before or after that comes
  // through the queue, once.
  for (const bool answer_first : {true, false}) {
    TestQueue queue;
    TaskPool pool(1);
    Seen seen;
    {
      AnswerHandoff handoff(queue, seen.deliver());
      auto respond = handoff.respond();
      if (answer_first) {
        ASSERT_TRUE(pool.post([respond] { respond(answer_with(200)); }));
        // Finishes the worker while the handoff still exists, so the answer comes before its
        // destruction. The other branch sleeps 5 ms so that the answer tends to come after it.
        pool.shutdown();
      } else {
        ASSERT_TRUE(pool.post([respond] {
          std::this_thread::sleep_for(5ms);
          respond(answer_with(200));
        }));
      }
    }
    pool.shutdown();
    EXPECT_TRUE(seen.order.empty());
    queue.drain();
    EXPECT_EQ(seen.order, std::vector<std::string>{"200"}) << answer_first;
  }
}

}  // namespace
}  // namespace brevanto::shell

/*
 * Checks the signal filter and the results hub: which signals a filter lets through, how
 * subscription handles are numbered, released and moved, the order subscribers are called in, and
 * the latest signal kept per symbol. Further cases cover a callback that releases its own handle,
 * one that throws, and a release made on one thread while another thread publishes. Each test
 * builds its own hub, so no state carries from one test to the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "prism/results_hub.h"
#include "tests/support/wait_until.h"

using namespace Prism;
using namespace std::chrono_literals;

namespace {

// Sets only the fields the cases vary. passed defaults to false and timeframe to 15, so most rows
// give just symbol, direction and score.
PrismSignal signal(const std::string& symbol, int8_t direction, double score, bool passed = false,
                   int16_t timeframe = 15) {
  PrismSignal s;
  s.symbol = symbol;
  s.direction = direction;
  s.score = score;
  s.passed = passed;
  s.timeframe = timeframe;
  return s;
}

}  // namespace

// Per the rows, a direction filter drops a no-entry signal (direction 0). min_score 40 is met at
// exactly 40, but a short at -60 fails it. Symbol and timeframe must both agree.
TEST(SignalFilter, MatchTable) {
  struct Case {
    const char* name;
    SignalFilter filter;
    PrismSignal sig;
    bool match;
  };
  SignalFilter long_only;
  long_only.direction = 1;
  SignalFilter passed_only;
  passed_only.passed_only = true;
  SignalFilter min40;
  min40.min_score = 40;
  SignalFilter eth_1h;
  eth_1h.symbol = "ETHUSDT";
  eth_1h.timeframe = 60;
  const Case cases[] = {
      {"empty gets no-entry", SignalFilter{}, signal("A", 0, 0), true},
      {"long filter, no entry", long_only, signal("A", 0, 0), false},
      {"long filter, long", long_only, signal("A", 1, 10), true},
      {"long filter, short", long_only, signal("A", -1, -10), false},
      {"passed only, failed", passed_only, signal("A", 1, 60, false), false},
      {"passed only, passed", passed_only, signal("A", 1, 60, true), true},
      {"min 40, long 45", min40, signal("A", 1, 45), true},
      {"min 40, long 40", min40, signal("A", 1, 40), true},
      {"min 40, short -60", min40, signal("A", -1, -60), false},
      {"symbol and timeframe", eth_1h, signal("ETHUSDT", 1, 5, false, 60), true},
      {"other timeframe", eth_1h, signal("ETHUSDT", 1, 5, false, 15), false},
      {"other symbol", eth_1h, signal("BTCUSDT", 1, 5, false, 60), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter.matches(c.sig), c.match) << c.name;
}

// Ids start at 1 and rise by one per subscribe. After id 2 is released the next subscription gets
// 3, so a freed id is not handed out again even though the live count drops.
TEST(ResultsHub, IdsCountUpAndAreNotReused) {
  ResultsHub hub;
  SubscriptionHandle a = hub.subscribe({}, [](const PrismSignal&) {});
  SubscriptionHandle b = hub.subscribe({}, [](const PrismSignal&) {});
  EXPECT_EQ(a.id(), 1u);
  EXPECT_EQ(b.id(), 2u);
  b.release();
  SubscriptionHandle c = hub.subscribe({}, [](const PrismSignal&) {});
  EXPECT_EQ(c.id(), 3u);
  EXPECT_EQ(hub.subscriber_count(), 2u);
}

TEST(ResultsHub, HandleReleaseMoveAndAssign) {
  ResultsHub hub;
  int calls_a = 0, calls_b = 0;
  SubscriptionHandle a = hub.subscribe({}, [&](const PrismSignal&) { ++calls_a; });
  // The move leaves a inactive with id 0, so releasing a does nothing. The subscription, now held
  // by moved, still counts and still gets called.
  SubscriptionHandle moved(std::move(a));
  EXPECT_FALSE(a.active());
  EXPECT_EQ(a.id(), 0u);
  a.release();  // moved-from: nothing
  EXPECT_EQ(hub.subscriber_count(), 1u);

  hub.publish(signal("X", 0, 0));
  EXPECT_EQ(calls_a, 1);

  // Assigning a new handle over an active one unsubscribes the old subscription first.
  moved = hub.subscribe({}, [&](const PrismSignal&) { ++calls_b; });
  // The count is still 1 because the old subscription went as the new one came in; only calls_b
  // rises on the next publish.
  EXPECT_EQ(hub.subscriber_count(), 1u);
  hub.publish(signal("X", 0, 0));
  EXPECT_EQ(calls_a, 1);
  EXPECT_EQ(calls_b, 1);

  moved.release();
  // A second release on the same handle is a no-op.
  moved.release();
  EXPECT_EQ(hub.subscriber_count(), 0u);
  {
    SubscriptionHandle scoped = hub.subscribe({}, [](const PrismSignal&) {});
    EXPECT_EQ(hub.subscriber_count(), 1u);
  }
  EXPECT_EQ(hub.subscriber_count(), 0u);
  // A default-constructed handle is inactive and can be released without effect.
  SubscriptionHandle empty;
  empty.release();
  EXPECT_FALSE(empty.active());
}

TEST(ResultsHub, CallsInSubscriptionOrderAndKeepsLatest) {
  ResultsHub hub;
  std::vector<int> order;
  SubscriptionHandle a = hub.subscribe({}, [&](const PrismSignal&) { order.push_back(1); });
  SubscriptionHandle b = hub.subscribe({}, [&](const PrismSignal&) { order.push_back(2); });
  SubscriptionHandle c = hub.subscribe({}, [&](const PrismSignal&) { order.push_back(3); });
  b.release();
  hub.publish(signal("BTCUSDT", 1, 50, false, 15));
  hub.publish(signal("BTCUSDT", 0, 0, false, 60));
  // b was released before either publish, so each signal reaches a and then c.
  EXPECT_EQ(order, (std::vector<int>{1, 3, 1, 3}));
  ASSERT_TRUE(hub.latest("BTCUSDT"));
  EXPECT_EQ(hub.latest("BTCUSDT")->timeframe, 60);  // latest of any timeframe, with or without entry
  EXPECT_FALSE(hub.latest("ETHUSDT"));
}

TEST(ResultsHub, CallbackMayUnsubscribeItself) {
  ResultsHub hub;
  int calls = 0;
  SubscriptionHandle handle;
  // The handle is declared first so the callback can capture it by reference and release itself
  // mid-call. The second publish then finds no subscriber.
  handle = hub.subscribe({}, [&](const PrismSignal&) {
    ++calls;
    handle.release();
  });
  hub.publish(signal("X", 0, 0));
  hub.publish(signal("X", 0, 0));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(hub.subscriber_count(), 0u);
}

TEST(ResultsHub, ThrowingCallbackIsReportedOnceAndOthersStillCalled) {
  ResultsHub hub;
  int good = 0;
  SubscriptionHandle bad = hub.subscribe({}, [](const PrismSignal&) { throw std::runtime_error("boom"); });
  SubscriptionHandle ok = hub.subscribe({}, [&](const PrismSignal&) { ++good; });
  testing::internal::CaptureStderr();
  hub.publish(signal("X", 0, 0));
  hub.publish(signal("X", 0, 0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(good, 2);
  EXPECT_NE(err.find("[PrismEngine] subscriber 1 threw: boom"), std::string::npos) << err;
  // find and rfind agree only if the text holds at most one boom, so a second report of the same
  // failure fails this check.
  EXPECT_EQ(err.find("boom"), err.rfind("boom")) << "reported more than once: " << err;
}

// Five publishes race a release made during the first call. The release must first remove the
// subscription, then block until that call ends, and after that no call may start.
TEST(ResultsHub, UnsubscribeWaitsForCallInProgress) {
  ResultsHub hub;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  SubscriptionHandle handle = hub.subscribe({}, [&](const PrismSignal&) {
    calls.fetch_add(1);
    entered.store(true);
    // Stay in the call until the release has taken the subscription out, however late the
    // test thread gets there: the publisher's next signal must not find it any more.
    wait_until([&] { return hub.subscriber_count() == 0; });
    // Keeps the call running after removal, so a release that returned without waiting would still
    // read finished as false.
    std::this_thread::sleep_for(50ms);
    finished.store(true);
  });
  std::thread publisher([&] {
    for (int i = 0; i < 5; ++i) hub.publish(signal("X", 0, 0));
  });
  EXPECT_TRUE(wait_until([&] { return entered.load(); }));
  handle.release();
  // The call under way has ended and no further call starts.
  EXPECT_TRUE(finished.load());
  const int at_release = calls.load();
  publisher.join();
  EXPECT_EQ(calls.load(), at_release);
  EXPECT_EQ(at_release, 1);
}

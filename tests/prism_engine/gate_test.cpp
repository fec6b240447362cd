/*
 * Drives the entry gate and the evaluation of live candles through states built by hand. The gate
 * table starts each case from passing defaults via with(). It runs the case through run_gate,
 * which fills a fresh State and ChannelTracker and calls gate_signal. Each of the eight checks
 * must then either pass with an empty reason or fail with exactly the listed reason. The Evaluate
 * tests start from primed_state and feed evaluate_timeframe one candle at a time, so the tracker,
 * indicator and regime state carried between calls decides what each later call reports.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "candles.h"
#include "fixtures.h"
#include "prism/state.h"

using namespace Prism;

namespace {

// One gate call; the defaults describe a LONG entry that passes every check.
struct GateInput {
  // +1 is LONG and -1 is SHORT. The score must carry the same sign or check 2 fails, and a zero
  // score fails it for either side.
  int8_t direction = 1;
  // Bars since the flip; a value of 3 already makes check 1 report the signal as stale.
  int32_t bars = 0;
  bool body_ok = true;
  bool reversal = false;
  // The score must reach 45, or 50 while ranging, unless a per-timeframe minimum raises the bar.
  // Shorts compare the magnitude: -52 passes while ranging, -38.12 fails.
  double score = 60;
  // The default of 10 passes check 5, while 90 overheats it.
  double momentum = 10;
  bool ranging = false;
  int16_t timeframe = 15;
  double rsi = 60;
  // With a ready 1h that opposes the entry, a strength of 0.8 fails check 4 and 0.69 does not.
  double strength = 0;
  // While the 1h is not ready, the regime check passes whatever the strength.
  bool h1_ready = false;
  // A close equal to the EMA200 does not count as a bullish 1h, so a strong regime blocks the
  // default LONG; a close of 101 lets it through.
  double h1_close = 100;
  double h1_ema200 = 100;
  // min_score and allowed_types are keyed by timeframe in minutes, so an override for 60 leaves a
  // 15m entry untouched.
  AssetConfig overrides{};
};

// Fills only what the gate reads: the entry timeframe's RSI, the regime strength, and the slot 4
// readiness, EMA200 and close that the cases treat as the 1h trend.
std::array<GateCheck, 8> run_gate(const GateInput& in) {
  State s;
  s.config = resolve_config(EngineParams{}, in.overrides);
  s.indicators[timeframe_index(in.timeframe)].rsi = in.rsi;
  s.regime.strength = in.strength;
  s.indicators[4].ready = in.h1_ready;
  s.indicators[4].ema200 = in.h1_ema200;
  s.history[kHistClose][4].append(in.h1_close);
  ChannelTracker t;
  t.direction = in.direction;
  t.bars = in.bars;
  t.body_ok = in.body_ok;
  t.reversal = in.reversal;
  // EngineParams stays default here as in resolve_config, so the per-case overrides are the only
  // source of config changes.
  return gate_signal(s, t, s.config, EngineParams{}, in.score, in.momentum, in.ranging, in.timeframe);
}

struct GateCase {
  const char* name;
  GateInput in;
  std::map<int, std::string> failures;  // check index (0-based) -> reason
};

// Copies the passing defaults and applies one lambda, so each case states only what it changes.
GateInput with(auto change) {
  GateInput in;
  change(in);
  return in;
}

}  // namespace

TEST(Gate, EveryCheckPassesAndFailsWithItsReason) {
  // Reasons print numbers with six decimals (a score of -38.12 reads -38.120000), so the expected
  // strings must match that format exactly.
  const GateCase cases[] = {
      {"all pass", GateInput{}, {}},
      {"stale", with([](GateInput& g) { g.bars = 3; }), {{0, "Signal stale (bars_ago=3)"}}},
      {"zero score", with([](GateInput& g) { g.score = 0; }),
       {{1, "Direction mismatch (score sign vs entry dir)"}, {2, "Score 0.000000 < threshold 45.000000"}}},
      {"zero score short", with([](GateInput& g) { g.score = 0, g.direction = -1; }),
       {{1, "Direction mismatch (score sign vs entry dir)"}, {2, "Score 0.000000 < threshold 45.000000"}}},
      {"negative score long", with([](GateInput& g) { g.score = -60; }),
       {{1, "Direction mismatch (score sign vs entry dir)"}}},
      {"short below threshold", with([](GateInput& g) { g.direction = -1, g.score = -38.12; }),
       {{2, "Score -38.120000 < threshold 45.000000"}}},
      {"short ranging passes", with([](GateInput& g) { g.direction = -1, g.score = -52, g.ranging = true; }), {}},
      {"ranging threshold", with([](GateInput& g) { g.score = 48, g.ranging = true; }),
       {{2, "Score 48.000000 < threshold 50.000000"}}},
      {"per-timeframe minimum", with([](GateInput& g) { g.score = 52, g.overrides.min_score[15] = 55; }),
       {{2, "Score 52.000000 < threshold 55.000000"}}},
      {"minimum of another timeframe", with([](GateInput& g) { g.score = 52, g.overrides.min_score[60] = 55; }), {}},
      {"opposes 1h trend", with([](GateInput& g) { g.strength = 0.8, g.h1_ready = true; }),
       {{3, "Entry opposes strong regime direction"}}},
      {"short with 1h trend", with([](GateInput& g) { g.strength = 0.8, g.h1_ready = true, g.direction = -1, g.score = -60, g.rsi = 40; }), {}},
      {"weak regime", with([](GateInput& g) { g.strength = 0.69, g.h1_ready = true; }), {}},
      {"1h not ready", with([](GateInput& g) { g.strength = 0.9; }), {}},
      {"long with 1h trend", with([](GateInput& g) { g.strength = 0.9, g.h1_ready = true, g.h1_close = 101; }), {}},
      {"rsi overheat", with([](GateInput& g) { g.rsi = 80, g.momentum = 90; }), {{4, "RSI overheat (80.000000)"}}},
      {"momentum overheat", with([](GateInput& g) { g.momentum = 90; }), {{4, "Momentum overheat (90.000000)"}}},
      {"short rsi overheat", with([](GateInput& g) { g.direction = -1, g.score = -60, g.rsi = 20; }),
       {{4, "RSI overheat (20.000000)"}}},
      {"small body", with([](GateInput& g) { g.body_ok = false; }),
       {{5, "Candle body too small (body_min_ratio not met)"}}},
      {"long adverse rsi", with([](GateInput& g) { g.rsi = 20; }), {{6, "RSI in adverse zone (20.000000)"}}},
      {"short adverse rsi", with([](GateInput& g) { g.direction = -1, g.score = -60, g.rsi = 78; }),
       {{6, "RSI in adverse zone (78.000000)"}}},
      // A symbol's rsi_ob moves check 7, never the engine-wide check 5.
      {"override rsi_ob long", with([](GateInput& g) { g.rsi = 70, g.overrides.rsi_ob = 65; }), {}},
      {"override rsi_ob short", with([](GateInput& g) { g.direction = -1, g.score = -60, g.rsi = 70, g.overrides.rsi_ob = 65; }),
       {{6, "RSI in adverse zone (70.000000)"}}},
      {"reversal on 4h", with([](GateInput& g) { g.timeframe = 240, g.reversal = true; }),
       {{7, "Entry type not allowed for this TF"}}},
      {"reversal on 1d", with([](GateInput& g) { g.timeframe = 1440, g.reversal = true; }),
       {{7, "Entry type not allowed for this TF"}}},
      {"continuation on 4h", with([](GateInput& g) { g.timeframe = 240; }), {}},
      {"reversal on 15m", with([](GateInput& g) { g.reversal = true; }), {}},
      {"4h reversals allowed", with([](GateInput& g) { g.timeframe = 240, g.reversal = true, g.overrides.allowed_types[240] = {0, 1}; }), {}},
      {"continuation forbidden", with([](GateInput& g) { g.overrides.allowed_types[15] = {1}; }),
       {{7, "Entry type not allowed for this TF"}}},
  };
  // A check absent from failures must pass with an empty reason, and a listed one must fail with
  // exactly that text. Messages number checks from 1 to match the numbering used in comments.
  for (const GateCase& c : cases) {
    const auto checks = run_gate(c.in);
    for (int i = 0; i < 8; ++i) {
      auto it = c.failures.find(i);
      if (it == c.failures.end()) {
        EXPECT_TRUE(checks[i].ok) << c.name << ": check " << i + 1 << " " << checks[i].reason;
        EXPECT_EQ(checks[i].reason, "") << c.name;
      } else {
        EXPECT_FALSE(checks[i].ok) << c.name << ": check " << i + 1;
        EXPECT_EQ(checks[i].reason, it->second) << c.name;
      }
    }
  }
}

// ---- Evaluation of one live candle ----

namespace {

// Times are in milliseconds: a later 1m candle adds 60'000 and a 15m candle 900'000.
constexpr int64_t kT0 = 1'700'000'000'000;

// A state whose 1m timeframe has seen one flat candle at 100: its next candle flips the channel.
State primed_state() {
  State s;
  s.symbol = "BTCUSDT";
  s.config = resolve_config(EngineParams{}, {});
  // The single seeded candle leaves the 1m ATR at 0, so any ATR reported later comes from the
  // evaluated candle alone.
  s.seed(1, std::vector<CandleEvent>{prism_test::flat_candle(100, 1, kT0)});
  return s;
}

// Gives the 1m RSI a balanced past so that an unchanged close keeps it at 50.
void calm_rsi(State& s) {
  // A count of 14 puts RSI past its warm-up, so the next change is Wilder smoothed on both sides.
  // With no change both averages become 13/14 and RSI stays 50.
  s.indicators[0].rsi_count = 14;
  s.indicators[0].avg_gain = 1;
  s.indicators[0].avg_loss = 1;
}

}  // namespace

TEST(Evaluate, CandleWithoutEntryGivesDefaultSignal) {
  State s = primed_state();
  s.seed(5, std::vector<CandleEvent>{prism_test::flat_candle(100, 5, kT0)});
  // The 5m tracker is initialised but has no entry; the 5m candle 100 -> 100 flips it LONG.
  // Use the 15m timeframe, which has never seen a candle: its first candle only initialises.
  const PrismSignal sig = evaluate_timeframe(s, 15, 100, 101, 99, 100, 5, kT0 + 900'000, EngineParams{});
  EXPECT_EQ(sig.symbol, "BTCUSDT");
  EXPECT_EQ(sig.timeframe, 15);
  EXPECT_EQ(sig.time, kT0 + 900'000);
  // Without an entry the signal keeps its defaults: direction 0, bars 999, an empty entry type and
  // every check false with no reason, while the threshold still reads 45.
  EXPECT_EQ(sig.direction, 0);
  EXPECT_EQ(sig.entry_type, "");
  EXPECT_EQ(sig.threshold, 45.0);
  EXPECT_FALSE(sig.passed);
  EXPECT_EQ(sig.bars, 999);
  for (const GateCheck& c : sig.checks) {
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.reason, "");
  }
  EXPECT_FALSE(s.has_signal);
  // Both seeded candles and this one count toward bars_processed, and the 15m close history
  // receives its first value.
  EXPECT_EQ(s.bars_processed, 3);
  EXPECT_EQ(s.closes(2).count, 1u);
}

TEST(Evaluate, LongEntryStopBelowAndLastSignalKept) {
  State s = primed_state();
  // Range 28 around the gap-free close of 100: ATR = 28 / 14 = 2.
  const PrismSignal sig = evaluate_timeframe(s, 1, 90, 114, 86, 100, 5, kT0 + 60'000, EngineParams{});
  ASSERT_EQ(sig.direction, 1);
  EXPECT_EQ(sig.entry_type, "continuation");
  // stop_loss and long_level both sit 1.1 * ATR below the entry: 100 - 1.1 * 2 = 97.8.
  EXPECT_DOUBLE_EQ(sig.entry_price, 100);
  EXPECT_DOUBLE_EQ(sig.atr, 2.0);
  EXPECT_NEAR(sig.stop_loss, 97.8, 1e-12);
  EXPECT_EQ(sig.bars, 0);
  EXPECT_TRUE(sig.ranging);  // a fresh symbol is RANGING
  // Ranging raises the threshold from 45 to 50.
  EXPECT_EQ(sig.threshold, 50.0);
  EXPECT_NEAR(sig.score, -1.0 - 0.56, 1e-12);  // nothing ready: sentiment plus the missing-majority penalty
  EXPECT_FALSE(sig.passed);
  EXPECT_EQ(sig.checks[1].reason, "Direction mismatch (score sign vs entry dir)");
  EXPECT_NEAR(sig.long_level, 100 - 2.2, 1e-12);
  EXPECT_TRUE(s.has_signal);
  // has_signal and last_signal record the latest evaluation that carried an entry.
  EXPECT_EQ(s.last_signal.time, sig.time);

  // A later candle without an entry (another timeframe) keeps the last signal.
  evaluate_timeframe(s, 30, 100, 100, 100, 100, 1, kT0 + 1'800'000, EngineParams{});
  EXPECT_EQ(s.last_signal.time, sig.time);
}

TEST(Evaluate, ShortEntryStopLiesAboveEntry) {
  State s = primed_state();
  ChannelTracker& t = s.trackers[0];
  t.state = kStateLong;
  t.long_level = 105;  // the next close of 100 is below it: SHORT
  // The close of 100 under long_level 105 turns LONG into SHORT, which counts as a reversal. The
  // new short_level, 100 + 1.1 * 2 = 102.2, is also the stop, and long_level keeps 105.
  const PrismSignal sig = evaluate_timeframe(s, 1, 110, 114, 86, 100, 5, kT0 + 60'000, EngineParams{});
  ASSERT_EQ(sig.direction, -1);
  EXPECT_EQ(sig.entry_type, "reversal");
  EXPECT_DOUBLE_EQ(sig.atr, 2.0);
  EXPECT_NEAR(sig.stop_loss, 102.2, 1e-12);
  EXPECT_NEAR(sig.short_level, 102.2, 1e-12);
  EXPECT_DOUBLE_EQ(sig.long_level, 105);
}

TEST(Evaluate, ScoreIsClampedAndAllChecksCanPass) {
  State s = primed_state();
  // Slots 1 to 6 are bullish, while slot 0 keeps its seeded state plus calm_rsi.
  for (int tf = 1; tf < 7; ++tf) prism_test::make_bullish(s, tf, 60, 30);
  prism_test::fill_closes(s, 4, 60, 90, 100);  // 1h moved 10%: momentum 100
  s.regime = RegimeState{false, false, 0, 0};  // TRENDING
  calm_rsi(s);
  const PrismSignal sig = evaluate_timeframe(s, 1, 96, 101, 95, 100, 5, kT0 + 60'000, EngineParams{});
  ASSERT_EQ(sig.direction, 1);
  EXPECT_EQ(sig.score, 100.0);  // 100 + 14 - 1 + 0 penalty, clamped
  EXPECT_EQ(sig.momentum, 100.0);
  EXPECT_FALSE(sig.ranging);
  EXPECT_EQ(sig.threshold, 45.0);
  // The M component contributes 40 and the slot 4 total is 36; last_tf_totals keeps the same total
  // in the state.
  EXPECT_NEAR(sig.components[kComponentM], 40, 1e-12);
  EXPECT_NEAR(sig.tf_scores[4], 36, 1e-12);
  // Momentum 100 overheats check 5; everything else passes.
  EXPECT_EQ(sig.checks[4].reason, "Momentum overheat (100.000000)");
  for (int i : {0, 1, 2, 3, 5, 6, 7}) EXPECT_TRUE(sig.checks[i].ok) << i + 1 << " " << sig.checks[i].reason;
  EXPECT_EQ(s.last_momentum[3], 100.0);
  EXPECT_EQ(s.last_tf_totals[4], 36);

  // A mom_oh of 101 puts momentum 100 below the overheat bound, so a state built the same way
  // passes all eight checks.
  EngineParams hot;
  hot.mom_oh = 101;
  State s2 = primed_state();
  for (int tf = 1; tf < 7; ++tf) prism_test::make_bullish(s2, tf, 60, 30);
  prism_test::fill_closes(s2, 4, 60, 90, 100);
  s2.regime = RegimeState{false, false, 0, 0};
  calm_rsi(s2);
  const PrismSignal passed = evaluate_timeframe(s2, 1, 96, 101, 95, 100, 5, kT0 + 60'000, hot);
  EXPECT_TRUE(passed.passed);
}

TEST(Evaluate, NegativeClamp) {
  State s = primed_state();
  ChannelTracker& t = s.trackers[0];
  t.state = kStateLong;
  t.long_level = 105;
  for (int tf = 1; tf < 7; ++tf) prism_test::make_bearish(s, tf, 40, 30);
  prism_test::fill_closes(s, 4, 60, 110, 100);
  s.regime = RegimeState{false, false, 0, 0};
  // The close of 100 falls under long_level 105 and flips SHORT. All higher slots are bearish, and
  // the 1h closes fell from 110 to 100.
  const PrismSignal sig = evaluate_timeframe(s, 1, 104, 105, 99, 100, 5, kT0 + 60'000, EngineParams{});
  ASSERT_EQ(sig.direction, -1);
  // M, E, EA bearish and R, A favourable: (-40 - 15 + 18 + 20 - 10) / 103 * 100 + 14 - 1.
  EXPECT_NEAR(sig.score, -27.0 / 103 * 100 + 13, 1e-9);
  // A sentiment of -200 drives the raw score far below -100 even with no timeframe data, and the
  // result is clamped to exactly -100.
  EngineParams gloomy;
  gloomy.sentiment = -200;
  State s2 = primed_state();
  s2.trackers[0].state = kStateLong;
  s2.trackers[0].long_level = 105;
  EXPECT_EQ(evaluate_timeframe(s2, 1, 104, 105, 99, 100, 5, kT0 + 60'000, gloomy).score, -100.0);
}

TEST(Evaluate, StatusGoesLive) {
  State seeded = primed_state();
  // A seeded state turns live (status 2) on its first evaluation.
  seeded.status = kSeeded;
  evaluate_timeframe(seeded, 5, 100, 100, 100, 100, 1, kT0, EngineParams{});
  EXPECT_EQ(seeded.status, 2);

  State warming = primed_state();
  // An unseeded state stays at status 0 until every timeframe has history_ready set; the next
  // evaluation after that makes it live.
  evaluate_timeframe(warming, 5, 100, 100, 100, 100, 1, kT0, EngineParams{});
  EXPECT_EQ(warming.status, 0);
  for (auto& ind : warming.indicators) ind.history_ready = true;
  evaluate_timeframe(warming, 5, 100, 100, 100, 100, 1, kT0, EngineParams{});
  EXPECT_EQ(warming.status, 2);
}

TEST(Evaluate, RegimeCountsEvaluationsOfAnyTimeframe) {
  State s = primed_state();
  // Bullish slots 0 to 5 with ADX 40 give the regime a trend to find. It stays ranging through two
  // evaluations and leaves ranging after the third, even though each call uses a different
  // timeframe.
  for (int tf = 0; tf < 6; ++tf) prism_test::make_bullish(s, tf, 60, 40);
  const int16_t order[] = {60, 240, 15};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(s.regime.ranging) << i;
    evaluate_timeframe(s, order[i], 100, 100, 100, 100, 1, kT0, EngineParams{});
  }
  EXPECT_FALSE(s.regime.ranging);
}

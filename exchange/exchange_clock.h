#pragma once
// The exchange's clock as the client knows it: the machine's clock plus an offset read from the
// exchange's time, with the uncertainty of that reading. A desktop clock is often seconds off the
// exchange's, and the exchange's periods (which kline is closed, which minute has ended) and the
// window of its signed requests are the exchange's, not the machine's. Until a reading is taken
// (or when none can be), the machine's clock stands. Safe to use from any thread.
#include <chrono>
#include <cstdint>
#include <mutex>

class ExchangeClock {
 public:
  using Steady = std::chrono::steady_clock;

  // A reading is kept this long; the next need of the clock after that takes a new one.
  static constexpr std::chrono::minutes kReadingKeptFor{10};
  // After a failed reading the next try waits this long, so that an exchange that does not tell
  // its time costs no request per need.
  static constexpr std::chrono::minutes kRetryAfterFailure{1};

  // The machine's clock, Unix ms.
  static int64_t machine_ms();

  // The exchange's time at a moment of the machine's clock, as well as it is known.
  int64_t at(int64_t machine_ms) const;
  int64_t now_ms() const { return at(machine_ms()); }
  // The newest moment of the exchange's clock that had surely passed at a moment of the machine's:
  // what a period must have ended by to count as ended then.
  int64_t surely_passed_at(int64_t machine_ms) const;
  int64_t surely_passed_now() const { return surely_passed_at(machine_ms()); }

  // Takes a reading: the exchange told `server_ms` while a request sent at `sent_ms` and answered
  // at `received_ms` (both machine ms) was under way, so somewhere between the two.
  void take_reading(int64_t sent_ms, int64_t received_ms, int64_t server_ms, Steady::time_point now = Steady::now());
  // No reading could be taken: the one before (or the machine's clock) stands for now.
  void reading_failed(Steady::time_point now = Steady::now());
  // True when the clock has never been read or its reading has grown old (or a failed try's pause
  // is over).
  bool reading_due(Steady::time_point now = Steady::now()) const;

 private:
  mutable std::mutex mutex;
  // Read together under `mutex`: a judgement never mixes one reading's offset with another's
  // uncertainty.
  int64_t offset = 0;
  int64_t uncertainty = 0;
  Steady::time_point next_reading{};  // the default: due at once
};

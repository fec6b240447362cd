#include "exchange/exchange_clock.h"

int64_t ExchangeClock::machine_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t ExchangeClock::at(int64_t machine) const {
  std::lock_guard lock(mutex);
  return machine + offset;
}

int64_t ExchangeClock::surely_passed_at(int64_t machine) const {
  std::lock_guard lock(mutex);
  return machine + offset - uncertainty;
}

void ExchangeClock::take_reading(int64_t sent_ms, int64_t received_ms, int64_t server_ms, Steady::time_point now) {
  // The exchange read its clock somewhere in the round trip; taken at its middle, the reading is
  // off by at most half the round trip, plus a millisecond each for the three clocks' truncation
  // to whole milliseconds.
  const int64_t round_trip = received_ms - sent_ms;
  std::lock_guard lock(mutex);
  offset = server_ms - (sent_ms + round_trip / 2);
  uncertainty = (round_trip + 1) / 2 + 1;
  next_reading = now + kReadingKeptFor;
}

void ExchangeClock::reading_failed(Steady::time_point now) {
  std::lock_guard lock(mutex);
  next_reading = now + kRetryAfterFailure;
}

bool ExchangeClock::reading_due(Steady::time_point now) const {
  std::lock_guard lock(mutex);
  return now >= next_reading;
}

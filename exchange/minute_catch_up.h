#pragma once
// The catch-ups of closed minutes the stream missed, and the mends of stored series whose fetch got
// no answer: queued by the stream's thread, run on a thread per symbol, one job of a symbol after
// another so that its minutes are handed on in time order.
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"

struct BinanceClient::CatchUpQueue {
  struct Job {
    bool mend = false;  // else a catch-up of the minutes that opened after `after`, before `before`
    int64_t after = 0;
    int64_t before = 0;
    MinuteHold hold;    // a catch-up's: the symbol's live minutes wait until it ends
  };
  std::mutex mutex;
  // Per symbol, the jobs not yet started, in the order they were queued.
  std::map<std::string, std::deque<Job>> jobs;
  std::set<std::string> working;  // symbols whose thread runs
  std::set<std::string> owed;     // a fetch for their stored series got no answer since their last mend
};

#pragma once
// The Lua state's allocator with memory accounted per strategy. Every block carries the slot of
// the strategy that was running (or compiling) when it was made, so a strategy's figure is what
// it still holds, whoever's turn it is when the collector frees it. Slot 0 is the engine's own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LuaMemory {
 public:
  enum class Refusal { kNone, kHeap, kShare, kTime };

  // Lua's allocation function (ud = this).
  static void* lua_alloc(void* ud, void* ptr, size_t old_size, size_t new_size);

  void set_limits(size_t heap, size_t per_strategy);
  size_t heap_limit() const { return heap; }
  size_t strategy_limit() const { return per_strategy; }

  // The slot of a strategy name (made on first use; slots are never reused).
  uint32_t slot_of(const std::string& name);
  // Allocations from now on are charged to this slot (0: the engine).
  void charge(uint32_t slot) { charging = slot; }
  uint32_t charged() const { return charging; }

  // A run's deadline: past it, large allocations are refused so that one instruction copying
  // megabytes can't outlast it. An unset deadline (the default) refuses nothing.
  void set_deadline(std::chrono::steady_clock::time_point at) { deadline = at; deadline_set = true; }
  void clear_deadline() { deadline_set = false; }

  // The last refusal since clear_refusal(), and the slot it concerned.
  void clear_refusal() { refusal = Refusal::kNone; refused_slot = 0; }
  Refusal last_refusal() const { return refusal; }
  uint32_t refused() const { return refused_slot; }

  size_t used() const { return total; }
  size_t used_by(const std::string& name) const;
  // The strategy holding the most memory among `names`; "" when none holds any.
  std::string largest_of(const std::vector<std::string>& names) const;

  // Called when the state is closed: every block is gone.
  void reset();

 private:
  void* allocate(void* ptr, size_t old_size, size_t new_size);

  size_t heap = 0;  // set by the owner before the state is made
  size_t per_strategy = 0;
  size_t total = 0;
  std::vector<size_t> slot_used{0};
  std::map<std::string, uint32_t> slots;
  uint32_t charging = 0;
  bool deadline_set = false;
  std::chrono::steady_clock::time_point deadline{};
  Refusal refusal = Refusal::kNone;
  uint32_t refused_slot = 0;
};

#include "strategies/lua_memory.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each block starts with its owner's slot; 16 bytes keep Lua's blocks as aligned as malloc's.
constexpr size_t kHeader = 16;
// Allocations at least this large check the run's deadline.
constexpr size_t kDeadlineCheckBytes = 16 * 1024;

uint32_t owner_of(const char* raw) {
  uint32_t slot;
  std::memcpy(&slot, raw, sizeof(slot));
  return slot;
}

}  // namespace


void* LuaMemory::lua_alloc(void* ud, void* ptr, size_t old_size, size_t new_size) {
  return static_cast<LuaMemory*>(ud)->allocate(ptr, old_size, new_size);
}

void LuaMemory::set_limits(size_t heap_, size_t per_strategy_) {
  heap = heap_;
  per_strategy = per_strategy_;
}

uint32_t LuaMemory::slot_of(const std::string& name) {
  if (name.empty()) return 0;
  auto [it, added] = slots.emplace(name, static_cast<uint32_t>(slot_used.size()));
  if (added) slot_used.push_back(0);
  return it->second;
}

size_t LuaMemory::used_by(const std::string& name) const {
  auto it = slots.find(name);
  return it == slots.end() ? 0 : slot_used[it->second];
}

std::string LuaMemory::largest_of(const std::vector<std::string>& names) const {
  std::string best;
  size_t most = 0;
  for (const std::string& n : names) {
    const size_t u = used_by(n);
    if (u > most) {
      most = u;
      best = n;
    }
  }
  return best;
}

void LuaMemory::reset() {
  total = 0;
  for (size_t& u : slot_used) u = 0;
  charging = 0;
}

void* LuaMemory::allocate(void* ptr, size_t old_size, size_t new_size) {
  char* raw = ptr ? static_cast<char*>(ptr) - kHeader : nullptr;
  const uint32_t owner = raw ? owner_of(raw) : charging;
  const size_t old = ptr ? old_size : 0;
  if (new_size == 0) {
    std::free(raw);
    total -= old;
    slot_used[owner] -= old;
    return nullptr;
  }
  if (new_size > old) {
    const size_t grow = new_size - old;
    if (owner != 0 && owner == charging && slot_used[owner] + grow > per_strategy) {
      refusal = Refusal::kShare;
      refused_slot = owner;
      return nullptr;
    }
    if (total + grow > heap) {
      refusal = Refusal::kHeap;
      refused_slot = owner;
      return nullptr;
    }
    if (deadline_set && grow >= kDeadlineCheckBytes && std::chrono::steady_clock::now() > deadline) {
      refusal = Refusal::kTime;
      refused_slot = owner;
      return nullptr;
    }
  }
  if (new_size > SIZE_MAX - kHeader) return nullptr;
  auto* p = static_cast<char*>(std::realloc(raw, new_size + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &owner, sizeof(owner));
  total = total - old + new_size;
  slot_used[owner] = slot_used[owner] - old + new_size;
  return p + kHeader;
}

#include "strategies/owner_files.h"

#include "shell/platform.h"

#include <mutex>

namespace {

std::mutex hooks_mutex;
OwnerScrambling hooks;

bool default_is_test_account(const std::string&) { return false; }
std::string default_machine_key() { return computer_name(); }

}  // namespace

std::string strategies_folder() { return exe_dir() + "strategies/"; }

void set_owner_scrambling(OwnerScrambling scrambling) {
  std::lock_guard lock(hooks_mutex);
  hooks = std::move(scrambling);
}

bool owner_is_test_account(const std::string& owner) {
  std::function<bool(const std::string&)> query;
  {
    std::lock_guard lock(hooks_mutex);
    query = hooks.is_test_account;
  }
  return query ? query(owner) : default_is_test_account(owner);
}

void scramble_with_machine_key(std::string& data) {
  std::function<std::string()> query;
  {
    std::lock_guard lock(hooks_mutex);
    query = hooks.machine_key;
  }
  const std::string key = query ? query() : default_machine_key();
  if (key.empty()) return;
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
}

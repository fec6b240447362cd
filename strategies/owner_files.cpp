#include "strategies/owner_files.h"

#include "shell/accounts.h"
#include "shell/platform.h"

std::string strategies_folder() { return exe_dir() + "strategies/"; }

bool owner_is_test_account(const std::string& owner) { return is_test_account(owner); }

void scramble_with_machine_key(std::string& data) { xor_with_key(data, machine_key()); }

#pragma once
// Where an account's strategy files live and whether they are scrambled: an owner's files are
// plain for a test account and scrambled with the machine key otherwise.
#include <string>

// The "strategies" folder in the data folder, with its trailing separator.
std::string strategies_folder();

// True when `owner` is a test account (its files stay plain).
bool owner_is_test_account(const std::string& owner);

// Scrambles or unscrambles `data` in place with the machine key (one call does either).
void scramble_with_machine_key(std::string& data);

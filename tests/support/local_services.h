#pragma once
// The real program against the local exchange's process, for the GUI tests: the simulator
// started in a test folder with certificates of its own, and an installation in that folder
// (the program, its pack, services.json) with every service host pointed at it. Header-only:
// it needs the build folders that test targets are compiled with.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/files.h"
#include "tests/support/process.h"

namespace test {

// Starts tools/exchange-sim in `dir` (certificates in dir/certs) with `extra` arguments; the
// "127.0.0.1:<port>" it serves on, or "" when it gave no port within ten seconds.
inline std::string start_local_services(ChildProcess& sim, const std::string& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {std::string(VEXALON_BINARY_DIR) + "/tools/exchange-sim/exchange-sim", "--cert-dir",
                                   dir + "/certs", "--make-certs", "--port-file", dir + "/sim.port"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!sim.start(argv, dir, {}, dir + "/sim.txt")) return "";
  std::string port;
  for (int i = 0; i < 200 && port.empty() && sim.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    read_file(dir + "/sim.port", port);
    while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
  }
  return port.empty() ? "" : "127.0.0.1:" + port;
}

// Copies the program and its pack into `dir` and points the exchange, the map host and the
// forecast service at `host`, trusting the simulator's CA. False when a file can't be written.
inline bool install_app_against(const std::string& dir, const std::string& host) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy_file(std::string(VEXALON_APP_DIR) + "/vexalon", dir + "/vexalon", ec);
  if (ec) return false;
  fs::copy_file(std::string(VEXALON_APP_DIR) + "/resources.dat", dir + "/resources.dat", ec);
  if (ec) return false;
  std::string services = "{";
  for (const char* key : {"rest_host", "stream_host", "map_host", "weather_host"})
    services += std::string("\"") + key + "\": \"" + host + "\", ";
  services += "\"extra_ca_file\": \"" + dir + "/certs/ca.pem\"}";
  return write_file_atomic(dir + "/services.json", services);
}

}  // namespace test

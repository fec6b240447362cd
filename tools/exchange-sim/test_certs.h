#pragma once
// A throw-away certificate authority and server certificates for the local exchange, made at
// test time. Every file is PEM.
#include <string>

struct TestCerts {
  std::string dir;
  std::string ca_file;               // the CA certificate: trust it via ServiceConfig::extra_ca_file
  std::string cert_file;             // server certificate for localhost and 127.0.0.1, signed by the CA
  std::string key_file;
  std::string wrong_name_cert_file;  // signed by the CA, but for another host name only
  std::string wrong_name_key_file;
  std::string self_signed_cert_file; // localhost and 127.0.0.1, signed by nobody the client trusts
  std::string self_signed_key_file;
  bool ok = false;
};

// Makes the files in dir (created when missing), replacing older ones. ok is false (with a line
// on stderr) when something could not be made or written.
TestCerts make_test_certs(const std::string& dir);

// The file names make_test_certs uses in dir, without making anything.
TestCerts test_cert_paths(const std::string& dir);

// One set per process, made on first use in a fresh folder under the system's temporary
// directory (so parallel test processes never overwrite each other's CA) and removed at exit.
const TestCerts& process_test_certs();

// Runs every case registered in this folder (ML-KEM-768 and the handshake
// cases), then prints each ML-KEM operation's time ratio against OpenSSL and
// the arithmetic path that ran.

#include <cstdio>
#include <string>

#include "brimlock_net/mlkem768.hpp"
#include "figures.hpp"

int main(int argc, char** argv) {
  const int status = brimlock::bench::runAndReport(argc, argv);
  for (const char* op : {"keygen", "encaps", "decaps"}) {
    const std::string base = std::string("mlkem768/") + op;
    const double ours = brimlock::bench::secondsPerIteration(base + "/ours");
    const double theirs = brimlock::bench::secondsPerIteration(base + "/openssl");
    if (ours > 0 && theirs > 0) brimlock::bench::figure(std::string(op) + " ratio ours/openssl", ours / theirs, "");
  }
  std::printf("mlkem768 arithmetic path: %s\n", brimlock_net::mlkem768::arithmetic_path());
  return status;
}

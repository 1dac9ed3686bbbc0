// Runs every case registered in this folder (ML-KEM-768 and the handshake
// cases), then prints each ML-KEM operation's time ratio against OpenSSL and
// the arithmetic path that ran. "encaps" compares against OpenSSL's reused
// key object, which keeps the decoded key, its hash and the expanded matrix;
// "encaps from key bytes" against OpenSSL starting from the key's bytes, as
// a handshake's answering side does (see mlkem768.cpp).

#include <cstdio>
#include <string>

#include "brimlock_net/mlkem768.hpp"
#include "figures.hpp"

int main(int argc, char** argv) {
  const int status = brimlock::bench::runAndReport(argc, argv);
  const struct {
    const char* cases;
    const char* figure;
  } ratios[] = {
      {"keygen", "keygen"}, {"encaps", "encaps"}, {"decaps", "decaps"}, {"encaps_from_bytes", "encaps from key bytes"}};
  for (const auto& r : ratios) {
    const std::string base = std::string("mlkem768/") + r.cases;
    const double ours = brimlock::bench::secondsPerIteration(base + "/ours");
    const double theirs = brimlock::bench::secondsPerIteration(base + "/openssl");
    if (ours > 0 && theirs > 0)
      brimlock::bench::figure(std::string(r.figure) + " ratio ours/openssl", ours / theirs, "");
  }
  std::printf("mlkem768 arithmetic path: %s\n", brimlock_net::mlkem768::arithmetic_path());
  return status;
}

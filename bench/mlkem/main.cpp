// Runs every case registered in this folder (ML-KEM-768 and the handshake
// cases), then prints each ML-KEM operation's time ratio against OpenSSL.

#include "figures.hpp"

#include <string>

int main(int argc, char** argv) {
  const int status = brimlock::bench::runAndReport(argc, argv);
  for (const char* op : {"keygen", "encaps", "decaps"}) {
    const std::string base = std::string("mlkem768/") + op;
    const double ours = brimlock::bench::secondsPerIteration(base + "/ours");
    const double theirs = brimlock::bench::secondsPerIteration(base + "/openssl");
    if (ours > 0 && theirs > 0) brimlock::bench::figure(std::string(op) + " ratio ours/openssl", ours / theirs, "");
  }
  return status;
}

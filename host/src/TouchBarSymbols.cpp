#include "host/touchbar/TouchBarSymbols.hpp"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace brimlock::host {

void TouchBarSymbols::printIndex(std::ostream& out) {
  const std::map<std::string, std::string> index;  // filled by the Touch Bar reader's producer
  std::string encoded;
  try {
    encoded = nlohmann::json(index).dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  out << encoded;
  out.flush();
}

}  // namespace brimlock::host

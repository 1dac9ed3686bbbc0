#pragma once
// JSON coding of a dictionary with text keys, as a JSON object (keys in
// sorted order when written), for the trust store's records. The protocol's
// coding has no dictionaries; this adds just that one shape on top of it.

#include <map>
#include <string>

#include "protocol/Json.hpp"

namespace brimlock::protocol::json {

template <class T>
struct Coding<std::map<std::string, T>> {
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.beginObject();
    for (const auto& [key, value] : v) writeMember(w, key, value);
    w.endObject();
  }
  static std::map<std::string, T> read(const Value& v) {
    requireObject(v);
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      out.emplace(it.key(), detail::underKey(it.key(), [&] { return Coding<T>::read(it.value()); }));
    }
    return out;
  }
};

}  // namespace brimlock::protocol::json

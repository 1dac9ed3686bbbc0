/*
 * Writes the register and map requests as JSON straight into a byte buffer. Each write overload
 * opens an object, emits names and values in turn and closes it, with write_hostinfo adding the
 * nested object both requests share. Writer remembers only whether a comma is due, so every name
 * must be followed by exactly one value. Output is appended and the buffer is not cleared first.
 */
#include "brimlock_net/tailnet/control.hpp"

#include <charconv>

namespace brimlock_net::tailnet::control {
namespace {

// Appends straight into the request body: one pass, no tree of values.
class Writer {
 public:
  explicit Writer(brimlock::Bytes& out) : out_(out) {}

  void raw(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }

  // Copies stretches that need no escaping whole and breaks them only at a quote, a backslash or a
  // control byte. Bytes from 0x80 up pass through unchanged, so the value should already be UTF-8.
  void text(std::string_view value) {
    static constexpr char digits[] = "0123456789abcdef";
    raw("\"");
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const auto c = static_cast<unsigned char>(value[i]);
      const char* escape = nullptr;
      char unicode[7] = {'\\', 'u', '0', '0', 0, 0, 0};
      switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case 0x08: escape = "\\b"; break;
        case 0x09: escape = "\\t"; break;
        case 0x0A: escape = "\\n"; break;
        case 0x0C: escape = "\\f"; break;
        case 0x0D: escape = "\\r"; break;
        default:
          if (c < 0x20) {
            unicode[4] = digits[c >> 4];
            unicode[5] = digits[c & 0x0F];
            escape = unicode;
          }
      }
      if (escape == nullptr) continue;
      raw(value.substr(run, i - run));  // the run that needed no escaping, in one piece
      raw(escape);
      run = i + 1;
    }
    raw(value.substr(run));
    raw("\"");
  }

  void name(std::string_view member) {
    if (!first_) raw(",");
    first_ = false;
    text(member);
    raw(":");
  }

  template <class T>
  void number(T value) {
    // A 64-bit integer takes at most 20 characters with its sign, so 24 are enough and ec is not
    // tested.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    raw(std::string_view(buffer, end));
  }

  void boolean(bool value) { raw(value ? "true" : "false"); }

  void open() {
    raw("{");
    first_ = true;
  }
  void close() {
    raw("}");
    // The enclosing object has just gained a member, so its next name needs a comma. That is why
    // one flag serves nested objects without a stack.
    first_ = false;
  }

 private:
  brimlock::Bytes& out_;
  bool first_ = true;
};

void write_hostinfo(Writer& w, const Hostinfo& info) {
  w.name("Hostinfo");
  w.open();
  w.name("BackendLogID");
  w.text(info.backend_log_id);
  w.name("Hostname");
  w.text(info.hostname);
  w.name("OS");
  w.text(info.os);
  w.name("App");
  w.text(info.app);
  w.name("Package");
  w.text(info.package);
  w.name("Userspace");
  w.boolean(info.userspace);
  w.name("NoLogsNoSupport");
  w.boolean(info.no_logs_no_support);
  if (info.net_info) {
    w.name("NetInfo");
    w.open();
    w.name("WorkingUDP");
    w.boolean(info.net_info->working_udp);
    // Zero is left out rather than sent as a region number.
    if (info.net_info->preferred_derp != 0) {
      w.name("PreferredDERP");
      w.number(info.net_info->preferred_derp);
    }
    w.close();
  }
  w.close();
}

}  // namespace

void write(const RegisterRequest& request, brimlock::Bytes& out) {
  Writer w(out);
  w.open();
  w.name("Version");
  w.number(request.version);
  w.name("NodeKey");
  w.text(request.node_key);
  w.name("NLKey");
  w.text(request.nl_key);
  // Without a key the whole Auth object is omitted, not sent empty.
  if (request.auth) {
    w.name("Auth");
    w.open();
    w.name("AuthKey");
    w.text(*request.auth);
    w.close();
  }
  w.name("Expiry");
  w.text(request.expiry);
  if (!request.followup.empty()) {
    w.name("Followup");
    w.text(request.followup);
  }
  write_hostinfo(w, request.hostinfo);
  w.close();
}

void write(const MapRequest& request, brimlock::Bytes& out) {
  Writer w(out);
  w.open();
  w.name("Version");
  w.number(request.version);
  w.name("Compress");
  w.text(request.compress);
  w.name("KeepAlive");
  w.boolean(request.keep_alive);
  w.name("NodeKey");
  w.text(request.node_key);
  w.name("DiscoKey");
  w.text(request.disco_key);
  w.name("Stream");
  w.boolean(request.stream);
  w.name("OmitPeers");
  w.boolean(request.omit_peers);
  if (request.read_only) {
    w.name("ReadOnly");
    w.boolean(true);
  }
  write_hostinfo(w, request.hostinfo);
  if (!request.endpoints.empty()) {
    w.name("Endpoints");
    // Neither text nor number touches first_, so array commas are placed by index.
    w.raw("[");
    for (std::size_t i = 0; i < request.endpoints.size(); ++i) {
      if (i != 0) w.raw(",");
      w.text(request.endpoints[i]);
    }
    w.raw("]");
  }
  if (!request.endpoint_types.empty()) {
    w.name("EndpointTypes");
    w.raw("[");
    for (std::size_t i = 0; i < request.endpoint_types.size(); ++i) {
      if (i != 0) w.raw(",");
      w.number(request.endpoint_types[i]);
    }
    w.raw("]");
  }
  w.close();
}

}  // namespace brimlock_net::tailnet::control

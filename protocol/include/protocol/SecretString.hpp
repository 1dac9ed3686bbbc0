#pragma once
// Text that must not outlive its use, such as a login password: the bytes
// are overwritten when the value is destroyed, assigned over or moved from.
// It has no stream output, so it cannot slip into a log line by accident;
// reveal() is the one way to read it.

#include <string>
#include <string_view>
#include <utility>

namespace brimlock::protocol {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string text) : text_(std::move(text)) {}
  SecretString(const SecretString& other) : text_(other.text_) {}
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string_view reveal() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const SecretString& a, const SecretString& b) { return a.text_ == b.text_; }

 private:
  void wipe() noexcept {
    volatile char* p = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i) p[i] = 0;
    text_.clear();
  }

  std::string text_;
};

}  // namespace brimlock::protocol

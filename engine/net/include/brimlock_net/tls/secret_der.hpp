#pragma once
// Private key material in DER (PKCS#8): a byte vector whose storage is wiped
// before it goes back to the heap, whether the vector is dropped or grows,
// so a key does not linger in freed memory.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace brimlock_net::tls {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

using SecretDer = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace brimlock_net::tls

#pragma once
// Buffers for secrets (seeds, private keys, chain codes, phrases, passwords) that wipe
// themselves with sodium_memzero on destruction, shrinking, clearing, reallocation and
// assignment, whichever way the owner leaves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/bytes.h"

namespace quarnel::crypto {

/// Overwrites `size` bytes with zeros in a way the compiler cannot remove (sodium_memzero).
void memzero(void* data, std::size_t size) noexcept;
/// Overwrites a byte range with zeros (sodium_memzero).
inline void memzero(std::span<std::uint8_t> bytes) noexcept {
  memzero(bytes.data(), bytes.size());
}
/// Compares two equally long ranges in time that does not depend on their content.
[[nodiscard]] bool constantTimeEqual(ByteView a, ByteView b) noexcept;

/// Standard allocator that wipes every block before it gives the block back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    memzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

/// A growable secret byte buffer (vector-like) that never leaves a copy of its content behind.
class SecretBytes {
 public:
  using Storage = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

  SecretBytes() = default;
  /// `size` zero bytes.
  explicit SecretBytes(std::size_t size) : data_(size) {}
  /// A copy of `bytes` (the caller still wipes its own copy).
  explicit SecretBytes(ByteView bytes) : data_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)) { other.clear(); }
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { clear(); }

  std::size_t size() const noexcept { return data_.size(); }
  bool empty() const noexcept { return data_.empty(); }
  std::uint8_t* data() noexcept { return data_.data(); }
  const std::uint8_t* data() const noexcept { return data_.data(); }
  std::uint8_t* begin() noexcept { return data_.data(); }
  std::uint8_t* end() noexcept { return data_.data() + data_.size(); }
  const std::uint8_t* begin() const noexcept { return data_.data(); }
  const std::uint8_t* end() const noexcept { return data_.data() + data_.size(); }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }

  /// Read-only view of the content.
  ByteView view() const noexcept { return {data_.data(), data_.size()}; }
  /// Writable view of the content.
  std::span<std::uint8_t> span() noexcept { return {data_.data(), data_.size()}; }
  operator ByteView() const noexcept { return view(); }

  /// Changes the size; bytes cut off are wiped first, new bytes are zero.
  void resize(std::size_t size);
  /// Reserves capacity so that later appends do not move the content.
  void reserve(std::size_t capacity) { data_.reserve(capacity); }
  /// Wipes the content and makes the buffer empty.
  void clear() noexcept;
  /// Appends bytes at the end.
  void append(ByteView bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
  /// Appends one byte at the end.
  void push_back(std::uint8_t byte) { data_.push_back(byte); }

  /// Constant-time comparison of content (lengths are not secret).
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    return constantTimeEqual(a.view(), b.view());
  }

 private:
  Storage data_;
};

/// A fixed-size secret held in a guarded allocation (sodium_malloc): locked in memory
/// (sodium_mlock, kept out of swap), fenced by guard pages, and wiped by sodium_free.
/// Meant for secrets that live long; moving transfers the allocation, copying is not allowed.
class GuardedBytes {
 public:
  GuardedBytes() = default;
  /// `size` zero bytes; throws std::bad_alloc when the guarded allocation fails.
  explicit GuardedBytes(std::size_t size);
  /// A guarded copy of `bytes`; throws std::bad_alloc when the guarded allocation fails.
  explicit GuardedBytes(ByteView bytes);
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  GuardedBytes(GuardedBytes&& other) noexcept;
  GuardedBytes& operator=(GuardedBytes&& other) noexcept;
  ~GuardedBytes();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  /// Read-only view of the content.
  ByteView view() const noexcept { return {data_, size_}; }
  /// Writable view of the content.
  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  operator ByteView() const noexcept { return view(); }
  /// Wipes and frees the allocation; the buffer becomes empty.
  void reset() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

/// A secret text (seed phrase, password, passphrase) that wipes itself like SecretBytes.
/// NUL-terminated so that c_str() can be handed to C libraries.
class SecretString {
 public:
  SecretString() = default;
  /// A copy of `text` (the caller still wipes its own copy).
  explicit SecretString(std::string_view text);
  SecretString(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString() { clear(); }

  std::size_t size() const noexcept { return text_.empty() ? 0 : text_.size() - 1; }
  bool empty() const noexcept { return text_.empty(); }
  const char* data() const noexcept { return text_.empty() ? "" : text_.data(); }
  const char* c_str() const noexcept { return data(); }
  /// The text, valid until the next change.
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  /// The UTF-8 bytes of the text.
  ByteView bytes() const noexcept { return asBytes(view()); }

  /// Appends text at the end.
  void append(std::string_view text);
  /// Appends one character at the end.
  void push_back(char c) { append(std::string_view(&c, 1)); }
  /// Wipes the content and makes the text empty.
  void clear() noexcept;

  /// Constant-time comparison of content (lengths are not secret).
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return constantTimeEqual(a.bytes(), b.bytes());
  }

 private:
  std::vector<char, WipingAllocator<char>> text_;  // empty, or the text and a NUL
};

}  // namespace quarnel::crypto

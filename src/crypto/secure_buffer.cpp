/*
 * Holds secrets in two vector-backed buffers and one guarded libsodium allocation. The
 * vector-backed ones wipe bytes before dropping them, and their allocator wipes whole blocks on
 * release. Assignment wipes the old content before it takes over the new.
 */
#include "crypto/secure_buffer.h"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <utility>

#include "crypto/sodium.h"

namespace quarnel::crypto {

void memzero(void* data, std::size_t size) noexcept {
  if (size != 0) sodium_memzero(data, size);
}

bool constantTimeEqual(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // The vector may reuse its block: 16 new bytes over 64 old ones would leave 48 behind. The
    // check above keeps this from erasing the source in a self-assignment.
    clear();
    data_ = other.data_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    other.clear();
  }
  return *this;
}

void SecretBytes::resize(std::size_t size) {
  // Shrinking keeps the capacity, so a cut from 32 to 20 would leave bytes 20 to 31 in the block.
  // Because they are wiped here, clear() need not look beyond size().
  if (size < data_.size()) memzero(data_.data() + size, data_.size() - size);
  data_.resize(size);
}

void SecretBytes::clear() noexcept {
  memzero(data_.data(), data_.size());
  data_.clear();
}

GuardedBytes::GuardedBytes(std::size_t size) {
  if (size == 0) return;
  ensureSodium();
  void* p = sodium_malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  // sodium_malloc hands out memory filled with a non-zero pattern, so the zeros have to be
  // written.
  memzero(data_, size_);
}

GuardedBytes::GuardedBytes(ByteView bytes) : GuardedBytes(bytes.size()) {
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), data_);
}

GuardedBytes::GuardedBytes(GuardedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

GuardedBytes& GuardedBytes::operator=(GuardedBytes&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

GuardedBytes::~GuardedBytes() {
  reset();
}

void GuardedBytes::reset() noexcept {
  if (data_ != nullptr) sodium_free(data_);  // wipes, unlocks and unmaps
  data_ = nullptr;
  size_ = 0;
}

SecretString::SecretString(std::string_view text) {
  append(text);
}

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    clear();
    text_ = other.text_;
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    clear();
    text_ = std::move(other.text_);
    other.clear();
  }
  return *this;
}

void SecretString::append(std::string_view text) {
  if (text.empty()) return;
  if (text_.empty()) {
    text_.reserve(text.size() + 1);
    text_.assign(text.begin(), text.end());
    text_.push_back('\0');
  } else {
    // Goes in before the closing NUL: "ab" and NUL plus "cd" becomes "abcd" and NUL.
    text_.insert(text_.end() - 1, text.begin(), text.end());
  }
}

void SecretString::clear() noexcept {
  memzero(text_.data(), text_.size());
  text_.clear();
}

}  // namespace quarnel::crypto

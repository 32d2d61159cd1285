/*
 * Exercises the containers for secrets through their public calls: what they hold, who owns it
 * after a copy or a move, and what stays in memory once it is dropped. The wiping tests save the
 * raw data pointer first and read through it after the object shrinks or clears, which works only
 * while the object keeps its allocation. The last test compares byte ranges by content and length.
 */
#include "crypto/secure_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quarnel::crypto {
namespace {

TEST(SecretBytes, ShrinkingAndClearingWipeTheBytesLeftBehind) {
  // The vector is gone at the end of this statement and the view only borrows it, so the
  // constructor has to take its own copy of the 32 bytes.
  SecretBytes secret(ByteView(std::vector<std::uint8_t>(32, 0x5A)));
  const std::uint8_t* storage = secret.data();
  secret.resize(8);
  ASSERT_EQ(secret.size(), 8u);
  // Still inside the same allocation (capacity unchanged), so the cut-off tail can be read.
  for (int i = 8; i < 32; ++i) EXPECT_EQ(storage[i], 0) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(storage[i], 0x5A) << i;
  secret.clear();
  EXPECT_TRUE(secret.empty());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(storage[i], 0) << i;
}

TEST(SecretBytes, MovingLeavesTheSourceEmptyAndCopiesAreIndependent) {
  SecretBytes a(ByteView(std::vector<std::uint8_t>{1, 2, 3}));
  SecretBytes copy = a;
  SecretBytes moved = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(moved, copy);
  // If the copy shared storage with the buffer now in moved, this write would change both and they
  // would still compare equal.
  copy[0] = 9;
  EXPECT_FALSE(moved == copy);
  SecretBytes target(ByteView(std::vector<std::uint8_t>{7, 7}));
  // The target already holds 2 bytes; the assignment has to replace them, not append, hence size 3
  // below.
  target = std::move(moved);
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(target.size(), 3u);
  EXPECT_EQ(target[2], 3);
}

TEST(GuardedBytes, HoldsCopiesAndMovesOwnership) {
  GuardedBytes guarded(ByteView(std::vector<std::uint8_t>{4, 5, 6, 7}));
  ASSERT_EQ(guarded.size(), 4u);
  EXPECT_EQ(guarded.data()[3], 7);
  GuardedBytes other = std::move(guarded);
  EXPECT_TRUE(guarded.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(other.view()[0], 4);
  other.reset();
  EXPECT_TRUE(other.empty());
  EXPECT_TRUE(GuardedBytes(0).empty());
}

TEST(SecretString, KeepsTextNulTerminatedThroughEveryChange) {
  SecretString text;
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_TRUE(text.empty());
  text.append("correct horse");
  text.push_back(' ');
  text.append("battery staple");
  EXPECT_EQ(text.view(), "correct horse battery staple");
  EXPECT_EQ(std::strlen(text.c_str()), text.size());

  SecretString copy = text;
  SecretString moved = std::move(text);
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_TRUE(moved == copy);
  // One letter short, so equality has to look at the length and not just at the 27 characters in
  // common.
  EXPECT_FALSE(moved == SecretString("correct horse battery stapl"));

  const char* storage = moved.data();
  // Taken before clear(), after which the size is 0 and the loop would check none of the 28 old
  // positions.
  const std::size_t size = moved.size();
  moved.clear();
  EXPECT_TRUE(moved.empty());
  for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(storage[i], 0) << i;
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const std::vector<std::uint8_t> a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4}, d{1, 2};
  EXPECT_TRUE(constantTimeEqual(a, b));
  EXPECT_FALSE(constantTimeEqual(a, c));
  EXPECT_FALSE(constantTimeEqual(a, d));
  EXPECT_TRUE(constantTimeEqual({}, {}));
}

}  // namespace
}  // namespace quarnel::crypto

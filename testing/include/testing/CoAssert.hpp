#pragma once
// Assertions for void coroutines (gtest's ASSERT_* return, which a
// coroutine may not).

#include <gtest/gtest.h>

#define CO_ASSERT_TRUE(c)                     \
  do {                                        \
    const bool co_ok_ = static_cast<bool>(c); \
    EXPECT_TRUE(co_ok_) << #c;                \
    if (!co_ok_) co_return;                   \
  } while (0)
#define CO_ASSERT_EQ(a, b)        \
  do {                            \
    EXPECT_EQ(a, b);              \
    if (!((a) == (b))) co_return; \
  } while (0)

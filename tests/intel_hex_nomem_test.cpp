// The decoder when no memory is left for a record's data bytes. This program replaces the
// global allocation functions, so that the one allocation of a record can be made to fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "hex/IntelHexQuelt.h"

namespace {
std::atomic<bool> gFailNextAllocation{false};
}  // namespace

// Kept out of line: inlined into a deleting destructor, g++ takes the free() below for a
// mismatch with the new that it cannot see is ours too.
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (gFailNextAllocation.exchange(false)) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(IntelHexNoMemory, RecordWithoutMemoryFailsWithCode4AndLeavesNoData) {
  TIntelHexQuelt hex(true);
  hex.ParseLine(":0400100001020304E2");
  ASSERT_EQ(hex.GetMin(), 0x10u);

  const std::string record = ":10010000214601360121470136007EFE09D2190140";
  gFailNextAllocation = true;
  int code = 0;
  try {
    hex.ParseLine(record);
  } catch (const E_IntelHexQuelt& e) {
    code = e.nCode;
  }
  gFailNextAllocation = false;
  EXPECT_EQ(code, 4);
  EXPECT_EQ(hex.bSize, 0);
  EXPECT_EQ(hex.pData(), nullptr);
  EXPECT_EQ(hex.GetMax(), 0x14u);

  EXPECT_EQ(hex.ParseLine(record), 0);
  EXPECT_EQ(hex.bSize, 16);
  EXPECT_EQ(hex.pData()[15], 0x01);
}

}  // namespace

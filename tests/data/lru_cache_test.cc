// The cache of most recently used entries behind both backends' prepared
// statements and the PostgreSQL read caches.
#include "data/storage/lru_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ppto {
namespace {

TEST(LruCache, DropsTheLeastRecentlyUsedHalfPassingOverBusyEntries) {
  LruCache<int> cache(4);
  for (int i = 0; i < 4; ++i) cache.Add("s" + std::to_string(i), i);
  EXPECT_TRUE(cache.Full());
  ASSERT_NE(cache.Find("s0"), nullptr);  // used again: now the most recent
  std::vector<int> dropped;
  // s1 is the oldest but busy (a cursor reads from it): s2 and s3 go.
  cache.DropHalf([](int v) { return v == 1; }, [&](int v) { dropped.push_back(v); });
  EXPECT_EQ(dropped, (std::vector<int>{2, 3}));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_NE(cache.Find("s1"), nullptr);
  EXPECT_EQ(cache.Find("s2"), nullptr);

  // A value keeps its address while others come and go.
  int* s0 = cache.Find("s0");
  cache.Add("s4", 4);
  cache.DropOldest();  // s1: s0 and s4 were used since
  EXPECT_EQ(cache.Find("s0"), s0);
  EXPECT_EQ(cache.Find("s1"), nullptr);
  // Adding a key that is there replaces its value.
  cache.Add("s0", 10);
  EXPECT_EQ(*cache.Find("s0"), 10);
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace ppto

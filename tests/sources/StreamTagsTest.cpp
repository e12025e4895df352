/*
 * Tests the tag list through its public calls: counting, adding, clearing, 1-based indexed access
 * and range-for iteration. Walk flattens the list into name/value pairs so that a test can compare
 * the whole contents in one check.
 */
#include "ortavo/sources/StreamTags.h"

#include <gtest/gtest.h>

#include "ortavo/platform/OrtavoError.h"

namespace ortavo::sources {
namespace {

// Pairs come out in the order the iterator gives them, so a comparison checks order as well as
// content.
std::vector<std::pair<std::string, std::string>> Walk(const StreamTags& tags) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const StreamTag& t : tags) out.emplace_back(t.TagName(), t.TagValue());
  return out;
}

TEST(StreamTags, NewListIsEmptyAndClearingItChangesNothing) {
  StreamTags tags;
  EXPECT_EQ(tags.TagCount(), 0);
  EXPECT_TRUE(Walk(tags).empty());
  tags.ClearTags();
  EXPECT_EQ(tags.TagCount(), 0);
}

TEST(StreamTags, KeepsInsertionOrderAndDuplicateNames) {
  StreamTags tags;
  tags.AddTag("artist", "First");
  tags.AddTag("title", "Song");
  tags.AddTag("artist", "Second");
  ASSERT_EQ(tags.TagCount(), 3);
  // TagItem counts from 1, so index 1 is the first tag added and index 3 the last.
  EXPECT_EQ(tags.TagItem(1).TagName(), "artist");
  EXPECT_EQ(tags.TagItem(1).TagValue(), "First");
  EXPECT_EQ(tags.TagItem(3).TagValue(), "Second");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Walk(tags), (std::vector<P>{{"artist", "First"}, {"title", "Song"}, {"artist", "Second"}}));

  tags.ClearTags();
  EXPECT_EQ(tags.TagCount(), 0);
  // After a clear, an added tag stands alone in the list.
  tags.AddTag("year", "1999");
  EXPECT_EQ(Walk(tags), (std::vector<P>{{"year", "1999"}}));
}

TEST(StreamTags, IndexOutsideTheListIsAnError) {
  StreamTags tags;
  tags.AddTag("a", "1");
  // With one tag, only index 1 is in range. Zero, 2, a negative and both int32 limits must each
  // throw.
  for (int32_t index : {0, 2, -1, INT32_MIN, INT32_MAX}) {
    try {
      tags.TagItem(index);
      // This is reached only when TagItem returns instead of throwing.
      ADD_FAILURE() << "no error for index " << index;
    } catch (const platform::OrtavoError& e) {
      EXPECT_EQ(e.Number(), platform::kErrSubscriptOutOfRange) << index;
    }
  }
}

}  // namespace
}  // namespace ortavo::sources

#include "ortavo/sources/StreamTags.h"

#include "ortavo/platform/OrtavoError.h"

namespace ortavo::sources {

void StreamTags::AddTag(const std::string& name, const std::string& value) {
  StreamTag tag;
  tag.SetTag(name, value);
  tags_.push_back(std::move(tag));
}

void StreamTags::ClearTags() {
  // Last one first, in place, as the original emptied its collection: tags
  // go in the reverse order of their arrival and the list object a host may
  // hold stays the same one. clear() promises no order.
  while (!tags_.empty()) tags_.pop_back();
}

const StreamTag& StreamTags::TagItem(int32_t index) const {
  if (index < 1 || index > TagCount()) {
    throw platform::OrtavoError(platform::kErrSubscriptOutOfRange, "Subscript out of range");
  }
  return tags_[static_cast<size_t>(index - 1)];
}

}  // namespace ortavo::sources

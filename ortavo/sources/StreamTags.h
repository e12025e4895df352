#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ortavo::sources {

// One name/value pair read from a file's tags.
class StreamTag {
 public:
  const std::string& TagName() const { return name_; }
  const std::string& TagValue() const { return value_; }
  void SetTag(const std::string& name, const std::string& value) {
    name_ = name;
    value_ = value;
  }

 private:
  std::string name_;
  std::string value_;
};

// The ordered tag list a source hands out by reference. Names need not be
// unique and nothing is looked up by name; range-for walks it in insertion
// order.
class StreamTags {
 public:
  using const_iterator = std::vector<StreamTag>::const_iterator;

  int32_t TagCount() const { return static_cast<int32_t>(tags_.size()); }
  void AddTag(const std::string& name, const std::string& value);
  void ClearTags();
  // Counts from 1; an index outside 1..TagCount raises error 9.
  const StreamTag& TagItem(int32_t index) const;

  const_iterator begin() const { return tags_.begin(); }
  const_iterator end() const { return tags_.end(); }

 private:
  std::vector<StreamTag> tags_;
};

}  // namespace ortavo::sources

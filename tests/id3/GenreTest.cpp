/*
 * Checks the genre table and the three ways text meets it: GenreName maps an index to a name,
 * GenreIndex maps a name back, GenreToFrameText writes a frame's text and ParseGenreText reads
 * one.
 */
#include <gtest/gtest.h>

#include <string>

#include "id3/modID3Tags.h"

namespace ortavo::id3 {
namespace {

TEST(Genre, TableHas148NamesInOrder) {
  const std::pair<int, const char*> cases[] = {
      {0, "Blues"},        {7, "Hip-Hop"},        {17, "Rock"},       {40, "Alt. Rock"},
      {67, "Psychadelic"}, {78, "Rock & Roll"},   {123, "A capella"}, {133, "Negerpunk"},
      {140, "Contemporary C"}, {147, "SynthPop"}, {148, ""},          {-1, ""},
      {255, ""},
  };
  for (const auto& [index, name] : cases) EXPECT_EQ(GenreName(index), name) << index;
  // Every index below kGenreCount has a name and comes back from GenreIndex, so no two names match
  // alike.
  for (int i = 0; i < kGenreCount; ++i) {
    ASSERT_FALSE(GenreName(i).empty()) << i;
    EXPECT_EQ(GenreIndex(GenreName(i)), i) << GenreName(i);
  }
}

TEST(Genre, IndexCases) {
  // Case and surrounding spaces are ignored, a tab is not, and only the table's own spelling
  // matches.
  const std::pair<const char*, int> cases[] = {
      {"rock", 17},           {"ROCK", 17},        {"  Hip-Hop  ", 7}, {"rock & roll", 78},
      {"contemporary c", 140}, {"Contemporary Christian", kNoGenre},   {"", kNoGenre},
      {"Rock ", 17},          {"\tRock", kNoGenre}, {"Kraut", kNoGenre},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(GenreIndex(name), index) << name;
}

TEST(Genre, FrameTextCases) {
  // A known name becomes "(index)Name" in the table's spelling; any other text passes unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"rock", "(17)Rock"},
      {" Hip-Hop ", "(7)Hip-Hop"},
      {"contemporary c", "(140)Contemporary C"},
      {"Contemporary Christian", "Contemporary Christian"},
      {"Kraut", "Kraut"},
      {"", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(GenreToFrameText(name), text) << name;
}

TEST(Genre, ParseGenreTextCases) {
  // The first parenthesised number anywhere wins over the text around it; (16.5) and (17.5) round
  // to the even 16 and 18, and numbers past the table give an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"(0)", "Blues"},     {"(17)", "Rock"},     {"(17)Rock", "Rock"},  {"(17)Anything", "Rock"},
      {"x(8)y", "Jazz"},    {"(RX)", "Remix"},    {"(CR)", "Cover"},     {"Rock", "Rock"},
      {"(200)", ""},        {"(-1)", ""},         {"(147)", "SynthPop"}, {"(148)", ""},
      {"Rock)(", "Rock)("}, {"(Rock)", "(Rock)"}, {"()", "()"},          {"(", "("},
      {"(16.5)", "Reggae"}, {"(17.5)", "Techno"}, {"( 3 )", "Dance"},   {"", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(ParseGenreText(text), name) << text;
}

}  // namespace
}  // namespace ortavo::id3

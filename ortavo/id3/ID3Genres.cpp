// The ID3v1 genre list and the genre texts of ID3v2 frames.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {

namespace {

// The genre list of ID3v1 with the Winamp extensions, index = position.
constexpr const char* kGenreList =
    "Blues#Classic Rock#Country#Dance#Disco#Funk#Grunge#Hip-Hop#Jazz#Metal#New Age#Oldies#"
    "Other#Pop#R&B#Rap#Reggae#Rock#Techno#Industrial#Alternative#Ska#Death Metal#Pranks#"
    "Soundtrack#Euro-Techno#Ambient#Trip-Hop#Vocal#Jazz+Funk#Fusion#Trance#Classical#"
    "Instrumental#Acid#House#Game#Sound Clip#Gospel#Noise#Alt. Rock#Bass#Soul#Punk#Space#"
    "Meditative#Instrumental Pop#Instrumental Rock#Ethnic#Gothic#Darkwave#Techno-Industrial#"
    "Electronic#Pop-Folk#Eurodance#Dream#Southern Rock#Comedy#Cult#Gangsta#Top 40#"
    "Christian Rap#Pop/Funk#Jungle#Native American#Cabaret#New Wave#Psychadelic#Rave#"
    "Showtunes#Trailer#Lo-Fi#Tribal#Acid Punk#Acid Jazz#Polka#Retro#Musical#Rock & Roll#"
    "Hard Rock#Folk#Folk-Rock#National Folk#Swing#Fast Fusion#Bebob#Latin#Revival#Celtic#"
    "Bluegrass#Avantgarde#Gothic Rock#Progressive Rock#Psychedelic Rock#Symphonic Rock#"
    "Slow Rock#Big Band#Chorus#Easy Listening#Acoustic#Humour#Speech#Chanson#Opera#"
    "Chamber Music#Sonata#Symphony#Booty Bass#Primus#Porn Groove#Satire#Slow Jam#Club#Tango#"
    "Samba#Folklore#Ballad#Power Ballad#Rhythmic Soul#Freestyle#Duet#Punk Rock#Drum Solo#"
    "A capella#Euro-House#Dance Hall#Goa#Drum & Bass#Club-House#Hardcore#Terror#Indie#"
    "BritPop#Negerpunk#Polsk Punk#Beat#Christian Gangsta#Heavy Metal#Black Metal#Crossover#"
    "Contemporary C#Christian Rock#Merengue#Salsa#Thrash Metal#Anime#JPop#SynthPop";

// The table is built on the first call and kept. The text between two '#' marks is one name, and
// its position is the genre number; the last name has no '#' after it and is pushed after the
// loop.
const std::vector<std::string>& GenreTable() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> names;
    std::string list = kGenreList;
    size_t start = 0;
    for (size_t hash = list.find('#'); hash != std::string::npos; hash = list.find('#', start)) {
      names.push_back(list.substr(start, hash - start));
      start = hash + 1;
    }
    names.push_back(list.substr(start));
    return names;
  }();
  return table;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace

std::string GenreName(int index) {
  const auto& table = GenreTable();
  // A negative index or one past the table gives "".
  if (index < 0 || index >= static_cast<int>(table.size())) return {};
  return table[static_cast<size_t>(index)];
}

int GenreIndex(const std::string& name) {
  // Compared where it lies: a genre text may be as long as any other.
  const std::string_view wanted = TrimmedView(name);
  const auto& table = GenreTable();
  // The first match in table order wins.
  for (size_t i = 0; i < table.size(); ++i)
    if (EqualIgnoringAsciiCase(table[i], wanted)) return static_cast<int>(i);
  return kNoGenre;
}

std::string GenreToFrameText(const std::string& name) {
  const int index = GenreIndex(name);
  // A name the table lacks is returned as given.
  if (index == kNoGenre) return name;
  // The table's spelling follows the number: "rock" becomes "(17)Rock".
  return "(" + std::to_string(index) + ")" + GenreName(index);
}

std::string ParseGenreText(const std::string& text) {
  const size_t open = text.find('(');
  const size_t close = text.find(')');
  // Only the first '(' and the first ')' count; without both, or with ')' before '(', the text
  // stays as it is.
  if (open == std::string::npos || close == std::string::npos || close < open) return text;
  const std::string inside = text.substr(open + 1, close - open - 1);
  // A number is rounded half to even and must lie in 0 to kGenreCount - 1: "(17.4)" gives "Rock",
  // "(999)" gives "", and any text outside the parentheses is dropped.
  if (ParseNumber(inside)) {
    const std::optional<int> index = RoundedInRange(inside, 0, kGenreCount - 1);
    return index ? GenreName(*index) : std::string();
  }
  if (inside == "RX") return "Remix";
  if (inside == "CR") return "Cover";
  // Other codes in parentheses leave the whole text unchanged.
  return text;
}

}  // namespace ortavo::id3

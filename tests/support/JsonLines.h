#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace ortavo::test {

// The objects of `ortavo ... --json` output, one a line; a last line without
// its newline fails the test.
inline std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
  }
  EXPECT_EQ(start, out.size()) << "unterminated last line";
  return lines;
}

// The base64 form of a name's bytes that --json adds for a name that is not
// UTF-8, by Python's own encoder.
inline std::string Base64OfName(const std::string& name) {
  const CommandResult r = Run({kPython, "-c",
                               "import base64, os, sys\n"
                               "print(base64.b64encode(os.fsencode(sys.argv[1])).decode())",
                               name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

}  // namespace ortavo::test

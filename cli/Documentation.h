#pragma once

#include <string>

namespace CLI {
class App;
}

// The manual page and the bash completion, made from the app's options.
namespace ortavo::cli {

std::string ManPage(const CLI::App& app);
std::string BashCompletion(const CLI::App& app);
// The hidden --help-man and --bash-completion, which print them and exit.
void AddDocumentationOptions(CLI::App& app);

}  // namespace ortavo::cli

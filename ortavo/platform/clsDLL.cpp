#include "platform/clsDLL.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "platform/OrtavoError.h"

namespace ortavo::platform {

namespace {

constexpr int kErrExportMissing = 1;

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[text.size() - suffix.size() + i]);
    if (std::tolower(a) != static_cast<unsigned char>(suffix[i])) return false;
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Folders to look in before the system path, all absolute: the file that
// holds this code (a shared library or the program) and the running program.
std::vector<std::string> OwnDirectories() {
  std::vector<std::string> dirs;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&DirectoryOf), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] == '/')
    dirs.push_back(DirectoryOf(info.dli_fname));
  std::vector<char> exe(4096);
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n > 0 && static_cast<size_t>(n) < exe.size() && exe[0] == '/') {
    const std::string dir = DirectoryOf(std::string(exe.data(), static_cast<size_t>(n)));
    if (dirs.empty() || dirs.front() != dir) dirs.push_back(dir);
  }
  return dirs;
}

void* Open(const std::string& file) { return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); }

}  // namespace

void clsDLL::Unloader::operator()(void* handle) const { ::dlclose(handle); }

std::string clsDLL::PlatformLibraryName(const std::string& strDLL) {
  if (!EndsWithNoCase(strDLL, ".dll")) return strDLL;
  const std::string base = strDLL.substr(0, strDLL.size() - 4);
  const size_t slash = base.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  return dir + (name.compare(0, 3, "lib") == 0 ? name : "lib" + name) + ".so";
}

void clsDLL::UnloadDLL() {
  exports_.clear();
  handle_.reset();
}

bool clsDLL::LoadDLL(const std::string& strDLL) {
  UnloadDLL();
  isCDECL_ = false;
  const std::string file = PlatformLibraryName(strDLL);
  if (file.empty()) return false;

  void* handle = nullptr;
  if (file.find('/') != std::string::npos) {
    // A path names one file; only an absolute one says which.
    if (file[0] == '/') handle = Open(file);
  } else {
    for (const std::string& dir : OwnDirectories()) {
      handle = Open(dir + "/" + file);
      if (handle) break;
    }
    // A bare name makes the loader search the system library path only.
    if (!handle) handle = Open(file);
  }
  handle_.reset(handle);
  return handle != nullptr;
}

void* clsDLL::Export(const std::string& fnc) {
  auto it = exports_.find(fnc);
  if (it == exports_.end()) {
    void* address = handle_ ? ::dlsym(handle_.get(), fnc.c_str()) : nullptr;
    it = exports_.emplace(fnc, address).first;
  }
  if (!it->second) throw OrtavoError(kErrExportMissing, "Export missing!");
  return it->second;
}

}  // namespace ortavo::platform

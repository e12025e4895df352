#include "platform/clsDLL.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ortavo/platform/OrtavoError.h"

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
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with every symlink resolved; empty unless it is absolute and exists.
std::string RealPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// The file (program or shared library) that holds `address`, by its real
// path. The loader's list is asked rather than dladdr, which names the main
// program by argv[0]: a symlink or `exec -a` would choose the folder.
std::string ObjectHolding(const void* address) {
  struct Search {
    uintptr_t address;
    std::string name;
    bool found = false;
  } search{reinterpret_cast<uintptr_t>(address), {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
          if (s->address - begin < segment.p_memsz) {
            s->found = true;
            s->name = info->dlpi_name ? info->dlpi_name : "";
            return 1;
          }
        }
        return 0;
      },
      &search);
  // The main program has no name in the list; /proc/self/exe stands for it.
  return search.found && !search.name.empty() ? RealPath(search.name) : std::string();
}

// Folders the encoder library is looked for in, all absolute, in order: the
// running program's real folder; the real folder of the library that holds
// this code, or, when the program holds it (the ortavo command), the library
// folder its install puts beside its program folder (bin/../lib, as its
// RUNPATH says), so that a relocated install loads its own; the install's
// library folder; and the system's library folders. Never the working
// directory, argv[0] or LD_LIBRARY_PATH, any of which a folder being
// converted could supply.
std::vector<std::string> TrustedDirectories() {
  std::vector<std::string> dirs;
  const auto add = [&dirs](const std::string& dir) {
    if (!dir.empty() && dir[0] == '/' && std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
      dirs.push_back(dir);
  };
  const std::string programDir = DirectoryOf(RealPath("/proc/self/exe"));
  add(programDir);
  const std::string holder = ObjectHolding(reinterpret_cast<const void*>(&DirectoryOf));
#ifdef ORTAVO_PROGRAM_TO_LIBDIR
  if (holder.empty() && !programDir.empty()) add(RealPath(programDir + "/" ORTAVO_PROGRAM_TO_LIBDIR));
#endif
  add(DirectoryOf(holder));
#ifdef ORTAVO_INSTALL_LIBDIR
  add(ORTAVO_INSTALL_LIBDIR "/ortavo");
  add(ORTAVO_INSTALL_LIBDIR);
#endif
#ifdef ORTAVO_LIBRARY_ARCHITECTURE
  add("/usr/local/lib/" ORTAVO_LIBRARY_ARCHITECTURE);
  add("/usr/lib/" ORTAVO_LIBRARY_ARCHITECTURE);
  add("/lib/" ORTAVO_LIBRARY_ARCHITECTURE);
#endif
  add("/usr/local/lib");
  add("/usr/lib");
  add("/lib");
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
  loadError_.clear();
  const std::string file = PlatformLibraryName(strDLL);
  if (file.empty()) {
    loadError_ = "no library named";
    return false;
  }

  void* handle = nullptr;
  std::string lookedIn;
  std::string failure;  // why a file that is there did not load
  const auto attempt = [&](const std::string& path) {
    handle = Open(path);
    struct stat st {};
    if (!handle && failure.empty() && ::stat(path.c_str(), &st) == 0) {
      const char* text = ::dlerror();
      failure = text ? text : path;
    }
  };
  if (file.find('/') != std::string::npos) {
    // A path names one file; only an absolute one says which.
    if (file[0] == '/') attempt(file);
    lookedIn = file;
  } else {
    // Never a bare name: the loader would follow LD_LIBRARY_PATH, whose
    // empty or relative entries mean the working directory.
    // The folders stay where they are while the process runs; working them
    // out takes a link read per folder of each path, for every control.
    static const std::vector<std::string> trusted = TrustedDirectories();
    for (const std::string& dir : trusted) {
      attempt(dir + "/" + file);
      if (handle) break;
      lookedIn += (lookedIn.empty() ? "" : ", ") + dir;
    }
  }
  handle_.reset(handle);
  if (!handle) {
    loadError_ = "can't load " + file + " (looked in " + lookedIn + ")";
    if (!failure.empty()) loadError_ += ": " + failure;
  }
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

#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace ortavo::platform {

// Bridge to a library loaded at run time whose exports are called by name.
// A Windows library name ("lame_enc.dll") stands for the platform's file of
// that library ("liblame_enc.so"), looked for only in trusted absolute
// folders: the program's real folder, the real folder of the library that
// links Ortavo, the install's library folder, the system's library folders.
// Never the working directory, argv[0] or LD_LIBRARY_PATH; a relative path
// is refused.
class clsDLL {
 public:
  clsDLL() = default;
  clsDLL(const clsDLL&) = delete;
  clsDLL& operator=(const clsDLL&) = delete;
  clsDLL(clsDLL&&) = default;
  clsDLL& operator=(clsDLL&&) = default;

  // Calling convention of the exports: true for cdecl. There is one
  // convention on this platform, so the value changes nothing; the property
  // is kept as part of the bridge's published interface, for callers that
  // set or read it.
  bool IsCDECL() const { return isCDECL_; }
  void IsCDECL(bool value) { isCDECL_ = value; }

  void UnloadDLL();
  // Loads the library (releasing one loaded before); true when it loaded.
  // Resets IsCDECL to false.
  bool LoadDLL(const std::string& strDLL);
  bool IsLoaded() const { return handle_ != nullptr; }
  // Why the last LoadDLL failed, with the folders looked in; empty after a load.
  const std::string& LoadError() const { return loadError_; }

  // Calls the export `fnc`, whose type is Fn, with args. Raises
  // OrtavoError(1, "Export missing!") when the library has no such export
  // (or none is loaded). Each export is looked up once per loaded library.
  template <typename Fn, typename... Args>
  decltype(auto) CallFunc(const std::string& fnc, Args&&... args) {
    return reinterpret_cast<Fn*>(Export(fnc))(std::forward<Args>(args)...);
  }

  // The file that a library name stands for: "lame_enc.dll" -> "liblame_enc.so".
  static std::string PlatformLibraryName(const std::string& strDLL);

 private:
  void* Export(const std::string& fnc);

  struct Unloader {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Unloader> handle_;
  std::unordered_map<std::string, void*> exports_;
  bool isCDECL_ = false;
  std::string loadError_;
};

}  // namespace ortavo::platform

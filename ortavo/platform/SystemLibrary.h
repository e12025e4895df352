#pragma once

#include <mutex>
#include <string>

// A system library that only some runs need (the resampler, the MPEG and GSM
// decoders), loaded the first time one needs it rather than by every start
// of every program that links Ortavo. It is found by its SONAME through the
// system's own search, never by a path, and stays loaded until the process
// ends: calls into it may come from any thread at any time.
namespace ortavo::platform {

class SystemLibrary {
 public:
  explicit SystemLibrary(const char* soname) : soname_(soname) {}
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Loads the library and lets `bind` resolve its functions, once for the
  // whole process whichever thread comes first; every call answers whether
  // that worked. `bind` takes this library and calls Bind for each function.
  template <typename BindAll>
  bool Load(BindAll bind) {
    std::call_once(once_, [&] {
      if (Open()) loaded_ = bind(*this);
    });
    return loaded_;
  }
  // Why Load failed: the loader's own text, or the function not found.
  const std::string& Error() const { return error_; }

  // Resolves `name` into `fn`, typed by the header's declaration of it
  // (decltype(&function)) so that every call through it is checked.
  template <typename Fn>
  bool Bind(Fn*& fn, const char* name) {
    fn = reinterpret_cast<Fn*>(Symbol(name));
    return fn != nullptr;
  }

 private:
  bool Open();
  void* Symbol(const char* name);

  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  bool loaded_ = false;
  std::string error_;
};

}  // namespace ortavo::platform

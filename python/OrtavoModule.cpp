// The `ortavo` Python module's native half: info and convert through the
// same code as `ortavo info --json` and `ortavo convert`, with the
// interpreter lock released while the control works.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Session.h"
#include "encoders/EncoderMP3.h"
#include "platform/clsDLL.h"
#include "ortavo/platform/OrtavoError.h"

namespace py = pybind11;

namespace {

using ortavo::cli::ConvertSettings;

// A path as the operating system takes it: str (through the file system
// encoding, so that names which are not UTF-8 survive), bytes or os.PathLike,
// converted as open() converts it. That includes its ValueError for a NUL:
// the system would end the name there, at another file than the one whose
// name the checks and the target format were taken from.
std::string FsPath(const py::object& path) {
  PyObject* converted = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &converted) == 0) throw py::error_already_set();
  return static_cast<std::string>(py::reinterpret_steal<py::bytes>(converted));
}

// A name as os.fsdecode gives it: the bytes that are not UTF-8 as surrogate
// escapes, which a Python str holds and a UTF-8 std::string cannot.
py::str FsDecoded(const std::string& name) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(name));
}

[[noreturn]] void RaiseError(int32_t number, const std::string& text, const std::string& cause) {
  py::object type = py::module_::import("ortavo").attr("Error");
  // Texts from files may be any bytes; replace rather than fail.
  auto decoded = [](const std::string& s) { return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace")); };
  py::object error = type(number, decoded(text), decoded(cause));
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

py::dict Info(const py::object& path) {
  const std::string file = FsPath(path);
  ortavo::cli::FileInfo info;
  bool read = false;
  {
    py::gil_scoped_release release;
    read = ortavo::cli::ReadFileInfo(file, info, "");
  }
  if (!read) RaiseError(info.errorNumber, info.errorText, info.errorCause);
  // The command's own JSON line, so that the keys and values cannot drift
  // from `ortavo info --json`.
  py::dict result = py::module_::import("json").attr("loads")(ortavo::cli::FormatInfoJson(file, info));
  // But for the name: JSON holds text, and a name that is not UTF-8 comes
  // out of it with U+FFFD, which names no file. Decoded as os.fsdecode
  // decodes it, it opens the same file again.
  result["file"] = FsDecoded(file);
  return result;
}

// What one conversion hands back to Python from the control's thread.
struct RunReport {
  py::object progress;
  bool checkSignals = false;
  int32_t shown = -1;
  bool cancelled = false;
  std::optional<py::error_already_set> raised;  // from progress or a signal handler
  bool done = false, stopped = false;
  int32_t skippedBytes = 0, firstSkipMs = -1;
  int32_t errorNumber = 0;
  std::string errorText, errorCause;
};

// Runs with the lock held; true when the run is to stop.
bool CallProgress(RunReport& run, int32_t percent) {
  // Rising only: the position behind the percentage may step back by a
  // block at a damaged spot.
  if (run.progress.is_none() || percent <= run.shown) return false;
  run.shown = percent;
  try {
    py::object answer = run.progress(percent);
    return !answer.is_none() && !py::bool_(answer);
  } catch (py::error_already_set& e) {
    run.raised.emplace(std::move(e));
    return true;
  }
}

py::dict Convert(const py::object& src, const py::object& dst, const py::object& progress,
                 const std::vector<std::string>& options,
                 std::vector<std::pair<std::string, std::optional<std::string>>> tags) {
  const std::string source = FsPath(src);
  const std::string destination = FsPath(dst);
  ConvertSettings settings;
  if (std::string problem = ortavo::cli::ParseConvertOptions(options, settings); !problem.empty()) {
    throw py::value_error(problem);
  }
  const std::string target = ortavo::cli::TargetFor(settings, destination);
  if (target.empty()) {
    py::str message = py::str("Can't tell the target format from {}; give to='wav' or to='mp3'")
                          .format(FsDecoded(destination));
    PyErr_SetObject(PyExc_ValueError, message.ptr());
    throw py::error_already_set();
  }
  if (std::string problem = ortavo::cli::CheckPaths(source, destination, settings.inPlaceFallback);
      !problem.empty()) {
    RaiseError(1, problem, "");
  }

  RunReport run;
  run.progress = progress;
  // Only the main thread receives Python's signal handlers' exceptions.
  py::module_ threading = py::module_::import("threading");
  py::object mainIdent = threading.attr("main_thread")().attr("ident");
  run.checkSignals = mainIdent.equal(threading.attr("get_ident")());
  // The encoder library is held for the life of the process, as a batch
  // holds it: each conversion's control then finds it in memory instead of
  // loading and setting it up again, which threads converting side by side
  // would otherwise do in turn. Never unloaded: the interpreter may still
  // convert while it shuts down.
  static ortavo::platform::clsDLL* const resident = [] {
    auto* library = new ortavo::platform::clsDLL;
    library->LoadDLL(ortavo::encoders::EncoderMP3::kLibraryName);
    return library;
  }();
  (void)resident;
  try {
    py::gil_scoped_release release;
    ortavo::cli::Session session("");
    session.Init();
    ortavo::control::cOrtavo& c = session.Control();
    // The session mutes what opening the source raises: the run opens it
    // again when that failed and raises it to the handler below.
    const ortavo::cli::SourceProbe probe = ortavo::cli::ApplySettings(session, settings, source, destination, target);
    // The tags go to the control as the settings would give them, but
    // handed over rather than copied: a tag text may be many MiB. They come
    // in the order of the package's _TAGS.
    std::optional<std::string> none;
    const auto given = [&](size_t i) -> std::optional<std::string>& { return i < tags.size() ? tags[i].second : none; };
    if (auto& t = given(0)) c.Tag_Title(std::move(*t));
    if (auto& t = given(1)) c.Tag_Artist(std::move(*t));
    if (auto& t = given(2)) c.Tag_Album(std::move(*t));
    if (auto& t = given(3)) c.Tag_SongYear(std::move(*t));
    if (auto& t = given(4)) c.Tag_Genre(std::move(*t));
    if (auto& t = given(5)) c.Tag_Comment(std::move(*t));
    if (auto& t = given(6)) c.Tag_TrackNumber(std::move(*t));
    if (target == "mp3") c.MP3_Threads(ortavo::cli::EncodingThreads(settings, probe));
    c.OnError([&](int32_t& number, std::string& text) {
      // The first error says what went wrong; those after it follow from it.
      if (run.errorNumber == 0) {
        run.errorNumber = number;
        run.errorText = text;
      }
      if (run.errorCause.empty()) run.errorCause = c.ErrorCause();
    });
    auto stop = [&] {
      run.cancelled = true;
      c.Cancel();
    };
    c.OnProgress([&](int32_t& percent) {
      if (run.cancelled || run.progress.is_none()) return;
      py::gil_scoped_acquire lock;
      if (CallProgress(run, percent < 0 ? 0 : percent > 100 ? 100 : percent)) stop();
    });
    c.OnDone([&] { run.done = true; });
    c.OnStoped([&] { run.stopped = true; });
    // Ctrl-C stops the run after this block, as in the command, or inside
    // it when the block is slow to fill; the KeyboardInterrupt follows once
    // the output is closed. True when this check found it.
    const auto checkSignals = [&] {
      if (run.cancelled || !run.checkSignals) return false;
      py::gil_scoped_acquire lock;
      if (PyErr_CheckSignals() == 0) return false;
      run.raised.emplace();
      stop();
      return true;
    };
    session.Host().OnDoEvents = [&] { checkSignals(); };
    session.Host().OnStopRequested = checkSignals;
    c.ConvertX();
    run.skippedBytes = c.Info_SkippedBytes();
    run.firstSkipMs = c.Info_FirstSkipPosition();
    if (run.done && !run.cancelled && run.errorNumber == 0) {
      py::gil_scoped_acquire lock;
      CallProgress(run, 100);
    }
  } catch (const ortavo::platform::OrtavoError& e) {
    // Raised outside the run (a start without the encoder library).
    run.errorNumber = e.Number();
    run.errorText = e.Description();
  }
  run.progress = py::object();
  if (run.raised) throw std::move(*run.raised);
  if (run.errorNumber != 0) RaiseError(run.errorNumber, run.errorText, run.errorCause);
  if (!run.done && !run.stopped) RaiseError(51, "The run ended without Done or Stoped", "");
  py::dict result;
  result["finished"] = run.done;
  result["stopped"] = run.stopped;
  // Named as in `ortavo batch --json`.
  result["damaged_bytes"] = run.skippedBytes;
  result["first_damage_ms"] = run.firstSkipMs < 0 ? py::object(py::none()) : py::int_(run.firstSkipMs);
  return result;
}

}  // namespace

PYBIND11_MODULE(_ortavo, m) {
  m.doc() = "Native half of the ortavo package.";
  m.def("info", &Info, py::arg("path"),
        "The audio properties and tags of a WAV or MP3 file, as `ortavo info --json` prints them,\n"
        "but for 'file', the path as os.fsdecode() gives it. The path is taken as open() takes it.\n"
        "'frames' lists every frame of the file's tags but the pictures ({'id', and as they apply\n"
        "'language', 'description', 'text' or 'size'}), 'pictures' each picture ({'type', 'type_name',\n"
        "'mime', 'size', 'description'}), without its bytes.");
  m.def("_convert", &Convert, py::arg("src"), py::arg("dst"), py::arg("progress"), py::arg("options"),
        py::arg("tags"));
}

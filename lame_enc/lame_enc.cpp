#include "lame_enc.h"

#include <fcntl.h>
#include <pthread.h>
#include <lame/lame.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "formats/ID3v2Size.h"

namespace {

// This interface's own version, which beVersion reports beside LAME's.
constexpr uint8_t kInterfaceMajorVersion = 1;
constexpr uint8_t kInterfaceMinorVersion = 0;

constexpr uint32_t kConfigSize = 331;
constexpr uint32_t kMaxInputRate = 192000;
// nPreset values with a meaning here (the interface's LAME_QUALITY_PRESET).
constexpr int32_t kNoPreset = -1;
constexpr int32_t kPresetNormal = 0;
constexpr int32_t kPresetLow = 1;
constexpr int32_t kPresetHigh = 2;

struct LameCloser {
  void operator()(lame_global_flags* gf) const { lame_close(gf); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameCloser>;

struct Stream {
  LamePtr gf;
  int channels = 2;
  uint32_t chunkValues = 0;
  uint32_t bufferSize = 0;
  bool writeHeader = false;
  bool flushed = false;
  // The first value of a stereo frame whose second value has not come yet.
  std::optional<int16_t> pendingValue;
  // Holds the samples when they must be moved before LAME may read them.
  std::vector<int16_t> scratch;
};

// Every lock here is process-wide, and a fork copies it as the parent's
// threads held it but none of those threads: a child forked while another
// thread encoded waited for ever at its first stream (Python's
// multiprocessing forks by default). The fork handlers below therefore take
// each one before a fork and give it back in both processes after. They are
// constant-initialized and never destroyed, so that the handlers, which the
// C library drops only after this library's destructors have run at an
// unload, never reach one that is gone.
std::mutex streamsLock;
std::mutex closedStreamsLock;
std::mutex lameContextLock;

// Handles are numbers in this table, never addresses: they fit the 32-bit
// handle on every host, and a stale or forged handle is simply not found.
class StreamTable {
 public:
  std::optional<HBE_STREAM> Add(std::shared_ptr<Stream> stream) {
    std::lock_guard<std::mutex> lock(streamsLock);
    for (uint64_t tries = 0; tries <= std::numeric_limits<HBE_STREAM>::max(); ++tries) {
      HBE_STREAM handle = next_++;
      if (handle == 0 || streams_.count(handle) != 0) continue;
      streams_.emplace(handle, std::move(stream));
      return handle;
    }
    return std::nullopt;
  }

  std::shared_ptr<Stream> Find(HBE_STREAM handle) const {
    std::lock_guard<std::mutex> lock(streamsLock);
    auto it = streams_.find(handle);
    return it == streams_.end() ? nullptr : it->second;
  }

  std::shared_ptr<Stream> Remove(HBE_STREAM handle) {
    std::lock_guard<std::mutex> lock(streamsLock);
    auto it = streams_.find(handle);
    if (it == streams_.end()) return nullptr;
    std::shared_ptr<Stream> stream = std::move(it->second);
    streams_.erase(it);
    return stream;
  }

 private:
  std::map<HBE_STREAM, std::shared_ptr<Stream>> streams_;
  HBE_STREAM next_ = 1;
};

StreamTable& Streams() {
  static StreamTable table;
  return table;
}

// libmp3lame keeps lookup tables for all its encoders in process-wide
// arrays, and every lame_init_params writes them again (the quantizer's
// powers, the psychoacoustic model's window and masking limits) while other
// streams' encoders read them. That one call therefore excludes encoding on
// every thread; encoding calls share. The rest of a stream's set-up
// (lame_init, the settings, lame_close) stays outside: it touches only the
// stream's own context, and its allocations are half the set-up's time.
// Writers come first: a setup waits for the chunks being encoded, never for
// a whole file. (glibc's default read-write lock, which std::shared_mutex
// uses, lets a thread that encodes chunk after chunk overtake a waiting
// setup again and again, so a batch on two threads ran one file at a time.)
class TablesLock {
 public:
  constexpr TablesLock() = default;
  TablesLock(const TablesLock&) = delete;
  TablesLock& operator=(const TablesLock&) = delete;

  // The names std::unique_lock and std::shared_lock call.
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

  // For the child of a fork taken with the lock held for writing: glibc
  // knows the writer by its thread id, which the child's only thread does
  // not have, and would take the child's unlock for a reader's.
  void ResetInChild() { lock_ = pthread_rwlock_t PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP; }

 private:
  pthread_rwlock_t lock_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
};

TablesLock lameTablesLock;

// lame_init fills libmp3lame's logarithm table on its first call and marks
// it done in a flag that every later call reads and sets again: contexts are
// made one at a time, never beside an encoder's set-up or its encoding.
LamePtr NewLameContext() {
  std::lock_guard<std::mutex> lock(lameContextLock);
  return LamePtr(lame_init());
}

// What beCloseStream leaves for beWriteVBRHeader on the same thread.
struct ClosedStream {
  bool present = false;
  std::vector<uint8_t> headerFrame;  // empty when no header was asked for
};

// The stream each thread closed last. A table rather than thread_local: this
// library is loaded at run time, and the dynamic thread-local blocks of such
// a library outlive neither an unload nor the tools that walk them (the leak
// checker crashes on them). A thread's entry goes when the thread ends, so a
// later thread given the same id never finds another thread's header.
class ClosedStreams {
 public:
  ClosedStreams() { keyed_ = pthread_key_create(&threadEnd_, &ClosedStreams::ThreadEnded) == 0; }
  // Unloading the library ends the hook: no thread calls into it afterwards.
  ~ClosedStreams() {
    if (keyed_) pthread_key_delete(threadEnd_);
  }
  ClosedStreams(const ClosedStreams&) = delete;
  ClosedStreams& operator=(const ClosedStreams&) = delete;

  void Put(ClosedStream closed) {
    {
      std::lock_guard<std::mutex> lock(closedStreamsLock);
      byThread_[std::this_thread::get_id()] = std::move(closed);
    }
    if (keyed_) pthread_setspecific(threadEnd_, this);
  }
  ClosedStream Get() const {
    std::lock_guard<std::mutex> lock(closedStreamsLock);
    const auto it = byThread_.find(std::this_thread::get_id());
    return it == byThread_.end() ? ClosedStream{} : it->second;
  }

 private:
  static void ThreadEnded(void* table) {
    auto* self = static_cast<ClosedStreams*>(table);
    std::lock_guard<std::mutex> lock(closedStreamsLock);
    self->byThread_.erase(std::this_thread::get_id());
  }

  std::map<std::thread::id, ClosedStream> byThread_;
  pthread_key_t threadEnd_{};
  bool keyed_ = false;
};

ClosedStreams& LastClosed() {
  static ClosedStreams table;
  return table;
}

// Before a fork: no other thread is then half-way through what a lock
// guards (a table, LAME's shared tables), so the child finds each whole.
// Waiting here for a thread that allocates is safe: the C library takes its
// allocator's locks only after these handlers. But it holds its own lock of
// the fork handlers meanwhile, so a thread holding one of these locks must
// never load a library or add fork handlers. No thread holds two of them
// at once, so the order is free.
void BeforeFork() {
  lameContextLock.lock();
  streamsLock.lock();
  closedStreamsLock.lock();
  lameTablesLock.lock();
}

void AfterForkInParent() {
  lameTablesLock.unlock();
  closedStreamsLock.unlock();
  streamsLock.unlock();
  lameContextLock.unlock();
}

// The child's thread stands in for the one that forked, which holds the
// mutexes, so it unlocks them as POSIX has it; see ResetInChild for the other.
void AfterForkInChild() {
  lameTablesLock.ResetInChild();
  closedStreamsLock.unlock();
  streamsLock.unlock();
  lameContextLock.unlock();
}

// Installed when the library is loaded, before any thread can use it; the
// C library removes them when it is unloaded.
[[maybe_unused]] const int forkHandlers = pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);

// The algorithm quality that nQuality names: its low byte, when the high byte
// is that byte's bitwise NOT. Any other value names none, and LAME keeps its
// default, the one the lame command uses without -q.
std::optional<int> QualityOf(uint16_t nQuality) {
  const uint8_t quality = nQuality & 0xFF;
  const uint8_t check = nQuality >> 8;
  if (check != static_cast<uint8_t>(~quality)) return std::nullopt;
  return quality;
}

// Whether this library offers the preset; `quality` gets the algorithm
// quality it stands for. -1 (no preset) and 0 (normal quality) stand for
// none and leave LAME's own settings alone.
bool PresetQuality(int32_t nPreset, std::optional<int>& quality) {
  switch (nPreset) {
    case kNoPreset:
    case kPresetNormal: quality.reset(); return true;
    case kPresetLow: quality = 9; return true;
    case kPresetHigh: quality = 2; return true;
    default: return false;  // a tuning this library does not offer
  }
}

std::optional<MPEG_mode> ModeOf(int32_t nMode) {
  switch (nMode) {
    case BE_MP3_MODE_STEREO: return STEREO;
    case BE_MP3_MODE_JSTEREO: return JOINT_STEREO;
    case BE_MP3_MODE_DUALCHANNEL: return DUAL_CHANNEL;
    case BE_MP3_MODE_MONO: return MONO;
    default: return std::nullopt;
  }
}

std::optional<vbr_mode> VbrModeOf(const BE_CONFIG& config) {
  if (config.bEnableVBR == 0) return vbr_off;
  // A mean rate asks for ABR whatever the method says.
  if (config.dwVbrAbr_bps != 0 && config.nVbrMethod != VBR_METHOD_NONE) return vbr_abr;
  switch (config.nVbrMethod) {
    case VBR_METHOD_NONE: return vbr_off;
    case VBR_METHOD_DEFAULT: return vbr_default;
    case VBR_METHOD_OLD: return vbr_rh;
    case VBR_METHOD_NEW:
    case VBR_METHOD_MTRH: return vbr_mtrh;
    case VBR_METHOD_ABR: return vbr_abr;
    default: return std::nullopt;
  }
}

// Applies the record to a fresh LAME context, up to lame_init_params; false
// when a value is refused. Every setting goes to LAME as the lame command's
// options would put it, so a record and the options that mean the same give
// the same frames.
bool Configure(lame_global_flags* gf, const BE_CONFIG& config, MPEG_mode mode) {
  const std::optional<vbr_mode> vbr = VbrModeOf(config);
  std::optional<int> presetQuality;
  if (!vbr || !PresetQuality(config.nPreset, presetQuality)) return false;
  const auto asInt = [](uint32_t value) {
    return static_cast<int>(std::min<uint32_t>(value, std::numeric_limits<int>::max()));
  };

  bool ok = lame_set_num_channels(gf, mode == MONO ? 1 : 2) == 0;
  ok = ok && lame_set_in_samplerate(gf, static_cast<int>(config.dwSampleRate)) == 0;
  // 0: LAME picks the output rate, lower for low bit rates, like the command.
  ok = ok && lame_set_out_samplerate(gf, asInt(config.dwReSampleRate)) == 0;
  ok = ok && lame_set_mode(gf, mode) == 0;

  ok = ok && lame_set_VBR(gf, *vbr) == 0;
  // dwBitrate is the constant rate and, with VBR, the lowest one (the
  // command's -b does both); 0 leaves LAME's defaults.
  ok = ok && lame_set_brate(gf, asInt(config.dwBitrate)) == 0;
  ok = ok && lame_set_VBR_min_bitrate_kbps(gf, asInt(config.dwBitrate)) == 0;
  ok = ok && lame_set_VBR_max_bitrate_kbps(gf, asInt(config.dwMaxBitrate)) == 0;
  if (*vbr == vbr_abr) {
    // The mean rate stands in for the VBR quality, which ABR does not use.
    if (config.dwVbrAbr_bps != 0)
      ok = ok && lame_set_VBR_mean_bitrate_kbps(gf, asInt((config.dwVbrAbr_bps + 500) / 1000)) == 0;
  } else if (*vbr != vbr_off) {
    ok = ok && lame_set_VBR_q(gf, std::clamp<int32_t>(config.nVBRQuality, 0, 9)) == 0;
  }

  if (presetQuality) ok = ok && lame_set_quality(gf, *presetQuality) == 0;
  if (const std::optional<int> quality = QualityOf(config.nQuality))
    ok = ok && lame_set_quality(gf, *quality) == 0;
  ok = ok && lame_set_extension(gf, config.bPrivate != 0) == 0;
  ok = ok && lame_set_error_protection(gf, config.bCRC != 0) == 0;
  ok = ok && lame_set_copyright(gf, config.bCopyright != 0) == 0;
  ok = ok && lame_set_original(gf, config.bOriginal != 0) == 0;
  ok = ok && lame_set_bWriteVbrTag(gf, config.bWriteVBRHeader != 0) == 0;
  ok = ok && lame_set_disable_reservoir(gf, config.bNoRes != 0) == 0;
  ok = ok && lame_set_strict_ISO(gf, config.bStrictIso != 0) == 0;
  // Tags are the caller's business; LAME must not add its own.
  lame_set_write_id3tag_automatic(gf, 0);
  return ok;
}

// Completes a configured context; see TablesLock for the lock.
bool InitParams(lame_global_flags* gf) {
  std::unique_lock<TablesLock> setup(lameTablesLock);
  return lame_init_params(gf) >= 0;
}

// LAME's own bound for one call: 1.25 bytes per sample of a channel plus 7200.
uint32_t OutputBufferSize(uint32_t framesPerChunk) {
  return framesPerChunk + (framesPerChunk + 3) / 4 + 7200;
}

// Skips an ID3v2 tag at the start of the file.
std::optional<off_t> AudioStart(int fd) {
  std::array<uint8_t, ortavo::formats::kID3v2HeaderBytes> header{};
  ssize_t got = ::pread(fd, header.data(), header.size(), 0);
  if (got < 0) return std::nullopt;
  if (static_cast<size_t>(got) < header.size()) return 0;
  return static_cast<off_t>(ortavo::formats::ID3v2TagSpan(ortavo::platform::ByteReader(header.data(), header.size())));
}

// Runs pread or pwrite until all `count` bytes are through; false on an
// error or when the file ends first.
template <typename Buffer, typename Io>
bool Exactly(Io io, int fd, Buffer* buffer, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t done = io(fd, buffer, count, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    buffer += done;
    count -= static_cast<size_t>(done);
    offset += done;
  }
  return true;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

extern "C" {

BE_ERR beInitStream(const BE_CONFIG* pbeConfig, uint32_t* dwSamples, uint32_t* dwBufferSize,
                    HBE_STREAM* phbeStream) {
  if (!pbeConfig || !dwSamples || !dwBufferSize || !phbeStream) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  BE_CONFIG config;
  std::memcpy(&config, pbeConfig, sizeof config);
  if (config.dwConfig != BE_CONFIG_LAME || config.dwStructVersion < 1 ||
      config.dwStructSize < kConfigSize)
    return BE_ERR_INVALID_FORMAT;
  const std::optional<MPEG_mode> mode = ModeOf(config.nMode);
  if (!mode || config.dwSampleRate == 0 || config.dwSampleRate > kMaxInputRate)
    return BE_ERR_INVALID_FORMAT_PARAMETERS;

  auto stream = std::make_shared<Stream>();
  stream->gf = NewLameContext();
  if (!stream->gf || !Configure(stream->gf.get(), config, *mode) || !InitParams(stream->gf.get()))
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  stream->channels = *mode == MONO ? 1 : 2;
  const int frameSize = lame_get_framesize(stream->gf.get());
  if (frameSize <= 0) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  stream->chunkValues = static_cast<uint32_t>(frameSize) * static_cast<uint32_t>(stream->channels);
  stream->bufferSize = OutputBufferSize(static_cast<uint32_t>(frameSize));
  stream->writeHeader = config.bWriteVBRHeader != 0;

  const uint32_t samples = stream->chunkValues;
  const uint32_t bufferSize = stream->bufferSize;
  const std::optional<HBE_STREAM> handle = Streams().Add(std::move(stream));
  if (!handle) return BE_ERR_NO_MORE_HANDLES;
  *dwSamples = samples;
  *dwBufferSize = bufferSize;
  *phbeStream = *handle;
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beEncodeChunk(HBE_STREAM hbeStream, uint32_t nSamples, const int16_t* pSamples,
                     uint8_t* pOutput, uint32_t* pdwOutput) {
  const std::shared_ptr<Stream> stream = Streams().Find(hbeStream);
  if (!stream || stream->flushed) return BE_ERR_INVALID_HANDLE;
  if (!pOutput || !pdwOutput || (nSamples != 0 && !pSamples)) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  if (nSamples > stream->chunkValues) return BE_ERR_INVALID_FORMAT_PARAMETERS;

  // LAME reads the samples as an array of int16_t: blocks that sit at an odd
  // address, or that must be joined to a value left from the last call, are
  // moved first.
  const int16_t* samples = pSamples;
  uint32_t count = nSamples;
  const bool misaligned = reinterpret_cast<uintptr_t>(pSamples) % alignof(int16_t) != 0;
  if (stream->pendingValue || misaligned) {
    stream->scratch.clear();
    if (stream->pendingValue) stream->scratch.push_back(*stream->pendingValue);
    const size_t start = stream->scratch.size();
    stream->scratch.resize(start + nSamples);
    if (nSamples != 0) std::memcpy(stream->scratch.data() + start, pSamples, nSamples * sizeof(int16_t));
    stream->pendingValue.reset();
    samples = stream->scratch.data();
    count = static_cast<uint32_t>(stream->scratch.size());
  }
  if (stream->channels == 2 && count % 2 != 0) {
    stream->pendingValue = samples[count - 1];
    --count;
  }

  const int frames = static_cast<int>(count / static_cast<uint32_t>(stream->channels));
  const int bufferSize = static_cast<int>(stream->bufferSize);
  int produced;
  std::shared_lock<TablesLock> encoding(lameTablesLock);
  if (stream->channels == 2) {
    produced = lame_encode_buffer_interleaved(stream->gf.get(), const_cast<short*>(samples), frames,
                                              pOutput, bufferSize);
  } else {
    produced = lame_encode_buffer(stream->gf.get(), samples, samples, frames, pOutput, bufferSize);
  }
  if (produced < 0) return produced == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
  *pdwOutput = static_cast<uint32_t>(produced);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beDeinitStream(HBE_STREAM hbeStream, uint8_t* pOutput, uint32_t* pdwOutput) {
  const std::shared_ptr<Stream> stream = Streams().Find(hbeStream);
  if (!stream || stream->flushed) return BE_ERR_INVALID_HANDLE;
  if (!pOutput || !pdwOutput) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  // A lone value left over is half a stereo frame: it cannot be encoded.
  stream->pendingValue.reset();
  std::shared_lock<TablesLock> encoding(lameTablesLock);
  const int produced = lame_encode_flush(stream->gf.get(), pOutput, static_cast<int>(stream->bufferSize));
  if (produced < 0) return BE_ERR_BUFFER_TOO_SMALL;
  stream->flushed = true;
  *pdwOutput = static_cast<uint32_t>(produced);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beCloseStream(HBE_STREAM hbeStream) {
  const std::shared_ptr<Stream> stream = Streams().Remove(hbeStream);
  if (!stream) return BE_ERR_INVALID_HANDLE;
  // Only a finished stream has a header worth writing; an abandoned one
  // leaves nothing behind for beWriteVBRHeader.
  ClosedStream closed;
  closed.present = stream->flushed;
  if (stream->flushed && stream->writeHeader) {
    closed.headerFrame.resize(lame_get_lametag_frame(stream->gf.get(), nullptr, 0));
    const size_t size =
        lame_get_lametag_frame(stream->gf.get(), closed.headerFrame.data(), closed.headerFrame.size());
    closed.headerFrame.resize(std::min(size, closed.headerFrame.size()));
  }
  LastClosed().Put(std::move(closed));
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beWriteVBRHeader(const char* lpszFileName) {
  const ClosedStream lastClosed = LastClosed().Get();
  if (!lastClosed.present) return BE_ERR_INVALID_HANDLE;
  if (lastClosed.headerFrame.empty()) return BE_ERR_SUCCESSFUL;  // none was asked for
  if (!lpszFileName) return BE_ERR_FILE;
  const std::vector<uint8_t>& frame = lastClosed.headerFrame;

  FileDescriptor file(::open(lpszFileName, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return BE_ERR_FILE;
  const std::optional<off_t> start = AudioStart(file.get());
  if (!start || *start > st.st_size || static_cast<uint64_t>(st.st_size - *start) < frame.size())
    return BE_ERR_FILE;
  // The reserved frame has the header of the final one, but for the mode
  // extension bits, which LAME fills in only at the end: a file that starts
  // otherwise holds another stream and is left alone.
  constexpr std::array<uint8_t, 4> kHeaderMask = {0xFF, 0xFF, 0xFF, 0xCF};
  std::array<uint8_t, 4> reserved{};
  if (frame.size() < reserved.size() || !Exactly(::pread, file.get(), reserved.data(), reserved.size(), *start))
    return BE_ERR_FILE;
  for (size_t i = 0; i < reserved.size(); ++i)
    if ((reserved[i] & kHeaderMask[i]) != (frame[i] & kHeaderMask[i])) return BE_ERR_FILE;
  return Exactly(::pwrite, file.get(), frame.data(), frame.size(), *start) ? BE_ERR_SUCCESSFUL : BE_ERR_FILE;
}

void beVersion(BE_VERSION* pbeVersion) {
  if (!pbeVersion) return;
  std::memset(pbeVersion, 0, sizeof *pbeVersion);
  pbeVersion->byDLLMajorVersion = kInterfaceMajorVersion;
  pbeVersion->byDLLMinorVersion = kInterfaceMinorVersion;
  lame_version_t lame{};
  get_lame_version_numerical(&lame);
  pbeVersion->byMajorVersion = static_cast<uint8_t>(lame.major);
  pbeVersion->byMinorVersion = static_cast<uint8_t>(lame.minor);
  pbeVersion->byAlphaLevel = static_cast<uint8_t>(lame.alpha);
  pbeVersion->byBetaLevel = static_cast<uint8_t>(lame.beta);
  const char* url = get_lame_url();
  if (url) std::strncpy(pbeVersion->zHomepage, url, BE_MAX_HOMEPAGE);
}

}  // extern "C"

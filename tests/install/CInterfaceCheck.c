/* CInterfaceCheck WORK IN.wav: the C interface as a C program uses it,
 * against the installed header and library. Converts IN.wav (stereo, a few
 * seconds) to MP3 with tags and progress, cancels a second run from its
 * callback, checks each error's number and text, uses the converting handle
 * from its own callback, and converts on two threads with two handles at
 * once, then dates a finished output as its source, and writes a picture
 * and reads it back through the frame readers. Leaves WORK/tagged.mp3,
 * WORK/stopped.mp3 and WORK/thread0.mp3, WORK/thread1.mp3 for independent
 * readers. Prints "ok" and exits 0 when every check holds. */
/* utimensat and the nanosecond times in struct stat. */
#define _POSIX_C_SOURCE 200809L

#include <ortavo/ortavo.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int failures = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

static char* Path(const char* dir, const char* name) {
  size_t length = strlen(dir) + strlen(name) + 2;
  char* path = malloc(length);
  if (path == NULL) abort();
  snprintf(path, length, "%s/%s", dir, name);
  return path;
}

/* What the progress callback saw. */
typedef struct {
  int calls;
  int32_t last;
  int monotonic;
  int32_t stop_at; /* cancel at this percentage; > 100 never */
} Progress;

static int OnProgress(void* user, int32_t percent) {
  Progress* p = user;
  if (p->calls > 0 && percent <= p->last) p->monotonic = 0;
  p->last = percent;
  ++p->calls;
  return percent >= p->stop_at;
}

static ortavo_outcome ConvertToMP3(ortavo_t h, const char* src, const char* dst, Progress* progress) {
  CHECK(ortavo_set_source(h, src) == 0);
  CHECK(ortavo_set_destination(h, dst) == 0);
  CHECK(ortavo_set_convert_to(h, ORTAVO_CONVERT_TO_MP3) == 0);
  return ortavo_convert(h, progress ? OnProgress : NULL, progress);
}

static void ConvertsWithTagsAndProgress(const char* work, const char* in) {
  ortavo_t h = ortavo_new();
  char* out = Path(work, "tagged.mp3");
  Progress progress = {0, -1, 1, 1000};
  CHECK(h != NULL && ortavo_error_number(h) == 0);
  CHECK(ortavo_set_mp3_bitrate(h, 160) == 0);
  CHECK(ortavo_set_tag(h, ORTAVO_TAG_TITLE, "Caf\xc3\xa9 del Mar") == 0);
  CHECK(ortavo_set_tag(h, ORTAVO_TAG_ARTIST, "C Program") == 0);
  CHECK(ortavo_set_tag(h, ORTAVO_TAG_TRACK, "7") == 0);
  CHECK(strcmp(ortavo_tag(h, ORTAVO_TAG_ARTIST), "C Program") == 0);
  CHECK(ConvertToMP3(h, in, out, &progress) == ORTAVO_DONE);
  CHECK(ortavo_last_result(h) == 0 && ortavo_error_number(h) == 0);
  CHECK(progress.calls > 2 && progress.monotonic && progress.last == 100);
  CHECK(ortavo_skipped_bytes(h) == 0 && ortavo_first_skip_ms(h) == -1);

  /* Read back through a second handle: properties and the tags written. */
  {
    ortavo_t reader = ortavo_new();
    CHECK(ortavo_get_audio_info(reader, out) == 0);
    CHECK(ortavo_info_samplerate(reader) == 44100);
    CHECK(ortavo_info_channels(reader) == 2);
    CHECK(ortavo_info_bitrate(reader) == 160000);
    {
      /* Each tag's text stays valid beside the others'. */
      const char* title = ortavo_tag(reader, ORTAVO_TAG_TITLE);
      const char* track = ortavo_tag(reader, ORTAVO_TAG_TRACK);
      CHECK(strcmp(title, "Caf\xc3\xa9 del Mar") == 0 && strcmp(track, "7") == 0);
    }
    CHECK(ortavo_close_file(reader) == 0);
    ortavo_free(reader);
  }
  free(out);
  ortavo_free(h);
}

static void CancelFromTheCallbackKeepsAShorterFile(const char* work, const char* in) {
  ortavo_t h = ortavo_new();
  char* out = Path(work, "stopped.mp3");
  Progress progress = {0, -1, 1, 40};
  int32_t full, part;
  CHECK(ortavo_get_audio_info(h, in) == 0);
  full = ortavo_info_duration(h);
  CHECK(ConvertToMP3(h, in, out, &progress) == ORTAVO_STOPPED);
  CHECK(ortavo_error_number(h) == 0 && progress.last >= 40 && progress.last < 100);
  CHECK(ortavo_get_audio_info(h, out) == 0);
  part = ortavo_info_duration(h);
  CHECK(part > 0 && part < full * 3 / 4);
  free(out);
  ortavo_free(h);
}

/* One error case: what the call answers and the handle then reports. */
static void ExpectError(ortavo_t h, int32_t answer, int32_t number, const char* text, int line) {
  if (answer != number || ortavo_error_number(h) != number || strcmp(ortavo_error_text(h), text) != 0) {
    fprintf(stderr, "line %d: expected error %d \"%s\", got %d / %d \"%s\"\n", line, number, text, answer,
            ortavo_error_number(h), ortavo_error_text(h));
    ++failures;
  }
}

static void ReportsEachError(const char* work, const char* in) {
  ortavo_t h = ortavo_new();
  char* missing = Path(work, "missing.wav");
  char* notes = Path(work, "notes.txt");
  char* fake = Path(work, "fake.mp3");
  char* out = Path(work, "error.mp3");
  char* unwritable = Path(work, "no-such-folder/out.mp3");
  FILE* f;
  f = fopen(notes, "w");
  CHECK(f != NULL);
  if (f) fclose(f);
  f = fopen(fake, "w");
  CHECK(f != NULL);
  if (f) {
    fputs("This is a text file, not an MP3 file.\n", f);
    fclose(f);
  }

  /* No source opened yet: the properties have no object to read. */
  CHECK(ortavo_info_duration(h) == -1);
  ExpectError(h, ortavo_error_number(h), 91, "Object variable or With block variable not set", __LINE__);
  CHECK(ortavo_tag(h, ORTAVO_TAG_TITLE)[0] == '\0' && ortavo_error_number(h) == 91);

  ExpectError(h, ortavo_open_file(h, missing), 1, "File doen't exist", __LINE__);
  CHECK(ortavo_last_result(h) == 1);
  ExpectError(h, ortavo_get_audio_info(h, notes), 1, "Format not supported", __LINE__);
  ExpectError(h, ortavo_open_file(h, fake), 1, "Could not open file", __LINE__);
  CHECK(ortavo_last_result(h) == 3);
  CHECK(ortavo_open_file(h, in) == 0 && ortavo_error_number(h) == 0 && ortavo_error_text(h)[0] == '\0');

  /* The run's own failures, with the control's result code. */
  CHECK(ortavo_set_source(h, "") == 0);
  CHECK(ortavo_convert(h, NULL, NULL) == ORTAVO_FAILED);
  ExpectError(h, ortavo_error_number(h), 1, "Empty source file", __LINE__);
  CHECK(ortavo_last_result(h) == 1);

  CHECK(ConvertToMP3(h, missing, out, NULL) == ORTAVO_FAILED);
  ExpectError(h, ortavo_error_number(h), 1, "File doen't exist", __LINE__);
  CHECK(ortavo_last_result(h) == 2);

  CHECK(ConvertToMP3(h, in, unwritable, NULL) == ORTAVO_FAILED);
  ExpectError(h, ortavo_error_number(h), 6, "Can't init formats conversion", __LINE__);
  CHECK(ortavo_last_result(h) == 6);
  CHECK(strstr(ortavo_error_cause(h), "no-such-folder") != NULL);

  {
    ortavo_t fresh = ortavo_new(); /* its target never set */
    CHECK(ortavo_set_source(fresh, in) == 0 && ortavo_set_destination(fresh, out) == 0);
    CHECK(ortavo_convert(fresh, NULL, NULL) == ORTAVO_FAILED);
    ExpectError(fresh, ortavo_error_number(fresh), 4, "Doesn't support file format", __LINE__);
    CHECK(ortavo_last_result(fresh) == 4);
    ortavo_free(fresh);
  }

  ExpectError(h, ortavo_set_convert_to(h, 70000), 6, "Overflow", __LINE__);
  ExpectError(h, ortavo_set_wav_channels(h, -40000), 6, "Overflow", __LINE__);
  {
    /* Ids as a C caller may pass them, beyond the enum's: the whole 32 bits. */
    const unsigned int unknown[] = {7u, 8u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    size_t i;
    for (i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
      ExpectError(h, ortavo_set_tag(h, (ortavo_tag_id)unknown[i], "x"), 9, "Subscript out of range", __LINE__);
      CHECK(ortavo_tag(h, (ortavo_tag_id)unknown[i])[0] == '\0');
    }
  }
  CHECK(ortavo_error_number(NULL) == 91 && ortavo_set_source(NULL, "x") == 91);
  CHECK(ortavo_convert(NULL, NULL, NULL) == ORTAVO_FAILED);
  ortavo_free(NULL);

  free(missing);
  free(notes);
  free(fake);
  free(out);
  free(unwritable);
  ortavo_free(h);
}

/* A progress callback that calls functions with the handle converting. */
typedef struct {
  ortavo_t h;
  const char* in;
  int32_t free_at; /* from this percentage on, frees the handle at each call; > 100 never */
  int answer;      /* what it returns once it has freed the handle */
  int calls;
  int unrefused;   /* calls with the handle that were not refused */
} Meddler;

static int Meddle(void* user, int32_t percent) {
  Meddler* m = user;
  ++m->calls;
  if (percent >= m->free_at) {
    ortavo_free(m->h);
    return m->answer;
  }
  /* Each is refused: it answers as a failure and changes nothing. */
  if (ortavo_set_mp3_bitrate(m->h, 320) != 51) ++m->unrefused;
  if (ortavo_set_destination(m->h, m->in) != 51) ++m->unrefused;
  if (ortavo_open_file(m->h, m->in) != 51) ++m->unrefused;
  if (ortavo_info_duration(m->h) != -1) ++m->unrefused;
  if (ortavo_convert(m->h, NULL, NULL) != ORTAVO_FAILED) ++m->unrefused;
  return 0;
}

/* A file's duration in milliseconds, read by a handle of its own; -1 when it can't be read. */
static int32_t Duration(const char* path) {
  ortavo_t reader = ortavo_new();
  int32_t ms = ortavo_get_audio_info(reader, path) == 0 ? ortavo_info_duration(reader) : -1;
  ortavo_free(reader);
  return ms;
}

/* Whether an MP3 of `got` ms holds the whole source of `full` ms: the
 * encoder adds a few frames of delay and padding, more at the low bit rates
 * where it resamples. */
static int Whole(int32_t got, int32_t full) { return got > full - 100 && got < full + 250; }

static int Entries(const char* dir) {
  DIR* d = opendir(dir);
  struct dirent* entry;
  int n = 0;
  if (d == NULL) return -1;
  while ((entry = readdir(d)) != NULL) n += strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0;
  closedir(d);
  return n;
}

static void RefusedCallsInTheCallbackLeaveTheRunItsOutcome(const char* work, const char* in) {
  ortavo_t h = ortavo_new();
  char* out = Path(work, "meddled.mp3");
  Meddler m = {NULL, NULL, 1000, 0, 0, 0};
  int32_t full = Duration(in), got;
  m.h = h;
  m.in = in;
  CHECK(ortavo_set_mp3_bitrate(h, 128) == 0);
  CHECK(ortavo_set_source(h, in) == 0 && ortavo_set_destination(h, out) == 0);
  CHECK(ortavo_set_convert_to(h, ORTAVO_CONVERT_TO_MP3) == 0);
  CHECK(ortavo_convert(h, Meddle, &m) == ORTAVO_DONE);
  CHECK(m.calls > 2 && m.unrefused == 0);
  CHECK(ortavo_error_number(h) == 0 && ortavo_error_text(h)[0] == '\0' && ortavo_last_result(h) == 0);
  {
    ortavo_t reader = ortavo_new();
    CHECK(ortavo_get_audio_info(reader, out) == 0 && ortavo_info_bitrate(reader) == 128000);
    ortavo_free(reader);
  }
  got = Duration(out);
  CHECK(Whole(got, full));
  free(out);
  ortavo_free(h);
}

static void FreeInTheCallbackWaitsForTheRunsEnd(const char* work, const char* in) {
  /* The callback's answer after the free, and the run's outcome. */
  const struct {
    int answer;
    ortavo_outcome outcome;
  } cases[] = {{0, ORTAVO_DONE}, {1, ORTAVO_STOPPED}};
  const int32_t full = Duration(in);
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char name[32];
    char *dir, *out;
    Meddler m = {NULL, NULL, 30, 0, 0, 0};
    int32_t got;
    snprintf(name, sizeof name, "free%d", (int)i);
    dir = Path(work, name);
    out = Path(dir, "out.mp3");
    CHECK(mkdir(dir, 0700) == 0);
    m.h = ortavo_new();
    m.in = in;
    m.answer = cases[i].answer;
    CHECK(ortavo_set_source(m.h, in) == 0 && ortavo_set_destination(m.h, out) == 0);
    CHECK(ortavo_set_convert_to(m.h, ORTAVO_CONVERT_TO_MP3) == 0);
    /* m.h is gone after this run: only what the run left is looked at. */
    CHECK(ortavo_convert(m.h, Meddle, &m) == cases[i].outcome);
    CHECK(m.unrefused == 0);
    CHECK(Entries(dir) == 1); /* the destination, and no temporary file beside it */
    got = Duration(out);
    if (cases[i].outcome == ORTAVO_DONE) {
      CHECK(Whole(got, full));
    } else {
      CHECK(got > 0 && got < full * 3 / 4);
    }
    free(out);
    free(dir);
  }
}

typedef struct {
  const char* in;
  char* out;
  char title[16];
  ortavo_outcome outcome;
  Progress progress;
} Job;

static void* RunJob(void* arg) {
  Job* job = arg;
  ortavo_t h = ortavo_new();
  ortavo_set_tag(h, ORTAVO_TAG_TITLE, job->title);
  job->outcome = ConvertToMP3(h, job->in, job->out, &job->progress);
  ortavo_free(h);
  return NULL;
}

static void TwoHandlesOnTwoThreads(const char* work, const char* in) {
  Job jobs[2];
  pthread_t threads[2];
  int i;
  for (i = 0; i < 2; ++i) {
    char name[16];
    snprintf(name, sizeof name, "thread%d.mp3", i);
    jobs[i].in = in;
    jobs[i].out = Path(work, name);
    snprintf(jobs[i].title, sizeof jobs[i].title, "Thread %d", i);
    jobs[i].outcome = ORTAVO_FAILED;
    jobs[i].progress.calls = 0;
    jobs[i].progress.last = -1;
    jobs[i].progress.monotonic = 1;
    jobs[i].progress.stop_at = 1000;
  }
  for (i = 0; i < 2; ++i) CHECK(pthread_create(&threads[i], NULL, RunJob, &jobs[i]) == 0);
  for (i = 0; i < 2; ++i) CHECK(pthread_join(threads[i], NULL) == 0);
  for (i = 0; i < 2; ++i) {
    CHECK(jobs[i].outcome == ORTAVO_DONE && jobs[i].progress.last == 100 && jobs[i].progress.monotonic);
    free(jobs[i].out);
  }
}

/* With times kept, a run that ends ORTAVO_DONE dates its output as the
 * source to the nanosecond; a stopped run's output is dated now. */
static void KeepTimesDatesOnlyAFinishedOutputAsItsSource(const char* work, const char* in) {
  static const struct {
    const char* name;
    int32_t stop_at;
    int kept;
  } cases[] = {{"dated.mp3", 1000, 1}, {"dated-stopped.mp3", 40, 0}};
  const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ortavo_t h = ortavo_new();
    char* out = Path(work, cases[i].name);
    Progress progress = {0, -1, 1, 0};
    struct stat st;
    int dated;
    progress.stop_at = cases[i].stop_at;
    CHECK(utimensat(AT_FDCWD, in, times, 0) == 0);
    CHECK(ortavo_set_keep_times(h, 1) == 0);
    CHECK(ConvertToMP3(h, in, out, &progress) == (cases[i].kept ? ORTAVO_DONE : ORTAVO_STOPPED));
    CHECK(stat(out, &st) == 0);
    dated = st.st_atim.tv_sec == times[0].tv_sec && st.st_atim.tv_nsec == times[0].tv_nsec &&
            st.st_mtim.tv_sec == times[1].tv_sec && st.st_mtim.tv_nsec == times[1].tv_nsec;
    CHECK(dated == cases[i].kept);
    free(out);
    ortavo_free(h);
  }
}

static void WriteBytes(const char* path, const void* bytes, size_t size) {
  FILE* file = fopen(path, "wb");
  CHECK(file != NULL);
  if (file == NULL) return;
  CHECK(fwrite(bytes, 1, size, file) == size);
  CHECK(fclose(file) == 0);
}

/* A picture is refused before the run creates anything unless its bytes are
 * a picture's; one that is reaches the tag, where the frame and picture
 * readers find it beside the title, and leaving pictures out drops it. */
static void PicturesThroughTheSettersAndTheReaders(const char* work, const char* in) {
  /* A PNG's signature and header chunk: what the type is told by. */
  static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0x90, 0x77, 0x53, 0xDE};
  char* cover = Path(work, "cover.bin");
  char* text = Path(work, "cover.txt");
  char* refused = Path(work, "refused.mp3");
  char* pictured = Path(work, "pictured.mp3");
  char* bare = Path(work, "bare.mp3");
  ortavo_t h = ortavo_new();
  ortavo_t reader = ortavo_new();
  struct stat st;
  const uint8_t* data;
  int32_t size = -1;
  WriteBytes(cover, png, sizeof png);
  WriteBytes(text, "a text\n", 7);

  CHECK(ortavo_set_picture(h, text) == 0);
  CHECK(ConvertToMP3(h, in, refused, NULL) == ORTAVO_FAILED);
  CHECK(ortavo_error_number(h) == 6 && strcmp(ortavo_error_text(h), "Can't init formats conversion") == 0);
  CHECK(strstr(ortavo_error_cause(h), "cover.txt is not a JPEG, PNG, GIF or WebP picture") != NULL);
  CHECK(stat(refused, &st) != 0);

  CHECK(ortavo_set_picture(h, cover) == 0);
  CHECK(ortavo_set_tag(h, ORTAVO_TAG_TITLE, "Pictured") == 0);
  CHECK(ConvertToMP3(h, in, pictured, NULL) == ORTAVO_DONE);
  CHECK(ortavo_get_audio_info(reader, pictured) == 0);
  CHECK(ortavo_frame_count(reader) == 2);
  CHECK(strcmp(ortavo_frame_id(reader, 0), "TIT2") == 0 && strcmp(ortavo_frame_text(reader, 0), "Pictured") == 0);
  CHECK(strcmp(ortavo_frame_id(reader, 1), "APIC") == 0 && strcmp(ortavo_frame_description(reader, 1), "") == 0);
  CHECK(ortavo_picture_count(reader) == 1 && ortavo_picture_type(reader, 0) == 3);
  CHECK(strcmp(ortavo_picture_mime(reader, 0), "image/png") == 0);
  data = ortavo_picture_data(reader, 0, &size);
  CHECK(data != NULL && size == (int32_t)sizeof png && memcmp(data, png, sizeof png) == 0);
  /* Outside the counts, and without a handle: empty answers, the last error kept. */
  CHECK(ortavo_picture_data(reader, 1, &size) == NULL && size == 0);
  CHECK(strcmp(ortavo_frame_id(reader, 2), "") == 0 && strcmp(ortavo_frame_text(reader, -1), "") == 0);
  CHECK(ortavo_picture_type(reader, -1) == -1 && strcmp(ortavo_picture_mime(reader, 1), "") == 0);
  CHECK(ortavo_frame_count(NULL) == 0 && ortavo_picture_count(NULL) == 0);
  CHECK(ortavo_error_number(reader) == 0);

  CHECK(ortavo_set_picture(h, NULL) == 0);
  CHECK(ortavo_set_copy_source_tags(h, 1) == 0);
  CHECK(ortavo_set_carry_pictures(h, 0) == 0);
  CHECK(ConvertToMP3(h, pictured, bare, NULL) == ORTAVO_DONE);
  CHECK(ortavo_get_audio_info(reader, bare) == 0);
  CHECK(ortavo_picture_count(reader) == 0 && ortavo_frame_count(reader) == 1);
  CHECK(strcmp(ortavo_frame_text(reader, 0), "Pictured") == 0);
  ortavo_free(reader);
  ortavo_free(h);
  free(cover);
  free(text);
  free(refused);
  free(pictured);
  free(bare);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s WORK IN.wav\n", argv[0]);
    return 2;
  }
  CHECK(strlen(ortavo_version()) >= 5);
  ConvertsWithTagsAndProgress(argv[1], argv[2]);
  CancelFromTheCallbackKeepsAShorterFile(argv[1], argv[2]);
  ReportsEachError(argv[1], argv[2]);
  RefusedCallsInTheCallbackLeaveTheRunItsOutcome(argv[1], argv[2]);
  FreeInTheCallbackWaitsForTheRunsEnd(argv[1], argv[2]);
  TwoHandlesOnTwoThreads(argv[1], argv[2]);
  KeepTimesDatesOnlyAFinishedOutputAsItsSource(argv[1], argv[2]);
  PicturesThroughTheSettersAndTheReaders(argv[1], argv[2]);
  if (failures) return 1;
  puts("ok");
  return 0;
}

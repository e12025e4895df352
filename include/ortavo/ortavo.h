/* Ortavo from C: one opaque handle per control, to open WAV and MP3 files,
 * read their properties and tags, and convert WAV <-> MP3 with progress and
 * cancel. C99; link with -lortavo (pkg-config ortavo).
 *
 * Conventions, stated once for every function below:
 *
 *  - Units: times in milliseconds, the source's bit rate in bits per second,
 *    the MP3 settings in kbit/s, sample rates in Hz, sizes in bytes. Numbers
 *    are int32_t as the control keeps them; a channel or bits-per-sample
 *    setting is stored in 16 bits and a value outside that range is refused.
 *  - Texts: UTF-8, NUL-terminated. Texts passed in are copied before the call
 *    returns. Texts handed out are owned by the handle; one stays valid until
 *    the next call with the same handle to a function that can fail (any
 *    but ortavo_tag, the frame and picture readers, ortavo_error_*,
 *    ortavo_last_result, ortavo_skipped_bytes and ortavo_first_skip_ms), and
 *    never after ortavo_free; so do a picture's bytes. A NULL text passed in
 *    counts as "".
 *  - Ownership: ortavo_new makes a handle, ortavo_free releases it with
 *    everything it holds (an open source file included). After ortavo_free
 *    the handle is invalid: passing it to any function again, ortavo_free
 *    included, is undefined behaviour (NULL is the handle that is always
 *    safe to pass). A free from the progress callback takes effect when
 *    ortavo_convert returns (below). Nothing else allocates memory for the
 *    caller to free.
 *  - Threads: handles are independent. Each may be used by one thread at a
 *    time, and any number of threads may each convert with their own handle
 *    at once. The progress callback runs on the thread that called
 *    ortavo_convert.
 *  - The callback and its own handle: a call the progress callback makes
 *    with the converting handle to a function that can fail is refused. It
 *    does nothing and answers as a failure (51; -1 from ortavo_info_*,
 *    ORTAVO_FAILED from ortavo_convert), and leaves the handle's error, and
 *    so the run's outcome, to the run. The others (ortavo_tag,
 *    ortavo_error_*, ...) answer as usual. ortavo_free is deferred instead:
 *    the run goes on as the callback's answers say, then ortavo_convert
 *    frees the handle and returns the run's outcome; the destination holds
 *    what that outcome says, and no temporary file is left.
 *  - Errors: a function that can fail returns 0 for success, else the number
 *    of the error the control raised (ortavo_convert returns its outcome
 *    instead). When a call raises several, the first is kept: it says what
 *    went wrong, the later ones follow from it. It stays readable through
 *    ortavo_error_number, ortavo_error_text and ortavo_error_cause until the
 *    next call that can fail. No C++ exception leaves this interface: a
 *    failure inside becomes an error number and text (51 for one the
 *    control has no number for, 7 for memory).
 *  - NULL handles: every function taking a handle accepts NULL and answers
 *    as for a failure (error 91), doing nothing.
 */
#ifndef ORTAVO_ORTAVO_H
#define ORTAVO_ORTAVO_H

#include <stdint.h>

#if defined(__GNUC__)
#define ORTAVO_API __attribute__((visibility("default")))
#else
#define ORTAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One control with its own host; opaque. */
typedef struct ortavo_s* ortavo_t;

/* Targets of a conversion, the control's eConvertTo values. */
enum { ORTAVO_CONVERT_TO_WAV = 1, ORTAVO_CONVERT_TO_MP3 = 2 };

/* The seven tag texts of the control. A C compiler makes this type an
 * unsigned int, so a caller may pass any 32-bit value as an id; C++ is given
 * that range too, so that the library can refuse an unknown one (error 9)
 * rather than hold a value its type does not have. */
typedef enum ortavo_tag_id
#ifdef __cplusplus
    : uint32_t
#endif
{
  ORTAVO_TAG_TITLE = 0,
  ORTAVO_TAG_ARTIST = 1,
  ORTAVO_TAG_ALBUM = 2,
  ORTAVO_TAG_YEAR = 3,
  ORTAVO_TAG_GENRE = 4,
  ORTAVO_TAG_COMMENT = 5,
  ORTAVO_TAG_TRACK = 6
} ortavo_tag_id;

/* How ortavo_convert ended. */
typedef enum ortavo_outcome {
  ORTAVO_DONE = 0,    /* the control raised Done: the whole source was converted */
  ORTAVO_STOPPED = 1, /* the control raised Stoped: cancelled, the output holds what was converted */
  ORTAVO_FAILED = 2   /* the control raised Error: see ortavo_error_* */
} ortavo_outcome;

/* Called each time the percentage (0 to 100) rises while a conversion runs, and
 * with 100 when it is done; `user` is the pointer given to ortavo_convert.
 * Returns 0 to go on, anything else to cancel after the current block. */
typedef int (*ortavo_progress_fn)(void* user, int32_t percent);

/* The library's version as "MAJOR.MINOR.PATCH"; a static text. */
ORTAVO_API const char* ortavo_version(void);

/* Makes a started control (MP3 defaults 32 kbit/s, VBR off, maximum 192,
 * quality 3); returns NULL only when memory ran out. A start that failed
 * (the encoder library missing) leaves its error on the handle. */
ORTAVO_API ortavo_t ortavo_new(void);
/* Shuts the control down and frees the handle, which is invalid from then
 * on; NULL is ignored. From the progress callback: freed when ortavo_convert
 * returns (see the conventions). */
ORTAVO_API void ortavo_free(ortavo_t h);

/* Opens `path` as the current source and copies its tags into the tag texts
 * when tag copying is on; returns 0 or the error's number (1: "File doen't
 * exist", "Format not supported" or "Could not open file"). */
ORTAVO_API int32_t ortavo_open_file(ortavo_t h, const char* path);
/* Opens `path` and copies an MP3 source's tags into the tag texts whatever
 * the copy setting; returns 0 or the error's number as ortavo_open_file. */
ORTAVO_API int32_t ortavo_get_audio_info(ortavo_t h, const char* path);
/* Closes the current source's file; its properties stay readable. Returns
 * 0, or 91 when no file was ever opened. */
ORTAVO_API int32_t ortavo_close_file(ortavo_t h);

/* The current source's bit rate in bits per second; -1 (error 91) without one. */
ORTAVO_API int32_t ortavo_info_bitrate(ortavo_t h);
/* The current source's bits per sample; -1 (error 91) without one. */
ORTAVO_API int32_t ortavo_info_bits_per_sample(ortavo_t h);
/* The current source's channel count; -1 (error 91) without one. */
ORTAVO_API int32_t ortavo_info_channels(ortavo_t h);
/* The current source's duration in milliseconds; -1 (error 91) without one. */
ORTAVO_API int32_t ortavo_info_duration(ortavo_t h);
/* The current source's sample rate in Hz; -1 (error 91) without one. */
ORTAVO_API int32_t ortavo_info_samplerate(ortavo_t h);

/* The tag text `id` (set, or copied from a source); "" for an unknown id. */
ORTAVO_API const char* ortavo_tag(ortavo_t h, ortavo_tag_id id);
/* Sets the tag text `id` written by the next conversion; returns 0, or 9 for an unknown id. */
ORTAVO_API int32_t ortavo_set_tag(ortavo_t h, ortavo_tag_id id, const char* text);

/* The frames of the tags the last open with tag copying read (ortavo_get_audio_info, or
 * ortavo_open_file with copying on), every one in its ID3v2.3 form, pictures included, as a run
 * writes them beside the tag texts; 0 when there were none. Indexed from 0 by the readers below,
 * which answer "" (or -1, or NULL) for an index outside the count. */
ORTAVO_API int32_t ortavo_frame_count(ortavo_t h);
/* Frame `i`'s ID3v2.3 identifier ("TPE2", "COMM", "TXXX", "APIC"). */
ORTAVO_API const char* ortavo_frame_id(ortavo_t h, int32_t i);
/* Frame `i`'s description (COMM, USLT, TXXX, WXXX, APIC, GEOB); "" when it has none. */
ORTAVO_API const char* ortavo_frame_description(ortavo_t h, int32_t i);
/* Frame `i`'s text: a text frame's values joined by "/", a comment's or lyrics' text, a link; "" for
 * a frame of other data. */
ORTAVO_API const char* ortavo_frame_text(ortavo_t h, int32_t i);
/* The pictures among the frames (APIC), in their order; 0 when none. */
ORTAVO_API int32_t ortavo_picture_count(ortavo_t h);
/* Picture `i`'s type as ID3v2.3 numbers it (3: front cover, 4: back cover); -1 outside the count. */
ORTAVO_API int32_t ortavo_picture_type(ortavo_t h, int32_t i);
/* Picture `i`'s MIME type as its frame gives it ("image/jpeg"). */
ORTAVO_API const char* ortavo_picture_mime(ortavo_t h, int32_t i);
/* Picture `i`'s bytes and, when `size` is not NULL, their count; NULL and 0 outside the count. */
ORTAVO_API const uint8_t* ortavo_picture_data(ortavo_t h, int32_t i, int32_t* size);

/* Sets the file to convert; returns 0. */
ORTAVO_API int32_t ortavo_set_source(ortavo_t h, const char* path);
/* Sets the file to write; returns 0. */
ORTAVO_API int32_t ortavo_set_destination(ortavo_t h, const char* path);
/* Sets the target (ORTAVO_CONVERT_TO_*; others fail the run with 4); returns 0, or 6 outside 16 bits. */
ORTAVO_API int32_t ortavo_set_convert_to(ortavo_t h, int32_t target);
/* Non-zero: opening a source (and so a run) copies an MP3 source's tags over the tag texts; returns 0. */
ORTAVO_API int32_t ortavo_set_copy_source_tags(ortavo_t h, int on);
/* Non-zero: encode MP3 with a variable bit rate; returns 0. */
ORTAVO_API int32_t ortavo_set_mp3_vbr(ortavo_t h, int on);
/* The MP3 bit rate in kbit/s (with VBR the lowest); 0 keeps the previous run's; returns 0. */
ORTAVO_API int32_t ortavo_set_mp3_bitrate(ortavo_t h, int32_t kbps);
/* The highest VBR bit rate in kbit/s; 0 keeps the previous run's; returns 0. */
ORTAVO_API int32_t ortavo_set_mp3_max_vbr(ortavo_t h, int32_t kbps);
/* The VBR quality, 0 (best) to 9; 0 keeps the previous run's; returns 0. */
ORTAVO_API int32_t ortavo_set_mp3_vbr_quality(ortavo_t h, int32_t quality);
/* Threads that encode one MP3 (1, the default, encodes it on one stream; below 1 counts as 1); returns 0. */
ORTAVO_API int32_t ortavo_set_mp3_threads(ortavo_t h, int32_t threads);
/* The WAV sample rate in Hz; 0 means 44100; returns 0. */
ORTAVO_API int32_t ortavo_set_wav_sample_rate(ortavo_t h, int32_t hz);
/* The WAV channel count; 0 means 2; returns 0, or 6 outside 16 bits. */
ORTAVO_API int32_t ortavo_set_wav_channels(ortavo_t h, int32_t channels);
/* The WAV bits per sample (8, 16, 24, 32); 0 means 16; returns 0, or 6 outside 16 bits. */
ORTAVO_API int32_t ortavo_set_wav_bits_per_sample(ortavo_t h, int32_t bits);
/* Zero: a run fails with error 10 rather than replace a file at the destination (default non-zero); returns 0. */
ORTAVO_API int32_t ortavo_set_replace_existing(ortavo_t h, int on);
/* Zero: a cancelled run leaves the destination as it was instead of holding the part converted (default non-zero); returns 0. */
ORTAVO_API int32_t ortavo_set_keep_stopped_output(ortavo_t h, int on);
/* Non-zero: a run that ends ORTAVO_DONE gives the output the source's access and modification times, to the
 * nanosecond, as far as the caller may set them; a stopped run's output is dated now (default zero); returns 0. */
ORTAVO_API int32_t ortavo_set_keep_times(ortavo_t h, int on);
/* A JPEG, PNG, GIF or WebP file (at most 16 MiB) a run writes as the front cover, in place of a
 * carried one; "" or NULL for none (the default). A run reads it before it creates anything; one
 * that cannot be used fails it with error 6 and the cause. Returns 0. */
ORTAVO_API int32_t ortavo_set_picture(ortavo_t h, const char* path);
/* Zero: a run leaves the source's pictures out of the frames it carries and keeps the rest (default
 * non-zero); returns 0. */
ORTAVO_API int32_t ortavo_set_carry_pictures(ortavo_t h, int on);

/* Converts the source to the destination with the settings, on the calling
 * thread, returning when the run is over; `progress` may be NULL. Returns
 * ORTAVO_DONE, ORTAVO_STOPPED or ORTAVO_FAILED. */
ORTAVO_API ortavo_outcome ortavo_convert(ortavo_t h, ortavo_progress_fn progress, void* user);
/* The control's own result code of the last open or conversion (a run: 0,
 * 1, 2, 4, 5 or 6; an open: 0 to 3); 0 before any. */
ORTAVO_API int32_t ortavo_last_result(ortavo_t h);
/* Bytes of the last run's source passed over as undecodable; 0 when none. */
ORTAVO_API int32_t ortavo_skipped_bytes(ortavo_t h);
/* Where the first bytes passed over lay in the last run's output, in milliseconds; -1 when none. */
ORTAVO_API int32_t ortavo_first_skip_ms(ortavo_t h);

/* The number of the handle's last error; 0 when the last call succeeded. */
ORTAVO_API int32_t ortavo_error_number(ortavo_t h);
/* The text of the handle's last error, exactly as the control gave it; "" when none. */
ORTAVO_API const char* ortavo_error_text(ortavo_t h);
/* What lay behind the last error, naming the file or library concerned; "" when unknown. */
ORTAVO_API const char* ortavo_error_cause(ortavo_t h);

#ifdef __cplusplus
}
#endif

#endif /* ORTAVO_ORTAVO_H */

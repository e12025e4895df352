/* convert SOURCE DESTINATION [STOP_PERCENT]: converts a WAV or MP3 file to
 * the format DESTINATION's extension names (.wav or .mp3) through Ortavo's
 * C interface, drawing a progress line; with STOP_PERCENT it cancels the run
 * once the progress reaches that percentage, leaving the part converted.
 * Build it against an installed Ortavo with pkg-config:
 *   cc -std=c99 convert.c $(pkg-config --cflags --libs ortavo) -o convert
 */
#include <ortavo/ortavo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int OnProgress(void* user, int32_t percent) {
  const long* stop_at = user;
  fprintf(stderr, "\rconverting %3d%%", (int)percent);
  return *stop_at >= 0 && percent >= *stop_at;
}

static int EndsWith(const char* text, const char* tail) {
  size_t n = strlen(text), m = strlen(tail);
  return n >= m && strcmp(text + n - m, tail) == 0;
}

int main(int argc, char** argv) {
  ortavo_t h;
  long stop_at = -1;
  int32_t target;
  ortavo_outcome outcome;

  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s SOURCE DESTINATION [STOP_PERCENT]\n", argv[0]);
    return 2;
  }
  if (argc == 4) stop_at = strtol(argv[3], NULL, 10);
  if (EndsWith(argv[2], ".mp3")) {
    target = ORTAVO_CONVERT_TO_MP3;
  } else if (EndsWith(argv[2], ".wav")) {
    target = ORTAVO_CONVERT_TO_WAV;
  } else {
    fprintf(stderr, "%s: DESTINATION must end in .wav or .mp3\n", argv[0]);
    return 2;
  }

  h = ortavo_new();
  if (h == NULL) return 1;
  ortavo_set_source(h, argv[1]);
  ortavo_set_destination(h, argv[2]);
  ortavo_set_convert_to(h, target);
  ortavo_set_mp3_bitrate(h, 192);
  ortavo_set_tag(h, ORTAVO_TAG_COMMENT, "converted by examples/c");
  outcome = ortavo_convert(h, OnProgress, &stop_at);
  fputc('\n', stderr);

  switch (outcome) {
    case ORTAVO_DONE:
      printf("done\n");
      break;
    case ORTAVO_STOPPED:
      printf("stopped: %s holds the audio converted so far\n", argv[2]);
      break;
    case ORTAVO_FAILED:
      fprintf(stderr, "error %d: %s\n", (int)ortavo_error_number(h), ortavo_error_text(h));
      if (ortavo_error_cause(h)[0] != '\0') fprintf(stderr, "%s\n", ortavo_error_cause(h));
      break;
  }
  if (ortavo_skipped_bytes(h) > 0) {
    fprintf(stderr, "warning: %d damaged bytes skipped (first at %d ms)\n", (int)ortavo_skipped_bytes(h),
            (int)ortavo_first_skip_ms(h));
  }
  ortavo_free(h);
  return outcome == ORTAVO_FAILED ? 1 : 0;
}

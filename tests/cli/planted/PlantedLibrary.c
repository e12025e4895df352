/* A stranger's liblame_enc.so, left where a careless search would find it:
 * beside a symlink to the program, in the working directory, behind a
 * relative LD_LIBRARY_PATH entry. Loading it is the failure the tests look
 * for, so it only leaves a marker file when its constructor runs. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void LeaveMarker(void) {
  const char* marker = getenv("ORTAVO_PLANTED_MARKER");
  if (marker == NULL) return;
  int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

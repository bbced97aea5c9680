/* Loaded into a player (LD_PRELOAD) that plays through SDL's disk audio driver: notes when each
 * buffer of sound is written to the file SDL_DISKAUDIOFILE names, as "SECONDS BYTES" lines in
 * the file AUDIO_WRITE_LOG names (monotonic clock). The driver writes one device buffer and then
 * waits as long as it lasts, so a buffer plays from its write on; the file's bytes and these
 * times together say when every sample was heard. It takes the place of the C library's
 * fwrite(), through which SDL writes that file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static FILE *watched;   /* the stream once recognised; guarded by lock */
static int log_fd = -2; /* -2: not opened yet, -1: nothing to log; guarded by lock */

/* Called under lock. */
static int is_watched(FILE *stream)
{
    if (log_fd == -2) {
        const char *log = getenv("AUDIO_WRITE_LOG");
        log_fd = (log && getenv("SDL_DISKAUDIOFILE")) ? open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    }
    if (log_fd < 0)
        return 0;
    if (watched)
        return stream == watched;
    struct stat of_stream, of_path;
    if (fstat(fileno(stream), &of_stream) != 0 || stat(getenv("SDL_DISKAUDIOFILE"), &of_path) != 0)
        return 0;
    if (of_stream.st_dev != of_path.st_dev || of_stream.st_ino != of_path.st_ino)
        return 0;
    watched = stream;
    return 1;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    typedef size_t (*Fwrite)(const void *, size_t, size_t, FILE *);
    static Fwrite real;
    if (!real)
        real = (Fwrite)dlsym(RTLD_NEXT, "fwrite");
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const size_t written = real(data, size, count, stream);
    if (written > 0) {
        pthread_mutex_lock(&lock);
        if (is_watched(stream)) {
            char line[64];
            const int length = snprintf(line, sizeof line, "%ld.%09ld %zu\n", (long)ts.tv_sec, ts.tv_nsec, written * size);
            if (length > 0 && write(log_fd, line, (size_t)length) < 0) {
                /* nothing to be done; the analysis sees the gap */
            }
        }
        pthread_mutex_unlock(&lock);
    }
    return written;
}

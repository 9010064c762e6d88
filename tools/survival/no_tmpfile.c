/* Preloaded into the worker: opens with O_TMPFILE fail as on a filesystem
 * without unnamed temporary files (EOPNOTSUPP), so atomic saves fall back to
 * named temporary files, as they do on such filesystems and other systems. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

/* The pointer types stay variadic like the real functions, so that calls through them follow the
   same calling convention. */
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

/* Compares all bits of O_TMPFILE because on Linux it contains O_DIRECTORY: a test for any common
   bit would also refuse plain directory opens. Sets errno only when it refuses. */
static int refused(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE)
        return 0;
    errno = EOPNOTSUPP;
    return 1;
}

/* Callers pass a mode only with O_CREAT or O_TMPFILE, and reading an argument that was not passed
   is undefined. Otherwise 0 is forwarded, which the real function ignores. */
static mode_t mode_of(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

/* Defines a function that takes the place of the C library's own of that name. RTLD_NEXT looks
   past this library; an ordinary lookup could find the wrapper itself and recurse without end. The
   pointer is looked up at the first forwarded call and kept. */
#define FORWARD_OPEN(name)                                                                         \
    int name(const char* path, int flags, ...)                                                     \
    {                                                                                              \
        static open_fn real;                                                                       \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        if (refused(flags))                                                                        \
            return -1;                                                                             \
        if (!real)                                                                                 \
            real = (open_fn)dlsym(RTLD_NEXT, #name);                                               \
        return real(path, flags, mode);                                                            \
    }

/* The same for the variants that take a directory descriptor, which is passed through unchanged. */
#define FORWARD_OPENAT(name)                                                                       \
    int name(int dir, const char* path, int flags, ...)                                            \
    {                                                                                              \
        static openat_fn real;                                                                     \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        if (refused(flags))                                                                        \
            return -1;                                                                             \
        if (!real)                                                                                 \
            real = (openat_fn)dlsym(RTLD_NEXT, #name);                                             \
        return real(dir, path, flags, mode);                                                       \
    }

/* Programs built for 64-bit file offsets may call the names ending in 64, so these are covered
   too. Each expansion has its own pointer, so open64 forwards to open64 and not to open. */
FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)

/* Crashes the process it runs in on the Nth picture, for the tests of crash containment:
 * Configure takes how ("segv": a write through a bad address, so the kernel raises
 * SIGSEGV; "abort": abort(), SIGABRT), N, and optionally a width: then only pictures of
 * that width count (so that one file of a batch that all get the hook crashes). Pictures
 * before the Nth pass unchanged. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/FrameHookModule.h"

typedef struct CrashContext {
    int abort; /* abort() instead of a bad write */
    int crashAt;
    int width; /* 0: any */
    int pictures;
} CrashContext;

int Configure(void** context, int argc, char* argv[])
{
    if (argc < 3 || argc > 4 || (strcmp(argv[1], "segv") != 0 && strcmp(argv[1], "abort") != 0))
        return 1;
    char* end = NULL;
    long crashAt = strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || crashAt < 1)
        return 1;
    long width = 0;
    if (argc == 4) {
        width = strtol(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0' || width < 1)
            return 1;
    }
    CrashContext* crash = calloc(1, sizeof *crash);
    if (crash == NULL)
        return 1;
    crash->abort = strcmp(argv[1], "abort") == 0;
    crash->crashAt = (int)crashAt;
    crash->width = (int)width;
    *context = crash;
    return 0;
}

void Process(void* context, QvHookPicture* picture, int pix_fmt, int width, int height, int64_t pts_us)
{
    (void)picture, (void)pix_fmt, (void)height, (void)pts_us;
    CrashContext* crash = context;
    if (crash->width != 0 && width != crash->width)
        return;
    if (++crash->pictures < crash->crashAt)
        return;
    if (crash->abort)
        abort();
    /* Not null (a sanitizer would report that as undefined behaviour before the access):
     * an address no process maps, read at run time so that the compiler sees no constant. */
    volatile uintptr_t unmapped = 16;
    *(volatile int*)unmapped = 1;
}

void Release(void* context)
{
    free(context);
}

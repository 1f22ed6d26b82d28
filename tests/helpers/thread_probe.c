/* Preloaded into a test program by scripts/thread-tests.sh: counts the threads that the program's own
 * code starts (std::thread, QThread::start called from our code), not those that the toolkit starts for
 * itself (the test watchdog, thread pools, the bus connection). A thread counts as the program's when
 * the first caller outside the C library, the C++ library and Qt Core is the executable itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static int starts_threads(const char* name) {
    return strstr(name, "libc.so") || strstr(name, "libstdc++") || strstr(name, "libQt6Core") ||
           strstr(name, "thread_probe");
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
    static create_fn real;
    if (!real) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    void* frames[64];
    const int n = backtrace(frames, 64);
    const char* exe = getenv("THREAD_PROBE_EXE");
    const char* out = getenv("THREAD_PROBE_OUT");
    for (int i = 1; i < n && exe && out; ++i) {
        Dl_info info;
        if (!dladdr(frames[i], &info) || !info.dli_fname || starts_threads(info.dli_fname)) continue;
        if (info.dli_fname[0] == 0 || strstr(info.dli_fname, exe)) {
            FILE* f = fopen(out, "a");
            if (f) {
                fputs("thread\n", f);
                fclose(f);
            }
        }
        break;
    }
    return real(thread, attr, fn, arg);
}

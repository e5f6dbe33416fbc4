/* Preloaded into a program under test, stands in for a system that refuses
 * threads (a process limit under a batch scheduler or in a container):
 * pthread_create succeeds QX_ALLOWED_THREADS times (default 0), then fails
 * with EAGAIN as a system at its limit does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static int started = 0;
    const char* allowed = getenv("QX_ALLOWED_THREADS");
    if (__atomic_fetch_add(&started, 1, __ATOMIC_SEQ_CST) >= (allowed != NULL ? atoi(allowed) : 0)) return EAGAIN;
    const CreateFn real = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
    return real != NULL ? real(thread, attr, start, arg) : EAGAIN;
}

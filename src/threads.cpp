/*
 * Runs threads on pthreads with an enlarged stack; `running` records whether the handle may be
 * joined, so joining after a failed start does nothing.
 */
#include "threads.h"

bool start_thread(native_thread& thread, void* (*main)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, THREAD_STACK);
    thread.running = pthread_create(&thread.handle, &attr, main, arg) == 0;
    pthread_attr_destroy(&attr);
    return thread.running;
}

void join_thread(native_thread& thread) {
    if (!thread.running) return;
    pthread_join(thread.handle, nullptr);
    thread.running = false;
}

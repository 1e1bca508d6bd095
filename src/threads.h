// Threads: the one way the engine and its tools start a thread that
// searches. Such a thread gets a stack large enough for the deepest search
// (a node's frame times MAX_PLY, with the quiescence search past it), far
// above the system's default.
#pragma once

#include <pthread.h>

#include <cstddef>

constexpr int MAX_THREADS = 256;
constexpr std::size_t THREAD_STACK = 64 * 1024 * 1024;

// A thread from its start until it is joined.
struct native_thread {
    pthread_t handle{};
    bool running = false;  // started and not yet joined
};

// Runs `main(arg)` on a thread of its own with a THREAD_STACK stack; false
// (and the thread not running) when it could not be started.
bool start_thread(native_thread& thread, void* (*main)(void*), void* arg);
// Waits for the thread to end; nothing when it is not running.
void join_thread(native_thread& thread);

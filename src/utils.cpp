#include "utils.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

std::uint64_t get_time_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
std::mutex output_mutex;
}

void print_line(const char* format, ...) {
    char buffer[16384];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length < 0) return;
    if (length >= static_cast<int>(sizeof(buffer))) length = sizeof(buffer) - 1;
    std::lock_guard<std::mutex> lock(output_mutex);
    std::fwrite(buffer, 1, length, stdout);
    std::fflush(stdout);
}

// The engine as a child process on three pipes, driven the way a GUI drives
// it: input written without blocking while its output is read, so neither
// side can stall the other; output handed over line by line; standard error
// kept whole for sanitizer reports; a time limit on everything.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

std::int64_t now_ms();

class engine_pipe {
 public:
    engine_pipe() = default;
    engine_pipe(const engine_pipe&) = delete;
    engine_pipe& operator=(const engine_pipe&) = delete;
    ~engine_pipe();

    // Starts `path` in `workdir` with extra NAME=VALUE settings in its environment.
    bool start(const std::string& path, const std::string& workdir, const std::vector<std::string>& environment);

    // Called for every line of standard output, without its line break.
    std::function<void(const std::string&)> on_line;
    // Called between reads, so that deadlines are checked while waiting.
    std::function<void()> on_tick;

    // Queues text for standard input.
    void write(const std::string& text) { pending_ += text; }
    // Moves data both ways until `done` holds (true) or `timeout_ms` passes
    // (false); `done` may be empty to pump for the whole time.
    bool pump(int timeout_ms, const std::function<bool()>& done);
    bool input_flushed() const { return pending_.empty() || input_broken_; }

    void close_input();
    bool output_closed() const { return stdout_fd_ < 0; }
    // The exit status (128 + signal for a signal), or -1 while running.
    int poll_exit();
    int wait_exit(int timeout_ms);
    void kill_now();
    bool running() const { return pid_ > 0 && !exited_; }

    const std::string& stderr_text() const { return stderr_; }

 private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1, stdout_fd_ = -1, stderr_fd_ = -1;
    bool exited_ = false, input_broken_ = false;
    int status_ = -1;
    std::string pending_, stdout_buffer_, stderr_;
    std::size_t pending_offset_ = 0;

    void read_from(int& fd, bool is_stdout);
};

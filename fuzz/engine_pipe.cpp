/*
 * Runs the engine as a child process and moves bytes between it and the driver without blocking on
 * either side. start makes three pipes and forks; write merely queues text, and pump does the
 * transfer, polling the open pipes, handing finished lines to on_line and calling on_tick until a
 * condition or deadline is met. A closed descriptor is kept as -1, which the other methods test.
 * The exit status is collected once and cached, whether the engine ended by itself or through
 * kill_now.
 */
#include "engine_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

engine_pipe::~engine_pipe() {
    kill_now();
    for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_})
        if (fd >= 0) ::close(fd);
}

bool engine_pipe::start(const std::string& path, const std::string& workdir,
                        const std::vector<std::string>& environment) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return false;
    // Writing to an engine that has died must fail with an error that pump can handle; the default
    // action of SIGPIPE would end the driver.
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // An engine must not outlive the driver (a killed run, a timeout),
        // and a ^C meant for the driver, which then finishes its sequence,
        // must not reach the engine.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        // After chdir a relative engine path would be looked up in workdir, which is why main
        // resolves it beforehand. _exit leaves the driver's buffered output, copied by fork,
        // unflushed.
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
        for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends had to be closed here first: while the driver held a write end open,
    // reading would not reach the end of the stream.
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    stderr_fd_ = err[0];
    // read_from loops until a read would block, so it relies on this flag. The engine's own ends
    // stay blocking.
    for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

void engine_pipe::read_from(int& fd, bool is_stdout) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n > 0) {
            if (!is_stdout) {
                stderr_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            stdout_buffer_.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0, nl;
            while ((nl = stdout_buffer_.find('\n', start)) != std::string::npos) {
                // on_line must not call pump, since the buffer is still being walked. After
                // "readyok\nbest" it gets "readyok", and "best" waits for the rest of its line.
                if (on_line) on_line(stdout_buffer_.substr(start, nl - start));
                start = nl + 1;
            }
            stdout_buffer_.erase(0, start);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // End of the stream: a last line without its break still counts.
        if (is_stdout && !stdout_buffer_.empty() && on_line) on_line(stdout_buffer_);
        if (is_stdout) stdout_buffer_.clear();
        ::close(fd);
        fd = -1;
        return;
    }
}

bool engine_pipe::pump(int timeout_ms, const std::function<bool()>& done) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        if (done && done()) return true;
        const std::int64_t left = deadline - now_ms();
        // done was tested first, so a condition that already holds succeeds even with a timeout of
        // 0. Without a condition, using up the time is the success.
        if (left <= 0) return !done;
        pollfd fds[3];
        int count = 0;
        const bool writing = stdin_fd_ >= 0 && pending_offset_ < pending_.size();
        if (writing) fds[count++] = {stdin_fd_, POLLOUT, 0};
        const int out_index = count;
        if (stdout_fd_ >= 0) fds[count++] = {stdout_fd_, POLLIN, 0};
        const int err_index = count;
        if (stderr_fd_ >= 0) fds[count++] = {stderr_fd_, POLLIN, 0};
        // Short polls, so that deadlines are looked at while nothing arrives.
        const int wait = static_cast<int>(std::min<std::int64_t>(left, 20));
        // With all pipes closed there is nothing to poll, and the sleep keeps the loop from
        // spinning until the deadline.
        if (count == 0) {
            usleep(static_cast<useconds_t>(wait) * 1000);
        } else if (poll(fds, static_cast<nfds_t>(count), wait) > 0) {
            if (writing && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t n =
                    ::write(stdin_fd_, pending_.data() + pending_offset_, pending_.size() - pending_offset_);
                if (n > 0) {
                    pending_offset_ += static_cast<std::size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // The engine no longer reads. The queue is discarded and input_flushed turns
                    // true, so a caller waiting for it is released.
                    input_broken_ = true;
                    pending_offset_ = pending_.size();
                }
                if (pending_offset_ == pending_.size()) pending_.clear(), pending_offset_ = 0;
            }
            if (stdout_fd_ >= 0 && (fds[out_index].revents & (POLLIN | POLLHUP | POLLERR))) read_from(stdout_fd_, true);
            if (stderr_fd_ >= 0 && (fds[err_index].revents & (POLLIN | POLLHUP | POLLERR)))
                read_from(stderr_fd_, false);
        }
        if (on_tick) on_tick();
    }
}

void engine_pipe::close_input() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
    pending_.clear();
    pending_offset_ = 0;
}

int engine_pipe::poll_exit() {
    if (exited_) return status_;
    if (pid_ <= 0) return -1;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    exited_ = true;
    // An exit code of 3 stays 3, while an abort (signal 6) becomes 134. Caching matters because a
    // child can be reaped only once.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

int engine_pipe::wait_exit(int timeout_ms) {
    int status = -1;
    // Pumping while waiting lets an engine that is blocked on a full output pipe finish and exit.
    pump(timeout_ms, [&] { return (status = poll_exit()) >= 0; });
    // Whatever it wrote last (a sanitizer's leak report) is still in the pipes.
    if (status >= 0) pump(200, [&] { return stdout_fd_ < 0 && stderr_fd_ < 0; });
    return status;
}

void engine_pipe::kill_now() {
    // Once the child is reaped its pid may be reused, so no signal is sent after exited_ is set.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        status_ = 128 + SIGKILL;
    }
}

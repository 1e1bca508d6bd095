// Drives the built engine binary over pipes, as a GUI does: write lines to
// its standard input, read its standard output line by line with a time
// limit, close the input, and collect the exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

class engine_process {
 public:
    explicit engine_process(std::vector<std::string> args = {}, const char* workdir = nullptr) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            if (workdir && chdir(workdir) != 0) _exit(127);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(FERROLAN_BINARY));
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(FERROLAN_BINARY, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_engine_ = in[1];
        from_engine_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }

    ~engine_process() {
        close_input();
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_engine_ >= 0) close(from_engine_);
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] ssize_t n = write(to_engine_, text.data(), text.size());
    }

    void close_input() {
        if (to_engine_ >= 0) close(to_engine_);
        to_engine_ = -1;
    }

    // The next output line (without its line break), or nothing if none came
    // within the time limit or the engine closed its output.
    std::optional<std::string> read_line(int timeout_ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return std::nullopt;
            pollfd fd{from_engine_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[65536];
            const ssize_t n = read(from_engine_, chunk, sizeof(chunk));
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, n);
        }
    }

    // Lines up to and including the first that starts with `prefix`.
    std::vector<std::string> read_until(const std::string& prefix, int timeout_ms = 30000) {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            auto line = read_line(static_cast<int>(left));
            if (!line) break;
            lines.push_back(*line);
            if (line->rfind(prefix, 0) == 0) break;
        }
        return lines;
    }

    // Everything the engine writes until it closes its output.
    std::vector<std::string> read_all(int timeout_ms = 30000) {
        std::vector<std::string> lines;
        while (auto line = read_line(timeout_ms)) lines.push_back(*line);
        if (!buffer_.empty()) lines.push_back(buffer_), buffer_.clear();
        return lines;
    }

    // The exit status, or -1 if the engine has not ended within the limit.
    int wait_exit(int timeout_ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(2000);
        }
        return -1;
    }

 private:
    pid_t pid_ = -1;
    int to_engine_ = -1;
    int from_engine_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

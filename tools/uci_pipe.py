"""A UCI engine on pipes, read with a deadline so that a hung engine stops the
run. The engine is started from its path as an argument list, never
through a shell."""
import queue
import subprocess
import threading
import time


class UciPipe:
    def __init__(self, path, error=RuntimeError, stderr=None):
        self.name = path
        self.error = error  # what a silent or ended engine raises
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                        text=True, bufsize=1)
        # A reader thread: a deadline on a buffered pipe needs one.
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read_lines, daemon=True)
        self.reader.start()

    def _read_lines(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip())
        self.lines.put(None)

    def _next(self, seconds, awaited):
        """The next line within `seconds`, or None."""
        try:
            line = self.lines.get(timeout=max(0.0, seconds))
        except queue.Empty:
            return None
        if line is None:
            raise self.error(f"{self.name} quit before {awaited}")
        return line

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def line(self, seconds):
        """The next line, or "" when none came within `seconds`."""
        line = self._next(seconds, "its next line")
        return "" if line is None else line

    def read_until(self, prefix, seconds=30):
        """The lines up to and with the first that starts with `prefix`."""
        lines = []
        deadline = time.monotonic() + seconds
        while True:
            line = self._next(deadline - time.monotonic(), f"'{prefix}'")
            if line is None:
                raise self.error(f"{self.name} gave no '{prefix}' in {seconds} s")
            lines.append(line)
            if line.startswith(prefix):
                return lines

    def close(self):
        try:
            self.send("quit")
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.reader.join()
        self.process.stdin.close()
        self.process.stdout.close()

"""For the child scripts of the fork tests (imported by them, not collected): waiting for a child
of os.fork() without hanging when the child does."""

import os
import time


def exit_code_within(pid: int, seconds: float, what: str) -> int:
    """The exit code of child pid once it ends; killed, and SystemExit raised naming `what`, when it
    has not ended within `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            raise SystemExit(f"{what} hung")
        time.sleep(0.01)

#!/usr/bin/python3
"""Runs a command under an X server of its own (Xvfb) and ends the server afterwards.

    with_xvfb.py [--screen 1920x1080x24] -- command [argument...]

The server picks a free display number itself and writes it to a pipe once it accepts
connections (-displayfd): servers started at the same moment never take the same number, and
nothing waits for time. The command's exit status is this program's."""

import argparse
import os
import signal
import subprocess
import sys


def start_xvfb(screen="1920x1080x24", env=None, timeout=60):
    """Starts Xvfb; returns the process and its display (":N") once it accepts connections."""
    read_end, write_end = os.pipe()
    try:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        # The number and a newline; end of file (nothing) when the server could not start.
        number = b""
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        server.kill()
        server.wait(timeout)
        raise RuntimeError(f"Xvfb did not start (status {server.poll()})")
    return server, f":{number.strip().decode()}"


def stop_xvfb(server, timeout=30):
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(timeout)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--screen", default="1920x1080x24")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    try:
        server, display = start_xvfb(args.screen)
    except RuntimeError as error:
        print(f"with_xvfb: {error}", file=sys.stderr)
        return 1
    try:
        child = subprocess.Popen(command, env=dict(os.environ, DISPLAY=display))
        # ctest ends a test that runs over its time with SIGTERM: the child ends first, then the
        # server.
        signal.signal(signal.SIGTERM, lambda *_: child.terminate())
        return child.wait()
    finally:
        stop_xvfb(server)


if __name__ == "__main__":
    sys.exit(main())

"""A private X server and the tools to drive a program on it like a user.

Standard library only. Every wait is a bounded poll; nothing sleeps for a fixed time.
"""

import os
import shutil
import signal
import subprocess
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE: the tools to run a desktop are missing
TOOLS = ("Xvfb", "xdpyinfo", "xdotool", "xclip", "xwininfo", "import")


class Failure(Exception):
    """A check of the end-to-end run failed."""


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def wait_for(what, probe, timeout=10.0, interval=0.02):
    """Polls probe() until it returns something true; returns that, or fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Display:
    """Xvfb on the first free display of :90..:140, stopped again by close()."""

    def __init__(self, width=1024, height=768, first=90, last=140):
        self.process = None
        self.name = None
        for number in range(first, last + 1):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(
                f"/tmp/.X11-unix/X{number}"
            ):
                continue
            process = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24",
                 "-dpi", "96", "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            name = f":{number}"
            if self._answers(name, process):
                self.process, self.name = process, name
                return
            # Lost a race for the display, or the server refused it: try the next one.
            _stop(process)
        raise Failure("no free X display between :%d and :%d" % (first, last))

    @staticmethod
    def _answers(name, process):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if process.poll() is not None:
                return False
            probe = subprocess.run(["xdpyinfo", "-display", name],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if probe.returncode == 0:
                return True
            time.sleep(0.02)
        return False

    def env(self, **extra):
        env = dict(os.environ)
        for key in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR",
                    "QT_SCREEN_SCALE_FACTORS", "QT_QPA_PLATFORMTHEME"):
            env.pop(key, None)
        env["DISPLAY"] = self.name
        env.update(extra)
        return env

    def close(self):
        if self.process is not None:
            _stop(self.process)
            self.process = None


def _stop(process, grace=5.0):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Desktop:
    """xdotool, xclip and screenshots on one display."""

    def __init__(self, display):
        self.display = display
        self.env = display.env()
        self.clip_owner = None
        self.framed = False  # screenshots take the window manager's frame as well
        # Windows that never count as newly shown: the root, and those the caller already
        # knows (a window missing from one listing, which can happen while another window is
        # being destroyed, must not look new in the next).
        self.known = {self.run("xdotool", "search", "--maxdepth", "0", "--name", "").split()[0]}

    def run(self, *args, check=True, timeout=10):
        result = subprocess.run(list(args), env=self.env, capture_output=True, timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", errors="replace")

    # Windows.
    def find_windows(self, title):
        """Visible windows whose title is exactly title."""
        out = self.run("xdotool", "search", "--onlyvisible", "--name", title, check=False)
        ids = [w for w in out.split() if w.isdigit()]
        return [w for w in ids if self.title(w) == title]

    def wait_window(self, title, timeout=15):
        window = wait_for(f'window "{title}"',
                          lambda: (self.find_windows(title) or [None])[0], timeout)
        self.known.add(window)
        return window

    def wait_window_ending(self, suffix, timeout=15):
        """A visible window whose title ends with suffix (a title that names a file)."""
        def probe():
            out = self.run("xdotool", "search", "--onlyvisible", "--name", suffix, check=False)
            found = [w for w in out.split() if w.isdigit() and self.title(w).endswith(suffix)]
            return found[0] if found else None
        window = wait_for(f'a window titled "...{suffix}"', probe, timeout)
        self.known.add(window)
        return window

    def wait_gone(self, window, timeout=10):
        def gone():
            result = subprocess.run(["xwininfo", "-id", window], env=self.env,
                                    capture_output=True)
            return result.returncode != 0 or b"IsUnMapped" in result.stdout
        wait_for(f"window {window} to close", gone, timeout)

    def title(self, window):
        result = subprocess.run(["xdotool", "getwindowname", window], env=self.env,
                                capture_output=True)
        return result.stdout.decode("utf-8", errors="replace").rstrip("\n")

    def geometry(self, window):
        """(x, y, width, height) of the window's client area on the screen."""
        info = self.run("xwininfo", "-id", window)
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", window)

    def click(self, window, x, y, button=1):
        """Clicks at (x, y) of the window's client area."""
        self.run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", str(button))

    def key(self, *keys):
        """Keys through XTEST, to the window that has the focus (or the popup that grabbed it)."""
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text):
        self.run("xdotool", "type", "--clearmodifiers", "--delay", "5", text)

    def visible(self):
        """Ids of every mapped window, named or not (menus and list popups have no name)."""
        out = self.run("xdotool", "search", "--onlyvisible", "--name", "", check=False)
        return {w for w in out.split() if w.isdigit()}

    def wait_new_window(self, before, what, titled=False, timeout=10):
        """A window mapped since `before` was taken; with titled, only one with a title."""
        def probe():
            new = sorted(w for w in self.visible() - before - self.known
                         if not titled or self.title(w))
            return new[0] if new else None
        return wait_for(what, probe, timeout)

    def capture(self, window):
        """The window's pixels as (width, height, RGB bytes)."""
        _, _, width, height = self.geometry(window)
        result = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"],
                                env=self.env, capture_output=True, timeout=10)
        if result.returncode != 0 or len(result.stdout) != width * height * 3:
            return width, height, None
        return width, height, result.stdout

    def wait_still(self, window, what, timeout=10):
        """Waits until two captures in a row are alike: painting has settled, or a moving
        picture has stopped. Returns the capture."""
        previous = [None]

        def probe():
            shot = self.capture(window)
            still = shot[2] is not None and shot == previous[0]
            previous[0] = shot
            return shot if still else None
        return wait_for(what, probe, timeout, interval=0.05)

    def frame(self, window):
        """The window a window manager put window in (the child of the root above it), or
        window itself when there is none."""
        current = window
        while True:
            tree = self.run("xwininfo", "-tree", "-id", current, check=False)
            parent = None
            for line in tree.splitlines():
                if "Parent window id:" in line:
                    if "(the root window)" in line:
                        return current
                    parent = line.split(":", 1)[1].split()[0]
            if parent is None:
                return current
            current = str(int(parent, 16))

    def screenshot(self, window, path):
        """The window, with the frame a window manager drew around it if framed is set."""
        self.run("import", "-window", self.frame(window) if self.framed else window, str(path))
        return path

    # Clipboard.
    def set_clipboard(self, text):
        self.release_clipboard()
        # xclip stays in the foreground holding the selection until another client takes it.
        self.clip_owner = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-i"], env=self.env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.clip_owner.stdin.write(text.encode("utf-8"))
        self.clip_owner.stdin.close()
        wait_for("the clipboard to hold the text", lambda: self.clipboard() == text)

    def clipboard(self):
        result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env,
                                capture_output=True, timeout=10)
        if result.returncode != 0:
            return None
        return result.stdout.decode("utf-8", errors="replace")

    def release_clipboard(self):
        if self.clip_owner is not None:
            _stop(self.clip_owner)
            self.clip_owner = None


class Program:
    """The program under test, started on the display and ended by close()."""

    def __init__(self, binary, desktop, workdir, args=()):
        runtime = os.path.join(workdir, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(desktop.env)
        env["XDG_RUNTIME_DIR"] = runtime
        env["HOME"] = str(workdir)
        env["XDG_STATE_HOME"] = os.path.join(workdir, "state")  # run records stay here too
        env["LC_ALL"] = "C.UTF-8"  # paths and the clipboard as UTF-8 whatever the caller has
        self.log_path = os.path.join(workdir, "program.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([str(binary), *args], env=env, cwd=str(workdir),
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=10):
        """The exit code once the program has ended by itself."""
        return wait_for("the program to end", lambda: self.process.poll() is not None,
                        timeout) and self.process.returncode

    def close(self):
        _stop(self.process)
        self.log.close()


def install_signal_exit():
    """Turns SIGTERM and SIGINT (ctest's timeout, Ctrl+C) into an exit that runs cleanups."""
    def handler(signum, _frame):
        raise SystemExit(128 + signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, handler)

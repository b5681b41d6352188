#!/usr/bin/python3
"""The real program on its own X server, driven with the keyboard and the mouse.

Usage: e2e_test.py --binary PATH --workdir DIR [--shots DIR] [--big-mb N] [--wm PROGRAM]

Starts Xvfb, the program, and walks through what a user does: the window made larger, a
clipboard run, a file opened through the File menu and the real file dialog and converted in
place, the about box; then a big file (--big-mb, 1000 MB unless told, fewer when the disk has
not room for it three times) shown as the result preview with blank marks, run and cancelled;
then starts it again with a file on its command line, as the desktop's menu entry does. Exits
0 when every check passed, 1 on the first failure, 77 when the X tools are missing.
Screenshots go to --shots (default: DIR/shots); `--shots docs --wm openbox` refreshes the
README's with a window manager's frames (and maximizes the window through it).
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness  # noqa: E402
from xharness import Failure, wait_for  # noqa: E402

SCREEN = (1024, 768)
# Client area at 96 dpi; the menu bar comes on top of it.
MAIN_CLIENT = (536, 304)
ABOUT_CLIENT = (281, 129)


def px(units):
    """1/1440 inch to pixels at 96 dpi."""
    return round(units / 15)


class Check:
    def __init__(self):
        self.count = 0

    def __call__(self, condition, message):
        self.count += 1
        if not condition:
            raise Failure(message)
        print(f"ok   {message}", flush=True)


def centred(geometry, size):
    x, y, width, height = geometry
    return abs(x - (SCREEN[0] - width) // 2) <= 1 and abs(y - (SCREEN[1] - height) // 2) <= 1 \
        and (width, height) == size


class MainWindow:
    """Where the controls are, from their design places in 1/1440 inch; those on the right
    follow the right edge of a window made wider by `grown` pixels."""

    def __init__(self, desk, window, menu_height):
        self.desk, self.window, self.menu = desk, window, menu_height
        self.grown = 0

    def click_at(self, left, top, width, height, right=True):
        self.desk.click(self.window, px(left + width / 2) + (self.grown if right else 0),
                        self.menu + px(top + height / 2))

    def execute(self):
        self.click_at(6600, 80, 1215, 375)  # Command2

    def choose_char_conversion(self, steps):
        """Opens Combo3's list and moves down `steps` entries from the current one."""
        self.desk.focus(self.window)
        # Now and then the first click after the file dialog has closed leaves the list shut
        # (the list opens within milliseconds otherwise); a user clicks again, so does this.
        for attempt in range(3):
            before = self.desk.visible()
            self.click_at(5880, 1200, 1935, 300)
            try:
                popup = self.desk.wait_new_window(before, "the character list to open",
                                                  timeout=1.5)
                break
            except Failure:
                if attempt == 2:
                    raise
                print("     the character list did not stay open; clicking again", flush=True)
        self.desk.key(*(["Down"] * steps), "Return")
        self.desk.wait_gone(popup)

    def menu_item(self, menu_key, *keys):
        """Opens a menu by its access key and picks an item with the arrow keys."""
        self.desk.focus(self.window)
        before = self.desk.visible()
        self.desk.key(menu_key)
        popup = self.desk.wait_new_window(before, f"the menu of {menu_key}")
        self.desk.key(*keys)
        return popup


def clipboard_run(desk, form, check):
    # The source list has the focus at start; End picks its last entry, "クリップボード".
    desk.focus(form.window)
    desk.key("End")
    form.choose_char_conversion(6)  # "かな→カナ"
    form.execute()
    expected = "ヒラガナノ 行\nabc トカタカナ\n"
    got = wait_for("the converted clipboard text",
                   lambda: (lambda t: t if t == expected else None)(desk.clipboard()), 10)
    check(got == expected, "clipboard run: hiragana became katakana on the clipboard")


ORIGINAL = "カタカナの行\r\nコーヒーとケーキ\r\n漢字だけ\r\nabc"
CONVERTED = "かたかなの行\r\nこーひーとけーき\r\n漢字だけ\r\nabc\r\n"


def file_run(desk, form, check, workdir, shots):
    folder = os.path.join(workdir, "files")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "memo.txt")
    original = ORIGINAL.encode("cp932")
    with open(path, "wb") as f:
        f.write(original)

    before = desk.visible()
    form.menu_item("alt+f", "Return")  # "ファイルを開く", the first item
    dialog = desk.wait_new_window(before, "the open-file dialog", titled=True)
    desk.wait_still(dialog, "the open-file dialog to be painted")
    desk.screenshot(dialog, os.path.join(workdir, "open-dialog.png"))
    desk.focus(dialog)
    desk.type(path)  # the file name field has the focus
    desk.key("Return")
    desk.wait_gone(dialog)
    desk.focus(form.window)
    desk.wait_still(form.window, "the preview to show the file")

    # Execute's reset left the character list on its first entry: seven down is "カナ→かな".
    form.choose_char_conversion(7)
    form.execute()
    expected = CONVERTED.encode("cp932")

    def converted():
        with open(path, "rb") as f:
            return f.read() == expected
    wait_for("the file to be converted", converted, 10)
    check(True, "file run: katakana became hiragana, CR LF after every line, still Windows-31J")
    with open(os.path.join(folder, "memo.bak"), "rb") as f:
        check(f.read() == original, "file run: memo.bak holds the file as it was")

    desk.focus(form.window)
    desk.wait_still(form.window, "the window to repaint after the file run")
    shot = desk.screenshot(form.window, os.path.join(shots, "main-window.png"))
    check(os.path.getsize(shot) > 0, f"screenshot of the window after the file run: {shot}")
    return path


def second_file_run(desk, form, check, path):
    """The backup of the first run is in the way: the program asks before replacing it."""
    form.choose_char_conversion(6)  # "かな→カナ"
    before = desk.visible()
    form.execute()
    prompt = desk.wait_new_window(before, "the question about the existing backup", titled=True)
    check(desk.title(prompt) == "Quindarel", "second file run: the program asks first")
    desk.wait_still(prompt, "the question to be painted")
    desk.screenshot(prompt, os.path.join(os.path.dirname(os.path.dirname(path)), "prompt.png"))
    desk.focus(prompt)
    desk.key("Return")  # Yes is the default button
    desk.wait_gone(prompt)
    expected = "カタカナノ行\r\nコーヒートケーキ\r\n漢字ダケ\r\nabc\r\n".encode("cp932")

    def converted():
        with open(path, "rb") as f:
            return f.read() == expected
    wait_for("the file to be converted again", converted, 10)
    with open(os.path.splitext(path)[0] + ".bak", "rb") as f:
        check(f.read() == CONVERTED.encode("cp932"),
              "second file run: after Yes the backup holds the first run's result")


def undo_run(desk, form, check, path, shots):
    """編集 → 元に戻す puts back what the second run replaced and keeps that in the backup."""
    second = "カタカナノ行\r\nコーヒートケーキ\r\n漢字ダケ\r\nabc\r\n".encode("cp932")
    before = desk.visible()
    form.menu_item("alt+e", "Return")  # "元に戻す", the first item, enabled after the run
    message = desk.wait_new_window(before, "the message of the undo", titled=True)
    desk.wait_still(message, "the message to be painted")
    desk.screenshot(message, os.path.join(shots, "undo.png"))
    with open(path, "rb") as f:
        check(f.read() == CONVERTED.encode("cp932"),
              "undo: the file holds again what it held before the second run")
    with open(os.path.splitext(path)[0] + ".bak", "rb") as f:
        check(f.read() == second, "undo: the backup holds what the undo replaced")
    desk.focus(message)
    desk.key("Return")
    desk.wait_gone(message)


def green_top(capture):
    """The first row of the picture that holds pure green (the credits), or None."""
    width, height, rgb = capture
    if rgb is None:
        return None
    row = width * 3
    for y in range(height):
        line = rgb[y * row:(y + 1) * row]
        for x in range(0, row, 3):
            if line[x] == 0 and line[x + 1] == 255 and line[x + 2] == 0:
                return y
    return None


def about_box(desk, form, check, shots):
    form.menu_item("alt+h", "Up", "Return")  # "バージョン情報", the last item
    about = desk.wait_window("ﾊﾞｰｼﾞｮﾝ情報")
    check(centred(desk.geometry(about), ABOUT_CLIENT),
          f"about box: {ABOUT_CLIENT[0]} x {ABOUT_CLIENT[1]}, centred on the screen")

    # The credits start below the panel and scroll up into view.
    start = wait_for("the credits to appear",
                     lambda: green_top(desk.capture(about)), 10, interval=0.03)
    top = wait_for("the credits to scroll up",
                   lambda: (lambda t: t if t is not None and t <= 24 else None)(
                       green_top(desk.capture(about))), 10, interval=0.03)
    check(top < start, f"about box: the credits scroll up (row {start} to row {top})")

    desk.click(about, 6, 6)  # the panel, away from the credits and the button: pause
    paused = desk.wait_still(about, "the credits to stop after a click on the panel")
    check(green_top(paused) is not None, "about box: a click on the panel stops the credits")
    shot = desk.screenshot(about, os.path.join(shots, "about-box.png"))
    check(os.path.getsize(shot) > 0, f"screenshot of the about box: {shot}")

    desk.focus(about)
    desk.key("Escape")
    desk.wait_gone(about)
    check(True, "about box: Escape closes it while paused")


def run_program(desk, binary, workdir, args, steps):
    """Runs steps(program) on the program started with args; on a failure shows its output."""
    program = xharness.Program(binary, desk, workdir, args)
    try:
        steps(program)
    except Failure:
        failed = os.path.join(workdir, "failure.png")
        desk.run("import", "-window", "root", failed, check=False)
        print(f"screen at the failure: {failed}", file=sys.stderr)
        print(f"program output ({program.log_path}):", file=sys.stderr)
        program.log.flush()
        with open(program.log_path, "rb") as f:
            sys.stderr.write(f.read().decode("utf-8", errors="replace"))
        raise
    finally:
        program.close()


def started_with_file(desk, binary, workdir, check):
    """`quindarel FILE` with a path relative to the current folder: the file is the source at
    once, so Execute converts it without any opening step."""
    relative = os.path.join("files", "start.txt")
    path = os.path.join(workdir, relative)
    with open(path, "wb") as f:
        f.write("ひらがなの行\r\n".encode("cp932"))

    def steps(program):
        # The title names the file once it is shown.
        window = desk.wait_window_ending("start.txt（Windows-31J, CR LF）- Quindarel")
        _, _, _, height = desk.geometry(window)
        form = MainWindow(desk, window, height - MAIN_CLIENT[1])
        desk.wait_still(window, "the window to show the file given on the command line")
        form.choose_char_conversion(6)  # "かな→カナ"
        form.execute()
        expected = "ヒラガナノ行\r\n".encode("cp932")

        def converted():
            with open(path, "rb") as f:
                return f.read() == expected
        wait_for("the file from the command line to be converted", converted, 10)
        check(True, "command line: the file given as argument is the source; Execute converts it")
        form.menu_item("alt+f", "Up", "Return")  # "終了"
        check(program.wait_exit() == 0, "command line: the program ends from the File menu")

    run_program(desk, binary, workdir, [relative], steps)


def resized(desk, form, check, shots):
    """The window made larger: the design size stays the least, the growth goes to the
    preview, and the choices on the right move with the right edge."""
    x, y, width, height = desk.geometry(form.window)
    target = (width + 264, height + 196)
    # Kept on the screen, where every part of it can be captured.
    desk.run("xdotool", "windowmove", "--sync", form.window,
             str((SCREEN[0] - target[0]) // 2), str((SCREEN[1] - target[1]) // 2))
    desk.run("xdotool", "windowsize", "--sync", form.window, str(target[0]), str(target[1]))
    got = wait_for("the window to take its new size",
                   lambda: (lambda g: g if g[2:] == target else None)(desk.geometry(form.window)))
    check(got[2:] == target, f"resize: the window grows to {target[0]} x {target[1]}")
    form.grown = target[0] - width
    desk.wait_still(form.window, "the larger window to repaint")


def maximized_shot(desk, form, check, shots, wm):
    """The window maximized (through the window manager when there is one) and back."""
    x, y, width, height = desk.geometry(form.window)
    if wm:
        # A double click on the frame's title bar maximizes; the same again restores.
        def toggle():
            left, top, _, _ = desk.geometry(form.window)
            desk.run("xdotool", "mousemove", str(left + 60), str(max(0, top - 10)), "click",
                     "--repeat", "2", "--delay", "80", "1")
    else:
        # No window manager: what it would do, by hand.
        def toggle():
            big = desk.geometry(form.window)[2] < SCREEN[0]
            place, size = ((0, 0), SCREEN) if big else ((x, y), (width, height))
            desk.run("xdotool", "windowmove", "--sync", form.window, str(place[0]), str(place[1]))
            desk.run("xdotool", "windowsize", "--sync", form.window, str(size[0]), str(size[1]))
    toggle()
    big = wait_for("the window to be maximized",
                   lambda: (lambda g: g if g[2] >= SCREEN[0] - 2 else None)(
                       desk.geometry(form.window)))
    desk.wait_still(form.window, "the maximized window to repaint")
    shot = desk.screenshot(form.window, os.path.join(shots, "main-maximized.png"))
    check(big[2] >= SCREEN[0] - 2, f"maximized: {big[2]} x {big[3]}; screenshot {shot}")
    toggle()
    wait_for("the window to be restored",
             lambda: desk.geometry(form.window)[2:] == (width, height))
    desk.wait_still(form.window, "the restored window to repaint")


def make_big_file(path, megabytes):
    """About `megabytes` MB of UTF-8 lines with tabs, U+3000 and trailing blanks."""
    # Every third line holds hiragana, which "かな→カナ" changes; the others stay.
    texts = ["\tひらがなの行　カタカナ\tabc xyz  ", "\t漢字　カタカナ\tABC ", " plain ascii\t123"]
    lines = [f"{i:07d}{texts[i % 3]}\r\n".encode("utf-8") for i in range(999)]
    block = b"".join(lines)
    count = max(1, megabytes * 1000 * 1000 // len(block))
    with open(path, "wb") as f:
        for _ in range(count):
            f.write(block)
    return count * len(block)


def painted(capture):
    """Whether a capture shows more than a blank surface."""
    _, _, rgb = capture
    return rgb is not None and len(set(rgb[i:i + 3] for i in range(0, len(rgb), 30))) > 8


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 22)
            if not chunk:
                return h.hexdigest()
            h.update(chunk)


def big_file_preview_and_cancel(desk, form, check, workdir, shots, megabytes):
    """Opens the big file, shows it as the result preview with blank marks, runs it and
    cancels: the file is back as it was and the cancel says so. The file lives in a folder
    of its own under the system's temporary folder, removed again whatever happens."""
    folder = tempfile.mkdtemp(prefix="quindarel-e2e-")
    try:
        big_file_steps(desk, form, check, workdir, shots, megabytes, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def big_file_steps(desk, form, check, workdir, shots, megabytes, folder):
    path = os.path.join(folder, "big.txt")
    size = make_big_file(path, megabytes)
    before = digest(path)
    print(f"     big file: {size} bytes", flush=True)

    shown = desk.visible()
    form.menu_item("alt+f", "Return")  # "ファイルを開く"
    dialog = desk.wait_new_window(shown, "the open-file dialog", titled=True)
    desk.focus(dialog)
    desk.type(path)
    desk.key("Return")
    desk.wait_gone(dialog)
    title = wait_for("the title to name the big file once it is loaded",
                     lambda: (lambda t: t if t.startswith("big.txt（") else None)(
                         desk.title(form.window)), 60, interval=0.1)
    check(title == "big.txt（UTF-8, CR LF）- Quindarel", f"big file: the title reads {title}")

    # 表示 → 変換結果を表示, 表示 → 空白を表示, and "かな→カナ" for the rows to change.
    form.menu_item("alt+v", "Return")
    form.menu_item("alt+v", "Down", "Return")
    form.choose_char_conversion(6)
    desk.focus(form.window)
    desk.wait_still(form.window, "the result preview to be drawn")
    shot = desk.screenshot(form.window, os.path.join(shots, "result-preview.png"))
    check(os.path.getsize(shot) > 0, f"result preview with blank marks: {shot}")

    shown = desk.visible()
    desk.key("ctrl+Return")  # 実行
    def dialog_or_done():
        new = [w for w in desk.visible() - shown - desk.known if desk.title(w)]
        if new:
            return new[0]
        return "done" if desk.title(form.window).startswith("変換しました") else None
    progress = wait_for("the progress dialog", dialog_or_done, 60)
    if progress == "done":
        # A small file (--big-mb) can be done before its dialog is due.
        check(digest(os.path.join(folder, "big.bak")) == before,
              "big file run: done before its progress dialog was due; nothing to cancel")
        os.remove(path)
        os.remove(os.path.join(folder, "big.bak"))
        return
    check(desk.title(progress) == "Quindarel", "big file run: the progress dialog shows")
    wait_for("the run to be under way",
             lambda: os.path.exists(os.path.join(folder, "big.bak")), 30)
    # Its figures move on all the time: painted, and once more after the first bytes.
    first = wait_for("the progress dialog to be painted",
                     lambda: (lambda c: c if painted(c) else None)(desk.capture(progress)))
    wait_for("the progress dialog to move on", lambda: desk.capture(progress) != first, 30,
             interval=0.05)
    shot = desk.screenshot(progress, os.path.join(shots, "progress.png"))
    check(os.path.getsize(shot) > 0, f"screenshot of the progress dialog: {shot}")
    desk.focus(progress)
    desk.key("Escape")  # as Cancel
    message = desk.wait_new_window(shown | {progress}, "the message that the run stopped",
                                   titled=True, timeout=60)
    desk.wait_still(message, "the message to be painted")
    desk.screenshot(message, os.path.join(workdir, "cancelled.png"))
    check(not [w for w in desk.visible() if w == progress],
          "big file run: the progress dialog is gone behind the message")
    desk.focus(message)
    desk.key("Return")
    desk.wait_gone(message)
    # The run may have written its last byte before the Cancel reached it (a fast disk does
    # 1 GB in about a second); it then says so, and the file is whole either way.
    bak = os.path.join(folder, "big.bak")
    if digest(path) == before:
        check(True, "big file run: after Cancel the file holds its bytes again")
    else:
        with open(path, "rb") as f:
            head = f.read(64)
        check(digest(bak) == before and head.startswith("0000000\tヒラガナ".encode("utf-8")),
              "big file run: finished before the Cancel reached it; said so, the file is "
              "converted and the backup holds the original")
    os.remove(path)
    if os.path.exists(bak):
        os.remove(bak)


def scenario(desk, binary, workdir, shots, check, megabytes, wm):
    desk.set_clipboard("ひらがなの 行\nabc とカタカナ\n")

    def steps(program):
        window = desk.wait_window("Quindarel")
        x, y, width, height = desk.geometry(window)
        menu_height = height - MAIN_CLIENT[1]
        check(width == MAIN_CLIENT[0] and 15 <= menu_height <= 40,
              f"main window: client {MAIN_CLIENT[0]} x {MAIN_CLIENT[1]} below a menu bar of "
              f"{menu_height} px (window {width} x {height})")
        check(centred((x, y, width, height), (width, height)), "main window: centred")
        desk.wait_still(window, "the window to finish painting")
        desk.screenshot(window, os.path.join(shots, "main-start.png"))

        form = MainWindow(desk, window, menu_height)
        maximized_shot(desk, form, check, shots, wm)
        resized(desk, form, check, shots)
        clipboard_run(desk, form, check)
        path = file_run(desk, form, check, workdir, shots)
        second_file_run(desk, form, check, path)
        undo_run(desk, form, check, path, shots)
        about_box(desk, form, check, shots)
        big_file_preview_and_cancel(desk, form, check, workdir, shots, megabytes)

        form.menu_item("alt+f", "Up", "Return")  # "終了", the last item
        code = program.wait_exit()
        check(code == 0, f"exit from the File menu ends the program (exit code {code})")

    run_program(desk, binary, workdir, [], steps)
    started_with_file(desk, binary, workdir, check)


def big_megabytes(asked):
    """The size asked for, or as much of 1000 MB as the temporary folder's disk holds three
    times over (the file, its backup, and room to spare)."""
    if asked is not None:
        return asked
    free = shutil.disk_usage(tempfile.gettempdir()).free // (1000 * 1000)
    return max(10, min(1000, free // 3))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--shots")
    parser.add_argument("--big-mb", type=int)
    parser.add_argument("--wm", help="a window manager to run, for screenshots with frames")
    args = parser.parse_args()

    missing = xharness.missing_tools()
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        return xharness.SKIP
    xharness.install_signal_exit()

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print(f"FAIL no program at {binary}", file=sys.stderr)
        return 1
    workdir = os.path.abspath(args.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    shots = os.path.abspath(args.shots or os.path.join(workdir, "shots"))
    os.makedirs(shots, exist_ok=True)

    check = Check()
    display = xharness.Display(*SCREEN)
    desk = xharness.Desktop(display)
    wm = None
    try:
        print(f"display {display.name}", flush=True)
        if args.wm:
            wm = subprocess.Popen([args.wm], env=display.env(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            # Ready once it has put its own (unnamed) windows up or taken the root.
            wait_for("the window manager to start",
                     lambda: desk.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                      check=False).find("window id") >= 0)
            desk.framed = True
        megabytes = big_megabytes(args.big_mb)
        scenario(desk, binary, workdir, shots, check, megabytes, wm is not None)
    except Failure as failure:
        print(f"FAIL {failure}", file=sys.stderr)
        return 1
    finally:
        desk.release_clipboard()
        if wm is not None:
            xharness._stop(wm)
        display.close()
    print(f"{check.count} checks passed; screenshots in {shots}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Tune the pass's settings by eye on a video, then score at scale.

    tune.py VIDEO [METHOD [SUBMETHOD]] [--out FILE] [--set KEY=VALUE]...

Shows the frame and the mask (as objectsplit-batch writes it) with a trackbar
for each main setting of the method. A change restarts the pass a few frames
back, so a method that keeps state (the flow's previous frame, the frame
window of "framecnt") shows the change's effect at once.

Keys: "w" writes the settings to FILE (settings.yml by default), which
`objectsplit-batch --settings FILE` takes; "p" pauses and goes on; "q" or Esc
quits. The video plays in a loop.

--keys KEYS plays one key of KEYS per frame instead of reading the keyboard
(then "q"): a scripted run, as the tests make.
"""
import argparse
import collections
import os
import socket
import sys

import cv2

import objectsplit

# The settings with a trackbar: key, lowest value, highest, step. A position
# p of the trackbar is the value lowest + p * step.
TRACKBARS = [
    ("mask.blockSize", 3, 301, 2),
    ("mask.delta", -50, 50, 1),
    ("flow.levels", 0, 5, 1),
    ("flow.winSize", 1, 40, 1),
    ("flow.stillBelow", 0.0, 10.0, 0.1),
    ("otsu.blurSigma", 0.0, 5.0, 0.1),
    ("adaptive.blockSize", 3, 1001, 2),
    ("adaptive.delta", -50, 50, 1),
    ("framecnt.length", 1, 50, 1),
]
MASK_WINDOW = "mask"
FRAME_WINDOW = "frame"
KEY_ESC = 27


def trackbars_for(method, submethod):
    """The trackbars that matter for the method: the mask's for every one."""
    parts = {"mask"}
    if method == "optflow":
        parts |= {"flow", submethod}
    if method == "framecnt":
        parts.add("framecnt")
    return [t for t in TRACKBARS if t[0].split(".")[0] in parts]


def value_at(trackbar, position):
    _, lowest, _, step = trackbar
    value = lowest + position * step
    return round(value, 6) if isinstance(step, float) else value


def position_of(trackbar, value):
    _, lowest, highest, step = trackbar
    return round((min(max(value, lowest), highest) - lowest) / step)


def history_length(settings):
    """Frames to replay before the current one so the restarted pass's state
    is the one an uninterrupted run would have: the frame window's length,
    which covers the flow's one previous frame."""
    return max(settings["framecnt.length"], 1)


def restart(method, submethod, settings, history):
    """A new pass with these settings, run over the frames before the current."""
    one = objectsplit.Pass(method, submethod, settings)
    for frame in history:
        one.process(frame)
    return one


def keys_from(script):
    """cv2.waitKey, or the keys of a script, then "q"."""
    if script is None:
        return lambda: cv2.waitKey(1) & 0xFF
    keys = iter(script)

    def scripted():
        cv2.waitKey(1)  # lets the windows draw
        return ord(next(keys, "q"))

    return scripted


BOOLEANS = {"true": True, "1": True, "false": False, "0": False}
TYPE_NAMES = {bool: "boolean (true or false)", int: "whole number", float: "number"}


def settings_from(assignments):
    settings = objectsplit.default_settings()
    for assignment in assignments:
        key, _, value = assignment.partition("=")
        if key not in settings:
            raise ValueError(f"--set {assignment}: unknown setting {key}")
        kind = type(settings[key])
        try:
            settings[key] = BOOLEANS[value] if kind is bool else kind(value)
        except (KeyError, ValueError):
            raise ValueError(f"--set {assignment}: not a {TYPE_NAMES[kind]}") from None
    # The pass checks them.
    return objectsplit.Pass(settings=settings).settings


def display_problem():
    """Why cv2's windows cannot open here, or None: without a display Qt aborts."""
    platform = os.environ.get("QT_QPA_PLATFORM", "")
    if platform and not platform.startswith("xcb"):
        return None  # another platform of Qt's, "offscreen" say
    display = os.environ.get("DISPLAY", "")
    if not display:
        return "DISPLAY is not set"
    host, _, number = display.rpartition(":")
    number = number.split(".")[0]
    if host not in ("", "unix") or not number.isdigit():
        return None  # a remote display: the toolkit's own message tells
    # The server's socket in the abstract namespace, else in the file system.
    for address in (f"\0/tmp/.X11-unix/X{number}", f"/tmp/.X11-unix/X{number}"):
        with socket.socket(socket.AF_UNIX) as probe:
            try:
                probe.connect(address)
                return None
            except OSError:
                pass
    return f"cannot connect to display {display}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("video")
    parser.add_argument("method", nargs="?", default="none")
    parser.add_argument("submethod", nargs="?", default="adaptive")
    parser.add_argument("--out", default="settings.yml", help="the settings file \"w\" writes")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--keys", help="keys to play, one per frame, instead of the keyboard")
    args = parser.parse_args()
    try:
        settings = settings_from(args.set)
        current = objectsplit.Pass(args.method, args.submethod, settings)
    except ValueError as error:
        sys.exit(f"tune.py: {error}")
    video = cv2.VideoCapture(args.video)
    ok, frame = video.read()
    if not ok:
        sys.exit(f"tune.py: cannot read a frame of {args.video}")

    problem = display_problem()
    if problem:
        sys.exit(f"tune.py: no display to open windows on ({problem}); "
                 "run it under xvfb-run -a to use it without one")

    changed = False

    def on_change(trackbar):
        def changed_to(position):
            nonlocal changed
            settings[trackbar[0]] = value_at(trackbar, position)
            changed = True
        return changed_to

    cv2.namedWindow(FRAME_WINDOW)
    cv2.namedWindow(MASK_WINDOW)
    for trackbar in trackbars_for(args.method, args.submethod):
        cv2.createTrackbar(trackbar[0], MASK_WINDOW, position_of(trackbar, settings[trackbar[0]]),
                           position_of(trackbar, trackbar[2]), on_change(trackbar))

    key_read = keys_from(args.keys)
    history = collections.deque(maxlen=history_length(settings))
    images = current.process(frame)
    paused = False
    while True:
        cv2.imshow(FRAME_WINDOW, frame)
        cv2.imshow(MASK_WINDOW, images["mask"])
        key = key_read()
        if key in (ord("q"), KEY_ESC):
            return
        if key == ord("w"):
            with open(args.out, "w") as out:
                # What the pass runs on: a rejected change is not among them.
                out.write(objectsplit.settings_text(current.settings))
            print(f"Settings written to {args.out}", flush=True)
        elif key == ord("p"):
            paused = not paused
        if changed:
            changed = False
            try:
                current = restart(args.method, args.submethod, settings, history)
            except ValueError as error:
                print(f"tune.py: {error}; the pass goes on with {current.settings}", flush=True)
                continue
            history = collections.deque(history, maxlen=history_length(settings))
            images = current.process(frame)
        if paused:
            continue
        history.append(frame)
        ok, frame = video.read()
        if not ok:
            # From the start again, with a fresh pass: the first frame has no past.
            video.set(cv2.CAP_PROP_POS_FRAMES, 0)
            ok, frame = video.read()
            history.clear()
            current = objectsplit.Pass(args.method, args.submethod, settings)
        images = current.process(frame)


if __name__ == "__main__":
    main()

"""The module against objectsplit-batch: the same pass, byte for byte."""
import ast
import math
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

import cv2
import numpy as np
import pytest

import objectsplit
from conftest import (assert_same_images, batch_run, methods, submethods,
                      video_frames)

# Every setting away from its default, within what each allows.
OTHER_SETTINGS = {
    "size.width": 480, "size.height": 272,
    "mask.blockSize": 51, "mask.delta": -5.5,
    "flow.pyrScale": 0.5, "flow.levels": 2, "flow.winSize": 9, "flow.iterations": 3,
    "flow.polyN": 5, "flow.polySigma": 1.1, "flow.gaussianWindow": True, "flow.stillBelow": 0.5,
    "otsu.blurSize": 0, "otsu.blurSigma": 1.5,
    "adaptive.blockSize": 101, "adaptive.delta": -4,
    "framecnt.length": 3,
}

IMAGE_KEYS = sorted(["raw", "map", "binary", "flowMagnitude", "flowResult", "framecnt",
                     "background", "thresh", "mask"])

RUNS = ([(m, s, None) for m in methods() for s in submethods()] +
        [("optflow", "otsu", OTHER_SETTINGS), ("framecnt", "adaptive", OTHER_SETTINGS),
         ("optflow", "adaptive", "file")])


def run_id(run):
    method, submethod, settings = run
    return f"{method}-{submethod}" + ("" if settings is None else "-" + (
        "file" if settings == "file" else "settings"))


def batch_images(outdir, n):
    """What objectsplit-batch --images wrote for frame n, by file stem."""
    images = {}
    for folder in sorted(p for p in outdir.iterdir() if p.is_dir()):
        path = folder / f"{folder.name}{n:06d}.png"
        if path.exists():
            images[folder.name] = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    images["mask"] = cv2.imread(str(outdir / f"bin{n:06d}.png"), cv2.IMREAD_UNCHANGED)
    return images


def setting_text(value):
    return str(value).lower() if isinstance(value, bool) else str(value)


@pytest.mark.parametrize("run", RUNS, ids=run_id)
def test_process_and_frames_equal_batch(run, clip, tmp_path):
    method, submethod, settings = run
    options = []
    if settings == "file":
        settings = tmp_path / "settings.yml"
        settings.write_text(objectsplit.settings_text(OTHER_SETTINGS))
        options = ["--settings", settings]
    elif settings:
        for key, value in settings.items():
            options += ["--set", f"{key}={setting_text(value)}"]
    out = tmp_path / "out"
    batch_run("--images", *options, clip, out, method, submethod)

    one = objectsplit.Pass(method, submethod, settings)
    read = objectsplit.frames(clip, method=method, submethod=submethod, settings=settings)
    frames = video_frames(clip)
    for n, (frame, (number, images)) in enumerate(zip(frames, read), 1):
        expected = batch_images(out, n)
        assert number == n
        assert_same_images(one.process(frame), expected, f"process, frame {n}")
        assert_same_images(images, expected, f"frames(), frame {n}")
        # Every key in every result: None for an image not made, NaN for no threshold.
        assert sorted(images) == IMAGE_KEYS
        has_thresh = submethod == "otsu" and "flowResult" in expected
        assert isinstance(images["thresh"], float)
        assert math.isnan(images["thresh"]) != has_thresh
        if has_thresh:
            assert 0 < images["thresh"] < 255
    assert n == len(frames) == len(list(out.glob("bin*.png")))
    assert next(read, None) is None


# The tool's rules for what it reads, on frames only this module can be given
# (no image file holds them): each frame against the 8-bit frame the rule makes of it.
def converted_cases():
    base = np.random.default_rng(7).integers(0, 256, (90, 120, 3), dtype=np.uint8)
    grey = base[..., 0]
    wide = base.astype(np.int32) * 3 - 200
    return {
        "int16 saturates": (wide.astype(np.int16), np.clip(wide, 0, 255).astype(np.uint8)),
        "int32 saturates": (wide, np.clip(wide, 0, 255).astype(np.uint8)),
        "int8 saturates": ((base.astype(np.int16) - 128).astype(np.int8),
                           np.clip(base.astype(np.int16) - 128, 0, 127).astype(np.uint8)),
        "float64 from 0 to 1": (base / 255.0, base),
        "float16 from 0 to 1": ((base / 255.0).astype(np.float16), np.rint(
            (base / 255.0).astype(np.float16).astype(np.float64) * 255).astype(np.uint8)),
        "one channel": (grey[..., None], grey),
        "two channels, the first": (np.dstack([grey, base[..., 1]]), grey),
        "five channels, the first": (np.dstack([grey] + [base[..., 1]] * 4), grey),
    }


@pytest.mark.parametrize("case", converted_cases().items(), ids=lambda c: c[0])
def test_conversion_rules(case):
    frame, equivalent = case[1]
    assert_same_images(objectsplit.Pass().process(frame),
                       objectsplit.Pass().process(equivalent), case[0])


# Frames the tool reads from files of other depths and channel counts, read
# by cv2 as the tool's reader reads them.
FILE_KINDS = {
    "uint16 BGR": ("png", lambda f: f.astype(np.uint16) * 251 + 17),
    "uint16 grey": ("png", lambda f: f[..., 1].astype(np.uint16) * 257),
    "grey": ("png", lambda f: cv2.cvtColor(f, cv2.COLOR_BGR2GRAY)),
    "BGRA": ("png", lambda f: np.dstack([f, f[..., 2] // 2 + 9])),
    "float32 BGR": ("tiff", lambda f: f.astype(np.float32) / 255 + 0.0004),
}


@pytest.mark.parametrize("kind", FILE_KINDS)
def test_frames_of_other_depths_equal_batch(kind, clip, tmp_path):
    extension, make = FILE_KINDS[kind]
    inputs = tmp_path / "video" / "input"
    inputs.mkdir(parents=True)
    frames = [make(f) for f in video_frames(clip)[:3]]
    for n, frame in enumerate(frames, 1):
        assert cv2.imwrite(str(inputs / f"in{n:06d}.{extension}"), frame)
    out = tmp_path / "out"
    batch_run("--images", inputs.parent, out, "optflow", "otsu")
    one = objectsplit.Pass("optflow", "otsu")
    for n in range(1, len(frames) + 1):
        frame = cv2.imread(str(inputs / f"in{n:06d}.{extension}"), cv2.IMREAD_UNCHANGED)
        assert frame.dtype == frames[0].dtype
        assert_same_images(one.process(frame), batch_images(out, n), f"{kind}, frame {n}")


VIEWS = {
    "every second pixel": lambda f: f[::2, ::2],
    "a crop": lambda f: f[17:201, 33:290],
    "channels reversed": lambda f: f[:, :, ::-1],
    "upside down": lambda f: f[::-1],
    "column-major": np.asfortranarray,
    "one channel of three": lambda f: f[..., 1],
}


@pytest.mark.parametrize("view", VIEWS)
def test_view_equals_its_copy(view, clip):
    frames = [VIEWS[view](f) for f in video_frames(clip)[:3]]
    assert not frames[0].flags.c_contiguous
    views = objectsplit.Pass("optflow", "otsu")
    copies = objectsplit.Pass("optflow", "otsu")
    for n, frame in enumerate(frames, 1):
        assert_same_images(views.process(frame), copies.process(np.ascontiguousarray(frame)),
                           f"{view}, frame {n}")


def test_arrays_own_their_memory(clip):
    frames = video_frames(clip)
    one = objectsplit.Pass("framecnt")
    first = {k: v for k, v in one.process(frames[0]).items() if isinstance(v, np.ndarray)}
    kept = {k: v.copy() for k, v in first.items()}
    second = one.process(frames[1])
    for name, array in first.items():
        assert np.array_equal(array, kept[name]), f"{name} changed by the next pass"
        assert array.flags.writeable and array.flags.c_contiguous
        assert not np.shares_memory(array, second[name])
    assert not np.shares_memory(first["raw"], frames[0])


ERRORS = [
    # (what, call, exception, words of the message)
    ("complex frame", lambda p: p.process(np.zeros((8, 8, 3), np.complex64)), TypeError,
     "dtype complex64"),
    ("object frame", lambda p: p.process(np.full((8, 8), None, object)), TypeError,
     "dtype object"),
    ("bool frame", lambda p: p.process(np.zeros((8, 8), bool)), TypeError, "dtype bool"),
    ("uint32 frame", lambda p: p.process(np.zeros((8, 8), np.uint32)), TypeError,
     "dtype uint32"),
    ("int64 frame", lambda p: p.process(np.zeros((8, 8), np.int64)), TypeError, "dtype int64"),
    ("4-dimensional frame", lambda p: p.process(np.zeros((2, 8, 8, 3), np.uint8)), ValueError,
     "4 dimensions"),
    ("1-dimensional frame", lambda p: p.process(np.zeros(8, np.uint8)), ValueError,
     "1 dimension,"),
    ("scalar array", lambda p: p.process(np.array(3, np.uint8)), ValueError, "0 dimensions"),
    ("no rows", lambda p: p.process(np.zeros((0, 8, 3), np.uint8)), ValueError, "empty"),
    ("no channels", lambda p: p.process(np.zeros((8, 8, 0), np.uint8)), ValueError, "empty"),
    ("too many channels", lambda p: p.process(np.zeros((2, 2, 513), np.uint8)), ValueError,
     "channels"),
    ("too many columns", lambda p: p.process(np.lib.stride_tricks.as_strided(
        np.zeros(1, np.uint8), (1, 2**31), (0, 0))), ValueError,
     "at most 2147483647 rows and columns"),
    ("a list", lambda p: p.process([[1, 2], [3, 4]]), TypeError,
     "a numpy array is needed, not list"),
    ("None", lambda p: p.process(None), TypeError, "a numpy array is needed, not NoneType"),
    ("unknown method", lambda p: objectsplit.Pass("optfl0w"), ValueError,
     "unknown method optfl0w"),
    ("unknown submethod", lambda p: objectsplit.Pass("optflow", "Otsu"), ValueError,
     "unknown submethod Otsu"),
    ("unknown key", lambda p: objectsplit.Pass(settings={"mask.size": 3}), ValueError,
     "unknown setting mask.size"),
    ("value out of range", lambda p: objectsplit.Pass(settings={"mask.blockSize": 4}),
     ValueError, "bad setting mask.blockSize=4"),
    ("real for an integer", lambda p: objectsplit.Pass(settings={"flow.levels": 1.5}),
     ValueError, "bad setting flow.levels=1.5"),
    ("settings that clash", lambda p: objectsplit.Pass(
        settings={"otsu.blurSize": 0, "otsu.blurSigma": 0}), ValueError, "otsu.blurSize"),
    ("value not a number", lambda p: objectsplit.Pass(settings={"mask.delta": [1]}), TypeError,
     "mask.delta: a number or a boolean, not list"),
    ("value a str", lambda p: objectsplit.Pass(settings={"mask.blockSize": "51"}), TypeError,
     "mask.blockSize: a number or a boolean, not str"),
    ("value bytes", lambda p: objectsplit.Pass(settings={"mask.blockSize": b"51"}), TypeError,
     "not bytes"),
    ("method bytes", lambda p: objectsplit.Pass(b"optflow"), TypeError,
     "method: a str is needed, not bytes"),
    ("submethod bytes", lambda p: objectsplit.Pass("optflow", b"otsu"), TypeError,
     "submethod: a str is needed, not bytes"),
    ("model over the budget", lambda p: objectsplit.Pass("gsoc", settings={"gsoc.nSamples": 1023}),
     ValueError, "the gsoc model needs 39936 MiB, above the budget of 4096 MiB"),
    ("key not a name", lambda p: objectsplit.Pass(settings={3: 1}), TypeError,
     "keys are names"),
    ("settings of no kind", lambda p: objectsplit.Pass(settings=51), TypeError,
     "not int"),
    ("missing settings file", lambda p: objectsplit.Pass(settings="/nonexistent/s.yml"),
     ValueError, "cannot read settings /nonexistent/s.yml"),
    ("missing input", lambda p: objectsplit.frames("/nonexistent/clip.mkv"), ValueError,
     "/nonexistent/clip.mkv"),
    ("threads below 0", lambda p: objectsplit.set_threads(-1), ValueError, "from 0 to 1024"),
    ("threads above 1024", lambda p: objectsplit.set_threads(1025), ValueError,
     "from 0 to 1024"),
]


@pytest.mark.parametrize("error", ERRORS, ids=lambda e: e[0])
def test_errors_raise_and_leave_the_pass_as_it_was(error, clip):
    what, call, exception, words = error
    frames = video_frames(clip)[:2]
    failed = objectsplit.Pass("optflow", "otsu")
    failed.process(frames[0])
    with pytest.raises(exception) as raised:
        call(failed)
    assert words in str(raised.value)
    fresh = objectsplit.Pass("optflow", "otsu")
    fresh.process(frames[0])
    assert_same_images(failed.process(frames[1]), fresh.process(frames[1]), what)


def test_hostile_settings_files_raise_value_error(tmp_path):
    deep = tmp_path / "deep.yml"
    deep.write_text("mask: " + "[" * 40000 + "1" + "]" * 40000 + "\n")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    width = tmp_path / "width.yml"
    width.write_text("size: {width: 0x140}\n")
    cases = [(deep, "nested deeper than 64 levels"), (fifo, "not a regular file"),
             ("/dev/zero", "not a regular file"),
             (width, "bad setting size.width=0x140: allowed is a whole number")]
    for path, words in cases:
        with pytest.raises(ValueError, match=words):
            objectsplit.Pass(settings=path)


def test_numpy_scalars_are_their_python_twins():
    given = {"mask.blockSize": np.int64(51), "flow.levels": np.uint8(2),
             "mask.delta": np.float32(-2.5), "flow.pyrScale": np.float64(0.25),
             "mog2.detectShadows": np.bool_(False)}
    twins = {key: value.item() for key, value in given.items()}
    assert objectsplit.Pass(settings=given).settings == objectsplit.Pass(settings=twins).settings
    assert objectsplit.settings_text(given) == objectsplit.settings_text(twins)


def test_unbuilt_objects_raise_type_error(clip):
    frame = video_frames(clip)[0]
    unbuilt = objectsplit.Pass.__new__(objectsplit.Pass)
    calls = [lambda: unbuilt.process(frame), lambda: unbuilt.method,
             lambda: unbuilt.submethod, lambda: unbuilt.settings]
    frames = objectsplit.Frames.__new__(objectsplit.Frames)
    calls += [lambda: next(frames), lambda: iter(frames)]
    for call in calls:
        with pytest.raises(TypeError, match="object not built"):
            call()


def test_set_threads_while_passes_run(clip):
    # In a process of its own: a fault would end it, not the tests.
    script = f"""
import threading, cv2, objectsplit
video = cv2.VideoCapture({str(clip)!r})
frames = [video.read()[1] for _ in range(3)]
done = threading.Event()
def run(method, submethod):
    one = objectsplit.Pass(method, submethod)
    for _ in range(4):
        for frame in frames:
            one.process(frame)
threads = [threading.Thread(target=run, args=a)
           for a in [("optflow", "otsu"), ("framecnt", "adaptive"), ("none", "adaptive")]]
for thread in threads:
    thread.start()
n = 0
while any(thread.is_alive() for thread in threads):
    objectsplit.set_threads(n % 5)
    n += 1
for thread in threads:
    thread.join()
print(n)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) > 1


# A model the allocator cannot hold, and a working size the image library cannot.
MEMORY_HOGS = [("gsoc", {"gsoc.nSamples": 200, "size.width": 400, "size.height": 400}),
               ("none", {"size.width": 4096, "size.height": 4096})]


@pytest.mark.parametrize("hog", MEMORY_HOGS, ids=lambda h: h[0])
def test_memory_it_cannot_get_is_memory_error(hog):
    # Under a cap of the address space, in a process of its own; on one thread,
    # as the library's pool cannot start threads under the cap.
    script = f"""
import resource, numpy as np, objectsplit
objectsplit.set_threads(0)
frame = np.zeros((48, 64, 3), np.uint8)
model = objectsplit.Pass({hog[0]!r}, settings={hog[1]!r})
used = int(next(l for l in open("/proc/self/status") if l.startswith("VmSize")).split()[1])
resource.setrlimit(resource.RLIMIT_AS, (used * 1024 + 256 * 2**20, resource.RLIM_INFINITY))
try:
    model.process(frame)
except MemoryError as error:
    print(error)
print(objectsplit.Pass().process(frame)["mask"].shape)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout == ("out of memory: the pass could not get the memory it needs\n"
                          "(48, 64)\n")


def first_cpu():
    return min(os.sched_getaffinity(0))


# Asked for more threads than the one CPU the process may use, by call or by
# the library's variable: the pool is held to it and nothing warns.
@pytest.mark.parametrize("asked", [("objectsplit.set_threads(8)", {}),
                                   ("pass", {"OPENCV_FOR_THREADS_NUM": "8"})],
                         ids=["set_threads", "variable"])
def test_threads_beyond_the_cpu_set_are_held_to_it(asked, clip):
    call, variables = asked
    script = f"""
import cv2, objectsplit
{call}
video = cv2.VideoCapture({str(clip)!r})
one = objectsplit.Pass("optflow", "otsu")
for _ in range(3):
    one.process(video.read()[1])
print(cv2.getNumThreads())
"""
    run = subprocess.run(["taskset", "-c", str(first_cpu()), sys.executable, "-c", script],
                         capture_output=True, text=True, timeout=120,
                         env={**os.environ, **variables})
    assert run.returncode == 0, run.stderr
    assert (run.stdout, run.stderr) == ("1\n", "")


def test_set_threads_returns_while_passes_run():
    # Three threads running passes one after another, one always running, do
    # not starve set_threads: once it waits, the next passes wait for it. A
    # hang is the process's timeout.
    script = """
import threading, numpy as np, objectsplit
frame = np.random.default_rng(1).integers(0, 256, (720, 1280, 3), np.uint8)
stop = threading.Event()
started = threading.Barrier(4)
def run():
    one = objectsplit.Pass("optflow", "otsu")
    one.process(frame)
    started.wait()
    while not stop.is_set():
        one.process(frame)
threads = [threading.Thread(target=run) for _ in range(3)]
for thread in threads:
    thread.start()
started.wait()
objectsplit.set_threads(2)
print("returned")
stop.set()
for thread in threads:
    thread.join()
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert (run.returncode, run.stdout) == (0, "returned\n"), run.stderr


def test_score_equals_stats(benchmark, tmp_path):
    out = tmp_path / "out"
    printed = batch_run(benchmark, out, "optflow", "adaptive")
    cm = (out / "stats.txt").read_text().splitlines()[0].split()[1:]
    masks = [images["mask"] for _, images in objectsplit.frames(benchmark, "optflow")]
    for scored in (objectsplit.score(benchmark, out), objectsplit.score(str(benchmark), masks)):
        assert [scored[k] for k in ("tp", "fp", "fn", "tn", "shadow_errors")] == list(map(int, cm))
        for line in printed.splitlines():
            name, value = line.split(": ")
            assert f"{scored[name]:.6f}" == value, name


def test_score_errors(benchmark, clip, tmp_path):
    masks = [images["mask"] for _, images in objectsplit.frames(benchmark)]
    cases = [
        (clip, masks, ValueError, "not a benchmark folder"),
        (benchmark, masks[:-1], ValueError, "run to frame"),
        (benchmark, masks + masks[:1], ValueError, "more than the"),
        (benchmark, [m[:-1] for m in masks], ValueError, "cannot score frame"),
        (benchmark, [m.astype(np.float32) for m in masks], TypeError, "uint8 with one channel"),
        (benchmark, [None] * len(masks), TypeError, "numpy array"),
        (benchmark, tmp_path, ValueError, "cannot read mask"),
    ]
    for folder, given, exception, words in cases:
        with pytest.raises(exception, match=words):
            objectsplit.score(folder, given)
    no_truth = tmp_path / "video"
    (no_truth / "input").mkdir(parents=True)
    cv2.imwrite(str(no_truth / "input" / "in000001.png"), masks[0])
    with pytest.raises(ValueError, match="no groundtruth"):
        objectsplit.score(no_truth, masks[:1])


def test_two_threads_two_passes_equal_one_after_the_other(clip):
    frames = video_frames(clip)
    runs = [("optflow", "otsu"), ("optflow", "adaptive"), ("framecnt", "adaptive")]

    def run(method, submethod, results, start=None):
        one = objectsplit.Pass(method, submethod)
        if start:
            start.wait()
        results.extend(one.process(f) for f in frames)

    alone = [[] for _ in runs]
    for (method, submethod), results in zip(runs, alone):
        run(method, submethod, results)
    together = [[] for _ in runs]
    start = threading.Barrier(len(runs))
    threads = [threading.Thread(target=run, args=(*r, results, start))
               for r, results in zip(runs, together)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for r, one, other in zip(runs, alone, together):
        assert len(one) == len(other) == len(frames)
        for n, (a, b) in enumerate(zip(one, other), 1):
            assert_same_images(b, a, f"{r}, frame {n}")


def test_one_pass_in_two_threads_raises(clip):
    # A working size large enough that the two calls overlap.
    big = {"size.width": 2048, "size.height": 2048, "mask.blockSize": 2047}
    shared = objectsplit.Pass("none", settings=big)
    frame = video_frames(clip)[0]
    start = threading.Barrier(2)
    outcomes = []

    def call():
        start.wait()
        try:
            outcomes.append(shared.process(frame))
        except RuntimeError as error:
            outcomes.append(error)

    threads = [threading.Thread(target=call) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    errors = [o for o in outcomes if isinstance(o, RuntimeError)]
    assert len(errors) == 1 and "in use by another thread" in str(errors[0])
    done = next(o for o in outcomes if isinstance(o, dict))
    assert_same_images(objectsplit.Pass("none", settings=big).process(frame), done,
                       "the call that ran")


def imports_run(order, clip):
    """What a fresh interpreter prints after importing the two in this order."""
    script = f"""
import {order[0]}
import {order[1]}
video = cv2.VideoCapture({str(clip)!r})
ok, frame = video.read()
assert ok
one = objectsplit.Pass("optflow", "otsu")
one.process(frame)
ok, frame = video.read()
images = one.process(frame)
assert images["mask"].shape == frame.shape[:2]
blurred = cv2.GaussianBlur(images["map"], (5, 5), 0)
print(images["mask"].sum(), int(blurred.sum()), int(cv2.countNonZero(images["flowResult"])))
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, f"{order}: {run.stderr}"
    return run.stdout


def test_imports_beside_cv2_in_either_order(clip):
    first, second = (imports_run(o, clip) for o in [("cv2", "objectsplit"),
                                                    ("objectsplit", "cv2")])
    assert first == second and first.strip()


def test_default_settings_and_settings_text(tmp_path):
    defaults = objectsplit.default_settings()
    assert objectsplit.Pass().settings == defaults
    kinds = {"mask.blockSize": int, "mask.delta": float, "flow.gaussianWindow": bool}
    assert {key: type(defaults[key]) for key in kinds} == kinds
    assert set(OTHER_SETTINGS) <= set(defaults)
    expected = {**defaults, **OTHER_SETTINGS}
    chosen = objectsplit.Pass(settings=OTHER_SETTINGS).settings
    assert chosen == expected
    for key, value in chosen.items():
        assert type(value) is type(defaults[key]), key
    text = objectsplit.settings_text(OTHER_SETTINGS)
    (tmp_path / "settings.yml").write_text(text)
    assert objectsplit.settings_text(tmp_path / "settings.yml") == text
    assert objectsplit.Pass(settings=str(tmp_path / "settings.yml")).settings == expected


def stub_names(tree):
    """The public names a stub defines: functions and classes, with their members."""
    names = {}
    for node in tree.body:
        if getattr(node, "name", "").startswith("_"):
            continue
        if isinstance(node, ast.FunctionDef):
            names[node.name] = [a.arg for a in node.args.args + node.args.kwonlyargs]
        elif isinstance(node, ast.ClassDef):
            names[node.name] = None
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    args = [a.arg for a in member.args.args + member.args.kwonlyargs]
                    names[f"{node.name}.{member.name}"] = None if any(
                        isinstance(d, ast.Name) and d.id == "property"
                        for d in member.decorator_list) else args
    return names


def module_arguments(function, method):
    """The argument names of a pybind11 function, from its signature line."""
    line = function.__doc__.splitlines()[0]
    names = re.findall(r"(?:\(|, )(\w+):", line)
    return names if method else [n for n in names if n != "self"]


def module_names():
    names = {}
    for name, value in vars(objectsplit).items():
        if name.startswith("_"):
            continue
        if isinstance(value, type):
            names[name] = None
            for member, attribute in vars(value).items():
                # Special methods count where the module defines them itself.
                if member.startswith("_") and not (attribute.__doc__ or "").startswith(
                        member + "("):
                    continue
                names[f"{name}.{member}"] = None if isinstance(
                    attribute, property) else module_arguments(attribute, True)
        else:
            names[name] = module_arguments(value, False)
    return names


def test_stubs_name_what_the_module_has(source_dir):
    source = source_dir / "python" / "objectsplit" / "_objectsplit.pyi"
    stubs = stub_names(ast.parse(source.read_text()))
    assert stubs == module_names()
    built = Path(objectsplit.__file__).with_name("_objectsplit.pyi")
    assert built.read_text() == source.read_text()


def test_everything_public_has_help():
    for name, value in vars(objectsplit).items():
        if not name.startswith("_"):
            assert value.__doc__ and len(value.__doc__.split()) > 5, name
    for name in ("process", "method", "submethod", "settings"):
        assert getattr(objectsplit.Pass, name).__doc__, name


# --- The overlay and the scoring: frames as the pass takes them, one-line reasons


def test_overlay_draw_takes_frames_as_the_pass_reads_them():
    bgr = np.random.default_rng(7).integers(0, 256, (12, 16, 3), dtype=np.uint8)
    mask = np.zeros((12, 16), np.uint8)
    mask[2:8, 3:9] = 255
    grey = np.ascontiguousarray(bgr[:, :, 1])
    expected = objectsplit.overlay_draw(bgr, mask)
    cases = [
        ("16 bits", bgr.astype(np.uint16) * 257, expected),
        ("float", bgr.astype(np.float32) / 255, expected),
        ("alpha", np.dstack([bgr, np.full((12, 16), 9, np.uint8)]), expected),
        ("grey", grey, objectsplit.overlay_draw(np.dstack([grey] * 3), mask)),
    ]
    for name, frame, want in cases:
        assert np.array_equal(objectsplit.overlay_draw(frame, mask), want), name


def test_overlay_and_score_errors_are_the_librarys_lines(benchmark, tmp_path):
    frame = np.zeros((12, 16, 3), np.uint8)
    mask = np.zeros((12, 16), np.uint8)
    masks = [images["mask"] for _, images in objectsplit.frames(benchmark)]
    missing = tmp_path / "none"
    cases = [
        (lambda: objectsplit.overlay_draw(frame, mask[:8]),
         "overlay: the mask is not one channel of 8 bits at the frame's size"),
        (lambda: objectsplit.overlay_draw(frame, mask, truth=mask.astype(np.uint16)),
         "overlay: the ground truth is not one channel of 8 bits at the frame's size"),
        (lambda: objectsplit.score(missing, masks),
         f"cannot open input {missing}: No such file or directory"),
        (lambda: objectsplit.score(benchmark, masks + masks[:1]),
         f"masks: more than the {len(masks)} frames of {benchmark}"),
    ]
    for call, line in cases:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == line

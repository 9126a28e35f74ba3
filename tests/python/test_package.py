"""The module as a Python package: its metadata, stubs and types, the Frames'
life and the results' keys."""
import importlib.metadata
import math
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import objectsplit
from conftest import CLIP_FRAMES, BENCHMARK_FRAMES, tool

HERE = Path(__file__).parent


def checker(tmp_path, *args):
    """mypy or stubtest by the build tree's module, found on the path as installed."""
    run = subprocess.run([sys.executable, "-m", *args], cwd=tmp_path, capture_output=True,
                         text=True, timeout=600,
                         env={**os.environ, "MYPYPATH": "", "HOME": str(tmp_path)})
    assert run.returncode == 0, run.stdout + run.stderr


def test_one_version_everywhere():
    batch = subprocess.run([tool("OBJECTSPLIT_BATCH_BIN"), "--version"], capture_output=True,
                           text=True, check=True).stdout.split()[-1]
    assert importlib.metadata.version("objectsplit") == objectsplit.__version__ == batch
    files = {str(f) for f in importlib.metadata.files("objectsplit")}
    assert "objectsplit/py.typed" in files and "objectsplit/__init__.pyi" in files


def test_stubs_match_the_module(tmp_path):
    checker(tmp_path, "mypy.stubtest", "objectsplit")


def test_a_typed_use_passes_strict_mypy(tmp_path):
    checker(tmp_path, "mypy", "--strict", "--cache-dir=/dev/null", str(HERE / "typed_use.py"))
    # and a wrong use fails it: the stubs are read, not taken as Any
    wrong = tmp_path / "wrong.py"
    wrong.write_text('import objectsplit\nn: int = objectsplit.Pass().process(3)["mask"]\n')
    with pytest.raises(AssertionError, match="incompatible type"):
        checker(tmp_path, "mypy", "--strict", "--cache-dir=/dev/null", str(wrong))


def signature_lines():
    """The first line of each public call's help: pybind11's signature."""
    for name, value in vars(objectsplit).items():
        if name.startswith("_"):
            continue
        members = vars(value).items() if isinstance(value, type) else [(name, value)]
        for member, call in members:
            call = call.fget if isinstance(call, property) else call
            line = (getattr(call, "__doc__", None) or "").partition("\n")[0]
            if line.startswith((f"{member}(", "(")):  # a property: "(arg0: ...)"
                yield line


def test_help_names_types():
    lines = list(signature_lines())
    for line in lines:
        assert not re.search(r"\b(handle|object)\b", line), line
    # functions, methods and properties alike
    for wanted in ("process(self: objectsplit.Pass, frame: numpy.ndarray) -> dict[str, ",
                   "frames(path: str | os.PathLike[str] | None = None, method: str = ",
                   "__exit__(self: objectsplit.Frames, type: type[BaseException] | None, ",
                   "(arg0: objectsplit.Pass) -> dict[str, int | float | bool]"):
        assert any(wanted in line for line in lines), wanted


@pytest.mark.parametrize("source, length", [("clip", CLIP_FRAMES),
                                            ("benchmark", BENCHMARK_FRAMES)])
def test_frames_close_and_length(source, length, request):
    path = request.getfixturevalue(source)
    with objectsplit.frames(path) as frames:
        assert len(frames) == length and not frames.closed
        number, _ = next(frames)
        assert number == 1 and len(frames) == length  # the input's, not what is left
    assert frames.closed
    for use in (next, len, lambda f: f.__enter__()):
        with pytest.raises(ValueError, match="closed"):
            use(frames)
    frames.close()  # again: nothing

    # An exception leaving the block closes the input too, and goes on.
    with pytest.raises(KeyError):
        with objectsplit.frames(path) as frames:
            raise KeyError("out")
    assert frames.closed
    assert len(list(objectsplit.frames(path))) == length


def test_a_close_from_another_thread_ends_the_reading(clip):
    frames = objectsplit.frames(clip, "optflow")
    first, closed = threading.Event(), threading.Event()
    read, ended = [], []

    def reader():
        try:
            for number, _ in frames:
                read.append(number)
                first.set()
                closed.wait(60)
        except ValueError as error:
            ended.append(str(error))

    thread = threading.Thread(target=reader)
    thread.start()
    assert first.wait(60)
    frames.close()  # the reader's Frames, from here: no RuntimeError
    closed.set()
    thread.join(timeout=60)
    assert frames.closed and read == [1] and ended == ["frames: the Frames is closed"]


def test_every_result_has_every_key(clip):
    frame = np.zeros((24, 32, 3), np.uint8)
    # The fields of the library's Images, by the names the batch stores them under.
    keys = sorted(["raw", "map", "binary", "flowMagnitude", "flowResult", "framecnt",
                   "background", "thresh", "mask"])
    for method, submethod in [("none", "adaptive"), ("optflow", "otsu"), ("framecnt", "adaptive"),
                              ("mog2", "adaptive")]:
        images = objectsplit.Pass(method, submethod).process(frame)
        assert sorted(images) == keys, method
        assert math.isnan(images["thresh"])  # one frame: no flow to threshold
        assert images["flowResult"] is None and images["mask"].shape == (24, 32)
    _, images = next(objectsplit.frames(clip, "optflow", "otsu"))
    assert sorted(images) == keys


@pytest.mark.parametrize("call", [
    lambda: objectsplit.Pass("none", settings={"mask.blocksize": 3}),
    lambda: objectsplit.settings_read(sets=["flow.colour=3"]),
    lambda: objectsplit.settings_text({"x": 1}),
])
def test_an_unknown_setting_names_the_modules_list(call):
    with pytest.raises(ValueError, match=r"unknown setting .* \(objectsplit\.default_settings\(\) "
                                         r"lists them all\)$"):
        call()

"""Fixtures of the module's tests: the build tree's programs and the sample clip.

ctest runs these with PYTHONPATH at the build tree's module and the programs'
paths in OBJECTSPLIT_BATCH_BIN and OBJECTSPLIT_MAKE_SAMPLE.
"""
import math
import os
import re
import subprocess
from pathlib import Path

import cv2
import numpy as np
import pytest

import objectsplit

# Small inputs keep the tests quick; the pass works at its own size anyway.
CLIP_SIZE = (320, 240)
CLIP_FRAMES = 6
BENCHMARK_FRAMES = 10


def tool(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run these tests through ctest")
    return path


def batch_run(*args):
    """Runs objectsplit-batch; its standard output, or a failure with its errors."""
    run = subprocess.run([tool("OBJECTSPLIT_BATCH_BIN"), *map(str, args)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    return run.stdout


def video_frames(path):
    video = cv2.VideoCapture(str(path))
    frames = []
    while True:
        ok, frame = video.read()
        if not ok:
            return frames
        frames.append(frame)


def assert_same_images(got, expected, where):
    """The same arrays by the same names (None where expected has no file); the
    same threshold where expected has one."""
    if "thresh" in expected:
        both = (got.get("thresh"), expected["thresh"])
        assert both[0] == both[1] or all(map(math.isnan, both)), where
    arrays = {k: v for k, v in got.items() if k != "thresh" and v is not None}
    expected = {k: v for k, v in expected.items() if k != "thresh" and v is not None}
    assert sorted(arrays) == sorted(expected), where
    for name, image in expected.items():
        assert arrays[name].dtype == image.dtype and arrays[name].shape == image.shape, \
            f"{where}: {name}"
        assert np.array_equal(arrays[name], image), f"{where}: {name} differs"


def names_listed(error):
    """The names a message lists in parentheses: "unknown method x (a, b, c)"."""
    match = re.search(r"\(([^)]*)\)\s*$", str(error))
    assert match, f"no list of names in: {error}"
    return [name.strip() for name in match.group(1).split(",")]


def methods():
    """Every method the pass knows, as its own check lists them."""
    with pytest.raises(ValueError) as error:
        objectsplit.Pass("?")
    return names_listed(error.value)


def submethods():
    with pytest.raises(ValueError) as error:
        objectsplit.Pass("none", "?")
    return names_listed(error.value)


@pytest.fixture(scope="session")
def clip(tmp_path_factory):
    """The sample clip, lossless."""
    path = tmp_path_factory.mktemp("clip") / "sample.mkv"
    subprocess.run([tool("OBJECTSPLIT_MAKE_SAMPLE"), path, *map(str, CLIP_SIZE),
                    str(CLIP_FRAMES)], check=True, capture_output=True)
    return path


@pytest.fixture(scope="session")
def benchmark(tmp_path_factory):
    """The sample scene as a benchmark video folder with ground truth."""
    path = tmp_path_factory.mktemp("benchmark") / "video"
    subprocess.run([tool("OBJECTSPLIT_MAKE_SAMPLE"), "--benchmark", path, *map(str, CLIP_SIZE),
                    str(BENCHMARK_FRAMES)], check=True, capture_output=True)
    return path


@pytest.fixture(scope="session")
def source_dir():
    return Path(tool("OBJECTSPLIT_SOURCE_DIR"))

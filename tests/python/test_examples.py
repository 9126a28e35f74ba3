"""The examples under examples/, run as a user runs them on the sample clip."""
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

import objectsplit
from conftest import assert_same_images, batch_run, video_frames


@pytest.fixture(scope="module")
def examples(source_dir):
    return source_dir / "examples"


def example_run(script, *args, cwd):
    """Runs an example with the build tree's module; its standard output."""
    env = dict(os.environ)
    if not env.get("DISPLAY"):
        env["QT_QPA_PLATFORM"] = "offscreen"  # cv2's Qt windows without a display
    run = subprocess.run([sys.executable, str(script), *map(str, args)], capture_output=True,
                         text=True, timeout=300, env=env, cwd=cwd)
    assert run.returncode == 0, run.stderr
    return run.stdout


def test_compare_scores_as_the_batch_and_draws_a_chart(examples, benchmark, tmp_path):
    chart = tmp_path / "chart.png"
    printed = example_run(examples / "compare.py", benchmark, "--out", chart, cwd=tmp_path)
    figures = dict(line.split(": ") for line in
                   batch_run(benchmark, tmp_path / "out", "optflow", "adaptive").splitlines())
    expected = ", ".join(f"{name} {figures[name]}" for name in
                         ("Precision", "Recall", "F-measure"))
    assert f"optflow adaptive: {expected}" in printed.splitlines()
    image = cv2.imread(str(chart))
    assert image is not None and image.shape[0] > 200 and image.shape[1] > 400
    assert len(np.unique(image.reshape(-1, 3), axis=0)) > 10, "the chart is blank"


def test_tune_writes_settings_the_batch_takes(examples, clip, tmp_path):
    written = tmp_path / "tuned.yml"
    printed = example_run(examples / "tune.py", clip, "optflow", "otsu", "--set",
                          "mask.blockSize=51", "--set", "otsu.blurSigma=1.5", "--keys", "..pw",
                          "--out", written, cwd=tmp_path)
    assert f"Settings written to {written}" in printed.splitlines()
    tuned = objectsplit.Pass(settings=written).settings
    assert tuned == {**objectsplit.default_settings(), "mask.blockSize": 51,
                     "otsu.blurSigma": 1.5}
    out = tmp_path / "out"
    batch_run("--settings", written, clip, out, "optflow", "otsu")
    assert objectsplit.Pass(settings=out / "settings.yml").settings == tuned


@pytest.mark.parametrize("display", [None, ":987"])
def test_tune_without_a_display_is_one_line_and_status_one(display, examples, clip, tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
    if display:
        env["DISPLAY"] = display  # no server listens there
    run = subprocess.run([sys.executable, str(examples / "tune.py"), str(clip), "framecnt"],
                         capture_output=True, text=True, timeout=60, env=env, cwd=tmp_path)
    assert run.returncode == 1
    reason = f"cannot connect to display {display}" if display else "DISPLAY is not set"
    assert run.stderr == (f"tune.py: no display to open windows on ({reason}); "
                          "run it under xvfb-run -a to use it without one\n")
    assert run.stdout == ""


@pytest.mark.parametrize("method, submethod", [("optflow", "otsu"), ("optflow", "adaptive"),
                                               ("framecnt", "adaptive")])
def test_tune_restart_equals_an_uninterrupted_run(method, submethod, examples, clip):
    sys.path.insert(0, str(examples))
    try:
        import tune
    finally:
        sys.path.remove(str(examples))
    settings = {**objectsplit.default_settings(), "framecnt.length": 2}
    frames = video_frames(clip)
    uninterrupted = objectsplit.Pass(method, submethod, settings)
    length = tune.history_length(settings)
    for n, frame in enumerate(frames):
        expected = uninterrupted.process(frame)
        restarted = tune.restart(method, submethod, settings, frames[max(0, n - length):n])
        assert_same_images(restarted.process(frame), expected, f"frame {n + 1}")

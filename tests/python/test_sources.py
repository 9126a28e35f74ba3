"""frames() on live sources: the sample clip served over HTTP on 127.0.0.1, a camera."""
import shutil
import socket
import subprocess
import time

import pytest

import objectsplit
from conftest import assert_same_images


def port_listening(port):
    """Whether something listens on 127.0.0.1:port, without connecting to it."""
    local = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        return any(f[1] == local and f[3] == "0A" for f in (line.split() for line in table))


@pytest.fixture
def served(clip):
    """The URL of the clip as ffmpeg serves it, once."""
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        pytest.skip("no ffmpeg on PATH to serve the clip")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    url = f"http://127.0.0.1:{port}/clip.mkv"
    server = subprocess.Popen([ffmpeg, "-nostdin", "-loglevel", "error", "-i", str(clip),
                               "-c", "copy", "-f", "matroska", "-listen", "1", url])
    deadline = time.monotonic() + 20
    while not port_listening(port) and time.monotonic() < deadline:
        time.sleep(0.02)
    yield url
    server.terminate()
    server.wait(timeout=20)


def test_frames_of_a_url_equal_those_of_the_file(served, clip):
    from_file = list(objectsplit.frames(clip, method="framecnt"))
    with objectsplit.Frames(served, "framecnt", timeout=5) as live:
        with pytest.raises(TypeError, match="no known length"):
            len(live)
        from_url = list(live)
    assert [n for n, _ in from_url] == [n for n, _ in from_file]
    for (n, got), (_, expected) in zip(from_url, from_file):
        assert sorted(got) == sorted(expected)
        assert_same_images(got, expected, f"frame {n}")


@pytest.mark.parametrize("kwargs, error, text", [
    ({}, TypeError, "give either path or camera"),
    ({"path": "clip.mkv", "camera": 0}, TypeError, "give either path or camera"),
    ({"camera": "0"}, TypeError, "camera: an int, not str"),
    ({"camera": 0, "timeout": 0}, ValueError, "not above 0 seconds"),
    ({"path": "http://127.0.0.1:1/x.mkv", "timeout": -1}, ValueError, "not above 0 seconds"),
])
def test_frames_take_a_path_or_a_camera(kwargs, error, text):
    with pytest.raises(error, match=text):
        objectsplit.frames(**kwargs)

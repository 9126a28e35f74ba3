"""objectsplit-report: the page of a sweep's results, in a real browser.

ctest runs these (label "report") with the build tree's programs in
OBJECTSPLIT_SWEEP_BIN, OBJECTSPLIT_REPORT_BIN and OBJECTSPLIT_MAKE_SAMPLE, and
the project's version in OBJECTSPLIT_PROJECT_VERSION.
"""
import csv
import html
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import cv2
import numpy as np
import objectsplit
import pytest

TP = (178, 114, 0)  # BGR of #0072B2
FP = (0, 94, 213)  # #D55E00
FN = (66, 228, 240)  # #F0E442


def tool(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run these tests through ctest")
    return path


def run(*args, status=0, timeout=600):
    done = subprocess.run([*map(str, args)], capture_output=True, text=True, timeout=timeout)
    assert done.returncode == status, done.stderr
    return done


# --- A tree made by hand: known pixels, a failed and a missing task ------------

SIZE = (320, 240)


def image_write(path, image):
    """cv2.imwrite for any name: cv2 takes a str path only where it is UTF-8."""
    encoded, data = cv2.imencode(path.suffix, image)
    assert encoded
    path.write_bytes(data.tobytes())


def tree_by_hand(root, category="cat", video_name="vid"):
    """One video of 4 frames: the frame grey 100; the truth motion in x 80-239,
    y 80-159, unknown (170) in x 0-79 of the top rows; the mask x 0-159, y 80-159
    (false positives x 0-79, true positives x 80-159, false negatives x 160-239).
    Method "good" has its result, "broken" failed (a log), "absent" never ran."""
    video = root / "data" / category / video_name
    (video / "input").mkdir(parents=True)
    (video / "groundtruth").mkdir()
    width, height = SIZE
    truth = np.zeros((height, width), np.uint8)
    truth[80:160, 80:240] = 255
    truth[0:40, 0:80] = 170
    mask = np.zeros((height, width), np.uint8)
    mask[80:160, 0:160] = 255
    mask[0:40, 0:80] = 255
    result = root / "results" / "p_00000000" / "good" / category / video_name
    result.mkdir(parents=True)
    for n in range(1, 5):
        image_write(video / "input" / f"in{n:06d}.png", np.full((height, width, 3), 100, np.uint8))
        image_write(video / "groundtruth" / f"gt{n:06d}.png", truth)
        image_write(result / f"bin{n:06d}.png", mask)
    image_write(video / "ROI.bmp", np.full((height, width), 255, np.uint8))
    (video / "temporalROI.txt").write_text("1 4\n")
    (result / "stats.txt").write_text("cm: 100 50 25 1000 0\n# mask: binary\n")
    logs = root / "results" / "logs" / "p_00000000" / "broken" / category
    logs.mkdir(parents=True)
    (logs / f"{video_name}.log").write_text("objectsplit-batch: cannot read frame x: gone\n")
    sweep = root / "results" / ".sweep"
    sweep.mkdir()
    (sweep / "run.txt").write_text(
        f"command\tobjectsplit-sweep\tdata\tresults\nversion\t0.2.0\ndate\t2026-01-01T00:00:00Z\n"
        f"engine\tlocal\ncores\t4\ndataset\t{root / 'data'}\nmethods\tgood\tbroken\tabsent\n"
        "point\tp_00000000\tmask.blockSize=15\n")
    return root / "results"


def test_pictures_have_the_class_colours_and_partial_tasks_their_state(tmp_path):
    results = tree_by_hand(tmp_path)
    run(tool("OBJECTSPLIT_REPORT_BIN"), results)
    page = (results / "report.html").read_text()
    pictures = sorted((results / "report").glob("v0-f*-m0.jpg"))
    assert pictures, "a picture of the method with a result"
    full = cv2.imread(str(pictures[0]))
    thumb = cv2.imread(str(pictures[0]).replace(".jpg", "-t.jpg"))
    assert full.shape[:2] == (SIZE[1], SIZE[0])
    assert thumb.shape[:2] == (120, 160)

    def tint(colour):
        return tuple((100 + c + 1) // 2 for c in colour)

    # (x, y) inside each region of the full picture, then at half size.
    cases = [
        ((40, 120), tint(FP)),
        ((120, 120), tint(TP)),
        ((200, 120), tint(FN)),
        ((40, 20), (50, 50, 50)),  # unknown: not scored
        ((280, 200), (100, 100, 100)),
    ]
    # JPEG keeps each channel within a few levels inside a region; the colours lie far apart.
    for (x, y), colour in cases:
        assert np.abs(full[y, x].astype(int) - colour).max() <= 6, (x, y, full[y, x], colour)
        assert np.abs(thumb[y // 2, x // 2].astype(int) - colour).max() <= 6, ("thumbnail", x, y)

    # The failed and the missing task are named as such, never given a figure.
    cells = re.findall(r'<tr(?: class="best")? data-point="p_00000000" data-method="(\w+)">(.*?)</tr>', page)
    assert [method for method, _ in cells] == ["good", "broken", "absent"]
    states = {method: re.findall(r'<td class="(failed|missing)"[^>]*>([\w/ ]+)</td>', row) for method, row in cells}
    assert states["good"] == []
    assert ("failed", "failed") in states["broken"]
    assert ("missing", "missing") in states["absent"]
    assert "cannot read frame x: gone" in page
    assert re.search(r'data-key="p_00000000\|absent\|cat\|vid" data-state="missing"', page)
    # While another sweep holds the tree's lock, a task with a log and no
    # result may still run: it is not called failed.
    holder = subprocess.Popen(["sleep", "60"])
    try:
        (results / "sweep.lock").write_text(f"pid {holder.pid} on {os.uname().nodename}\n")
        run(tool("OBJECTSPLIT_REPORT_BIN"), results)
        running = (results / "report.html").read_text()
        assert re.search(r'data-key="p_00000000\|broken\|cat\|vid" data-state="running"', running)
        assert "a sweep still runs" in running
        holder.kill()
        holder.wait()
        run(tool("OBJECTSPLIT_REPORT_BIN"), results)
        assert re.search(r'data-key="p_00000000\|broken\|cat\|vid" data-state="failed"',
                         (results / "report.html").read_text())
    finally:
        holder.kill()
        holder.wait()
    # A settings line off the defaults comes first, from run.txt where no task wrote settings.yml.
    assert re.search(r"Settings \(off the defaults first\): <b>mask.blockSize=15</b>", page)


def test_version_is_the_projects():
    done = run(tool("OBJECTSPLIT_REPORT_BIN"), "--version")
    assert done.stdout == f"objectsplit-report {tool('OBJECTSPLIT_PROJECT_VERSION')}\n"
    assert done.stderr == ""


def test_missing_run_record_is_one_line(tmp_path):
    done = run(tool("OBJECTSPLIT_REPORT_BIN"), tmp_path, status=1)
    assert done.stderr == (
        f"objectsplit-report: cannot read {tmp_path}/.sweep/run.txt: No such file or directory "
        "(objectsplit-sweep writes it when it starts)\n")


# --- Hostile trees: nothing lost, nothing hangs, one page or one line -------------

TASK_STATE = r'data-key="p_00000000\|{method}\|cat\|vid" data-state="([\w ]+)"'


def report_page(results):
    run(tool("OBJECTSPLIT_REPORT_BIN"), results, timeout=120)  # a reader that hangs fails here
    return (results / "report.html").read_text()


def test_the_report_removes_only_its_own_files_and_never_through_a_link(tmp_path):
    results = tree_by_hand(tmp_path)
    photos = tmp_path / "photos"
    photos.mkdir()
    kept = ("holiday.jpg", "plot-categories.png", "index.html")
    for name in kept:
        (photos / name).write_bytes(b"keep")
    (results / "report").symlink_to(photos)
    done = run(tool("OBJECTSPLIT_REPORT_BIN"), results, status=1)
    assert done.stderr == (f"objectsplit-report: {results}/report is a symbolic link: the report "
                           "writes only into a folder of its own (remove the link)\n")
    assert not (results / "report.html").exists()

    # In a folder of its own it replaces what it wrote before and keeps the rest;
    # a link under one of its names, or as report.html, is replaced, never written through.
    (results / "report").unlink()
    folder = results / "report"
    folder.mkdir()
    (folder / "notes.png").write_bytes(b"mine")
    (folder / "v7-f3-input.jpg").write_bytes(b"an earlier report's")
    (folder / "plot-categories.png").symlink_to(photos / "plot-categories.png")
    (results / "report.html").symlink_to(photos / "index.html")
    report_page(results)
    assert [(photos / name).read_bytes() for name in kept] == [b"keep"] * 3
    assert (folder / "notes.png").read_bytes() == b"mine"
    assert not (folder / "v7-f3-input.jpg").exists()
    for made in (folder / "plot-categories.png", results / "report.html"):
        assert not made.is_symlink() and made.stat().st_size > 4, made
    assert not list(folder.glob("*.partial-*"))


def fifo(path):
    os.mkfifo(path)


def sparse_5_gb(path):
    with open(path, "wb") as f:
        f.truncate(5 << 30)


# stats.txt contents that objectsplit-batch --table and objectsplit-sweep read as
# no result: the report must say the same, through the same reader, in bounded time.
BAD_STATS = [
    ("negative counts", b"cm: -5 -7 3 -100 0\n"),
    ("digit groups", b"cm: 1_000 50 25 1000 0\n"),
    ("Arabic-Indic digits", "cm: ١٠٠ ٥٠ ٢٥ ١٠٠٠ ٠\n".encode()),
    ("400 digits", ("cm: " + " ".join(["9" * 400] * 5) + "\n").encode()),
    ("binary", bytes(range(256)) * 8),
    ("a FIFO", fifo),
    ("5 GB, sparse", sparse_5_gb),
    ("a folder", os.mkdir),
]


@pytest.mark.parametrize("make", [m for _, m in BAD_STATS], ids=[n for n, _ in BAD_STATS])
def test_stats_the_programs_cannot_read_are_no_result(tmp_path, make):
    results = tree_by_hand(tmp_path)
    task = results / "p_00000000" / "good" / "cat" / "vid"
    stats = task / "stats.txt"
    stats.unlink()
    if callable(make):
        make(stats)
    else:
        stats.write_bytes(make)
    read = objectsplit.video_score_read("cat", "vid", tmp_path / "data" / "cat" / "vid", task)
    assert read["counts"] is None and read["note"].startswith("no result: "), read
    page = report_page(results)
    assert re.findall(TASK_STATE.format(method="good"), page) == ["no result"]
    assert html.escape(read["note"].removeprefix("no result: ")) in page
    assert "Tasks</th><td>3: 2 failed, 1 missing" in page


SETTINGS_NOT_READ = r"Settings not read: <bdi>[^<]*/settings.yml: ([^<]+)</bdi>"
# Files around the results that no reader may hang on or end in a traceback
# for: (path under the tree, what is put there, what the page says).
HOSTILE_FILES = [
    ("results/sweep.lock", fifo, TASK_STATE.format(method="broken"), "failed"),
    ("results/logs/p_00000000/broken/cat/vid.log", fifo, r"failed: <bdi>cannot read \S+/vid.log: (not a regular file)</bdi>", None),
    ("results/p_00000000/good/cat/vid/settings.yml", bytes(range(256)) * 4, SETTINGS_NOT_READ, None),
    ("results/p_00000000/good/cat/vid/settings.yml", fifo, SETTINGS_NOT_READ, None),
    ("data/cat/vid/temporalROI.txt", fifo, TASK_STATE.format(method="good"), "done"),
    ("data/cat/vid/ROI.bmp", b"BM" + bytes(64), TASK_STATE.format(method="good"), "done"),
    ("data/cat/vid/input/in000002.png", fifo, TASK_STATE.format(method="good"), "done"),
    ("results/p_00000000/good/cat/vid/bin000002.png", sparse_5_gb, TASK_STATE.format(method="good"), "done"),
]


@pytest.mark.parametrize("where, make, pattern, expected", HOSTILE_FILES,
                         ids=[f"{Path(w).name}-{getattr(m, '__name__', 'bytes')}" for w, m, _, _ in HOSTILE_FILES])
def test_hostile_files_around_the_results(tmp_path, where, make, pattern, expected):
    results = tree_by_hand(tmp_path)
    path = tmp_path / where
    if path.exists():
        path.unlink()
    if callable(make):
        make(path)
    else:
        path.write_bytes(make)
    page = report_page(results)
    found = re.findall(pattern, page)
    assert found and (expected is None or found == [expected]), found
    if "settings.yml" in where:  # the point's settings of run.txt instead
        assert "<b>mask.blockSize=15</b>" in page


# run.txt that gives no tree to report on: status 1 and one line naming it.
BAD_RUN = [
    ("binary", bytes(range(256)) * 8, "run.txt: no dataset line"),
    ("a FIFO", fifo, "run.txt: not a regular file (objectsplit-sweep writes it when it starts)"),
    ("a point out of the tree", "point\t../../photos\n", "line 9: point '../../photos' is not a folder's name"),
    ("a method with a slash", "methods\tgood/../..\n", "line 9: methods 'good/../..' is not a folder's name"),
    ("a NUL in the dataset", "dataset\tdata\0x\n", "embedded null byte"),
]


@pytest.mark.parametrize("make, reason", [c[1:] for c in BAD_RUN], ids=[c[0] for c in BAD_RUN])
def test_run_records_that_cannot_be_reported_are_one_line(tmp_path, make, reason):
    results = tree_by_hand(tmp_path)
    run_txt = results / ".sweep" / "run.txt"
    if isinstance(make, str):
        run_txt.write_text(run_txt.read_text() + make)
    else:
        run_txt.unlink()
        make(run_txt) if callable(make) else run_txt.write_bytes(make)
    done = run(tool("OBJECTSPLIT_REPORT_BIN"), results, status=1)
    assert done.stderr.startswith("objectsplit-report: ") and done.stderr.count("\n") == 1, done.stderr
    assert reason in done.stderr


def test_the_modules_counts_and_figures_as_the_library_takes_them():
    counts = {"tp": 100, "fp": 50, "fn": 25, "tn": 1000, "shadow_errors": 0}
    figures = objectsplit.figures_compute(counts)
    assert objectsplit.figures_compute({**counts, "shadow_errors": 7}) == figures
    assert objectsplit.figures_mean([figures, figures]) == figures
    assert objectsplit.figures_mean([figures, [None] * 7]) == [None] * 7
    assert objectsplit.figure_text(figures[-1], 4) == "0.7273"
    largest = {"tp": 2**64 - 1, "fp": 0, "fn": 0, "tn": 0}
    assert objectsplit.figures_compute(largest)[0] == 1.0
    refused = [
        ({**counts, "tp": -1}, ValueError),
        ({**counts, "tn": 2**64}, ValueError),
        ({**counts, "fp": 10**400}, ValueError),
        ({**counts, "fn": "25"}, TypeError),
        ({**counts, "fn": 2.5}, TypeError),
        ({"fp": 1, "fn": 1, "tn": 1}, ValueError),
        ([100, 50, 25, 1000], TypeError),
    ]
    for bad, error in refused:
        with pytest.raises(error):
            objectsplit.figures_compute(bad)
    for rows, error in (([[0.5] * 6], ValueError), (["abcdefg"], TypeError), ([["x"] * 7], TypeError)):
        with pytest.raises(error):
            objectsplit.figures_mean(rows)


def test_names_not_utf8_or_right_to_left(tmp_path):
    category = os.fsdecode(b"caf\xe9")  # Latin-1, not UTF-8
    video = "\u202eclip"  # a right-to-left override never closed
    results = tree_by_hand(tmp_path, category, video)
    page = report_page(results)
    assert "caf\\xe9" in page
    assert re.findall(r'data-key="p_00000000\|good\|caf\\xe9\|\u202eclip" data-state="(\w+)"', page) == ["done"]
    assert list((results / "report").glob("v0-f*-m0.jpg")), "the method's pictures"
    # Outside attributes the override stands only inside an isolating <bdi>.
    text = re.sub(r"<bdi>[^<]*</bdi>", "", re.sub(r'"[^"]*"', '""', page))
    assert "\u202e" not in text


def test_a_video_without_a_true_positive_ranks_last(tmp_path):
    results = tree_by_hand(tmp_path)
    none_found = results / "p_00000001" / "good"
    shutil.copytree(results / "p_00000000" / "good", none_found)
    (none_found / "cat" / "vid" / "stats.txt").write_text("cm: 0 4766 16280 382306 443\n# mask: binary\n")
    with open(results / ".sweep" / "run.txt", "a") as f:
        f.write("point\tp_00000001\tmask.blockSize=31\n")
    page = report_page(results)
    overall = dict(re.findall(r'<tr(?: class="best")? data-point="(p_\d+)" data-method="good">'
                              r'.*<td class="num[^"]*" data-value="([^"]*)">[^<]*</td></tr>', page))
    assert overall["p_00000001"] == "0.0"
    assert float(overall["p_00000000"]) > 0
    assert '<tr class="best" data-point="p_00000000" data-method="good">' in page


def test_an_installed_tree_finds_its_own_module(tmp_path):
    build = Path(tool("OBJECTSPLIT_REPORT_BIN")).parent
    prefix = tmp_path / "prefix"
    for component in ("library", "python", "report"):
        run(shutil.which("cmake") or "cmake", "--install", build, "--prefix", prefix, "--component", component)
    moved = tmp_path / "moved"  # it runs where it lies, moved too
    prefix.rename(moved)
    results = tree_by_hand(tmp_path)
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PYTHONVERBOSE"] = "1"
    done = subprocess.run([moved / "bin" / "objectsplit-report", results], env=environment,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    loaded = re.findall(r"extension module 'objectsplit._objectsplit' loaded from '([^']+)'", done.stderr)
    assert loaded and Path(loaded[0]).is_relative_to(moved), loaded


# --- A sweep's report in Chromium ------------------------------------------------


@pytest.fixture(scope="module")
def swept():
    """Two categories, two grid points, three method settings; one task failed."""
    root = Path(tempfile.mkdtemp(prefix="objectsplit-report-"))
    data = root / "data"
    for path, size in (("baseline/highway", (160, 120)), ("baseline/office", (144, 108)),
                       ("night/street", (176, 132))):
        run(tool("OBJECTSPLIT_MAKE_SAMPLE"), "--benchmark", data / path, *size, 16)
    grid = root / "grid.yml"
    grid.write_text("mask: { blockSize: [15, 31] }\n")
    results = root / "results"
    sweep = [tool("OBJECTSPLIT_SWEEP_BIN"), data, results, "--methods", "optflow otsu,framecnt,mog2",
             "--grid", grid, "--report"]
    run(*sweep)
    # One task again, on ground truth that cannot be read.
    failed = results / "defaults_382cf6cf" / "mog2" / "night" / "street"
    shutil.rmtree(failed)
    (data / "night" / "street" / "groundtruth" / "gt000010.png").write_bytes(b"not a picture")
    done = run(*sweep, "--resume", status=1)
    assert "1 of 18 tasks to run" in done.stderr
    yield results
    shutil.rmtree(root)


def chromium_driver(tmp_path):
    webdriver = pytest.importorskip("selenium.webdriver")
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        pytest.skip("chromium and chromium-driver are not installed (scripts/install-deps test)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={tmp_path / 'profile'}", "--window-size=1280,1000"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    from selenium.webdriver.chrome.service import Service

    service = Service(executable_path=driver_path)
    return webdriver.Chrome(options=options, service=service)


def test_the_page_in_chromium(swept, tmp_path):
    from selenium.webdriver.common.by import By

    driver = chromium_driver(tmp_path)
    try:
        driver.get_log("performance")  # what the browser fetched for itself before the page
        driver.get_log("browser")
        started = time.monotonic()
        driver.get((swept / "report.html").as_uri())
        print(f"page loaded in {time.monotonic() - started:.2f} s "
              f"(load event {driver.execute_script('return performance.timing.loadEventEnd - performance.timing.navigationStart')} ms)")

        console = [e for e in driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
        assert console == []
        import json
        events = [json.loads(e["message"])["message"] for e in driver.get_log("performance")]
        # The page's requests: those of a document it loaded (the browser's own
        # pages, such as its new-tab page, fetch chrome:// resources meanwhile).
        ours = {e["params"]["requestId"]: e["params"]["request"]["url"] for e in events
                if e["method"] == "Network.requestWillBeSent"
                and e["params"].get("documentURL", "").startswith("file://")}
        assert len(ours) > 20
        assert [url for url in ours.values() if not url.startswith("file://")] == []
        assert [ours[e["params"]["requestId"]] for e in events
                if e["method"] == "Network.loadingFailed" and e["params"]["requestId"] in ours] == []

        images = driver.execute_script(
            "return Array.from(document.querySelectorAll('img[src]')).map(i => [i.getAttribute('src'), i.complete && i.naturalWidth > 0])")
        assert len(images) > 20
        assert [src for src, loaded in images if not loaded] == []
        made = {r.find_element(By.TAG_NAME, "th").text: r.find_element(By.TAG_NAME, "td").text
                for r in driver.find_elements(By.CSS_SELECTOR, "#run tr")}
        assert made["Engine"] == "local" and re.fullmatch(r"\d+\.\d+\.\d+", made["Version"])
        assert made["Command"].endswith("--report --resume") and made["Cores"].startswith(str(len(os.sched_getaffinity(0))))
        assert made["Tasks"] == "18: 1 failed, 0 missing"
        plots = driver.find_elements(By.CSS_SELECTOR, "figure.plot img")
        assert len(plots) == 3 and all(p.get_property("naturalWidth") > 100 for p in plots)

        # Every line of summary.csv, with its figures, or shown as failed.
        with open(swept / "summary.csv", newline="") as f:
            lines = list(csv.DictReader(f))
        assert len(lines) == 6 * (3 + 2 + 1)
        figures = ["Recall", "Specificity", "FPR", "FNR", "PWC", "Precision", "F-measure"]
        rows = {r.get_attribute("data-key"): r for r in driver.find_elements(By.CSS_SELECTOR, "tr[data-key]")}
        failed = 0
        for line in lines:
            key = "|".join([line["point"], line["method"], line["category"], line["video"]])
            row = rows[key]
            if line["video"] and all(line[name] == "n/a" for name in figures):
                assert row.get_attribute("data-state") == "failed", key
                failed += 1
                continue
            cells = [c.get_attribute("textContent") for c in row.find_elements(By.TAG_NAME, "td")][2:]
            assert cells == [line[name] for name in figures], key
        assert failed == 1
        # The sweep's table: the failed task's category is "failed", not a figure.
        cell = driver.find_element(
            By.XPATH, '//tr[@data-point="defaults_382cf6cf" and @data-method="mog2"]/td[4]')
        assert cell.get_attribute("textContent") == "failed"
        best = driver.find_element(By.CSS_SELECTOR, "#sweep-table tr.best")
        assert best.find_elements(By.CSS_SELECTOR, "td.best")

        # Sorting by the overall column puts the rows without a figure last.
        header = driver.find_elements(By.CSS_SELECTOR, "#sweep-table th")[-1]
        header.click()
        overall = [r.find_elements(By.TAG_NAME, "td")[-1].get_attribute("data-value")
                   for r in driver.find_elements(By.CSS_SELECTOR, "#sweep-table tbody tr")]
        numbers = [float(v) for v in overall if v]
        assert numbers == sorted(numbers, reverse=True)
        assert overall[len(numbers):] == [""] * (len(overall) - len(numbers))

        # A click on a thumbnail shows the picture at its full size.
        link = driver.find_element(By.CSS_SELECTOR, "a.thumb")
        full_path = swept / link.get_attribute("href").split("/results/", 1)[1]
        full_width = cv2.imread(str(full_path)).shape[1]
        driver.execute_script("arguments[0].scrollIntoView()", link)
        link.click()
        lightbox = driver.find_element(By.ID, "lightbox")
        for _ in range(50):
            width = driver.execute_script("return document.getElementById('lightbox-image').naturalWidth")
            if width:
                break
            time.sleep(0.1)
        assert lightbox.is_displayed()
        assert width == full_width
    finally:
        driver.quit()

"""What moved, through the module: regions, the watched fraction, events."""
import json

import cv2
import numpy as np
import pytest

import objectsplit
from conftest import batch_run


def test_regions_are_the_components_cv2_finds():
    mask = np.zeros((40, 60), np.uint8)
    mask[3:9, 2:12] = 255
    cv2.circle(mask, (40, 20), 7, 255, -1)
    mask[35, 50] = 255
    mask[36, 51] = 255  # diagonal: one region of 2
    count, _, stats, centroids = cv2.connectedComponentsWithStats(mask, connectivity=8)
    for min_area in (1, 3, 200):
        expected = [(tuple(int(v) for v in stats[i, :4]), int(stats[i, 4]),
                     (float(centroids[i, 0]), float(centroids[i, 1])))
                    for i in range(1, count) if stats[i, 4] >= min_area]
        got = [(r.box, r.area, pytest.approx(r.centre, rel=1e-12))
               for r in objectsplit.regions_of(mask, min_area)]
        assert got == expected, min_area
    with pytest.raises(ValueError):
        objectsplit.regions_of(mask, 0)


def test_least_area_is_given_at_the_working_size():
    settings = {"size.width": 100, "size.height": 50, "motion.regionMinArea": 7}
    assert objectsplit.region_min_area(100, 50, settings) == 7
    assert objectsplit.region_min_area(200, 100, settings) == 28
    assert objectsplit.region_min_area(50, 25, settings) == 2  # 1.75 rounded up


def test_fraction_counts_the_watched_pixels_alone():
    mask = np.zeros((10, 20), np.uint8)
    mask[:, :10] = 255
    watched = np.zeros((10, 20), np.uint8)
    watched[:, 15:] = 255
    assert objectsplit.marked_fraction(mask) == 0.5
    assert objectsplit.marked_fraction(mask, watched) == 0.0
    with pytest.raises(ValueError):
        objectsplit.marked_fraction(mask, watched[:5])


def test_detector_merges_a_short_pause_and_ignores_a_short_motion():
    settings = {"motion.startLevel": 0.5, "motion.stopLevel": 0.2,
                "motion.startFrames": 2, "motion.stopFrames": 3}
    fractions = [0, 0.6, 0, 0, 0.6, 0.6, 0.6, 0, 0, 0.3, 0, 0, 0, 0.6, 0.6]
    detector = objectsplit.EventDetector(settings)
    events = [detector.add(n, f, time_ms=40.0 * n) for n, f in enumerate(fractions, 1)]
    events = [e for e in events if e] + [detector.finish()]
    assert [(e.first, e.last) for e in events] == [(5, 10), (14, 15)]
    assert events[0].start_ms == 200.0 and events[0].box is None
    with pytest.raises(ValueError):
        detector.add(15, 0.1)
    with pytest.raises(ValueError):
        objectsplit.EventDetector({"motion.startLevel": 0.1, "motion.stopLevel": 0.2})


def test_batch_events_are_the_detectors_on_its_records(benchmark, tmp_path):
    """The batch's events are those the module's detector finds on its records."""
    sets = ["--set=motion.startLevel=0.002", "--set=motion.stopLevel=0.001",
            "--set=motion.startFrames=2", "--set=motion.stopFrames=2"]
    batch_run(f"--records={tmp_path / 'r.jsonl'}", f"--events={tmp_path / 'e.json'}", *sets,
              benchmark, tmp_path / "out", "optflow", "otsu")
    records = [json.loads(line) for line in (tmp_path / "r.jsonl").read_text().splitlines()]
    detector = objectsplit.EventDetector(
        {s.split("=")[1]: float(s.split("=")[2]) if "Level" in s else int(s.split("=")[2])
         for s in sets})
    found = [detector.add(r["frame"], r["fraction"], time_ms=r["time_ms"]) for r in records]
    found = [e for e in found + [detector.finish()] if e]
    written = json.loads((tmp_path / "e.json").read_text())
    assert found, "no event in the sample"
    assert [(e["first"], e["last"], e["peak"], e["start_ms"]) for e in written] == \
        [(e.first, e.last, e.peak, e.start_ms) for e in found]

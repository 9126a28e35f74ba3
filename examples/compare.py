#!/usr/bin/python3
"""Score a few settings on a benchmark video folder and draw their precision
and recall.

    compare.py FOLDER [--out compare.png]

FOLDER is a video folder of the change-detection benchmark (input/,
groundtruth/, ROI.bmp, temporalROI.txt), such as `make-sample --benchmark`
writes. Each row below runs the pass over every frame, scores the masks as
objectsplit-batch scores them and prints its figures; the chart goes to the
PNG file.
"""
import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # a file, no window
import matplotlib.pyplot as plt  # noqa: E402

import objectsplit  # noqa: E402

# Label, method, submethod, settings.
ROWS = [
    ("optflow adaptive", "optflow", "adaptive", {}),
    ("optflow otsu", "optflow", "otsu", {}),
    ("optflow, block 201", "optflow", "adaptive", {"adaptive.blockSize": 201}),
    ("optflow, window 20", "optflow", "adaptive", {"flow.winSize": 20}),
    ("framecnt", "framecnt", "adaptive", {}),
    ("framecnt, 5 frames", "framecnt", "adaptive", {"framecnt.length": 5}),
    ("salient mask", "none", "adaptive", {}),
]


def scores(folder):
    """Each row's label and its score()."""
    for label, method, submethod, settings in ROWS:
        masks = [images["mask"] for _, images in
                 objectsplit.frames(folder, method, submethod, settings)]
        yield label, objectsplit.score(folder, masks)


def chart(results, path, title):
    labels = [label for label, _ in results]
    figure, axes = plt.subplots(figsize=(9, 4.5), layout="constrained")
    width = 0.4
    for offset, name in ((-width / 2, "Precision"), (width / 2, "Recall")):
        values = [score[name] or 0.0 for _, score in results]
        axes.bar([i + offset for i in range(len(labels))], values, width, label=name)
    axes.set_xticks(range(len(labels)), labels, rotation=20, ha="right")
    axes.set_ylim(0, 1)
    axes.set_ylabel("fraction of pixels")
    axes.set_title(title)
    axes.legend()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--out", default="compare.png", help="the PNG file of the chart")
    args = parser.parse_args()
    results = []
    try:
        for label, score in scores(args.folder):
            results.append((label, score))
            figures = ", ".join(f"{name} {figure_text(score[name])}"
                                for name in ("Precision", "Recall", "F-measure"))
            print(f"{label}: {figures}", flush=True)
    except ValueError as error:
        sys.exit(f"compare.py: {error}")
    chart(results, args.out, f"Precision and recall on {args.folder}")
    print(f"Chart written to {args.out}")


def figure_text(value):
    """A figure as objectsplit-batch prints it."""
    return "n/a" if value is None else f"{value:.6f}"


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks the firmware images that the build embeds, before it embeds them.

Each image is a file named <id>.bin (ids 142 to 145). It must have the size of
its flash region and end in the 32-byte trailer: a four-character version tag
"d.dd", twelve bytes 0xFF, sixteen bytes that nobody reads. A wrong image would
otherwise be found only by a device that refuses it, or by a version report
that makes no sense, so the build stops here instead.

    check_images.py [--stamp FILE] 142.bin 143.bin 144.bin 145.bin
"""
import argparse
import os
import re
import sys

# id -> (size in bytes, what the image is for)
IMAGES = {
    142: (0x40000, "BOOT region"),
    143: (0x19A000, "MAIN region, written by the update"),
    144: (0x1DA000, "UPDATER region"),
    145: (0x40000, "spare, not used by any operation"),
}
TRAILER_SIZE = 32
TAG_PATTERN = re.compile(rb"[0-9]\.[0-9][0-9]\Z")
FILL = b"\xff" * 12
# Trailer bytes 16..31 of the images that make_images.py generates.
PLACEHOLDER_MARK = b"TLB7-PLACEHOLDER"


def image_problem(data, expected_size):
    """None when data is a well-formed image of expected_size, else the reason."""
    if len(data) != expected_size:
        return "size is %d bytes, expected %d (0x%X)" % (len(data), expected_size, expected_size)
    trailer = data[-TRAILER_SIZE:]
    if not TAG_PATTERN.match(trailer[0:4]):
        return "version tag %r at offset 0x%X is not of the form d.dd" % (
            bytes(trailer[0:4]), expected_size - TRAILER_SIZE)
    if trailer[4:16] != FILL:
        return "trailer bytes 4..15 (offset 0x%X) are not twelve 0xFF bytes" % (
            expected_size - TRAILER_SIZE + 4)
    return None


def image_id(path):
    stem, ext = os.path.splitext(os.path.basename(path))
    if ext != ".bin" or not stem.isdigit() or int(stem) not in IMAGES:
        return None
    return int(stem)


def main():
    parser = argparse.ArgumentParser(description="Check the firmware images to embed.")
    parser.add_argument("--stamp", help="file to write when every image is well-formed")
    parser.add_argument("images", nargs="+", help="image files named <id>.bin")
    args = parser.parse_args()

    failures = []
    summary = []
    placeholders = 0
    for path in args.images:
        ident = image_id(path)
        if ident is None:
            failures.append("%s: not an image name (expected one of %s)" % (
                path, ", ".join("%d.bin" % i for i in sorted(IMAGES))))
            continue
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as error:
            failures.append("image %d (%s): cannot be read: %s" % (ident, path, error.strerror))
            continue
        problem = image_problem(data, IMAGES[ident][0])
        if problem:
            failures.append("image %d (%s, %s): %s" % (ident, path, IMAGES[ident][1], problem))
            continue
        summary.append('%d "%s"' % (ident, data[-TRAILER_SIZE:][0:4].decode("ascii")))
        if data[-16:] == PLACEHOLDER_MARK:
            placeholders += 1

    if failures:
        for failure in failures:
            print("error: firmware %s" % failure, file=sys.stderr)
        print("error: the build embeds only well-formed firmware images; see firmware/README.md",
              file=sys.stderr)
        return 1

    kind = "placeholder images" if placeholders == len(summary) else (
        "real images" if placeholders == 0 else "%d placeholder images" % placeholders)
    line = "firmware images OK (%s): %s" % (kind, ", ".join(summary))
    print(line)
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

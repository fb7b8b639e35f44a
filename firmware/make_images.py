#!/usr/bin/env python3
"""Generates deterministic placeholder firmware images for builds without the
real ones, and the MAIN image that the virtual device holds before an update.

    make_images.py placeholders OUTDIR   142.bin .. 145.bin and device_main_100.bin
    make_images.py preload OUTDIR        device_main_100.bin only (real images given)

A placeholder has the exact size of its image and a well-formed trailer with
the image's version tag. Its body is a SHAKE-128 stream of a fixed seed: the
same bytes on every machine, and every byte value 00..FF occurs, so the 7-bit
packing of the Write Blocks sees all of them. Trailer bytes 16..31 read
"TLB7-PLACEHOLDER", by which check_images.py tells placeholders apart.

device_main_100.bin is a MAIN image with the tag "1.00" and a body of its own,
so a device that still holds it after an update shows that the write failed.
A file is rewritten only when its contents change, so a new configure run does
not make the build embed the images again.
"""
import hashlib
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source folder
from check_images import FILL, IMAGES, PLACEHOLDER_MARK, TRAILER_SIZE, image_problem

TAGS = {142: b"1.00", 143: b"1.10", 144: b"1.00", 145: b"1.00"}
PRELOAD_NAME = "device_main_100.bin"
PRELOAD_TAG = b"1.00"
MAIN_ID = 143


def placeholder(seed, size, tag):
    body = hashlib.shake_128(seed).digest(size - TRAILER_SIZE)
    return body + tag + FILL + PLACEHOLDER_MARK


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except OSError:
        pass
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)
    return True


def emit(outdir, name, data, expected_size, what):
    problem = image_problem(data, expected_size)
    if problem or len(set(data[:-TRAILER_SIZE])) != 256:
        sys.exit("make_images.py: generated %s is malformed: %s" % (name, problem or "byte values missing"))
    changed = write_if_changed(os.path.join(outdir, name), data)
    print("  %-20s %8d bytes  tag %s  %s%s" % (
        name, len(data), data[-TRAILER_SIZE:][0:4].decode("ascii"), what, "" if changed else " (unchanged)"))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("placeholders", "preload"):
        sys.exit("usage: make_images.py placeholders|preload OUTDIR")
    mode, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)

    if mode == "placeholders":
        print("make_images.py: placeholder images (not device firmware) in %s" % outdir)
        for ident in sorted(IMAGES):
            size = IMAGES[ident][0]
            data = placeholder(b"TLB-7 placeholder image %d" % ident, size, TAGS[ident])
            emit(outdir, "%d.bin" % ident, data, size, "placeholder")
    else:
        print("make_images.py: virtual device preload in %s" % outdir)

    size = IMAGES[MAIN_ID][0]
    data = placeholder(b"TLB-7 virtual device MAIN preload", size, PRELOAD_TAG)
    emit(outdir, PRELOAD_NAME, data, size, "virtual device preload of MAIN")
    return 0


if __name__ == "__main__":
    sys.exit(main())

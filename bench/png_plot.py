"""A small line chart written as a PNG with nothing but the standard library:
an RGB canvas, lines, markers and a 5x7 pixel font for the labels."""

import math
import struct
import zlib

# 5x7 glyphs, one string of five bits per row; text is drawn in upper case.
FONT = {
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    ",": ["00000", "00000", "00000", "00000", "01100", "00100", "01000"],
    ":": ["00000", "01100", "01100", "00000", "01100", "01100", "00000"],
    "(": ["00010", "00100", "01000", "01000", "01000", "00100", "00010"],
    ")": ["01000", "00100", "00010", "00010", "00010", "00100", "01000"],
    "/": ["00001", "00010", "00010", "00100", "01000", "01000", "10000"],
    "+": ["00000", "00100", "00100", "11111", "00100", "00100", "00000"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    "=": ["00000", "00000", "11111", "00000", "11111", "00000", "00000"],
    " ": ["00000"] * 7,
}

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
GREY = (200, 200, 200)


class Canvas:
    def __init__(self, width, height, background=WHITE):
        self.width = width
        self.height = height
        self.pixels = [bytearray(bytes(background) * width) for _ in range(height)]

    def dot(self, x, y, colour):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][3 * x:3 * x + 3] = bytes(colour)

    def fill(self, x0, y0, x1, y1, colour):
        for y in range(int(y0), int(y1) + 1):
            for x in range(int(x0), int(x1) + 1):
                self.dot(x, y, colour)

    def line(self, x0, y0, x1, y1, colour, width=1, dash=0):
        steps = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        half = (width - 1) // 2
        for i in range(steps + 1):
            if dash and (i // dash) % 2 == 1:
                continue
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            self.fill(x - half, y - half, x - half + width - 1, y - half + width - 1, colour)

    def text(self, x, y, text, colour=BLACK, scale=2, vertical=False):
        """Writes `text` with its top-left corner at (x, y); returns its length in pixels."""
        advance = 6 * scale
        for index, char in enumerate(text.upper()):
            glyph = FONT.get(char, FONT[" "])
            for row, bits in enumerate(glyph):
                for column, bit in enumerate(bits):
                    if bit != "1":
                        continue
                    if vertical:  # read bottom to top
                        px = x + row * scale
                        py = y - index * advance - column * scale
                        self.fill(px, py - scale + 1, px + scale - 1, py, colour)
                    else:
                        px = x + index * advance + column * scale
                        py = y + row * scale
                        self.fill(px, py, px + scale - 1, py + scale - 1, colour)
        return len(text) * advance

    def save(self, path):
        raw = b"".join(b"\x00" + bytes(row) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", header))
            out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
            out.write(chunk(b"IEND", b""))


def nice_step(span, ticks=5):
    """A round tick step that cuts `span` into about `ticks` parts."""
    raw = span / ticks if span > 0 else 1.0
    magnitude = 10 ** math.floor(math.log10(raw))
    for factor in (1, 2, 2.5, 5, 10):
        if raw <= factor * magnitude:
            return factor * magnitude
    return 10 * magnitude


def line_chart(path, title, x_label, y_label, series, width=760, height=480):
    """series: list of (name, colour, dash, [(x, y), ...]). Axes start at 0."""
    canvas = Canvas(width, height)
    left, right, top, bottom = 90, width - 30, 60, height - 70
    xs = [x for _, _, _, points in series for x, _ in points]
    ys = [y for _, _, _, points in series for _, y in points]
    x_max = max(xs) if xs else 1.0
    y_step = nice_step(max(ys) * 1.1 if ys else 1.0)
    y_max = y_step * (int((max(ys) * 1.1) / y_step) + 1) if ys else 1.0
    x_step = nice_step(x_max, 4)

    def px(x):
        return left + (right - left) * x / x_max

    def py(y):
        return bottom - (bottom - top) * y / y_max

    canvas.text(left, 18, title, scale=2)
    tick = 0.0
    while tick <= y_max + 1e-9:
        canvas.line(left, py(tick), right, py(tick), GREY)
        label = ("%g" % round(tick, 3))
        canvas.text(left - 10 - len(label) * 12, py(tick) - 7, label)
        tick += y_step
    tick = 0.0
    while tick <= x_max + 1e-9:
        canvas.line(px(tick), top, px(tick), bottom, GREY)
        label = "%g" % round(tick, 3)
        canvas.text(px(tick) - len(label) * 6, bottom + 10, label)
        tick += x_step
    canvas.line(left, bottom, right, bottom, BLACK, 2)
    canvas.line(left, top, left, bottom, BLACK, 2)
    canvas.text(left + (right - left) // 2 - len(x_label) * 6, height - 30, x_label)
    canvas.text(20, top + (bottom - top) // 2 + len(y_label) * 6, y_label, vertical=True)

    legend_y = top + 8
    for name, colour, dash, points in series:
        previous = None
        for x, y in points:
            if previous:
                canvas.line(px(previous[0]), py(previous[1]), px(x), py(y), colour, 3, dash)
            canvas.fill(px(x) - 3, py(y) - 3, px(x) + 3, py(y) + 3, colour)
            previous = (x, y)
        canvas.line(left + 16, legend_y + 7, left + 56, legend_y + 7, colour, 3, dash)
        canvas.text(left + 64, legend_y, name)
        legend_y += 22
    canvas.save(path)


def bar_chart(path, title, y_label, groups, series, width=760, height=480):
    """Grouped bars. groups: labels along the x axis; series: list of
    (name, colour, [value per group]) with None for a missing value."""
    canvas = Canvas(width, height)
    left, right, top, bottom = 90, width - 30, 60 + 22 * len(series), height - 70
    values = [v for _, _, vs in series for v in vs if v is not None]
    top_value = max(values) * 1.1 if values else 1.0
    y_step = nice_step(top_value)
    y_max = y_step * (int(top_value / y_step) + 1)

    def py(y):
        return bottom - (bottom - top) * y / y_max

    canvas.text(left, 18, title, scale=2)
    tick = 0.0
    while tick <= y_max + 1e-9:
        canvas.line(left, py(tick), right, py(tick), GREY)
        label = "%g" % round(tick, 3)
        canvas.text(left - 10 - len(label) * 12, py(tick) - 7, label)
        tick += y_step
    slot = (right - left) / max(len(groups), 1)
    bar = slot * 0.8 / max(len(series), 1)
    for g, label in enumerate(groups):
        x0 = left + g * slot + slot * 0.1
        for s, (_, colour, vs) in enumerate(series):
            if g < len(vs) and vs[g] is not None:
                canvas.fill(x0 + s * bar, py(vs[g]), x0 + (s + 1) * bar - 3, bottom, colour)
                value = "%.2f" % vs[g]
                canvas.text(x0 + s * bar + (bar - 3) / 2 - len(value) * 3, py(vs[g]) - 10, value, scale=1)
        canvas.text(left + g * slot + slot / 2 - len(label) * 6, bottom + 10, label)
    canvas.line(left, bottom, right, bottom, BLACK, 2)
    canvas.line(left, top, left, bottom, BLACK, 2)
    canvas.text(20, top + (bottom - top) // 2 + len(y_label) * 6, y_label, vertical=True)
    legend_y = 50
    for name, colour, _ in series:
        canvas.fill(left + 16, legend_y + 1, left + 50, legend_y + 13, colour)
        canvas.text(left + 64, legend_y, name)
        legend_y += 22
    canvas.save(path)

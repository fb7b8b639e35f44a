#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target to corpus/<target>/.

The seeds are the protocol's worked examples and the device messages the
updater meets: read replies (whole, empty, truncated, with a bad checksum),
status replies, a write acknowledgement, notices, an Identity Request and an
Identity Reply. Run it again after changing a target's input layout; the
files it writes are committed.
"""
import os
import shutil
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CAPACITY = 5824512  # kReadBackCapacity: an exchange's m_readBack


def h(text):
    return bytes.fromhex(text)


# --- codec, as the device uses it -------------------------------------------

def pack(data):
    out = bytearray()
    for start in range(0, len(data), 7):
        group = data[start:start + 7]
        header = 0
        for i, byte in enumerate(group):
            if byte & 0x80:
                header |= 0x40 >> i
        out.append(header)
        out.extend(byte & 0x7F for byte in group)
    return bytes(out)


def septets32(value):
    return bytes([(value >> (7 * k)) & 0x7F for k in range(4)] + [(value >> 28) & 0x0F])


def jamcrc(data):
    return zlib.crc32(data) ^ 0xFFFFFFFF


def read_reply(data, model=0x69):
    n = len(data)
    return (bytes([0xF0, 0x52, 0x00, model, 0x60, 0x04, 0x30, 0x00, 0x00, n & 0x7F, n >> 7])
            + pack(data) + septets32(jamcrc(data)) + b"\xF7")


# --- messages ----------------------------------------------------------------

READ_ABC = h("F0 52 00 69 60 04 30 00 00 03 00 00 61 62 63 3D 7C 6E 56 0C F7")
assert read_reply(b"abc") == READ_ABC
READ_EMPTY = h("F0 52 00 69 60 04 30 00 00 00 00 7F 7F 7F 7F 0F F7")
assert read_reply(b"") == READ_EMPTY
VERSION = bytes([0x01, 0x02, 0x83, 0xF4])
READ_VERSION = read_reply(VERSION)
LONG_DATA = bytes((i * 37 + 11) & 0xFF for i in range(300))
READ_LONG = read_reply(LONG_DATA)
READ_BAD_CRC = READ_ABC[:15] + h("00 00 00 00 00 F7")

MESSAGES = {
    "read_reply_abc": READ_ABC,
    "read_reply_empty": READ_EMPTY,
    "read_reply_version": READ_VERSION,
    "read_reply_300": READ_LONG,
    "read_reply_bad_checksum": READ_BAD_CRC,
    "read_reply_truncated": READ_ABC[:14],
    "read_reply_not_04": h("F0 52 00 69 60 05 30 F7"),
    "read_reply_not_30": h("F0 52 00 69 60 04 31 F7"),
    "status_00": h("F0 52 00 69 00 00 F7"),
    "status_0b": h("F0 52 00 69 00 0B F7"),
    "write_ack": h("F0 52 00 69 02 F7"),
    "notice_01": h("F0 52 00 69 01 F7"),
    "notice_04": h("F0 52 00 69 04 F7"),
    "notice_05": h("F0 52 00 69 05 F7"),
    "other_model": h("F0 52 00 00 00 00 F7"),
    "identity_request": h("F0 7E 7F 06 01 F7"),
    "identity_reply": h("F0 7E 00 06 02 52 69 00 00 00 31 30 30 30 F7"),
}


# --- FuzzedDataProvider, written backwards -----------------------------------

class ProviderInput:
    """Builds an input that FuzzedDataProvider reads back as the calls made
    here: numbers come off the end of the input, byte runs off the front."""

    def __init__(self):
        self.front = bytearray()
        self.tail = []  # in the order they are consumed

    def integral(self, value, low, high, bits):
        span, offset, count = high - low, 0, 0
        while offset < bits and (span >> offset) > 0:
            count += 1
            offset += 8
        raw = value - low
        assert 0 <= raw <= span
        self.tail.extend(raw.to_bytes(count, "big") if count else b"")

    def u8(self, value):
        self.integral(value, 0, 0xFF, 8)

    def u32(self, value):
        self.integral(value, 0, 0xFFFFFFFF, 32)

    def u64(self, value):
        self.integral(value, 0, (1 << 64) - 1, 64)

    def raw(self, data):
        self.front.extend(data)

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.tail))


def stream(buffers, scene=0):
    p = ProviderInput()
    p.u8(scene)
    for buffer in buffers:
        p.integral(len(buffer), 0, 40000, 16)
        p.raw(buffer)
    return p.bytes()


# Steps of fuzz_midi_in.
SHORT, LONG_DATA_STEP, LONG_ERROR, OTHER, NO_HEADER, DRAIN, READ_SHORT, FAIL_COPY = range(8)
DONE = 0x00000001


def midi_in(steps, leave_to_destructor=False):
    p = ProviderInput()
    p.u8(1 if leave_to_destructor else 0)
    for step in steps:
        kind = step[0]
        p.integral(kind, 0, 8, 32)
        if kind == SHORT:
            p.u64(step[1])
        elif kind in (LONG_DATA_STEP, LONG_ERROR, OTHER, FAIL_COPY):
            if kind == OTHER:
                p.integral(step[4], 0, 5, 64)
            flags, recorded, data = step[1], step[2], step[3]
            p.u32(flags)
            if recorded is None:
                p.integral(0, 0, 2, 32)
            else:
                p.integral(2, 0, 2, 32)
            p.integral(len(data), 0, 8192, 32)
            p.raw(data)
            if recorded is not None:
                p.u32(recorded)
        elif kind == READ_SHORT:
            p.integral(step[1], -3, 6, 32)
    return p.bytes()


def assembly(stream_bytes, cuts=(), break_at=0xFFFF):
    """An input of fuzz_sysex_assembly: the stream cut into pieces of `cuts`."""
    p = ProviderInput()
    p.integral(len(cuts), 0, 64, 64)
    for cut in cuts:
        p.integral(cut, 0, 300, 64)
    p.integral(break_at, 0, 0xFFFF, 16)
    p.raw(stream_bytes)
    return p.bytes()


def long_data(data, flags=DONE, recorded=None):
    return (LONG_DATA_STEP, flags, recorded, data)


# --- the corpora ---------------------------------------------------------------

def corpora():
    dispatcher = dict(MESSAGES)
    # Scene bytes, then the message: m_readBackCount `room` bytes before the end.
    def near_end(message, room, model=0x69):
        return bytes([(room >> 8) & 0x7F, model, room & 0xFF]) + message
    dispatcher["end_fits_abc"] = near_end(READ_ABC, 3)
    dispatcher["end_short_of_abc"] = near_end(READ_ABC, 2)
    dispatcher["end_fits_300"] = near_end(READ_LONG, 300)
    dispatcher["end_short_of_300"] = near_end(READ_LONG, 299)
    dispatcher["end_full_empty"] = near_end(READ_EMPTY, 0)
    dispatcher["model_00_status"] = near_end(h("F0 52 00 00 00 05 F7"), 100, model=0x00)

    everything = list(MESSAGES.values())
    dispatcher_stream = {
        "all_messages": stream(everything),
        "two_reads_append": stream([READ_ABC, READ_VERSION, READ_EMPTY, READ_ABC]),
        "read_split_in_two": stream([READ_ABC[:7], READ_ABC[7:]]),
        "notices_and_identity": stream([MESSAGES["notice_01"], MESSAGES["identity_request"],
                                        MESSAGES["identity_reply"], MESSAGES["status_0b"]]),
        "empty_buffers": stream([b"", READ_ABC, b"", b"\xF0"]),
        "near_end": stream([READ_ABC, READ_LONG, READ_ABC], scene=0x80 | 5),
        "model_00": stream([h("F0 52 00 00 02 F7"), READ_ABC], scene=0x01),
    }

    codec = {
        "abc": b"abc",
        "high_bits": h("F0 01 02 03 04 05 FF 80"),
        "digits": b"123456789",
        "packed_example": h("41 70 01 02 03 04 05 7F 40 00"),
        "septets": h("7F 7F 7F 7F 0F 00 40 16 01 00 FF FF FF FF FF"),
        "thirteen": bytes(range(0x70, 0x7D)),
        "twenty": bytes(range(0xE0, 0xF4)),
        "read_reply": READ_LONG,
    }

    midi = {
        "each_message": midi_in([long_data(m) for m in everything]),
        "split_message": midi_in([long_data(READ_ABC[:9]), long_data(READ_ABC[9:]), (DRAIN,), (DRAIN,)]),
        "recorded_less": midi_in([long_data(READ_LONG, recorded=40), long_data(READ_ABC, recorded=21)]),
        "recorded_more": midi_in([long_data(READ_ABC, recorded=4096)]),
        "not_done": midi_in([long_data(READ_ABC, flags=0), long_data(READ_EMPTY, recorded=0)]),
        "error_then_data": midi_in([(LONG_ERROR, DONE, None, READ_ABC[:10]), long_data(READ_ABC)]),
        "other_codes": midi_in([(OTHER, DONE, None, READ_ABC, 2), (NO_HEADER,), long_data(READ_VERSION)]),
        "short_ring": midi_in([(SHORT, 0x7F3C90), (SHORT, 0x00407FB0), (READ_SHORT, 3), (READ_SHORT, 2),
                               (READ_SHORT, 0)]),
        "ring_wraps": midi_in([(SHORT, 0x101010 + i) for i in range(33)] + [(READ_SHORT, 3)]),
        "failed_copy": midi_in([(FAIL_COPY, DONE, None, READ_ABC[:9]), long_data(READ_ABC[9:]),
                                long_data(READ_VERSION)]),
        # A failed copy of a buffer that holds no bytes loses nothing: the message goes on.
        "failed_copy_of_nothing": midi_in([long_data(READ_ABC[:9]), (FAIL_COPY, DONE, 5, b""),
                                           long_data(READ_ABC[9:])]),
        "six_byte_pieces": midi_in([long_data(READ_ABC[i:i + 6]) for i in range(0, len(READ_ABC), 6)] + [(DRAIN,)]),
        "several_in_one": midi_in([long_data(READ_ABC + h("F8") + READ_VERSION + READ_ABC[:5]),
                                   long_data(READ_ABC[5:])]),
        "error_mid_message": midi_in([long_data(READ_LONG[:50]), (LONG_ERROR, DONE, None, READ_LONG[50:60]),
                                      long_data(READ_LONG[60:]), long_data(READ_ABC)]),
        "left_queued": midi_in([long_data(READ_ABC), long_data(READ_LONG)], leave_to_destructor=True),
    }

    replies = READ_ABC + h("F8 FE") + READ_VERSION + MESSAGES["identity_reply"]
    assembly_seeds = {
        "whole": assembly(replies),
        "pieces_of_1": assembly(replies, [1] * 64),
        "pieces_of_6": assembly(replies, [6] * 20, break_at=30),
        "realtime_inside": assembly(READ_ABC[:5] + h("F8") + READ_ABC[5:-1] + h("FE F7"), [3] * 10),
        "broken_and_stray": assembly(h("01 90 40 F0 52 00") + READ_ABC + h("F0 11 80 F7") + READ_LONG, [7, 13, 2]),
    }

    return {
        "fuzz_sysex_assembly": assembly_seeds,
        "fuzz_dispatcher": dispatcher,
        "fuzz_dispatcher_stream": dispatcher_stream,
        "fuzz_codec": codec,
        "fuzz_midi_in": midi,
    }


def main():
    for target, seeds in corpora().items():
        folder = os.path.join(HERE, "corpus", target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name + ".bin"), "wb") as f:
                f.write(data)
        print(f"{target}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()

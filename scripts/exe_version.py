#!/usr/bin/env python3
"""Reads the version resource of a Windows program (what Explorer's Properties show).

  exe_version.py PROGRAM.exe [NAME=VALUE ...]

Prints every text of the version resource and its fixed file version; exits 1 when
there is none or when a NAME does not hold VALUE (FileVersionNumber names the fixed
file version, as in 1.10.0.0)."""
import struct
import sys

RT_VERSION = 16


def rsrc_section(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        _, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if rva <= rsrc_rva < rva + max(vsize, raw_size):
            return data[raw + rsrc_rva - rva:raw + raw_size], rsrc_rva
    raise ValueError("no resource section")


def find_version(section, section_rva):
    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", section, offset)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", section, offset + 16 + 8 * i)
            yield name, target

    for kind, target in entries(0):
        if kind == RT_VERSION and target & 0x80000000:
            for _, second in entries(target & 0x7FFFFFFF):
                for _, leaf in entries(second & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", section, leaf)
                    return section[rva - section_rva:rva - section_rva + size]
    return None


def read_block(data, offset):
    """(key, value bytes, value is text, children, end) of one version block."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    p = offset + 6
    end_key = p
    while data[end_key:end_key + 2] != b"\0\0":
        end_key += 2
    key = data[p:end_key].decode("utf-16-le")
    p = (end_key + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[p:p + value_size]
    p = (p + value_size + 3) & ~3
    children = []
    while p < offset + length:
        child = read_block(data, p)
        children.append(child)
        p = (child[4] + 3) & ~3
    return key, value, kind == 1, children, offset + length


def fields(program):
    with open(program, "rb") as f:
        data = f.read()
    blob = find_version(*rsrc_section(data))
    if blob is None:
        return None
    key, value, _, children, _ = read_block(blob, 0)
    found = {}
    if key == "VS_VERSION_INFO" and len(value) >= 52:
        ms, ls = struct.unpack_from("<II", value, 8)
        found["FileVersionNumber"] = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                for name, text, _, _, _ in table[3]:
                    found[name] = text.decode("utf-16-le").rstrip("\0")
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = fields(argv[1])
    if found is None:
        print("exe_version.py: %s has no version resource" % argv[1], file=sys.stderr)
        return 1
    for name, text in sorted(found.items()):
        print("  %-18s %s" % (name, text))
    wrong = 0
    for expected in argv[2:]:
        name, _, text = expected.partition("=")
        if found.get(name) != text:
            print("exe_version.py: %s is %r, expected %r" % (name, found.get(name), text), file=sys.stderr)
            wrong = 1
    return wrong


if __name__ == "__main__":
    sys.exit(main(sys.argv))

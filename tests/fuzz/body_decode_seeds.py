#!/usr/bin/env python3
"""Writes the seed answers of fuzz_body_decode into corpus/body_decode.

Each seed is [coding selector][ceiling, 16 bits little-endian][piece seed][body];
selector 0 is "gzip", 3 is no coding (see CODINGS in fuzz_body_decode.cpp);
piece seed 0 feeds the body in one piece, others in pieces of varying size.
  python3 tests/fuzz/body_decode_seeds.py
"""
import gzip
import io
import os
import struct
import zipfile

GZIP, PLAIN = 0, 3
TEXT = b"the real file content\n" * 4


ANY = 0xFFFF


def seed(coding, ceiling, body, pieces=7):
    return bytes([coding]) + struct.pack("<H", ceiling) + bytes([pieces]) + body


def zip_of(members, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    return out.getvalue()


def zip64_of(name, data):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), "w", force_zip64=True) as f:
            f.write(data)
    return out.getvalue()


def claimed_size(archive, size):
    # Both headers claim `size` bytes for the first member.
    b = bytearray(archive)
    struct.pack_into("<I", b, 22, size)
    struct.pack_into("<I", b, b.find(b"PK\x01\x02") + 24, size)
    return bytes(b)


def damaged_second_local(archive):
    b = bytearray(archive)
    i = b.find(b"PK\x03\x04", 4)
    b[i + 3] ^= 0xFF
    return bytes(b)


def gz(data):
    return gzip.compress(data, mtime=0)


def encrypted(archive):
    # Sets the "encrypted" flag of the local and central headers.
    b = bytearray(archive)
    for sig, at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        i = b.find(sig)
        b[i + at] |= 1
    return bytes(b)


def with_comment(archive, comment):
    return archive[:-2] + struct.pack("<H", len(comment)) + comment


def with_zip64_end(archive):
    # A ZIP64 end record and locator; the end record then says "see ZIP64".
    end = len(archive) - 22
    entries, size, offset = struct.unpack_from("<HII", archive, end + 10)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, size, offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
    record = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return archive[:end] + end64 + locator + record


zeros = bytes(100_000)
one = zip_of([("inner.bin", TEXT)])
seeds = {
    "plain": seed(PLAIN, 0, TEXT),
    "gzip": seed(GZIP, len(TEXT), gz(TEXT)),
    "gzip-nolimit": seed(GZIP, ANY, gz(TEXT), 0),
    "gzip-two-members": seed(GZIP, ANY, gz(b"first ") + gz(b"second"), 1),
    "gzip-over-limit": seed(GZIP, 64, gz(zeros * 20)),
    "zip-one": seed(PLAIN, len(TEXT), one),
    "zip-two": seed(PLAIN, len(TEXT), zip_of([("first", TEXT), ("second", b"other")])),
    "zip-none": seed(PLAIN, ANY, zip_of([])),
    "zip-line-end": seed(PLAIN, ANY, one + b"\r\n"),
    "zip-damaged-second": seed(PLAIN, ANY, damaged_second_local(zip_of([("first", TEXT), ("second", b"other")]))),
    "zip-stored": seed(PLAIN, len(TEXT), zip_of([("s", TEXT)], zipfile.ZIP_STORED)),
    "zip-bzip2": seed(PLAIN, len(TEXT), zip_of([("b", TEXT)], zipfile.ZIP_BZIP2)),
    "zip-over-limit": seed(PLAIN, 1000, zip_of([("z", zeros)])),
    "zip-bzip2-over-limit": seed(PLAIN, 1000, zip_of([("b", zeros * 450)], zipfile.ZIP_BZIP2)),
    "zip-encrypted": seed(PLAIN, len(TEXT), encrypted(zip_of([("e", TEXT)], zipfile.ZIP_STORED))),
    "zip-size-claim": seed(PLAIN, ANY, claimed_size(one, 0xFFFFFFF0)),
    "zip64": seed(PLAIN, len(TEXT), zip64_of("z", TEXT)),
    "zip-comment": seed(PLAIN, len(TEXT), with_comment(one, b"PK\x05\x06 in a comment")),
    "zip-comment-past-end": seed(PLAIN, ANY, with_comment(one, b"x")[:-1]),
    "zip64-end": seed(PLAIN, len(TEXT), with_zip64_end(zip_of([("first", TEXT), ("second", b"other")]))),
    "gzip-zip": seed(GZIP, len(TEXT), gz(one)),
    "pk-garbage": seed(GZIP, ANY, b"PK this is no archive at all"),
}
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "body_decode")
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)

"""RDF files built in code for the tests: a header of 80-character lines
and records packed field by field."""

from __future__ import annotations

import struct
from typing import Iterable, List, Optional, Sequence, Tuple

Row = Tuple[str, str, int, int, str]  # name, raw type, first byte, last byte (1-based), scale


def header(rows: Sequence[Row], record_length: int, date: str = "2026-12-21", time: str = "12:00:00",
           first_line: Optional[str] = None) -> bytes:
    lines = [first_line or f"KOVA V1.0 {date} {time} LEN{record_length}"]
    for name, raw, start, end, scale in rows:
        lines.append(f"{name[:10]:<10}{raw:>8}{start:6d}{end:6d}" + (f"{scale:>8}" if scale else ""))
    lines.append("INDEX END")
    return b"".join(line.ljust(79).encode("ascii") + b"\n" for line in lines)


class Record:
    """A record of zero bytes with values put at 1-based positions."""

    def __init__(self, length: int):
        self.bytes = bytearray(length)

    def le(self, start: int, fmt: str, value) -> "Record":
        data = struct.pack("<" + fmt, value)
        self.bytes[start - 1:start - 1 + len(data)] = data
        return self

    def bcd(self, start: int, nbytes: int, digits: int) -> "Record":
        for i in range(nbytes - 1, -1, -1):
            lo = digits % 10
            digits //= 10
            hi = digits % 10
            digits //= 10
            self.bytes[start - 1 + i] = (hi << 4) | lo
        return self

    def raw(self, start: int, data: bytes) -> "Record":
        self.bytes[start - 1:start - 1 + len(data)] = data
        return self


def write(path, rows: Sequence[Row], record_length: int, records: Iterable[Record], **kw) -> str:
    with open(path, "wb") as f:
        f.write(header(rows, record_length, **kw))
        for r in records:
            assert len(r.bytes) == record_length
            f.write(bytes(r.bytes))
    return str(path)


# A survey of every storage type, with values at each type's limits, a gap
# inside a line, a field merged from two rows, arrays, and a line that
# crosses midnight. EXPECTED gives, per field, the values of the recorded
# scans as the recorded decimals (None: no value).
EVERY_TYPE_ROWS: List[Row] = [
    ("LINE", "SLONG", 1, 4, ""),
    ("FIDUCIAL", "SLONG", 5, 8, ""),
    ("TIME", "BCD", 9, 12, "1"),
    ("C8", "CHAR", 13, 13, "1"),
    ("I16", "INT", 14, 15, "1"),
    ("U16", "BCD", 16, 17, "1"),
    ("I32", "SLONG", 18, 21, "1"),
    ("U32", "LONG", 22, 25, "1"),
    ("F32", "FLOAT", 26, 29, "1"),
    ("F64", "DOUBLE", 30, 37, "1"),
    ("ASC", "ASCII", 38, 43, "1"),
    ("SCL", "INT", 44, 45, "0.1"),
    ("PT", "SLONG", 46, 49, "pT"),
    ("MRG", "BCD", 50, 51, "1"),
    ("ARR", "SLONG", 52, 61, "1"),
    ("MRG", "BCD", 62, 65, "1"),
    ("ARR", "SLONG", 66, 73, "1"),
]
EVERY_TYPE_LENGTH = 73
NAN = float("nan")

# line, fiducial, time hhmmsscc, then the values of each field's cells
EVERY_TYPE_RECORDS = [
    # line 10: fiducials 100-102, a gap of 103-104, then 105-106
    dict(line=10, fid=100, time=23595970, C8=-127, I16=-32767, U16=0, I32=2147483647, U32=4294967294,
         F32=16777216.0, F64=1.7976931348623157e308, ASC=b"192.34", SCL=1234, PT=49568253, MRG=(12, 99999999),
         ARR=(1, -2, 3, -4)),
    dict(line=10, fid=101, time=23595980, C8=127, I16=32767, U16=9999, I32=-2147483647, U32=0,
         F32=0.1, F64=5e-324, ASC=b"-1e10 ", SCL=-1, PT=-1, MRG=(9999, 0), ARR=(2147483647, 0, 0, 16777217)),
    dict(line=10, fid=102, time=23595990, C8=-128, I16=-32768, U16=None, I32=-2147483648, U32=4294967295,
         F32=NAN, F64=-0.0, ASC=b"abc   ", SCL=0, PT=0, MRG=(0, 1), ARR=(-2147483648, 5, 6, 7)),
    dict(line=10, fid=105, time=200, C8=0, I16=0, U16=1, I32=16777217, U32=16777217,
         F32=3.4028234663852886e38, F64=0.1, ASC=b"2.5e-1", SCL=32767, PT=2147483647, MRG=(1, 2), ARR=(9, 9, 9, 9)),
    dict(line=10, fid=106, time=210, C8=1, I16=1, U16=2, I32=967257514, U32=967257514,
         F32=-1.5, F64=1e300, ASC=b"0.1   ", SCL=-32767, PT=-2147483647, MRG=(3, 4), ARR=(0, 0, 0, 0)),
    # line 20, after a pause of fiducials 107-109 that belongs to no line
    dict(line=20, fid=110, time=220, C8=5, I16=5, U16=5, I32=5, U32=5, F32=5.0, F64=5.0, ASC=b"5", SCL=5,
         PT=5, MRG=(5, 5), ARR=(5, 5, 5, 5)),
    dict(line=20, fid=111, time=230, C8=6, I16=6, U16=6, I32=6, U32=6, F32=6.0, F64=6.0, ASC=b"6", SCL=6,
         PT=6, MRG=(6, 6), ARR=(6, 6, 6, 6)),
]


def every_type_records() -> List[Record]:
    out = []
    for v in EVERY_TYPE_RECORDS:
        r = Record(EVERY_TYPE_LENGTH)
        r.le(1, "i", v["line"]).le(5, "i", v["fid"]).bcd(9, 4, v["time"])
        r.le(13, "b", v["C8"]).le(14, "h", v["I16"])
        if v["U16"] is None:
            r.raw(16, b"\xff\xff")  # no BCD digits: no value
        else:
            r.bcd(16, 2, v["U16"])
        r.le(18, "i", v["I32"]).le(22, "I", v["U32"]).le(26, "f", v["F32"]).le(30, "d", v["F64"])
        r.raw(38, v["ASC"].ljust(6)[:6]).le(44, "h", v["SCL"]).le(46, "i", v["PT"])
        r.bcd(50, 2, v["MRG"][0]).bcd(62, 4, v["MRG"][1])
        a = v["ARR"]
        r.le(52, "i", a[0]).le(56, "i", a[1]).le(66, "i", a[2]).le(70, "i", a[3])
        out.append(r)
    return out

#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs into fuzz/corpus: small stores as the
library writes them for the target's own pairs, in the target's input form."""
import hashlib
import os
import struct

MAGIC = struct.pack("<I", 0xAAFFAACC)
HERE = os.path.dirname(os.path.abspath(__file__))


def key(text):
    words = struct.unpack(">5I", hashlib.sha1(text).digest())
    return "_".join("%010u" % w for w in words).encode()


def field(k):
    return k + b"\0" * (64 - len(k))


def upload(k, ofs_local, ofs_remote, aux1=4):
    return (MAGIC + b"XXXX" + field(k) + struct.pack("<5Q", 1, 2, 3, aux1, 5) +
            struct.pack("<ii", ofs_local, ofs_remote) + b"YYYY" + MAGIC)


def toc(k, db_ofs):
    return MAGIC + b"ZZZZ" + field(k) + struct.pack("<i", db_ofs) + MAGIC


def name(is_remote, path_bytes, k):
    return MAGIC + struct.pack("<i", is_remote) + field(k) + path_bytes + b"\0" * (8196 - len(path_bytes)) + MAGIC


def local_name(path):
    return name(0, path.encode("utf-16-le") + b"\0\0", key(path.encode()))


def remote_name(path):
    return name(1, path.encode() + b"\0", key(path.encode()))


def pack(toc_bytes, db_bytes, names_bytes, choice=0, absent=()):
    toc_len = len(toc_bytes) | (0x8000 if "toc" in absent else 0)
    db_len = len(db_bytes) | (0x8000 if "db" in absent else 0)
    flags = 1 if "names" in absent else 0
    return struct.pack("<HHBB", toc_len, db_len, flags, choice) + toc_bytes + db_bytes + names_bytes


A, AX = "/kelo-fuzz/a.txt", "/kelo-fuzz/a.txt-x"
k_a = key((A + "-/r/a").encode())
k_shared = key((A + "-x-y").encode())  # also the key of (AX, y)

one_toc = MAGIC + toc(k_a, 4)
one_db = MAGIC + upload(k_a, 4, 8276)
one_names = MAGIC + local_name(A) + remote_name("/r/a")

two_toc = one_toc + toc(k_shared, 132)
two_db = one_db + upload(k_shared, 4, 8276 + 8272)
two_names = one_names + remote_name("x-y")

seeds = {
    "nothing": pack(b"", b"", b"", absent=("toc", "db", "names")),
    "headers_only": pack(MAGIC, MAGIC, MAGIC),
    "one_pair": pack(one_toc, one_db, one_names),
    "one_pair_save_new": pack(one_toc, one_db, one_names, choice=2),
    # (AX, y) has the key of (A, x-y): the save must be refused.
    "shared_key": pack(two_toc, two_db, two_names, choice=1 | (2 << 1)),
    "no_names_file": pack(one_toc, one_db, b"", absent=("names",)),
    "toc_tail_cut": pack(one_toc[:-7], one_db, one_names),
    "toc_past_db_end": pack(MAGIC + toc(k_a, 4096), one_db, one_names),
    # A save through this record would grow the DB file to 2 GB.
    "toc_far_past_db_end": pack(MAGIC + toc(k_a, 0x7FFF0000), one_db, one_names),
}

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for seed_name, data in seeds.items():
    with open(os.path.join(HERE, "corpus", seed_name), "wb") as f:
        f.write(data)

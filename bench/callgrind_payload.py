#!/usr/bin/env python3
"""A small mixed payload, byte for byte the same on every machine and run.

  callgrind_payload.py DIR

Writes about 13.6 MB under DIR: text (compresses well), structured binary
records (compresses somewhat), random bytes (does not compress) and a batch
of small files (the cost per entry). Every byte comes from SHA-256 in counter
mode over a fixed label, so no library's random generator is involved.
"""
import hashlib
import os
import struct
import sys

MiB = 1 << 20


def stream(label, size):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{label}/{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


WORDS = ("the of and to in is that for it as with was on be by at this are from or have an they which one "
         "you were her all she there would their we him been has when who will more no if out so said what up "
         "its about into than them can only other new some could time these two may then do first any my now "
         "such like our over man me even most made after also did many before must through back years where "
         "much your way well down should because each just those people how too little state good very make "
         "world still own see men work long get here between both life being under never day same another know "
         "while last might us great old year off come since against go came right used take three").split()


def text(label, size):
    noise = stream(label, size // 2)
    words = []
    length = 0
    for i in range(0, len(noise) - 1, 2):
        word = WORDS[noise[i] % len(WORDS)]
        end = "\n" if noise[i + 1] < 16 else (". " if noise[i + 1] < 40 else " ")
        words.append(word + end)
        length += len(word) + len(end)
        if length >= size:
            break
    return "".join(words).encode()[:size]


def records(label, size):
    noise = stream(label, size // 4)
    out = bytearray()
    for i in range(0, len(noise) - 3, 4):
        # An id that counts up, a small value, a flag byte and padding, as in
        # a table of a binary file.
        out += struct.pack("<IHBB8x", i // 4, noise[i] | (noise[i + 1] & 3) << 8, noise[i + 2] & 7, 0)
        if len(out) >= size:
            break
    return bytes(out[:size])


def main():
    root = sys.argv[1]
    files = {}
    for i in range(6):
        files[f"text/t{i}.txt"] = text(f"text{i}", MiB)
    for i in range(4):
        files[f"data/d{i}.bin"] = records(f"records{i}", MiB)
    for i in range(2):
        files[f"random/r{i}.bin"] = stream(f"random{i}", MiB + MiB // 2)
    for i in range(40):
        kind = (text, records, stream)[i % 3]
        files[f"small/s{i:02d}.dat"] = kind(f"small{i}", 16 * 1024)
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A second, independent implementation of the stored BLOB encoding, for comparison.

Reads one hex-encoded input per line from the first file and writes, per line of the second
file, the hex of its encoding (terminating zero excluded).
"""
import sys

QUOTE = 39
ESCAPES = {0: b"\x01\x01", 1: b"\x01\x02", QUOTE: b"\x01\x03"}


def choose_offset(data):
    counts = [0] * 256
    for byte in data:
        counts[byte] += 1
    best, offset = len(data), 0
    for i in range(1, 256):
        if i == QUOTE:
            continue
        total = counts[i] + counts[(i + 1) % 256] + counts[(i + QUOTE) % 256]
        if total < best:
            best, offset = total, i
            if best == 0:
                break
    return offset


def encode(data):
    if not data:
        return b"x"
    offset = choose_offset(data)
    out = bytearray([offset])
    for byte in data:
        x = (byte - offset) % 256
        out += ESCAPES.get(x, bytes([x]))
    return bytes(out)


def main():
    with open(sys.argv[1]) as inputs, open(sys.argv[2], "w") as outputs:
        for line in inputs:
            outputs.write(encode(bytes.fromhex(line.strip())).hex() + "\n")


if __name__ == "__main__":
    main()

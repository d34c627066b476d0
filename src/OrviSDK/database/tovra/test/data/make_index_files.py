#!/usr/bin/env python3
"""Writes the HIDX index files the tests compare against, byte by byte, from the file layout
alone (no code of the library). Run from this folder: python3 make_index_files.py"""
import math
import struct

D, M = 2, 2
MAX_M, MAX_M0 = M, 2 * M
LINKS0 = MAX_M0 * 4 + 4
S = LINKS0 + 4 * D + 8
MULT = 1 / math.log(M)
EF_CONSTRUCTION = 200


def header(capacity, count, top_level, entry_point):
    return struct.pack('<QQQQQQiIQQQdQ', 0, capacity, count, S, LINKS0 + 4 * D, LINKS0,
                       top_level, entry_point, MAX_M, MAX_M0, M, MULT, EF_CONSTRUCTION)


def element(neighbours, deleted, vector, ident):
    head = struct.pack('<HBB', len(neighbours), 1 if deleted else 0, 0)
    links = struct.pack('<%dI' % MAX_M0, *(neighbours + [0] * (MAX_M0 - len(neighbours))))
    return head + links + struct.pack('<%df' % D, *vector) + struct.pack('<Q', ident)


def objects(records):
    return struct.pack('<Q', len(records)) + b''.join(struct.pack('<Qq', i, l) for i, l in records)


def write(name, data):
    with open(name, 'wb') as out:
        out.write(data)


# An index without elements, as a seeker with d 2, M 2 and efConstruction 200 makes it.
write('empty_d2_m2.hidx', b'HIDX' + objects([]) + header(0, 0, -1, 0xFFFFFFFF))

# Three level-0 elements; id 12 is marked deleted and has no object record. Capacity 4.
ELEMENTS = (element([1, 2], False, [0.0, 0.0], 10) +
            element([0, 2], False, [1.0, 0.0], 11) +
            element([0, 1], True, [0.0, 1.0], 12))
LENGTHS = struct.pack('<III', 0, 0, 0)
OBJECTS = objects([(10, 100), (11, 101)])
write('three_d2_m2.hidx', b'HIDX' + OBJECTS + header(4, 3, 0, 0) + ELEMENTS + LENGTHS)

# The same in the old form, which stored every capacity slot.
write('three_old_d2_m2.hidx',
      b'HIDX' + OBJECTS + header(4, 3, 0, 0) + ELEMENTS + bytes(S) + LENGTHS)

#!/usr/bin/env python3
"""An independent writer and reader of the face database file "orvi.fdb".

  write <db> <password|-> <vectors-out>   builds a database with collection 1 ("py") and five
                                          faces, and writes their float32 vectors (id order)
  check <db> <password|-> <vectors-in> [<cache-dir>]
                                          checks a database written by the data manager: schema
                                          texts, status rows, the key record, every stored face
                                          against the given vectors, and the cache info file

Exit status 0 when every check holds; otherwise a message on standard error.
"""
import base64
import hashlib
import math
import os
import sqlite3
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sqlite", "test"))
from binary_codec_reference import encode  # noqa: E402

SCHEMA = [
    "CREATE TABLE OV_status (id INTEGER PRIMARY KEY AUTOINCREMENT, key_name TEXT, key_value TEXT)",
    "CREATE TABLE OV_collection (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)",
    "CREATE INDEX collection_name ON OV_collection (name)",
    "CREATE TABLE OV_collection_info (collection_id INTEGER PRIMARY KEY NOT NULL UNIQUE, "
    "info BLOB,user_data BLOB)",
    "CREATE TABLE OV_face (id INTEGER PRIMARY KEY AUTOINCREMENT, collection_id INTEGER NOT NULL, "
    "face_feature BLOB NOT NULL, feature_size INTEGER NOT NULL, feature_type INTEGER NOT NULL, "
    "feature_sub_type INTEGER NOT NULL)",
    "CREATE INDEX face_collection_id ON OV_face (collection_id ASC)",
    "CREATE TABLE OV_face_info (face_id INTEGER PRIMARY KEY NOT NULL UNIQUE, collection_id "
    "INTEGER NOT NULL, info BLOB, user_data BLOB)",
    "CREATE INDEX face_info_collection_id ON OV_face_info (collection_id ASC)",
    "CREATE TABLE ov_history (id INTEGER PRIMARY KEY AUTOINCREMENT, action_type INTEGER NOT "
    "NULL, target_collection_id INTEGER NOT NULL, target_face_id INTEGER NOT NULL, feature_type "
    "INTEGER NOT NULL, feature_sub_type INTEGER NOT NULL, feature_invalid_marker INTEGER NOT NULL)",
]
FEATURE_TYPE = 9
DIM = 512
FACES = 5


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def decode(text):
    """The inverse of the stored BLOB encoding."""
    if not text:
        raise ValueError("empty encoding")
    offset, out, i = text[0], bytearray(), 1
    while i < len(text):
        x = text[i]
        i += 1
        if x == 1:
            x = {1: 0, 2: 1, 3: 39}[text[i]]
            i += 1
        out.append((x + offset) % 256)
    return bytes(out)


def compact(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x4000:
        return bytes([(n >> 8) | 0x80, n & 0xFF])
    return bytes([(n >> 24) | 0xC0, (n >> 16) & 0xFF]) + struct.pack("<H", n & 0xFFFF)


def read_compact(data, pos):
    b0 = data[pos]
    if b0 & 0x80 == 0:
        return b0, pos + 1
    if b0 & 0x40 == 0:
        return ((b0 & 0x7F) << 8) | data[pos + 1], pos + 2
    low = struct.unpack_from("<H", data, pos + 2)[0]
    return ((((b0 & 0x3F) << 8) | data[pos + 1]) << 16) | low, pos + 4


def cbc(key, iv, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def password_keys(password):
    raw = password.encode()
    return hashlib.sha256(raw).digest(), hashlib.md5(raw).digest()


def wrap_keys(password, feature_key, mac_key):
    key, iv = password_keys(password)
    check = hashlib.md5(hashlib.md5(feature_key).digest()).digest()
    block = feature_key + check + bytes(4)
    return base64.b64encode(cbc(key, iv, block, True) + mac_key).decode()


def unwrap_keys(password, record):
    raw = base64.b64decode(record)
    key, iv = password_keys(password)
    block = cbc(key, iv, raw[:-48], False)
    feature_key = block[:44]
    if block[44:60] != hashlib.md5(hashlib.md5(feature_key).digest()).digest():
        fail("the key record does not check under the password")
    return feature_key, raw[-48:]


def record_of(vector, keys):
    inner = compact(len(vector)) + struct.pack("<%df" % len(vector), *vector)
    if keys is None:
        return struct.pack("<iii", 1, FEATURE_TYPE, 0) + inner
    feature_key, mac_key = keys
    aad = os.urandom(16)
    sealed = AESGCM(feature_key[:32]).encrypt(feature_key[32:44], inner, aad)
    ciphertext, tag = sealed[:-16], sealed[-16:]
    wrapped = cbc(mac_key[:32], mac_key[32:48], tag, True)
    return (struct.pack("<iii", 2, FEATURE_TYPE, 0) + compact(len(ciphertext)) + ciphertext +
            compact(16) + wrapped + compact(16) + aad)


def vector_of_record(data, keys):
    version, _, _ = struct.unpack_from("<iii", data, 0)
    pos = 12
    if version == 2:
        if keys is None:
            fail("an encrypted record in a plain database")
        feature_key, mac_key = keys
        length, pos = read_compact(data, pos)
        ciphertext = data[pos:pos + length]
        pos += length
        length, pos = read_compact(data, pos)
        tag = cbc(mac_key[:32], mac_key[32:48], data[pos:pos + length], False)
        pos += length
        length, pos = read_compact(data, pos)
        aad = data[pos:pos + length]
        pos += length
        if pos != len(data):
            fail("bytes left over in a version 2 record")
        data = AESGCM(feature_key[:32]).decrypt(feature_key[32:44], ciphertext + tag, aad)
        pos = 0
    elif keys is not None:
        fail("a plain record in an encrypted database")
    count, pos = read_compact(data, pos)
    if pos + 4 * count != len(data):
        fail("a record of the wrong length")
    return list(struct.unpack_from("<%df" % count, data, pos))


def write(path, password, vectors_path):
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode=WAL")
    for statement in SCHEMA:
        db.execute(statement)
    db.execute("INSERT INTO OV_status (key_name, key_value) VALUES ('version', '102')")
    keys = None
    if password != "-":
        keys = (os.urandom(44), os.urandom(48))
        db.execute("INSERT INTO OV_status (key_name, key_value) VALUES ('encrypt_info', ?)",
                   (wrap_keys(password, *keys),))
    db.execute("INSERT INTO OV_collection (name) VALUES ('py')")
    with open(vectors_path, "wb") as out:
        for face in range(1, FACES + 1):
            vector = [math.sin(face * 0.37 + j * 0.11) for j in range(DIM)]
            norm = math.sqrt(sum(v * v for v in vector))
            vector = [v / norm for v in vector]
            out.write(struct.pack("<%df" % DIM, *vector))
            db.execute("INSERT INTO OV_face (collection_id, face_feature, feature_size, "
                       "feature_type, feature_sub_type) VALUES (1, ?, ?, ?, 0)",
                       (encode(record_of(vector, keys)), DIM, FEATURE_TYPE))
    db.commit()
    db.close()


def check(path, password, vectors_path, cache_dir):
    db = sqlite3.connect(path)
    texts = [row[0] for row in db.execute(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'")]
    if sorted(texts) != sorted(SCHEMA):
        fail("schema texts differ: %r" % texts)
    status = dict(db.execute("SELECT key_name, key_value FROM OV_status"))
    if status.get("version") != "102":
        fail("version row: %r" % status)
    keys = None
    if password != "-":
        record = status.get("encrypt_info", "")
        if len(record) != 152:
            fail("key record of %d characters" % len(record))
        keys = unwrap_keys(password, record)
    elif "encrypt_info" in status:
        fail("a key record in a plain database")
    with open(vectors_path, "rb") as vectors_file:
        expected = vectors_file.read()
    rows = list(db.execute("SELECT face_feature, feature_size, feature_type FROM OV_face "
                           "ORDER BY id"))
    if len(rows) * DIM * 4 != len(expected):
        fail("%d faces stored" % len(rows))
    for i, (blob, size, feature_type) in enumerate(rows):
        vector = vector_of_record(decode(bytes(blob)), keys)
        want = list(struct.unpack_from("<%df" % DIM, expected, i * DIM * 4))
        if size != DIM or feature_type != FEATURE_TYPE or vector != want:
            fail("face %d differs" % (i + 1))
    if cache_dir:
        info_path = os.path.join(cache_dir, "index_info%d_0.dat" % FEATURE_TYPE)
        with open(info_path) as info:
            lines = info.read().split("\n")
        data_path = os.path.join(cache_dir, "index_data%d_0.dat" % FEATURE_TYPE)
        if lines[0] != data_path or os.path.getsize(data_path) == 0:
            fail("info file lines: %r" % lines)
        stamp = status.get("cacheSaveTimeindex_info%d_0.dat" % FEATURE_TYPE)
        if len(lines) != 2 or lines[1] != stamp or not stamp.isdigit():
            fail("timestamp %r against %r" % (lines[-1], stamp))
    db.close()


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) >= 5 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else "")
    else:
        fail(__doc__)


if __name__ == "__main__":
    main()

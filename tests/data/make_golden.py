#!/usr/bin/env python3
"""Writes the known-answer files of tests/data from the format's tables alone.

Nothing here comes from the bundling tool: the attachment scrambling, the
archive's keyed byte stream, the MD5 and SHA-1 digests, the key record and
the RSA signatures (PKCS #1 v1.5 and PSS, done with Python integers from the
development keys' DER) are written out from the layouts, so that a fault
made the same way in the tool and in the stub's readers shows up as a
difference from these bytes.

    python3 tests/data/make_golden.py            # write the files
    python3 tests/data/make_golden.py --check    # compare with the files kept

The output is the same on every run: the PSS salts are fixed (any salt
verifies). When the openssl command is on PATH, every signature is also
checked with it, as a second opinion on the RSA code below.
"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "..", "..", "keys", "dev")


def le32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def read_key_file(name):
    with open(os.path.join(KEYS, name), "rb") as f:
        return f.read()


# --- RSA from DER ----------------------------------------------------------


def der_read(data, at):
    """One DER element at `at`: (tag, content start, content end)."""
    tag = data[at]
    length = data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, at + length


def der_children(data, start, end):
    children = []
    while start < end:
        tag, content, next_start = der_read(data, start)
        children.append((tag, content, next_start))
        start = next_start
    return children


def der_integer(data, element):
    tag, start, end = element
    assert tag == 0x02, "expected an INTEGER"
    return int.from_bytes(data[start:end], "big")


def private_key(der):
    """(n, d) of a PKCS #8 RSA private key."""
    _, start, end = der_read(der, 0)
    outer = der_children(der, start, end)  # version, algorithm, OCTET STRING
    tag, start, end = outer[2]
    assert tag == 0x04, "expected the private key's OCTET STRING"
    inner = der[start:end]
    _, start, end = der_read(inner, 0)
    fields = der_children(inner, start, end)  # version, n, e, d, p, q, ...
    return der_integer(inner, fields[1]), der_integer(inner, fields[3])


def rsa_sign(key, encoded):
    n, d = key
    size = (n.bit_length() + 7) // 8
    return pow(int.from_bytes(encoded, "big"), d, n).to_bytes(size, "big")


def pkcs1_sha1_sign(key, message):
    """RSASSA-PKCS1-v1_5 with SHA-1."""
    size = (key[0].bit_length() + 7) // 8
    digest_info = bytes.fromhex("3021300906052b0e03021a05000414") + hashlib.sha1(message).digest()
    encoded = b"\x00\x01" + b"\xff" * (size - len(digest_info) - 3) + b"\x00" + digest_info
    return rsa_sign(key, encoded)


def mgf1_sha256(seed, length):
    out = b""
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(seed + struct.pack(">I", counter)).digest()
        counter += 1
    return out[:length]


def pss_sha256_sign(key, message, salt):
    """RSASSA-PSS with SHA-256, MGF1 with SHA-256, a 32-byte salt, trailer 0xBC."""
    assert len(salt) == 32
    em_bits = key[0].bit_length() - 1
    em_len = (em_bits + 7) // 8
    m_hash = hashlib.sha256(message).digest()
    h = hashlib.sha256(b"\x00" * 8 + m_hash + salt).digest()
    db = b"\x00" * (em_len - len(salt) - len(h) - 2) + b"\x01" + salt
    masked = bytearray(a ^ b for a, b in zip(db, mgf1_sha256(h, len(db))))
    masked[0] &= 0xFF >> (8 * em_len - em_bits)
    return rsa_sign(key, bytes(masked) + h + b"\xbc")


def fixed_salt(label):
    return hashlib.sha256(b"golden salt: " + label.encode()).digest()


# --- Attachment chain ------------------------------------------------------


def attachment_record(tag, payload, key_byte):
    """Payload XORed with the one-byte key, then the 28-byte trailer:
    MD5 of the plain payload, length, tag, "ABD2"."""
    assert len(tag) == 4
    scrambled = bytes(b ^ key_byte for b in payload)
    trailer = hashlib.md5(payload).digest() + le32(len(payload)) + tag.encode() + b"ABD2"
    return scrambled + trailer


ATTACHMENT_PREFIX = b"golden attachment chain: bytes before the first record.\n"
ATTACHMENTS = [
    ("TYPE", b"gui"),
    ("EMPT", b""),
    ("LOAD", bytes(range(256)) + b"stand-in for the setup program\n"),
    ("TYPE", b"silent"),
]


def make_attachment_chain():
    key_byte = read_key_file("attachment.key")[0]
    data = ATTACHMENT_PREFIX
    for tag, payload in ATTACHMENTS:
        data += attachment_record(tag, payload, key_byte)
    return data


# --- Key record ------------------------------------------------------------

KEY_RECORD_GOAL = b"IBND"
KEY_RECORD_EXPIRY = 1262304000  # 2010-01-01 00:00:00 UTC: long past


def make_key_record():
    """goal, expiry, keyLength, key, signatureLength, signature; the root key
    signs goal, expiry and key as stored."""
    key = read_key_file("archive-signer.pub.der")
    message = KEY_RECORD_GOAL + le32(KEY_RECORD_EXPIRY) + key
    signature = pss_sha256_sign(private_key(read_key_file("root.der")), message, fixed_salt("key record"))
    signatures.append(("root.pub.der", "pss", message, signature))
    return KEY_RECORD_GOAL + le32(KEY_RECORD_EXPIRY) + le32(len(key)) + key + le32(len(signature)) + signature


# --- Inner archive ---------------------------------------------------------

ARCHIVE_HEADER_VALUES = (0x01020304, 7, 0xFFFFFFFF)
APP_SIZE = 6000
APP_CHUNK = 2048


def xorshift_bytes(count):
    """The content of "bin\\app.bin": the low byte of each step of the 32-bit
    xorshift x ^= x << 13; x ^= x >> 17; x ^= x << 5, from x = 0x2545F491.
    It does not compress, so its chunks carry the entry list through every
    key table more than once."""
    x = 0x2545F491
    out = bytearray()
    for _ in range(count):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return bytes(out)


ARCHIVE_ENTRIES = [
    ("install_script", b"# golden archive\r\ndep-gui-silent,bin\\app.bin,app.bin\r\ndep-gui,empty.txt,empty.txt\n", None),
    ("bin\\app.bin", xorshift_bytes(APP_SIZE), APP_CHUNK),
    ("empty.txt", b"", None),
]


def archive_header():
    header = b"QZBUNDLE" + le32(0x000A0D21) + b"\x01"
    for value in ARCHIVE_HEADER_VALUES:
        header += le32(value)
    assert len(header) == 25
    return header


def entry_list():
    """The plain entry list: per entry nameLength, name, chunkCount and per
    chunk packedSize, plainSize, one zlib stream; then the end marker 0."""
    data = b""
    for name, content, chunk_size in ARCHIVE_ENTRIES:
        pieces = [content[i:i + chunk_size] for i in range(0, len(content), chunk_size)] if chunk_size \
            else ([content] if content else [])
        data += le32(len(name)) + name.encode() + le32(len(pieces))
        for piece in pieces:
            packed = zlib.compress(piece, 9)
            data += le32(len(packed)) + le32(len(piece)) + packed
    return data + le32(0)


def scramble_entry_list(plain, key):
    """The keyed stream: q = len(key) // 4; table 0 is key[2q:3q], table 1
    key[q:2q], table 2 key[3q:], table 3 key[:q]. Per byte b: t = (current +
    (b & 1)) & 3; current = t; b ^= table[t][position[t]] & 0xFE; position[t]
    moves on by one, starting over at the table's end. The state starts at
    zero with the first byte after the header."""
    q = len(key) // 4
    tables = [key[2 * q:3 * q], key[q:2 * q], key[3 * q:], key[:q]]
    position = [0, 0, 0, 0]
    used = [0, 0, 0, 0]
    current = 0
    out = bytearray()
    for b in plain:
        t = (current + (b & 1)) & 3
        current = t
        out.append(b ^ (tables[t][position[t]] & 0xFE))
        position[t] = (position[t] + 1) % len(tables[t])
        used[t] += 1
    return bytes(out), used, [len(t) for t in tables]


def make_archives(record):
    plain = entry_list()
    scrambled, used, lengths = scramble_entry_list(plain, read_key_file("archive.key"))
    # Every table must run past its end at least once, or a fault where a
    # position starts over would go unseen.
    assert all(u > n for u, n in zip(used, lengths)), (used, lengths)
    stored = archive_header() + scrambled
    digest = hashlib.sha1(plain).digest()

    unsigned = stored + digest

    signer = private_key(read_key_file("archive-signer.der"))
    pkcs1 = pkcs1_sha1_sign(signer, stored)
    pss = pss_sha256_sign(signer, stored, fixed_salt("archive"))
    signatures.append(("archive-signer.pub.der", "pkcs1", stored, pkcs1))
    signatures.append(("archive-signer.pub.der", "pss", stored, pss))
    block = b""
    for field in (pkcs1, record, pss, record):
        block += le32(len(field)) + field
    assert len(block) <= 8192
    signed = stored + block + le32(len(block)) + b"QZSG" + digest
    return signed, unsigned, plain, used


# --- Second opinion --------------------------------------------------------

signatures = []  # (public key file, scheme, message, signature)


def check_with_openssl():
    if shutil.which("openssl") is None:
        print("openssl not found: signatures not checked by it")
        return
    with tempfile.TemporaryDirectory() as tmp:
        for number, (key, scheme, message, signature) in enumerate(signatures):
            msg = os.path.join(tmp, "msg%d" % number)
            sig = os.path.join(tmp, "sig%d" % number)
            with open(msg, "wb") as f:
                f.write(message)
            with open(sig, "wb") as f:
                f.write(signature)
            command = ["openssl", "dgst", "-sha256" if scheme == "pss" else "-sha1", "-verify",
                       os.path.join(KEYS, key), "-signature", sig]
            if scheme == "pss":
                command += ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32",
                            "-sigopt", "rsa_mgf1_md:sha256"]
            result = subprocess.run(command + [msg], capture_output=True, text=True)
            if result.returncode != 0 or "Verified OK" not in result.stdout:
                sys.exit("openssl refuses the %s signature with %s: %s" % (scheme, key, result.stdout + result.stderr))
    print("openssl verifies all %d signatures" % len(signatures))


def main():
    check = "--check" in sys.argv[1:]
    record = make_key_record()
    signed, unsigned, plain, used = make_archives(record)
    files = {
        "attachment-chain.bin": make_attachment_chain(),
        "key-record.bin": record,
        "archive-signed.qzb": signed,
        "archive-unsigned.qzb": unsigned,
    }
    check_with_openssl()
    print("entry list: %d bytes; key table bytes used: %s" % (len(plain), used))
    differ = []
    for name, data in files.items():
        path = os.path.join(HERE, name)
        if check:
            with open(path, "rb") as f:
                if f.read() != data:
                    differ.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
        print("%-22s %6d bytes  sha256 %s" % (name, len(data), hashlib.sha256(data).hexdigest()))
    if differ:
        sys.exit("differ from the files kept: " + ", ".join(differ))


if __name__ == "__main__":
    main()

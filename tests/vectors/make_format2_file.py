#!/usr/bin/python3
"""Writes format2_file.txt from docs/format-2.md alone, with PyNaCl
(Debian's python3-nacl), sharing no code with the library: a second
writer the known-answer test holds the library to."""
import hashlib
import struct
import sys

from nacl import bindings as b

KEY = bytes(range(32))
SALT = bytes(range(16))
NONCE = bytes(range(16, 40))
USER, PASSWORD, EXTRA = b"alice", b"correct horse", b"extra text"
PASSES, MEMORY_KIB = 2, 19 * 1024


def field(text):
    return bytes([len(text)]) + text + bytes(39 - len(text))


key_id = b.crypto_generichash_blake2b_salt_personal(
    b"credstore key id", digest_size=16, key=KEY)[:8]
verifier = b.crypto_pwhash_alg(32, hashlib.md5(PASSWORD).digest(), SALT, PASSES,
                               MEMORY_KIB * 1024, b.crypto_pwhash_ALG_ARGON2ID13)
magic = b"credstore fmt 2\0"
header = bytes([2, 1, 0, 0]) + struct.pack("<III", PASSES, MEMORY_KIB, 1) + SALT + NONCE + key_id
sealed = b.crypto_aead_xchacha20poly1305_ietf_encrypt(
    field(USER) + field(EXTRA) + verifier, magic + header, NONCE, KEY)
rest = header + sealed
digest = b.crypto_shorthash_siphashx24(rest, magic)
image = magic + digest + rest
assert len(image) == 224
sys.stdout.write(
    "# A format-2 file: key 00 01 ... 1f (a 32-byte key file), salt 00 ... 0f,\n"
    "# nonce 10 ... 27, t = 2, m = 19456 KiB, user ID \"alice\", password\n"
    "# \"correct horse\", extra text \"extra text\". The key identifier, then\n"
    "# the 224 bytes, in hex. Made by make_format2_file.py.\n"
    f"{key_id.hex()}\n{image.hex()}\n")

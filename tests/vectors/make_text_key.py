#!/usr/bin/python3
"""Writes text_key.txt from docs/format-2.md alone: the keys a text key
gives, with hashlib and the reference Argon2 command-line tool (Debian's
argon2 package), sharing no code with the library or libsodium. The
file sealed by version 1.2.0 after them was saved by that version's
tool (credstore save alice --format 2 --extra "sealed by 1.2.0",
password "correct horse"); its hex is the first argument."""
import hashlib
import subprocess
import sys

LETTERS = b"zendopaxilum"


def key_id(key):
    return hashlib.blake2b(b"credstore key id", digest_size=16, key=key).digest()[:8]


given = hashlib.sha256(b"credstore sealing key 2:" + LETTERS).digest()
stretched = bytes.fromhex(subprocess.run(
    ["argon2", "credstore text 2", "-id", "-v", "13", "-t", "3", "-k", "65536", "-p", "1",
     "-l", "32", "-r"], input=given, capture_output=True, check=True).stdout.decode().strip())
sys.stdout.write(
    "# The text key \"zendopaxilum\" (the test builds' key): its 1.2.0 form (SHA-256)\n"
    "# and identifier, its stretched form (Argon2id, salt \"credstore text 2\",\n"
    "# t = 3, m = 65536 KiB, p = 1) and identifier, then a file version 1.2.0\n"
    "# sealed under it (user ID \"alice\", password \"correct horse\", extra text\n"
    "# \"sealed by 1.2.0\"). Made by make_text_key.py.\n"
    f"{given.hex()}\n{key_id(given).hex()}\n{stretched.hex()}\n{key_id(stretched).hex()}\n"
    f"{sys.argv[1]}\n")

"""The Python binding against the library build named by $CREDSTORE_LIBRARY."""

import ctypes
import errno
import fcntl
import os
import pathlib
import pickle
import re
import stat
import subprocess
import sys
import threading
import warnings

import pytest

import credstore


@pytest.fixture
def store(tmp_path):
    return credstore.CredentialFile(tmp_path / "cred.bin")


def test_save_verify_load_match_delete(store):
    store.save("alice", "correct horse", extra="team blue")
    assert store.verify("alice", "correct horse")
    assert store.verify("alice", b"correct horse")
    assert not store.verify("alice", "battery staple")
    assert not store.verify("bob", "correct horse")
    assert store.load() == credstore.Credential("alice", "team blue")
    assert store.matches("alice", "team blue")
    assert not store.matches("alice", "team red")
    assert store.delete() is True
    assert store.delete() is False
    assert not os.path.exists(store.path)


def test_an_empty_extra_and_an_empty_password(store):
    # As the tool: an empty password only when asked for.
    for empty in ("", b"", None):
        with pytest.raises(ValueError, match="allow_empty_password"):
            store.save("alice", empty)
    assert not os.path.exists(store.path)
    store.save("alice", None, allow_empty_password=True)
    assert store.verify("alice", "")
    assert store.load().extra == ""


def test_wrong_types_are_type_errors(store):
    for call in (lambda: store.save(42, "pw"), lambda: store.save("alice", 42),
                 lambda: store.save("alice", "pw", extra=4.2), lambda: store.verify("alice", None),
                 lambda: store.verify(None, "pw"), lambda: store.matches("alice", None)):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("prepare, error, status", [
    (lambda path: None, credstore.NoCredentialFile, credstore.STATUS_NO_FILE),
    (lambda path: path.write_bytes(b"T" * 100), credstore.DamagedCredentialFile,
     credstore.STATUS_NOT_CREDENTIAL_FILE),
    (lambda path: path.write_bytes(b"TALVEN"), credstore.DamagedCredentialFile,
     credstore.STATUS_TOO_SHORT),
    (lambda path: path.mkdir(), credstore.UntrustedCredentialFile, credstore.STATUS_NOT_REGULAR),
    (lambda path: os.chmod(path.parent, 0o777), credstore.UntrustedCredentialFile,
     credstore.STATUS_UNSAFE_FOLDER),
])
def test_each_failure_raises_its_error(tmp_path, prepare, error, status):
    path = tmp_path / "cred.bin"
    prepare(path)
    store = credstore.CredentialFile(path)
    for call in (store.load, lambda: store.verify("alice", "pw"), lambda: store.matches("a", "b")):
        with pytest.raises(error) as caught:
            call()
        assert caught.value.status is status
        assert isinstance(caught.value, OSError)
        assert caught.value.filename == path
        assert str(caught.value).endswith(repr(str(path)))


HEADER = pathlib.Path(__file__).resolve().parents[3] / "include" / "credstore" / "credstore.h"

# Every status of the C header: the class a call that ends with it raises,
# and its errno (None for the statuses that are no failure). A status the
# header gains fails here until it has its row.
RAISES = {
    "OK": None,
    "TEXT_TRUNCATED": (credstore.CredentialError, None),
    "NO_PATH": (credstore.CredentialError, None),
    "PATH_TOO_LONG": (credstore.CredentialError, errno.ENAMETOOLONG),
    "NO_FILE": (credstore.NoCredentialFile, errno.ENOENT),
    "NO_FOLDER": (credstore.NoCredentialFile, errno.ENOENT),
    "PERMISSION_DENIED": (credstore.CredentialPermissionError, errno.EACCES),
    "HELD": (credstore.CredentialFileHeld, errno.EWOULDBLOCK),
    "NOT_REGULAR": (credstore.UntrustedCredentialFile, errno.EINVAL),
    "FOREIGN_OWNER": (credstore.UntrustedCredentialFile, None),
    "WRITABLE_BY_OTHERS": (credstore.UntrustedCredentialFile, None),
    "NOT_CREDENTIAL_FILE": (credstore.DamagedCredentialFile, None),
    "TOO_SHORT": (credstore.DamagedCredentialFile, None),
    "DAMAGED": (credstore.DamagedCredentialFile, None),
    "OTHER_KEY": (credstore.DamagedCredentialFile, None),
    "USER_ID_TOO_LONG": (credstore.TextTooLong, None),
    "EXTRA_TOO_LONG": (credstore.TextTooLong, None),
    "NO_MATCH": None,
    "WRITE_FAILED": (credstore.CredentialError, None),
    "READ_FAILED": (credstore.CredentialError, None),
    "JOURNAL_IN_THE_WAY": (credstore.CredentialError, None),
    "INVALID_ARGUMENT": (credstore.CredentialError, None),
    "UNSAFE_FOLDER": (credstore.UntrustedCredentialFile, None),
    "SECOND_NAME": (credstore.UntrustedCredentialFile, None),
    "KDF_PARAMETERS_REFUSED": (credstore.KdfParametersRefused, None),
    "UNSUPPORTED_FORMAT": (credstore.UnsupportedCredentialFormat, None),
    "FORMAT_REFUSED": (credstore.CredentialFormatRefused, None),
    "KEY_FILE_REFUSED": (credstore.KeyFileRefused, None),
    "PASSWORD_NEEDED": (credstore.MigrationNeedsPassword, None),
    "NO_KEY": (credstore.NoKey, None),
    "UPGRADED": None,
    "UPGRADE_FAILED": None,
}


def test_every_status_of_the_header_raises_its_class(store):
    header = {name: int(number) for name, number in
              re.findall(r"CREDSTORE_STATUS_(\w+) = (\d+)", HEADER.read_text())}
    assert {status.name: status.value for status in credstore.Status} == header
    assert set(RAISES) == set(header)
    for name, raised in RAISES.items():
        if raised is None:
            continue
        error = store._error(credstore.Status[name])
        assert (type(error), error.errno) == raised, name
        assert error.status is credstore.Status[name]
        assert error.strerror and error.filename == store.path


def test_a_text_that_did_not_fit_is_an_error(store, monkeypatch):
    store.save("alice", "pw", extra="team blue")
    # Buffers smaller than the texts: the library empties them and says so.
    monkeypatch.setattr(credstore, "_FIELD_CAPACITY", 4)
    with pytest.raises(credstore.CredentialError) as caught:
        store.load()
    assert caught.value.status is credstore.Status.TEXT_TRUNCATED


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="needs root to give the file to another user")
def test_another_users_file_is_untrusted(store):
    store.save("alice", "pw")
    os.chown(store.path, 65534, 65534)
    with pytest.raises(credstore.UntrustedCredentialFile) as caught:
        store.load()
    assert caught.value.status == credstore.STATUS_FOREIGN_OWNER


# tests/vectors/other_key_file.txt: a file written under another body key.
OTHER_KEY_FILE = bytes.fromhex(
    "54414c56454e2046696c6550312e3000962dd59804b9dd07c88d815b20262a2fd23fdf7b47cbb40fb4571e6b8a2d8929b3afc2ef11246315b03cd6bfd005ad63283065b4cff489ed092308e17bc4daa49a83c235399c9874d09a1ad4088970bde6b378defdc903b2"
    "389cc25e1388c084e9de0b86babe7921faaaa474dd31ff0e27acdbe87ba5b55a6120399b15719b7933b69fb343e2d4bbef7a61a93699176c5ac1b8d3fb8b563107951d949bb31646de906445bce28cbba72e4ceed0a0965f4b8a492a84ae27f2c499f63bd6d91954")


def test_a_file_under_another_key_is_refused(store):
    with open(store.path, "wb") as out:
        out.write(OTHER_KEY_FILE)
    for call in (store.load, lambda: store.verify("alice", "correct horse"),
                 lambda: store.matches("alice", "extra text")):
        with pytest.raises(credstore.DamagedCredentialFile) as caught:
            call()
        assert caught.value.status == credstore.STATUS_OTHER_KEY


def test_a_damaged_body_and_untrusted_modes(store):
    store.save("alice", "pw")
    data = bytearray(open(store.path, "rb").read())
    data[150] ^= 1
    open(store.path, "wb").write(data)
    with pytest.raises(credstore.DamagedCredentialFile) as caught:
        store.load()
    assert caught.value.status == credstore.STATUS_DAMAGED
    store.delete()
    store.save("alice", "pw")
    os.chmod(store.path, 0o606)
    with pytest.raises(credstore.UntrustedCredentialFile):
        store.verify("alice", "pw")
    os.chmod(store.path, stat.S_IRUSR | stat.S_IWUSR)


def test_texts_that_do_not_fit_and_nul_bytes(store):
    with pytest.raises(credstore.TextTooLong) as caught:
        store.save("u" * 40, "pw")
    assert caught.value.status == credstore.STATUS_USER_ID_TOO_LONG
    assert isinstance(caught.value, ValueError)
    with pytest.raises(credstore.TextTooLong):
        store.save("alice", "pw", extra="e" * 40)
    with pytest.raises(ValueError):
        store.save("al\0ice", "pw")
    assert not os.path.exists(store.path)
    # A NUL in the path would make the library see a shorter one: another file.
    with pytest.raises(ValueError):
        credstore.CredentialFile(str(store.path) + "\0.other")


def test_the_password_buffer_is_wiped(store, monkeypatch):
    seen = []
    real = credstore._wipe

    def recording(buffer):
        real(buffer)
        seen.append(bytes(buffer))

    monkeypatch.setattr(credstore, "_wipe", recording)
    store.save("alice", "correct horse")
    assert store.verify("alice", "correct horse")
    assert len(seen) == 2, "a password buffer was not wiped"
    assert all(b == bytes(len(b)) for b in seen), "a wiped buffer still holds bytes"


def test_a_held_file_is_its_own_error(store):
    store.save("alice", "pw")
    with open(store.path, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        with pytest.raises(credstore.CredentialFileHeld) as caught:
            store.save("bob", "pw")
        assert caught.value.status == credstore.STATUS_HELD
        assert caught.value.errno == errno.EWOULDBLOCK
    assert store.load().user_id == "alice"


def test_encodings_lose_no_byte(tmp_path):
    store = credstore.CredentialFile(tmp_path / "utf8.bin")
    store.save("jürgen", "pässword", extra="Jos\xe9")
    assert store.load() == credstore.Credential("jürgen", "Jos\xe9")
    assert store.load(raw=True) == credstore.Credential(b"j\xc3\xbcrgen", b"Jos\xc3\xa9")
    assert store.verify("jürgen", "pässword".encode("utf-8"))
    # Bytes that are not UTF-8 come back as the same bytes, or as a str that
    # encodes back to them.
    store.save(b"Jos\xe9", b"pw", extra=b"\xff\xfe")
    loaded = store.load()
    assert loaded.user_id.encode("utf-8", "surrogateescape") == b"Jos\xe9"
    assert store.load(raw=True) == credstore.Credential(b"Jos\xe9", b"\xff\xfe")
    assert store.matches(loaded.user_id, loaded.extra)
    latin = credstore.CredentialFile(tmp_path / "latin.bin", encoding="latin-1")
    latin.save("Jos\xe9", "pw")
    assert latin.load(raw=True).user_id == b"Jos\xe9"


def test_two_threads_on_two_files_never_cross(tmp_path):
    stores = [credstore.CredentialFile(tmp_path / f"cred{i}.bin") for i in range(2)]
    failures = []

    def hammer(i):
        store = stores[i]
        user = f"user{i}"
        try:
            for round in range(300):
                store.save(user, f"pw{round}", extra=str(i))
                if not store.verify(user, f"pw{round}"):
                    failures.append((i, round, "verify"))
                if store.load() != credstore.Credential(user, str(i)):
                    failures.append((i, round, "load"))
        except credstore.CredentialError as error:
            failures.append((i, error.status, str(error)))

    threads = [threading.Thread(target=hammer, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_errors_are_the_builtins_a_python_user_catches(tmp_path):
    store = credstore.CredentialFile(tmp_path / "none" / "cred.bin")
    with pytest.raises(FileNotFoundError) as caught:
        store.load()
    assert caught.value.errno == errno.ENOENT
    assert isinstance(caught.value, credstore.NoCredentialFile)
    with pytest.raises(ValueError):
        store.save("u" * 40, "pw")
    # An error crosses to another process whole (multiprocessing pickles it).
    again = pickle.loads(pickle.dumps(caught.value))
    assert type(again) is credstore.NoCredentialFile
    assert (again.status, again.errno, again.filename, str(again)) == (
        caught.value.status, caught.value.errno, caught.value.filename, str(caught.value))
    assert again.status is credstore.Status.NO_FILE


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="needs root to run a part as another user")
def test_permission_denied_is_a_permission_error(tmp_path):
    folder = tmp_path / "private"
    folder.mkdir(mode=0o700)
    store = credstore.CredentialFile(folder / "cred.bin")
    store.save("alice", "pw")
    child = os.fork()
    if child == 0:
        code = 1
        try:
            os.setgid(65534)
            os.setuid(65534)
            try:
                store.load()
            except PermissionError as error:
                code = 0 if error.errno == errno.EACCES and error.filename == store.path else 3
            except BaseException:
                code = 2
        finally:
            os._exit(code)
    _, status = os.waitpid(child, 0)
    assert os.WEXITSTATUS(status) == 0, "nobody's load did not raise PermissionError"


def test_the_library_is_found_as_documented(tmp_path, monkeypatch):
    explicit = os.environ["CREDSTORE_LIBRARY"]
    monkeypatch.delenv("CREDSTORE_LIBRARY")
    store = credstore.CredentialFile(tmp_path / "cred.bin", library=explicit)
    store.save("alice", "pw")
    assert store.verify("alice", "pw")
    with pytest.raises(OSError, match="CREDSTORE_LIBRARY"):
        credstore.CredentialFile(tmp_path / "x.bin", library=str(tmp_path / "missing.so"))


def test_format_2_round_trip_and_the_format_a_read_found(tmp_path):
    one = credstore.CredentialFile(tmp_path / "one.bin")
    two = credstore.CredentialFile(tmp_path / "two.bin", format=credstore.Format.V2)
    assert one.last_format is None
    for store, size, found in ((one, 208, 1), (two, 224, 2)):
        store.save("alice", "correct horse", extra="team blue")
        assert os.path.getsize(store.path) == size
        assert store.verify("alice", "correct horse")
        assert store.last_format == found
        assert not store.verify("alice", "battery staple")
        assert store.load() == credstore.Credential("alice", "team blue")
        assert store.matches("alice", "team blue")
    # Reads take either format whatever a store saves.
    assert credstore.CredentialFile(two.path).verify("alice", "correct horse")
    with pytest.raises(ValueError):
        credstore.CredentialFile(tmp_path / "x.bin", format=4)


def test_migrate_moves_the_file_without_the_password(store):
    store.save("alice", "correct horse", extra="team blue")
    assert store.migrate() is True
    assert os.path.getsize(store.path) == 224
    assert store.verify("alice", "correct horse") and store.last_format == 2
    assert not store.verify("alice", "battery staple")
    assert store.load() == credstore.Credential("alice", "team blue")
    # Already format 2: the file as it was.
    before = open(store.path, "rb").read()
    assert store.migrate() is True
    assert open(store.path, "rb").read() == before
    # Stronger parameters need the password: refused, the file as it was.
    with pytest.raises(credstore.MigrationNeedsPassword) as caught:
        store.migrate(strong=True)
    assert caught.value.status is credstore.Status.PASSWORD_NEEDED
    assert open(store.path, "rb").read() == before
    # A save with the password writes them; then the strong file is at
    # least what either asks.
    credstore.CredentialFile(store.path, format=credstore.Format.V2_STRONG).save(
        "alice", "correct horse", extra="team blue")
    strong = open(store.path, "rb").read()
    assert strong[36:44] == bytes([3, 0, 0, 0, 0, 0, 1, 0])
    assert store.migrate(strong=True) and store.migrate()
    assert open(store.path, "rb").read() == strong
    with pytest.raises(credstore.NoCredentialFile):
        credstore.CredentialFile(store.path.parent / "none.bin").migrate()


def test_migrate_strong_from_format_1(store):
    store.save("alice", "correct horse")
    assert store.migrate(strong=True)
    assert open(store.path, "rb").read()[36:44] == bytes([3, 0, 0, 0, 0, 0, 1, 0])
    assert store.verify("alice", "correct horse")


def test_migrate_with_a_password_is_deprecated_and_verifies_first(store):
    store.save("alice", "correct horse", extra="team blue")
    with pytest.warns(DeprecationWarning, match="needs no user ID or password"):
        assert not store.migrate("alice", "battery staple")
    assert os.path.getsize(store.path) == 208
    with pytest.warns(DeprecationWarning):
        assert store.migrate("alice", "correct horse")
    assert os.path.getsize(store.path) == 224
    assert store.verify("alice", "correct horse")
    with pytest.warns(DeprecationWarning), pytest.raises(TypeError):
        store.migrate("alice")


def test_a_format_1_file_after_the_move_is_refused(store):
    store.save("alice", "correct horse")
    strict = credstore.CredentialFile(store.path, minimum_format=2)
    with pytest.raises(credstore.CredentialFormatRefused) as caught:
        strict.verify("alice", "correct horse")
    assert caught.value.status is credstore.Status.FORMAT_REFUSED
    assert isinstance(caught.value, credstore.UntrustedCredentialFile)
    # A save through it writes format 2, which it then reads.
    strict.save("alice", "correct horse")
    assert os.path.getsize(store.path) == 224
    assert strict.verify("alice", "correct horse")


def test_a_key_file_seals_and_is_held_to_the_trust_rules(tmp_path):
    key = tmp_path / "key"
    key.write_bytes(bytes(range(32)))
    os.chmod(key, 0o600)
    path = tmp_path / "cred.bin"
    sealed = credstore.CredentialFile(path, format=credstore.Format.V2, key_file=key)
    sealed.save("alice", "correct horse")
    assert sealed.verify("alice", "correct horse")
    # Under the compiled-in key the file is another key's.
    with pytest.raises(credstore.DamagedCredentialFile) as caught:
        credstore.CredentialFile(path).load()
    assert caught.value.status is credstore.Status.OTHER_KEY
    assert sealed.load().user_id == "alice"
    for mode, content in ((0o644, bytes(range(32))), (0o600, b"short")):
        bad = tmp_path / ("bad-%o" % mode)
        bad.write_bytes(content)
        os.chmod(bad, mode)
        with pytest.raises(credstore.KeyFileRefused) as refused:
            credstore.CredentialFile(path, key_file=bad).load()
        assert refused.value.status is credstore.Status.KEY_FILE_REFUSED
        assert refused.value.filename == bad
        assert pickle.loads(pickle.dumps(refused.value)).filename == bad


# A saver in another process, told when to save by a line on its input.
_SAVER = r"""
import sys, time
import credstore
store = credstore.CredentialFile(sys.argv[1])
for line in sys.stdin:
    time.sleep(float(line) / 1000)
    while True:
        try:
            store.save("alice", "new")
            break
        except credstore.CredentialFileHeld:
            time.sleep(0.001)
    print("saved", flush=True)
"""


@pytest.mark.parametrize("migrate", [
    pytest.param(lambda store: store.migrate(), id="migrate()"),
    pytest.param(lambda store: store.migrate("alice", "old"), id="migrate(user, password)"),
])
def test_a_password_changed_while_migrating_is_never_undone(tmp_path, migrate):
    """A save by another process at any moment of a migration (before its
    read, during its key derivation, after its write): the new password
    wins every round."""
    store = credstore.CredentialFile(tmp_path / "cred.bin", format=credstore.Format.V2)
    plain = credstore.CredentialFile(store.path)
    saver = subprocess.Popen([sys.executable, "-c", _SAVER, str(store.path)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    undone = []
    try:
        for round in range(30):
            plain.save("alice", "old")
            # Spread over a format-2 migration's 20 ms or so.
            saver.stdin.write(f"{round % 10 * 3}\n")
            saver.stdin.flush()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                try:
                    migrate(store)
                except credstore.CredentialFileHeld:
                    pass  # the save came between the read and the write
            assert saver.stdout.readline() == "saved\n"
            if not plain.verify("alice", "new"):
                undone.append(round)
    finally:
        saver.stdin.close()
        saver.wait()
    assert undone == [], f"the old password came back in rounds {undone}"


def _members(policy):
    return {name: getattr(policy, name) for name, _ in policy._fields_}


@pytest.mark.parametrize("keywords, want", [
    ({}, dict(saveFormat=1, savePasses=2, saveMemoryKiB=19456, readMinPasses=2,
              readMinMemoryKiB=19456, minimumFormat=1, upgradeOnVerify=0)),
    (dict(format=credstore.Format.V2_STRONG, upgrade=True),
     dict(saveFormat=3, savePasses=3, saveMemoryKiB=65536, upgradeOnVerify=1)),
    (dict(format=credstore.Format.V2, passes=4, memory_kib=32768, minimum_format=2,
          read_range=(3, 20000, 8, 131072)),
     dict(saveFormat=2, savePasses=4, saveMemoryKiB=32768, readMinPasses=3,
          readMinMemoryKiB=20000, readMaxPasses=8, readMaxMemoryKiB=131072, minimumFormat=2,
          upgradeOnVerify=0)),
])
def test_the_policy_keywords_reach_the_library(tmp_path, keywords, want):
    # Another file's policy first: each call sets its own file's whole policy.
    other = credstore.CredentialFile(tmp_path / "other.bin", format=credstore.Format.V2,
                                     passes=5, memory_kib=20480, upgrade=True,
                                     read_range=(2, 19456, 6, 65536))
    assert other.effective_policy().upgradeOnVerify == 1
    policy = credstore.CredentialFile(tmp_path / "cred.bin", **keywords).effective_policy()
    assert policy.size == ctypes.sizeof(credstore.CredentialPolicy) == 40
    got = _members(policy)
    assert {name: got[name] for name in want} == want


def test_a_verify_upgrades_a_file_below_the_policy(store):
    store.save("alice", "correct horse", extra="team blue")
    # Without upgrade, and with a wrong password, nothing is written.
    plain = credstore.CredentialFile(store.path, format=credstore.Format.V2)
    upgrading = credstore.CredentialFile(store.path, format=credstore.Format.V2, upgrade=True)
    before = store.path.read_bytes()
    assert plain.verify("alice", "correct horse") and plain.last_upgrade is None
    assert not upgrading.verify("alice", "battery staple")
    assert not upgrading.verify("bob", "correct horse")
    assert upgrading.last_upgrade is None and upgrading.last_format == 1
    assert upgrading.last_kdf is None
    assert store.path.read_bytes() == before
    # The match writes format 2, and says so.
    assert upgrading.verify("alice", "correct horse")
    assert upgrading.last_upgrade == "upgraded"
    assert upgrading.last_format == 2 and upgrading.last_kdf == credstore.Kdf(2, 19456)
    assert os.path.getsize(store.path) == 224
    assert store.load() == credstore.Credential("alice", "team blue")
    # At the policy: nothing more to do.
    moved = store.path.read_bytes()
    assert upgrading.verify("alice", "correct horse") and upgrading.last_upgrade is None
    assert store.path.read_bytes() == moved
    # A stronger policy moves it again, to its own parameters.
    stronger = credstore.CredentialFile(store.path, format=credstore.Format.V2, passes=3,
                                        memory_kib=32768, upgrade=True)
    assert stronger.verify("alice", "correct horse") and stronger.last_upgrade == "upgraded"
    assert stronger.last_kdf == (3, 32768)
    assert store.verify("alice", "correct horse") and store.last_kdf == (3, 32768)


def test_the_read_range_and_migrate_take_the_policy(store):
    store.save("alice", "correct horse")
    # A store that saves format 1 migrates with its own parameters too.
    explicit = credstore.CredentialFile(store.path, passes=3, memory_kib=24576)
    assert explicit.migrate() and explicit.verify("alice", "correct horse")
    assert explicit.last_kdf == (3, 24576)
    narrow = credstore.CredentialFile(store.path, format=credstore.Format.V2_STRONG,
                                      read_range=(3, 65536, 0, 0))
    with pytest.raises(credstore.KdfParametersRefused):
        narrow.verify("alice", "correct horse")


@pytest.mark.parametrize("keywords", [
    dict(format=credstore.Format.V2, passes=3),
    dict(format=credstore.Format.V2, memory_kib=65536),
    dict(format=credstore.Format.V2, passes=1, memory_kib=19456),  # below the library's floor
    dict(format=credstore.Format.V2, read_range=(4, 0, 3, 0)),  # a floor above the ceiling
    dict(format=credstore.Format.V2_STRONG, read_range=(0, 0, 0, 32768)),  # saves would not read
    dict(passes=-1, memory_kib=65536),
    dict(read_range=(2, 19456)),
    dict(upgrade="yes"),
])
def test_an_invalid_policy_is_a_value_error_before_any_call(tmp_path, keywords):
    good = credstore.CredentialFile(tmp_path / "good.bin", format=credstore.Format.V2,
                                    upgrade=True)
    before = _members(good.effective_policy())
    with pytest.raises(ValueError) as caught:
        credstore.CredentialFile(tmp_path / "cred.bin", **keywords)
    assert isinstance(caught.value, credstore.InvalidPolicy)
    assert caught.value.status is credstore.Status.INVALID_ARGUMENT
    assert not (tmp_path / "cred.bin").exists()
    # The library kept the policy in force (read back without setting one).
    now = credstore.CredentialPolicy()
    assert good._lib.get_policy(ctypes.byref(now)) == 1
    assert _members(now) == before

"""credstore: one login credential kept in one encrypted file, from Python.

The library keeps a user ID, the MD5 digest of a password and an extra text
in a file. This module calls it through ctypes (no compiler at install
time) and makes it safe from any number of threads::

    import credstore

    store = credstore.CredentialFile("/var/lib/myapp/credential.bin")
    store.save("alice", "correct horse", extra="team blue")
    if store.verify("alice", typed_password):
        ...
    print(store.load().user_id)

Format 2 (an Argon2id verifier sealed with XChaCha20-Poly1305) is chosen
per file: ``CredentialFile(path, format=credstore.Format.V2)``, with
``key_file=`` for a key kept outside the library and ``minimum_format=2``
to refuse older files. Reads take either format. ``upgrade=True`` moves a
file below the policy to it at a verify that matches (the login's own
password, in the same call); ``last_upgrade`` says what happened::

    store = credstore.CredentialFile(path, format=credstore.Format.V2, upgrade=True)
    if store.verify("alice", typed_password) and store.last_upgrade == "upgraded":
        log(f"moved to format {store.last_format}, Argon2id {store.last_kdf}")

Texts are ``str`` (encoded with the file's ``encoding``) or ``bytes`` (used
as they are). A mismatch is ``False``; every other failure raises a
:class:`CredentialError`, an ``OSError`` (``NoCredentialFile`` is a
``FileNotFoundError``, ``CredentialPermissionError`` a ``PermissionError``,
``TextTooLong`` a ``ValueError``) with the library's :class:`Status`, the
path as ``filename`` and, where the status is a system error, ``errno``.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import enum
import errno as _errno
import os
import sys
import threading
import warnings
from dataclasses import dataclass
from typing import (Any, AnyStr, Callable, Dict, Generic, List, Literal, NamedTuple, Optional,
                    Tuple, Type, TypeVar, Union, overload)

__all__ = [
    "Credential",
    "CredentialError",
    "CredentialFile",
    "CredentialFileHeld",
    "CredentialFormatRefused",
    "CredentialPermissionError",
    "CredentialPolicy",
    "DamagedCredentialFile",
    "Format",
    "InvalidPolicy",
    "Kdf",
    "KdfParametersRefused",
    "KeyFileRefused",
    "MigrationNeedsPassword",
    "NoCredentialFile",
    "NoKey",
    "Status",
    "TextTooLong",
    "UnsupportedCredentialFormat",
    "UntrustedCredentialFile",
]

__version__ = "1.4.0"

Text = Union[str, bytes]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Status(enum.IntEnum):
    """The library's status numbers (credstore.h). A number never changes
    meaning; later versions may add numbers, which come as plain ints."""

    OK = 0
    TEXT_TRUNCATED = 1
    NO_PATH = 2
    PATH_TOO_LONG = 3
    NO_FILE = 4
    NO_FOLDER = 5
    PERMISSION_DENIED = 6
    HELD = 7
    NOT_REGULAR = 8
    FOREIGN_OWNER = 9
    WRITABLE_BY_OTHERS = 10
    NOT_CREDENTIAL_FILE = 11
    TOO_SHORT = 12
    DAMAGED = 13
    OTHER_KEY = 14
    USER_ID_TOO_LONG = 15
    EXTRA_TOO_LONG = 16
    NO_MATCH = 17
    WRITE_FAILED = 18
    READ_FAILED = 19
    JOURNAL_IN_THE_WAY = 20
    INVALID_ARGUMENT = 21
    UNSAFE_FOLDER = 22
    SECOND_NAME = 23
    KDF_PARAMETERS_REFUSED = 24
    UNSUPPORTED_FORMAT = 25
    FORMAT_REFUSED = 26
    KEY_FILE_REFUSED = 27
    PASSWORD_NEEDED = 28
    NO_KEY = 29
    UPGRADED = 30
    UPGRADE_FAILED = 31


class Format(enum.IntEnum):
    """The formats a save writes (credstore.h's ``CREDSTORE_FORMAT_*``)."""

    V1 = 1  # 1.1's file: MD5 of the password under the compiled-in key
    V2 = 2  # Argon2id (2 passes, 19 MiB) sealed with XChaCha20-Poly1305
    V2_STRONG = 3  # format 2 with 3 passes over 64 MiB


# The binding's first names, kept: STATUS_NO_FILE is Status.NO_FILE.
STATUS_OK = Status.OK
STATUS_TEXT_TRUNCATED = Status.TEXT_TRUNCATED
STATUS_NO_PATH = Status.NO_PATH
STATUS_PATH_TOO_LONG = Status.PATH_TOO_LONG
STATUS_NO_FILE = Status.NO_FILE
STATUS_NO_FOLDER = Status.NO_FOLDER
STATUS_PERMISSION_DENIED = Status.PERMISSION_DENIED
STATUS_HELD = Status.HELD
STATUS_NOT_REGULAR = Status.NOT_REGULAR
STATUS_FOREIGN_OWNER = Status.FOREIGN_OWNER
STATUS_WRITABLE_BY_OTHERS = Status.WRITABLE_BY_OTHERS
STATUS_NOT_CREDENTIAL_FILE = Status.NOT_CREDENTIAL_FILE
STATUS_TOO_SHORT = Status.TOO_SHORT
STATUS_DAMAGED = Status.DAMAGED
STATUS_OTHER_KEY = Status.OTHER_KEY
STATUS_USER_ID_TOO_LONG = Status.USER_ID_TOO_LONG
STATUS_EXTRA_TOO_LONG = Status.EXTRA_TOO_LONG
STATUS_NO_MATCH = Status.NO_MATCH
STATUS_WRITE_FAILED = Status.WRITE_FAILED
STATUS_READ_FAILED = Status.READ_FAILED
STATUS_JOURNAL_IN_THE_WAY = Status.JOURNAL_IN_THE_WAY
STATUS_INVALID_ARGUMENT = Status.INVALID_ARGUMENT
STATUS_UNSAFE_FOLDER = Status.UNSAFE_FOLDER
STATUS_SECOND_NAME = Status.SECOND_NAME
STATUS_KDF_PARAMETERS_REFUSED = Status.KDF_PARAMETERS_REFUSED
STATUS_UNSUPPORTED_FORMAT = Status.UNSUPPORTED_FORMAT
STATUS_FORMAT_REFUSED = Status.FORMAT_REFUSED
STATUS_KEY_FILE_REFUSED = Status.KEY_FILE_REFUSED
STATUS_PASSWORD_NEEDED = Status.PASSWORD_NEEDED
STATUS_NO_KEY = Status.NO_KEY
STATUS_UPGRADED = Status.UPGRADED
STATUS_UPGRADE_FAILED = Status.UPGRADE_FAILED

# What last_upgrade says of a file a verify left below the policy.
_LEFT = ("left as it was: it changed since it was read, its texts do not fit format 2, or the "
         "write failed")
_FIELD_CAPACITY = 41  # 39 bytes, room for a crafted 40, and the terminator
_WINDOWS = sys.platform == "win32"


def _status(number: int) -> Union[Status, int]:
    try:
        return Status(number)
    except ValueError:
        return number


# The system's error number for the statuses that are one (the library
# leaves errno as the failing call set it; this gives the same on every
# platform).
_ERRNO = {
    Status.NO_FILE: _errno.ENOENT,
    Status.NO_FOLDER: _errno.ENOENT,
    Status.PERMISSION_DENIED: _errno.EACCES,
    Status.PATH_TOO_LONG: _errno.ENAMETOOLONG,
    Status.HELD: _errno.EWOULDBLOCK,
    Status.NOT_REGULAR: _errno.EINVAL,
}


class CredentialError(OSError):
    """A call failed for a reason other than a mismatch: an ``OSError``.

    ``status`` is the library's :class:`Status`, ``filename`` the credential
    file's path, ``errno`` the system's error number where the status is
    one (else None), and ``strerror`` the library's sentence.
    """

    status: Union[Status, int]

    def __init__(self, status: int, message: str, filename: Optional[PathLike] = None) -> None:
        number = _ERRNO.get(_status(status))  # type: ignore[call-overload]
        if filename is None:
            super().__init__(number, message)
        else:
            super().__init__(number, message, filename)
        self.status = _status(status)

    def __str__(self) -> str:
        if self.filename is None:
            return str(self.strerror)
        return f"{self.strerror}: {os.fsdecode(self.filename)!r}"

    def __reduce__(self) -> Tuple[Any, ...]:
        # Rebuilt from the same arguments in another process (multiprocessing).
        return (type(self), (int(self.status), self.strerror, self.filename))


class NoCredentialFile(CredentialError, FileNotFoundError):
    """There is no credential file at the path (or no folder for it): nothing
    was saved yet. A ``FileNotFoundError``."""


class CredentialPermissionError(CredentialError, PermissionError):
    """The system denied access to the file or its folder. A ``PermissionError``."""


class CredentialFileHeld(CredentialError, BlockingIOError):
    """Another save, a delete or another program holds the file: retry. A
    ``BlockingIOError``."""


class UntrustedCredentialFile(CredentialError):
    """The file is not a regular file, is another user's, others may write it
    or a folder on its path, or (for a save or delete) it has a second name."""


class DamagedCredentialFile(CredentialError):
    """The file is not a credential file, is damaged, or was written under another key."""


class KdfParametersRefused(DamagedCredentialFile):
    """A format-2 file asks for more key-derivation work than this build
    allows (refused before any memory is taken), or the memory could not
    be had."""


class UnsupportedCredentialFormat(DamagedCredentialFile):
    """A format-2 file names a version or key derivation this library does
    not know: a newer library wrote it."""


class CredentialFormatRefused(UntrustedCredentialFile):
    """The file is format 1 and this ``CredentialFile`` has
    ``minimum_format=2``: an older file planted or restored is refused."""


class KeyFileRefused(CredentialError):
    """The key file holds no key ring (32 bytes, or lines of 12 lowercase
    letters or 64 hex digits), or others may read it. ``filename`` is the
    key file."""


class NoKey(CredentialError):
    """A build without a key (a public build) found none where the
    installation keeps it, or none for this file's format: install the key
    or name a key file. Nothing was read or written."""


class MigrationNeedsPassword(CredentialError):
    """:meth:`CredentialFile.migrate` cannot reach the format asked without
    the password: the file is format 2 under weaker key-derivation
    parameters (format 2 keeps no digest to make another verifier of).
    Nothing was written; a save with the password writes the format."""


class InvalidPolicy(CredentialError, ValueError):
    """The library refuses the policy a ``CredentialFile`` was given
    (``Status.INVALID_ARGUMENT``), raised when it is made, before any call:
    only one of ``passes`` and ``memory_kib``, parameters or a read range
    outside the library's limits, a floor above the ceiling, or save
    parameters outside the policy's own read range. A ``ValueError`` too."""


class TextTooLong(CredentialError, ValueError):
    """A user ID or extra text is longer than 39 bytes; nothing was written.
    A ``ValueError`` too."""


_ERRORS: Dict[int, Type[CredentialError]] = {
    Status.NO_FILE: NoCredentialFile,
    Status.NO_FOLDER: NoCredentialFile,
    Status.PERMISSION_DENIED: CredentialPermissionError,
    Status.HELD: CredentialFileHeld,
    Status.NOT_REGULAR: UntrustedCredentialFile,
    Status.FOREIGN_OWNER: UntrustedCredentialFile,
    Status.WRITABLE_BY_OTHERS: UntrustedCredentialFile,
    Status.UNSAFE_FOLDER: UntrustedCredentialFile,
    Status.SECOND_NAME: UntrustedCredentialFile,
    Status.NOT_CREDENTIAL_FILE: DamagedCredentialFile,
    Status.TOO_SHORT: DamagedCredentialFile,
    Status.DAMAGED: DamagedCredentialFile,
    Status.OTHER_KEY: DamagedCredentialFile,
    Status.USER_ID_TOO_LONG: TextTooLong,
    Status.EXTRA_TOO_LONG: TextTooLong,
    Status.KDF_PARAMETERS_REFUSED: KdfParametersRefused,
    Status.UNSUPPORTED_FORMAT: UnsupportedCredentialFormat,
    Status.FORMAT_REFUSED: CredentialFormatRefused,
    Status.KEY_FILE_REFUSED: KeyFileRefused,
    Status.PASSWORD_NEEDED: MigrationNeedsPassword,
    Status.NO_KEY: NoKey,
}


class CredentialPolicy(ctypes.Structure):
    """credstore.h's ``CredentialPolicy``, as the library takes it: ``size``
    first, set to this structure's own (the library refuses a smaller one)."""

    _fields_ = [
        ("size", ctypes.c_uint),
        ("saveFormat", ctypes.c_int),
        ("savePasses", ctypes.c_uint),
        ("saveMemoryKiB", ctypes.c_uint),
        ("readMinPasses", ctypes.c_uint),
        ("readMinMemoryKiB", ctypes.c_uint),
        ("readMaxPasses", ctypes.c_uint),
        ("readMaxMemoryKiB", ctypes.c_uint),
        ("minimumFormat", ctypes.c_int),
        ("upgradeOnVerify", ctypes.c_int),
    ]

    def __init__(self, **members: int) -> None:
        super().__init__(size=ctypes.sizeof(CredentialPolicy), **members)


class Kdf(NamedTuple):
    """A format-2 file's Argon2id parameters."""

    passes: int
    memory_kib: int


@dataclass(frozen=True)
class Credential(Generic[AnyStr]):
    """What a load returns: the user ID and the extra text (never the
    password), both ``str``, or both ``bytes`` with ``raw=True``."""

    user_id: AnyStr
    extra: AnyStr


class _Library:
    """The loaded library and its functions, with their C types; and which
    key file it was last given (the library has one for the process)."""

    # Names on POSIX; on Windows the DLL exports by ordinal only.
    _ORDINALS = {
        "DeleteCredentialFile": 1,
        "SaveCredential": 2,
        "VerifyCredential": 3,
        "SetCredentialFilePath": 4,
        "LoadCredential": 5,
        "MatchUserIdAndExtra": 6,
        "GetCredentialStatus": 7,
        "DescribeCredentialStatus": 8,
        "SetCredentialSaveFormat": 9,
        "GetCredentialFileFormat": 10,
        "SetMinimumCredentialFormat": 11,
        "SetCredentialKeyFile": 12,
        "MigrateCredentialFile": 13,
        "SetCredentialPolicy": 14,
        "GetCredentialPolicy": 15,
        "GetCredentialFileKdf": 16,
    }

    def __init__(self, path: str) -> None:
        # cdecl on 32-bit Windows, the one convention elsewhere: CDLL.
        try:
            self.dll = ctypes.CDLL(path)
        except OSError as error:
            raise OSError(
                f"credstore: cannot load the library {path!r} ({error}); install credstore's "
                "library, use a wheel that bundles it, or set CREDSTORE_LIBRARY to its path "
                "(on the dev build: build/dev/src/libcredstore.so.1)") from error
        c_char_p, c_int, c_void_p = ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p
        self.delete = self._bind("DeleteCredentialFile", c_int, [])
        self.save = self._bind("SaveCredential", c_int, [c_char_p, c_void_p, c_char_p])
        self.verify = self._bind("VerifyCredential", c_int, [c_char_p, c_void_p, c_void_p])
        self.set_path = self._bind("SetCredentialFilePath", c_void_p, [c_char_p])
        self.load = self._bind("LoadCredential", c_int, [c_void_p, c_int, c_void_p, c_int])
        self.match = self._bind("MatchUserIdAndExtra", c_int, [c_char_p, c_char_p])
        self.status = self._bind("GetCredentialStatus", c_int, [])
        self.describe = self._bind("DescribeCredentialStatus", c_char_p, [c_int])
        # 1.2's: absent from a 1.1 library, which then writes format 1 only.
        try:
            self.set_save_format = self._bind("SetCredentialSaveFormat", c_int, [c_int])
            self.file_format = self._bind("GetCredentialFileFormat", c_int, [])
            self.set_minimum = self._bind("SetMinimumCredentialFormat", c_int, [c_int])
            self.set_key_file = self._bind("SetCredentialKeyFile", c_int, [c_char_p])
            self.formats = True
        except AttributeError:
            self.formats = False
        # 1.3's: absent from an older library.
        try:
            self.migrate: Optional[Callable[[], int]] = self._bind("MigrateCredentialFile", c_int,
                                                                   [])
        except AttributeError:
            self.migrate = None
        # 1.4's: absent from an older library, which has no policy.
        try:
            policy = ctypes.POINTER(CredentialPolicy)
            self.set_policy: Optional[Callable[[Any], int]] = self._bind(
                "SetCredentialPolicy", c_int, [policy])
            self.get_policy: Optional[Callable[[Any], int]] = self._bind(
                "GetCredentialPolicy", c_int, [policy])
            uint_p = ctypes.POINTER(ctypes.c_uint)
            self.file_kdf: Optional[Callable[[Any, Any], None]] = self._bind(
                "GetCredentialFileKdf", None, [uint_p, uint_p])
        except AttributeError:
            self.set_policy = self.get_policy = self.file_kdf = None
        self.key_file: Optional[bytes] = None

    def _bind(self, name: str, restype: Any, argtypes: List[Any]) -> Callable[..., Any]:
        # By ordinal on Windows: ctypes takes an int index there, typeshed says str.
        dll: Any = self.dll
        function: Any = dll[self._ORDINALS[name]] if _WINDOWS else getattr(dll, name)
        function.restype = restype
        function.argtypes = argtypes
        return function  # type: ignore[no-any-return]


_libraries: Dict[str, _Library] = {}
_libraries_lock = threading.Lock()

# One lock for the process: the library has one path slot for every thread,
# so "set the path, call, read the status" must not interleave.
_call_lock = threading.Lock()


def _bundled() -> Optional[str]:
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_native")
    for name in ("credstore.dll",) if _WINDOWS else ("libcredstore.so.1", "libcredstore.so"):
        candidate = os.path.join(here, name)
        if os.path.exists(candidate):
            return candidate
    return None


def _find_library(explicit: Optional[str]) -> str:
    """``library=``, else $CREDSTORE_LIBRARY, else the bundled copy, else the loader's."""
    for candidate in (explicit, os.environ.get("CREDSTORE_LIBRARY"), _bundled()):
        if candidate:
            return candidate
    found = ctypes.util.find_library("credstore")
    if found:
        return found
    return "credstore.dll" if _WINDOWS else "libcredstore.so.1"


def _library(explicit: Optional[str]) -> _Library:
    path = _find_library(explicit)
    with _libraries_lock:
        if path not in _libraries:
            _libraries[path] = _Library(path)
        return _libraries[path]


def _wipe(buffer: bytearray) -> None:
    ctypes.memset(ctypes.addressof((ctypes.c_char * len(buffer)).from_buffer(buffer)), 0, len(buffer))


T = TypeVar("T")


class CredentialFile:
    """One credential file, used through the library.

    ``path`` is the file (its folder must exist for a save). ``library`` names
    the shared library or DLL to load (default: $CREDSTORE_LIBRARY, the copy
    bundled in this package, then the system's loader). ``encoding`` is how
    ``str`` texts become bytes and loaded bytes become ``str``: UTF-8 on
    POSIX and the ANSI code page ("mbcs") on Windows unless given.

    Instances may be shared between threads, and any number of them used at
    once: calls are serialised around the library's one path slot.

    ``format`` is the :class:`Format` saves write (1 unless asked), and
    ``key_file`` the key format 2 seals with (default: the library's
    compiled-in key); the key file is read when a call first needs it, under
    the credential file's trust rules, and again whenever another
    ``CredentialFile`` of the process names another one. With
    ``minimum_format=2`` reads refuse a format-1 file
    (:class:`CredentialFormatRefused`). ``last_format`` is the format the
    last read through this object found (1 or 2), or None, and ``last_kdf``
    its Argon2id parameters (:class:`Kdf`), None for format 1.

    The rest of the library's policy (1.4): ``passes`` and ``memory_kib``
    (both or neither) for format-2 saves in place of the format's profile;
    ``read_range=(min_passes, min_memory_kib, max_passes, max_memory_kib)``
    for the format-2 files reads take (0: the library's own bound);
    ``upgrade=True`` for a verify that matches a file below the policy to
    write it again under the policy in the same call. ``last_upgrade`` is
    then None (nothing to do, or no match), ``"upgraded"``, or why the file
    was left (it reads as before; the next verify tries again). A policy
    the library refuses is :class:`InvalidPolicy` here, before any call.
    ``effective_policy()`` is what the library makes of it.

    It is no context manager: it holds nothing open between calls (each call
    opens, reads or writes, and closes the file), so there is nothing to
    close.
    """

    def __init__(self, path: PathLike, *, library: Optional[str] = None,
                 encoding: Optional[str] = None, format: int = Format.V1,
                 key_file: Optional[PathLike] = None, minimum_format: int = 1,
                 passes: Optional[int] = None, memory_kib: Optional[int] = None,
                 read_range: Optional[Tuple[int, int, int, int]] = None,
                 upgrade: bool = False) -> None:
        self._lib = _library(library)
        self.encoding = encoding or ("mbcs" if _WINDOWS else "utf-8")
        self._path = self._native_path(path)
        self.path = path
        if format not in tuple(Format) or minimum_format not in (1, 2):
            raise ValueError("format is 1, 2 or 3 (Format), minimum_format 1 or 2")
        wants_formats = format != Format.V1 or minimum_format != 1 or key_file is not None
        if wants_formats and not self._lib.formats:
            raise CredentialError(Status.UNSUPPORTED_FORMAT,
                                  "the library is older than 1.2: it writes format 1 only")
        self.format = Format(format)
        self.minimum_format = minimum_format
        self.key_file = key_file
        self._key_file = None if key_file is None else self._native_path(key_file)
        self.passes, self.memory_kib = passes, memory_kib
        self.read_range = read_range
        self.upgrade = upgrade
        self._policy = self._make_policy()
        self.last_format: Optional[int] = None
        self.last_kdf: Optional[Kdf] = None
        self.last_upgrade: Optional[str] = None

    def _make_policy(self) -> Optional[CredentialPolicy]:
        """The policy of the keywords, refused here as the library refuses
        it; None for a library older than 1.4 when only its settings are
        asked for."""
        if self.read_range is not None and (not isinstance(self.read_range, tuple) or
                                            len(self.read_range) != 4):
            raise InvalidPolicy(Status.INVALID_ARGUMENT,
                                "read_range is (min_passes, min_memory_kib, max_passes, "
                                "max_memory_kib)", self.path)
        words = [self.passes, self.memory_kib, *(self.read_range or ())]
        for word in words:
            if word is not None and (isinstance(word, bool) or not isinstance(word, int) or
                                     not 0 <= word < 2**32):
                raise InvalidPolicy(Status.INVALID_ARGUMENT,
                                    f"passes, memory_kib and read_range take whole numbers from "
                                    f"0 to 2**32 - 1, not {word!r}", self.path)
        if not isinstance(self.upgrade, bool):
            raise InvalidPolicy(Status.INVALID_ARGUMENT,
                                f"upgrade is True or False, not {self.upgrade!r}", self.path)
        read = self.read_range or (0, 0, 0, 0)
        policy = CredentialPolicy(saveFormat=int(self.format), savePasses=self.passes or 0,
                                  saveMemoryKiB=self.memory_kib or 0, readMinPasses=read[0],
                                  readMinMemoryKiB=read[1], readMaxPasses=read[2],
                                  readMaxMemoryKiB=read[3], minimumFormat=self.minimum_format,
                                  upgradeOnVerify=int(self.upgrade))
        lib = self._lib
        if lib.set_policy is None:
            if self.passes is not None or self.memory_kib is not None or any(read) or \
                    self.upgrade:
                raise CredentialError(Status.UNSUPPORTED_FORMAT,
                                      "the library is older than 1.4: it takes no policy")
            return None
        # The library's own judgement, now rather than at the first call;
        # every call sets its file's policy again anyway.
        with _call_lock:
            if not lib.set_policy(ctypes.byref(policy)):
                status = int(lib.status())
                raise InvalidPolicy(status, "the library refuses the policy: " +
                                    self._describe(status), self.path)
        return policy

    def effective_policy(self) -> CredentialPolicy:
        """The policy this file's calls run under, as the library reads it
        back (GetCredentialPolicy): the profile's parameters and the
        library's limits written out in place of zeros."""
        lib = self._lib
        if lib.get_policy is None or self._policy is None:
            raise CredentialError(Status.UNSUPPORTED_FORMAT,
                                  "the library is older than 1.4: it takes no policy")
        now = CredentialPolicy()
        result, status = self._call(lambda: int(lib.get_policy(ctypes.byref(now))))  # type: ignore[misc]
        if result != 1:
            raise self._error(status)
        return now

    @staticmethod
    def _native_path(path: PathLike) -> bytes:
        raw = os.fspath(path)
        if isinstance(raw, str):
            raw = raw.encode("mbcs") if _WINDOWS else os.fsencode(raw)
        if b"\0" in raw:
            raise ValueError("the path holds a NUL byte")
        return raw

    # Texts ------------------------------------------------------------

    def _encode(self, text: Optional[Text], what: str) -> Optional[bytes]:
        if text is None:
            return None
        if not isinstance(text, (str, bytes)):
            raise TypeError(f"the {what} must be str or bytes, not {type(text).__name__}")
        data = text if isinstance(text, bytes) else text.encode(self.encoding, "surrogateescape")
        if b"\0" in data:
            raise ValueError(f"the {what} holds a NUL byte")
        return data

    # Calls ------------------------------------------------------------

    def _call(self, call: Callable[[], T], read: bool = False) -> Tuple[Optional[T], int]:
        """Runs ``call`` with this file's path and formats in the library's
        process-wide settings; its result and status."""
        lib = self._lib
        with _call_lock:
            if lib.set_path(self._path) is None:
                return None, int(lib.status())
            if lib.set_policy is not None and self._policy is not None:
                if not lib.set_policy(ctypes.byref(self._policy)):
                    return None, int(lib.status())
            elif lib.formats:
                lib.set_save_format(int(self.format))
                lib.set_minimum(self.minimum_format)
            if lib.formats:
                if lib.key_file != self._key_file:
                    if not lib.set_key_file(self._key_file):
                        raise self._error(int(lib.status()), self.key_file)
                    lib.key_file = self._key_file
            result = call()
            status = int(lib.status())
            if read and lib.formats:
                self.last_format = int(lib.file_format()) or None
            if read and lib.file_kdf is not None:
                passes, memory = ctypes.c_uint(0), ctypes.c_uint(0)
                lib.file_kdf(ctypes.byref(passes), ctypes.byref(memory))
                self.last_kdf = Kdf(passes.value, memory.value) if passes.value else None
            return result, status

    def _with_password(self, password: Optional[Text], call: Callable[[ctypes.c_void_p], int],
                       read: bool = False) -> Tuple[Optional[int], int]:
        """Runs ``call`` with the password in a buffer of the binding's own,
        terminated, which is wiped afterwards whatever happens."""
        secret = bytearray(self._encode(password, "password") or b"")
        secret.append(0)
        try:
            buffer = (ctypes.c_char * len(secret)).from_buffer(secret)
            address = ctypes.cast(buffer, ctypes.c_void_p)
            result = self._call(lambda: call(address), read)
            del address, buffer
            return result
        finally:
            _wipe(secret)

    def _answer(self, result: Optional[int], status: int, no: int) -> bool:
        """A yes-or-no call's answer: True for 1, False for the status that
        means no, and for any other status its error."""
        if result == 1:
            return True
        if status == no:
            return False
        raise self._error(status)

    def _describe(self, status: int) -> str:
        text = self._lib.describe(status)
        message = text.decode("ascii", "replace") if isinstance(text, bytes) else str(text)
        return message.rstrip(".")

    def _error(self, status: int, filename: Optional[PathLike] = None) -> CredentialError:
        return _ERRORS.get(status, CredentialError)(status, self._describe(status),
                                                    filename or self.path)

    def save(self, user_id: Text, password: Optional[Text], extra: Optional[Text] = None, *,
             allow_empty_password: bool = False) -> None:
        """Stores the user ID, the password's digest and the extra text, all or nothing.

        An empty password (or None) is refused with ``ValueError`` unless
        ``allow_empty_password`` is true: whoever knows the user ID could
        then log in.
        """
        if user_id is None:
            raise TypeError("the user ID must be str or bytes, not None")
        user = self._encode(user_id, "user ID")
        more = self._encode(extra, "extra text")
        secret = self._encode(password, "password")
        if not secret and not allow_empty_password:
            raise ValueError("the password is empty; give allow_empty_password=True to store "
                             "an empty one")
        result, status = self._with_password(password,
                                             lambda p: int(self._lib.save(user, p, more)))
        if result != 1:
            raise self._error(status)

    def verify(self, user_id: Text, password: Text) -> bool:
        """True when the file holds this user ID and password; False when it differs.

        With ``upgrade=True`` a match of a file below the policy writes it
        again under the policy (all or nothing, never over a save made
        since the read): ``last_upgrade`` is then ``"upgraded"``, or why
        it was left. The answer never depends on that write; a mismatch
        never writes.
        """
        if user_id is None or password is None:
            raise TypeError("the user ID and password must be str or bytes, not None")
        user = self._encode(user_id, "user ID")
        self.last_upgrade = None
        result, status = self._with_password(password,
                                             lambda p: int(self._lib.verify(user, p, None)), True)
        if result == 1 and status == Status.UPGRADED:
            self.last_upgrade = "upgraded"
        elif result == 1 and status == Status.UPGRADE_FAILED:
            self.last_upgrade = _LEFT
        return self._answer(result, status, STATUS_NO_MATCH)

    def migrate(self, user_id: Optional[Text] = None, password: Optional[Text] = None, *,
                strong: bool = False) -> bool:
        """Moves the file to format 2 without the password, in one step under
        the file's lock: True once it is format 2 (moved now, or already);
        ``strong`` (or ``format=Format.V2_STRONG``): 3 passes over 64 MiB.

        A format-1 file keeps its user ID, extra text and password (the
        verifier is made of the stored digest). The write replaces exactly
        what was read, so a save by another process meanwhile is never
        undone: that is :class:`CredentialFileHeld`, nothing written (try
        again). A format-2 file under weaker parameters than asked raises
        :class:`MigrationNeedsPassword`, the file as it was: only a save
        with the password can strengthen it. With ``minimum_format=2`` a
        format-1 file is refused (:class:`CredentialFormatRefused`), as
        reads refuse it. Every other failure raises as a save does.

        ``migrate(user_id, password)`` (deprecated: the password is not
        needed) is a verify first: False on a mismatch, the file as it was;
        on a match, the move above.
        """
        legacy = user_id is not None or password is not None
        if legacy:
            warnings.warn("migrate() needs no user ID or password; call it without them",
                          DeprecationWarning, stacklevel=2)
            if user_id is None or password is None:
                raise TypeError("the user ID and password must be str or bytes, not None")
        if self._lib.migrate is None:
            raise CredentialError(Status.UNSUPPORTED_FORMAT,
                                  "the library is older than 1.3: it has no MigrateCredentialFile")
        move: Callable[[], int] = self._lib.migrate
        target = int(Format.V2_STRONG if strong or self.format == Format.V2_STRONG else Format.V2)

        def migrate_file() -> int:
            if self._policy is None:
                self._lib.set_save_format(target)
            elif target != self._policy.saveFormat:
                # Format 2 for a store that saves format 1 keeps its own
                # parameters; strong=True asks for the strong profile's.
                policy = CredentialPolicy.from_buffer_copy(self._policy)
                policy.saveFormat = target
                if target == Format.V2_STRONG:
                    policy.savePasses, policy.saveMemoryKiB = 0, 0
                if not self._lib.set_policy(ctypes.byref(policy)):  # type: ignore[misc]
                    return 0
            return int(move())

        if not legacy:
            result, status = self._call(migrate_file)
            return self._answer(result, status, -1)
        user = self._encode(user_id, "user ID")

        def verify_then_migrate(p: ctypes.c_void_p) -> int:
            if not self._lib.verify(user, p, None):
                return 0
            return migrate_file()

        result, status = self._with_password(password, verify_then_migrate, True)
        return self._answer(result, status, STATUS_NO_MATCH)

    @overload
    def load(self, *, raw: Literal[False] = False) -> Credential[str]: ...

    @overload
    def load(self, *, raw: Literal[True]) -> Credential[bytes]: ...

    def load(self, *, raw: bool = False) -> Union[Credential[str], Credential[bytes]]:
        """The stored user ID and extra text; ``raw=True`` gives them as bytes."""
        user = ctypes.create_string_buffer(_FIELD_CAPACITY)
        extra = ctypes.create_string_buffer(_FIELD_CAPACITY)
        result, status = self._call(lambda: int(self._lib.load(
            ctypes.cast(user, ctypes.c_void_p), _FIELD_CAPACITY,
            ctypes.cast(extra, ctypes.c_void_p), _FIELD_CAPACITY)), True)
        if result != 1 or status != STATUS_OK:
            raise self._error(status if result != 1 else STATUS_TEXT_TRUNCATED)
        if raw:
            return Credential(user.value, extra.value)
        return Credential(user.value.decode(self.encoding, "surrogateescape"),
                          extra.value.decode(self.encoding, "surrogateescape"))

    def matches(self, user_id: Text, extra: Text) -> bool:
        """True when the file holds exactly this user ID and extra text."""
        if user_id is None or extra is None:
            raise TypeError("the user ID and extra text must be str or bytes, not None")
        user = self._encode(user_id, "user ID")
        more = self._encode(extra, "extra text")
        result, status = self._call(lambda: int(self._lib.match(user, more)), True)
        return self._answer(result, status, STATUS_NO_MATCH)

    def delete(self) -> bool:
        """Deletes the credential: True when one was deleted, False when there was none."""
        result, status = self._call(lambda: int(self._lib.delete()))
        return self._answer(result, status, STATUS_NO_FILE)

    def __repr__(self) -> str:
        return f"CredentialFile({self.path!r})"

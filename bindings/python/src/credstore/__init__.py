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

Texts are ``str`` (encoded with the file's ``encoding``) or ``bytes`` (used
as they are). A mismatch is ``False``; every other failure raises
:class:`CredentialError`, whose ``status`` is the library's status number.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from dataclasses import dataclass
from typing import Callable, Optional, Tuple, TypeVar, Union

__all__ = [
    "Credential",
    "CredentialError",
    "CredentialFile",
    "CredentialFileHeld",
    "DamagedCredentialFile",
    "NoCredentialFile",
    "TextTooLong",
    "UntrustedCredentialFile",
]

__version__ = "1.1.0"

Text = Union[str, bytes]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The library's status numbers (credstore.h); a number never changes meaning,
# and later versions may add numbers.
STATUS_OK = 0
STATUS_TEXT_TRUNCATED = 1
STATUS_NO_PATH = 2
STATUS_PATH_TOO_LONG = 3
STATUS_NO_FILE = 4
STATUS_NO_FOLDER = 5
STATUS_PERMISSION_DENIED = 6
STATUS_HELD = 7
STATUS_NOT_REGULAR = 8
STATUS_FOREIGN_OWNER = 9
STATUS_WRITABLE_BY_OTHERS = 10
STATUS_NOT_CREDENTIAL_FILE = 11
STATUS_TOO_SHORT = 12
STATUS_DAMAGED = 13
STATUS_OTHER_KEY = 14
STATUS_USER_ID_TOO_LONG = 15
STATUS_EXTRA_TOO_LONG = 16
STATUS_NO_MATCH = 17
STATUS_WRITE_FAILED = 18
STATUS_READ_FAILED = 19
STATUS_JOURNAL_IN_THE_WAY = 20
STATUS_INVALID_ARGUMENT = 21
STATUS_UNSAFE_FOLDER = 22
STATUS_SECOND_NAME = 23

_FIELD_CAPACITY = 41  # 39 bytes, room for a crafted 40, and the terminator
_WINDOWS = sys.platform == "win32"


class CredentialError(Exception):
    """A call failed for a reason other than a mismatch.

    ``status`` is the library's status number; the message is its sentence.
    """

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


class NoCredentialFile(CredentialError):
    """There is no credential file at the path: nothing was saved yet."""


class CredentialFileHeld(CredentialError):
    """Another save, a delete or another program holds the file: retry."""


class UntrustedCredentialFile(CredentialError):
    """The file is not a regular file, is another user's, others may write it
    or a folder on its path, or (for a save or delete) it has a second name."""


class DamagedCredentialFile(CredentialError):
    """The file is not a credential file, is damaged, or was written under another key."""


class TextTooLong(CredentialError, ValueError):
    """A user ID or extra text is longer than 39 bytes; nothing was written."""


_ERRORS = {
    STATUS_NO_FILE: NoCredentialFile,
    STATUS_HELD: CredentialFileHeld,
    STATUS_NOT_REGULAR: UntrustedCredentialFile,
    STATUS_FOREIGN_OWNER: UntrustedCredentialFile,
    STATUS_WRITABLE_BY_OTHERS: UntrustedCredentialFile,
    STATUS_UNSAFE_FOLDER: UntrustedCredentialFile,
    STATUS_SECOND_NAME: UntrustedCredentialFile,
    STATUS_NOT_CREDENTIAL_FILE: DamagedCredentialFile,
    STATUS_TOO_SHORT: DamagedCredentialFile,
    STATUS_DAMAGED: DamagedCredentialFile,
    STATUS_OTHER_KEY: DamagedCredentialFile,
    STATUS_USER_ID_TOO_LONG: TextTooLong,
    STATUS_EXTRA_TOO_LONG: TextTooLong,
}


@dataclass(frozen=True)
class Credential:
    """What a load returns: the user ID and the extra text (never the password)."""

    user_id: Text
    extra: Text


class _Library:
    """The loaded library and its eight functions, with their C types."""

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
    }

    def __init__(self, path: str) -> None:
        # cdecl on 32-bit Windows, the one convention elsewhere: CDLL.
        self.dll = ctypes.CDLL(path)
        c_char_p, c_int, c_void_p = ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p
        self.delete = self._bind("DeleteCredentialFile", c_int, [])
        self.save = self._bind("SaveCredential", c_int, [c_char_p, c_void_p, c_char_p])
        self.verify = self._bind("VerifyCredential", c_int, [c_char_p, c_void_p, c_void_p])
        self.set_path = self._bind("SetCredentialFilePath", c_void_p, [c_char_p])
        self.load = self._bind("LoadCredential", c_int, [c_void_p, c_int, c_void_p, c_int])
        self.match = self._bind("MatchUserIdAndExtra", c_int, [c_char_p, c_char_p])
        self.status = self._bind("GetCredentialStatus", c_int, [])
        self.describe = self._bind("DescribeCredentialStatus", c_char_p, [c_int])

    def _bind(self, name: str, restype: object, argtypes: list) -> Callable[..., object]:
        function = self.dll[self._ORDINALS[name]] if _WINDOWS else getattr(self.dll, name)
        function.restype = restype
        function.argtypes = argtypes
        return function


_libraries: dict = {}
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


def _wipe(buffer: Union[bytearray, ctypes.Array]) -> None:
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
    """

    def __init__(self, path: PathLike, *, library: Optional[str] = None,
                 encoding: Optional[str] = None) -> None:
        self._lib = _library(library)
        self.encoding = encoding or ("mbcs" if _WINDOWS else "utf-8")
        raw = os.fspath(path)
        if isinstance(raw, str):
            raw = raw.encode("mbcs") if _WINDOWS else os.fsencode(raw)
        if b"\0" in raw:
            raise ValueError("the path holds a NUL byte")
        self._path = raw
        self.path = path

    # Texts ------------------------------------------------------------

    def _encode(self, text: Optional[Text], what: str) -> Optional[bytes]:
        if text is None:
            return None
        data = text if isinstance(text, bytes) else text.encode(self.encoding, "surrogateescape")
        if b"\0" in data:
            raise ValueError(f"the {what} holds a NUL byte")
        return data

    def _decode(self, data: bytes, raw: bool) -> Text:
        return data if raw else data.decode(self.encoding, "surrogateescape")

    # Calls ------------------------------------------------------------

    def _call(self, call: Callable[[], T]) -> Tuple[Optional[T], int]:
        """Runs ``call`` with this file's path in the slot; its result and status."""
        lib = self._lib
        with _call_lock:
            if lib.set_path(self._path) is None:
                return None, lib.status()  # type: ignore[return-value]
            result = call()
            return result, lib.status()  # type: ignore[return-value]

    def _with_password(self, password: Text,
                       call: Callable[[ctypes.c_void_p], int]) -> Tuple[Optional[int], int]:
        """Runs ``call`` with the password in a buffer of the binding's own,
        terminated, which is wiped afterwards whatever happens."""
        secret = bytearray(self._encode(password, "password") or b"")
        secret.append(0)
        try:
            buffer = (ctypes.c_char * len(secret)).from_buffer(secret)
            address = ctypes.cast(buffer, ctypes.c_void_p)
            result = self._call(lambda: call(address))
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

    def _error(self, status: int) -> CredentialError:
        text = self._lib.describe(status)
        message = text.decode("ascii", "replace") if isinstance(text, bytes) else str(text)
        return _ERRORS.get(status, CredentialError)(status, message)

    def save(self, user_id: Text, password: Text, extra: Optional[Text] = None) -> None:
        """Stores the user ID, the password's digest and the extra text, all or nothing."""
        user = self._encode(user_id, "user ID")
        more = self._encode(extra, "extra text")
        result, status = self._with_password(password, lambda p: self._lib.save(user, p, more))
        if result != 1:
            raise self._error(status)

    def verify(self, user_id: Text, password: Text) -> bool:
        """True when the file holds this user ID and password; False when it differs."""
        user = self._encode(user_id, "user ID")
        result, status = self._with_password(password, lambda p: self._lib.verify(user, p, None))
        return self._answer(result, status, STATUS_NO_MATCH)

    def load(self, *, raw: bool = False) -> Credential:
        """The stored user ID and extra text; ``raw=True`` gives them as bytes."""
        user = ctypes.create_string_buffer(_FIELD_CAPACITY)
        extra = ctypes.create_string_buffer(_FIELD_CAPACITY)
        result, status = self._call(lambda: self._lib.load(
            ctypes.cast(user, ctypes.c_void_p), _FIELD_CAPACITY,
            ctypes.cast(extra, ctypes.c_void_p), _FIELD_CAPACITY))
        if result != 1 or status != STATUS_OK:
            raise self._error(status if result != 1 else STATUS_TEXT_TRUNCATED)
        return Credential(self._decode(user.value, raw), self._decode(extra.value, raw))

    def matches(self, user_id: Text, extra: Text) -> bool:
        """True when the file holds exactly this user ID and extra text."""
        user = self._encode(user_id, "user ID")
        more = self._encode(extra, "extra text")
        result, status = self._call(lambda: self._lib.match(user, more))
        return self._answer(result, status, STATUS_NO_MATCH)

    def delete(self) -> bool:
        """Deletes the credential: True when one was deleted, False when there was none."""
        result, status = self._call(lambda: self._lib.delete())
        return self._answer(result, status, STATUS_NO_FILE)

    def __repr__(self) -> str:
        return f"CredentialFile({self.path!r})"

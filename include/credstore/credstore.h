/*
 * credstore: one login credential (user ID, password, extra text) kept in one
 * encrypted file for a host application.
 *
 * Conventions
 * - Texts are zero-terminated byte strings in the host's ANSI code page;
 *   lengths count bytes. A user ID or extra text holds at most 39 bytes
 *   (a crafted file can hold 40, which is read as it stands).
 * - Capacities are int byte counts that include the terminator. A buffer
 *   whose capacity is 0 or less is never written.
 * - Results are 1 for success or match and 0 for failure or mismatch.
 *   GetCredentialStatus then says why, for the calling thread: every call
 *   sets the thread's status (0 on success) but the three that never fail
 *   (GetCredentialStatus, DescribeCredentialStatus, GetCredentialFileFormat),
 *   which leave it alone. The system's own error indication (errno,
 *   GetLastError) is left as the failing call set it.
 * - The library never allocates memory for the caller, keeps no address
 *   passed in beyond the call, and holds no file open when a call returns.
 *   No copy of a password, digest or decrypted record survives a call:
 *   not on the stack below it, and not in the vector registers.
 * - Every call is synchronous. The path set by SetCredentialFilePath is
 *   shared by all threads without locking: set it before other threads call.
 * - Trust: a file is believed, written or deleted only when it is a
 *   regular file of the caller's or root's that no one else may write (on
 *   Windows, as its DACL says), reached by links of the caller's or root's
 *   through folders of the caller's or root's that no one else may write
 *   unless sticky (CREDSTORE_STATUS_UNSAFE_FOLDER). Saves
 *   need a folder of the caller's own: in a sticky folder others share
 *   (/tmp) any local user may take the file's name or its journal's
 *   ("-journal" added) first, and saves then fail until it is removed.
 *   Keeping the folders safe while the host runs is the host's duty. The
 *   rules in full, and whom they defend against: docs/security.md.
 * - On Windows the DLL exports the functions by ordinal only, at the
 *   ordinals given below; elsewhere they are exported by these names, the
 *   six operations in symbol version CREDSTORE_1, the two status
 *   functions in CREDSTORE_1.1, the four format settings in CREDSTORE_1.2
 *   and MigrateCredentialFile in CREDSTORE_1.3.
 * - Formats: reads take both file formats. Format 1 (208 bytes) keeps the
 *   password as its MD5 digest under the compiled-in key; format 2 (224
 *   bytes, opt-in) keeps Argon2id of that digest with a random salt,
 *   sealed with XChaCha20-Poly1305 under a 32-byte key: the compiled-in
 *   key's, or a key file's. A host that never calls the format settings
 *   writes format 1, byte for byte as version 1.1 did. The settings are
 *   process-wide, like the path: set them before other threads call.
 * - The calling convention is the platform's default C convention (cdecl on
 *   32-bit Windows).
 */
#ifndef CREDSTORE_CREDSTORE_H_
#define CREDSTORE_CREDSTORE_H_

/* The library's version. Semantic versioning: the soname, the DLL's
 * ordinals and the file format change only with the major version. */
#define CREDSTORE_VERSION_MAJOR 1
#define CREDSTORE_VERSION_MINOR 4
#define CREDSTORE_VERSION_PATCH 0

#if defined(_WIN32)
#define CREDSTORE_API
#elif defined(__GNUC__)
#define CREDSTORE_API __attribute__((visibility("default")))
#else
#define CREDSTORE_API
#endif

/* The calling convention: the platform's default C one. */
#define CREDSTORE_CALL

#ifdef __cplusplus
#define CREDSTORE_NOEXCEPT noexcept
extern "C" {
#else
#define CREDSTORE_NOEXCEPT
#endif

/* Why the calling thread's last call ended as it did (see Conventions).
 *
 * The rule: a number never changes meaning; new numbers may be added in
 * later minor versions, so a host must expect numbers it does not know
 * (DescribeCredentialStatus still gives a sentence for them). */
enum CredentialStatus {
  /* Success. */
  CREDSTORE_STATUS_OK = 0,
  /* LoadCredential returned 1, but a text did not fit its buffer and was
   * left empty: call again with larger buffers. */
  CREDSTORE_STATUS_TEXT_TRUNCATED = 1,
  /* No path has been set: call SetCredentialFilePath first. */
  CREDSTORE_STATUS_NO_PATH = 2,
  /* SetCredentialFilePath refused a path of 260 bytes or more, or the path
   * (its links followed) leaves no room for the journal's name beside it. */
  CREDSTORE_STATUS_PATH_TOO_LONG = 3,
  /* There is no file at the path: no credential has been saved. */
  CREDSTORE_STATUS_NO_FILE = 4,
  /* Save: the folder of the path does not exist. */
  CREDSTORE_STATUS_NO_FOLDER = 5,
  /* The system refused access to the file or its folder. */
  CREDSTORE_STATUS_PERMISSION_DENIED = 6,
  /* Another save or delete, or a peer's lock, holds the file: worth a
   * retry in a moment. */
  CREDSTORE_STATUS_HELD = 7,
  /* Not trusted: the path names a folder, a device, a FIFO or a socket. On
   * Windows also, before any open, a path that reaches a device, a named
   * pipe or a mailslot, '/' and '\' alike: reserved names (NUL, COM1, ...),
   * the \\.\ \\?\ and \??\ namespaces, and the PIPE and MAILSLOT shares
   * of any server. */
  CREDSTORE_STATUS_NOT_REGULAR = 8,
  /* Not trusted: the file belongs to a user other than the caller or root. */
  CREDSTORE_STATUS_FOREIGN_OWNER = 9,
  /* Not trusted: users other than its owner may write the file (or the
   * journal, or the key file): its group or others, by the mode or an ACL;
   * on Windows, anyone its DACL lets write but its owner, SYSTEM and the
   * Administrators. chmod go-w it. */
  CREDSTORE_STATUS_WRITABLE_BY_OTHERS = 10,
  /* The file does not start with the magic text: not a credential file. A
   * save never replaces it. */
  CREDSTORE_STATUS_NOT_CREDENTIAL_FILE = 11,
  /* The file is shorter than its header, or has no body. */
  CREDSTORE_STATUS_TOO_SHORT = 12,
  /* The body does not match the header's digest: the file is damaged. */
  CREDSTORE_STATUS_DAMAGED = 13,
  /* The file was written under another key (load; verify and match when
   * they do not match): in format 2 for certain, its key identifier names
   * another key; in format 1 its fields do not decode, most likely another
   * body key. */
  CREDSTORE_STATUS_OTHER_KEY = 14,
  /* Save: the user ID is longer than 39 bytes; nothing was written. */
  CREDSTORE_STATUS_USER_ID_TOO_LONG = 15,
  /* Save: the extra text is longer than 39 bytes; nothing was written. */
  CREDSTORE_STATUS_EXTRA_TOO_LONG = 16,
  /* Verify, match: the file holds another credential. It does not say
   * whether the user ID or the password (or extra text) differed. */
  CREDSTORE_STATUS_NO_MATCH = 17,
  /* A write, sync or removal failed (disk full, I/O error); what reads
   * returned before the call stays unless the disk refused that too. */
  CREDSTORE_STATUS_WRITE_FAILED = 18,
  /* A read failed, or the file's owner and mode could not be read. */
  CREDSTORE_STATUS_READ_FAILED = 19,
  /* An interrupted save's journal (the path with "-journal" added) is in
   * the way: it is not this library's, or the caller cannot remove it. */
  CREDSTORE_STATUS_JOURNAL_IN_THE_WAY = 20,
  /* A required pointer argument was null, or a setting was given a number
   * it does not take. */
  CREDSTORE_STATUS_INVALID_ARGUMENT = 21,
  /* Not trusted: a folder on the path (or, for a relative path, above the
   * current folder) may be changed by another user: it belongs to a user
   * other than the caller or root, or group or others may write it and it
   * is not sticky. Whoever may rename entries in a folder can swap the
   * file or put an old one back. Move the file, or make each folder on
   * the path owner-only (chmod go-w). */
  CREDSTORE_STATUS_UNSAFE_FOLDER = 22,
  /* Save, delete: the file has more than one name (a hard link), and
   * writing or emptying it would change what the other name reads. Remove
   * the other name first. Reads still accept such a file. */
  CREDSTORE_STATUS_SECOND_NAME = 23,
  /* Format 2: the file's key-derivation parameters are outside this
   * build's limits, refused from the header before any memory is taken:
   * weaker than the default a save writes (at least 2 passes and
   * 19,456 KiB), more memory than 256 MiB (128 MiB in a 32-bit process),
   * more passes times KiB than 786,432 (4 times the strong profile's), or
   * more than one lane. Or the memory they need could not be had. */
  CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED = 24,
  /* Format 2: the file names a format version or key derivation this
   * version does not know. */
  CREDSTORE_STATUS_UNSUPPORTED_FORMAT = 25,
  /* A read found a format-1 file after SetMinimumCredentialFormat(2): a
   * planted or restored older file cannot bring its weaker verifier back.
   * Save again to write format 2. */
  CREDSTORE_STATUS_FORMAT_REFUSED = 26,
  /* A key file (SetCredentialKeyFile's, or the installation's) holds no
   * key ring (exactly 32 bytes, or lines of 12 lowercase letters or 64 hex
   * digits), is longer than 2048 bytes, is protected with DPAPI for
   * another machine or user, or others may read it (POSIX: see
   * SetCredentialKeyFile; on Windows: its DACL lets anyone but its owner,
   * SYSTEM and Administrators read it, or it has a NULL DACL). */
  CREDSTORE_STATUS_KEY_FILE_REFUSED = 27,
  /* MigrateCredentialFile: only a save with the password can give the file
   * the save format: it is format 2 and the save format is format 1 (a
   * migration never goes back), or its key derivation is weaker than the
   * save format's (format 2 keeps no digest to make another verifier
   * of). Nothing was written; the file still reads as before. */
  CREDSTORE_STATUS_PASSWORD_NEEDED = 28,
  /* Since 1.3. A build without a key (a public build) found none where the
   * installation keeps it (Linux: $CREDENTIALS_DIRECTORY/credstore-key,
   * then credstore/key under the system configuration folder; Windows:
   * credstore\key under %ProgramData%) and no key file was named; or the
   * keys at hand hold none for this file's format (a format-1 file or
   * save and no 12-letter key). Nothing was read or written: install the
   * key (docs/operators.md, "Installing the key") or name a key file. */
  CREDSTORE_STATUS_NO_KEY = 29,
  /* Since 1.4. VerifyCredential returned 1 and, as the policy allows
   * (upgradeOnVerify), wrote the file again under the policy from the
   * password it checked: GetCredentialFileFormat and GetCredentialFileKdf
   * give what it holds now. */
  CREDSTORE_STATUS_UPGRADED = 30,
  /* Since 1.4. VerifyCredential returned 1 (the password matched); the
   * file is below the policy but was left as it was: it changed since it
   * was read (another save), its texts do not fit format 2, or the write
   * failed. It reads as before; the next verify tries again. */
  CREDSTORE_STATUS_UPGRADE_FAILED = 31
};

/* The formats SetCredentialSaveFormat takes. */
enum CredentialFormat {
  /* Version 1.1's file: MD5 of the password under the compiled-in key. */
  CREDSTORE_FORMAT_1 = 1,
  /* Argon2id (2 passes, 19 MiB), sealed with XChaCha20-Poly1305. */
  CREDSTORE_FORMAT_2 = 2,
  /* Format 2 with the stronger profile: 3 passes, 64 MiB. */
  CREDSTORE_FORMAT_2_STRONG = 3
};

/* Since 1.4. What the library does for the whole process, set at once by
 * SetCredentialPolicy (the earlier settings calls change parts of it).
 * `size` is sizeof (CredentialPolicy) as the host was compiled: a later
 * version adds members at the end only, and a larger struct is taken
 * when the members this version does not know are zero. */
typedef struct CredentialPolicy {
  unsigned int size;
  /* What saves write: CREDSTORE_FORMAT_1 (the default), _2 or _2_STRONG. */
  int saveFormat;
  /* Format 2's Argon2id for saves, passes and KiB; both 0 for the save
   * format's profile (2 and 19456, or 3 and 65536 for _2_STRONG). */
  unsigned int savePasses;
  unsigned int saveMemoryKiB;
  /* Reads refuse format-2 files that ask for fewer passes or less memory
   * (0: a default save's), or more (0: the library's own ceiling, four
   * times the strong profile's work); refused from the header, before
   * any memory is taken. Never outside the library's own limits. */
  unsigned int readMinPasses;
  unsigned int readMinMemoryKiB;
  unsigned int readMaxPasses;
  unsigned int readMaxMemoryKiB;
  /* 1 or 2: reads refuse older files, saves write at least this. */
  int minimumFormat;
  /* 1: a verify that matches a file below the policy (format 1 when
   * saves write format 2; format 2 under weaker parameters than saves
   * use, or under a key that is not the newest of the ring) writes it
   * again under the policy in the same call; a format-2 file's passes and
   * memory are never lowered: the policy's, raised to the file's where
   * those are higher, unless reads would not take that pair. 0: never. */
  int upgradeOnVerify;
} CredentialPolicy;

/* Ordinal 1. Deletes the credential at the stored path (a symbolic link
 * there is followed): its journal goes, the file is emptied, synced and
 * removed, through the folder the path led to and the handle that was
 * checked. 1 if it was deleted, 0 if not: no path, no such file, file in
 * use, no permission, a second name (a hard link), a journal beside it
 * that cannot be read (it may hold the credential), or a file a save would
 * not replace (not trusted, or 16 bytes or more without the magic text),
 * which is left as it was. */
CREDSTORE_API int CREDSTORE_CALL DeleteCredentialFile(void) CREDSTORE_NOEXCEPT;

/* Ordinal 2. Stores userId, the MD5 digest of password and extra (null for
 * none); null texts count as empty. All or nothing: 1 once the new
 * credential is on the disk; 0 if a text is over 39 bytes (nothing is
 * written), if the file is held, not to be trusted (the file, a link or a
 * folder on the way), has a second name, or is not a credential file
 * (16 bytes or more without the magic text), if an interrupted save's
 * journal is in the way, or if a write or sync failed; reads then return
 * what they returned before, unless the disk also refused to put that
 * back, or only the last step failed (removing the journal, syncing its
 * folder, closing the file), when the new credential is in place. A save
 * first finishes or undoes an interrupted one. */
CREDSTORE_API int CREDSTORE_CALL SaveCredential(const char* userId, const char* password,
                                                const char* extra) CREDSTORE_NOEXCEPT;

/* Ordinal 3. 1 if the file holds userId (byte for byte on POSIX, lstrcmpA on
 * Windows) and the digest of password (null counts as empty). extraOut, if
 * not null, receives the empty text. Under a policy with upgradeOnVerify,
 * a match of a file below the policy writes it again under the policy,
 * replacing exactly the bytes verified under the file's lock, all or
 * nothing as a save: still 1, with CREDSTORE_STATUS_UPGRADED or
 * CREDSTORE_STATUS_UPGRADE_FAILED (the answer never depends on the
 * write). A mismatch never writes. */
CREDSTORE_API int CREDSTORE_CALL VerifyCredential(const char* userId, const char* password,
                                                  char* extraOut) CREDSTORE_NOEXCEPT;

/* Ordinal 4. Stores a copy of path for all later calls and returns the
 * address of the stored path, the same on every call. A null path, or one of
 * 260 bytes or more, is refused: the stored path stays and null is returned. */
CREDSTORE_API const char* CREDSTORE_CALL SetCredentialFilePath(const char* path) CREDSTORE_NOEXCEPT;

/* Ordinal 5. Copies the stored user ID and extra text into the caller's
 * buffers, each only where it fits; both are emptied first (when their
 * capacity is 1 or more), so a text that does not fit, or a failed read,
 * leaves the empty text. extraOut may be null. A null userIdOut returns 0
 * and touches nothing. A file whose fields do not decode (written under
 * another body key) returns 0 with CREDSTORE_STATUS_OTHER_KEY and hands
 * out no text, whichever buffers it was given. */
CREDSTORE_API int CREDSTORE_CALL LoadCredential(char* userIdOut, int userIdCapacity, char* extraOut,
                                                int extraCapacity) CREDSTORE_NOEXCEPT;

/* Ordinal 6. 1 if the file holds exactly the bytes of userId and an extra
 * text equal to extra (byte for byte on POSIX, lstrcmpA on Windows); 0 for
 * null texts. */
CREDSTORE_API int CREDSTORE_CALL MatchUserIdAndExtra(const char* userId,
                                                     const char* extra) CREDSTORE_NOEXCEPT;

/* Ordinal 7. The CREDSTORE_STATUS_* value of the calling thread's last call
 * (0 before its first): any call but this one, DescribeCredentialStatus
 * and GetCredentialFileFormat, which leave it alone. Never fails, never
 * blocks. */
CREDSTORE_API int CREDSTORE_CALL GetCredentialStatus(void) CREDSTORE_NOEXCEPT;

/* Ordinal 8. A fixed English sentence for a status, never null; a number
 * this version does not know gets a sentence that says so. The text is
 * static: never freed, never changed. */
CREDSTORE_API const char* CREDSTORE_CALL DescribeCredentialStatus(int status) CREDSTORE_NOEXCEPT;

/* Ordinal 9. The format later saves write, for every thread:
 * CREDSTORE_FORMAT_1 (the default), CREDSTORE_FORMAT_2 or
 * CREDSTORE_FORMAT_2_STRONG. 1, or 0 with CREDSTORE_STATUS_INVALID_ARGUMENT
 * for another number (the setting stays). A save in format 2 replaces a
 * file of either format, and takes a fresh salt and nonce each time; its
 * key derivation takes tens of milliseconds and the memory named. */
CREDSTORE_API int CREDSTORE_CALL SetCredentialSaveFormat(int format) CREDSTORE_NOEXCEPT;

/* Ordinal 10. The format (1 or 2) of the file the calling thread's last
 * read (verify, load, match) took, whatever it concluded, or that its
 * verify wrote when it upgraded the file; 0 before any, or when that read
 * took no file. A host may re-save after a verify that
 * matched in format 1 to move the file to format 2. Never fails. */
CREDSTORE_API int CREDSTORE_CALL GetCredentialFileFormat(void) CREDSTORE_NOEXCEPT;

/* Ordinal 11. 1 or 2: reads refuse files of an older format
 * (CREDSTORE_STATUS_FORMAT_REFUSED), and saves write at least this format.
 * 1, or 0 with CREDSTORE_STATUS_INVALID_ARGUMENT for another number. */
CREDSTORE_API int CREDSTORE_CALL SetMinimumCredentialFormat(int format) CREDSTORE_NOEXCEPT;

/* Ordinal 12. The keys of a key file, for every thread: a ring of lines,
 * newest first, each 12 lowercase letters (the key a build configured with
 * them has) or 64 hex digits (a 32-byte key), with blank lines and lines
 * starting with '#' skipped, at most 8 keys and 2048 bytes; or, when the
 * bytes are no such lines, exactly 32 bytes (one key itself)
 * (docs/operators.md, "Installing the key").
 * Format-2 saves seal under the first key; a read opens a file with the
 * key of the ring it names. A 12-letter key is stretched with Argon2id
 * (64 MiB) once, when a format-2 file or save first needs it, and not
 * again when a key file holding it is named again. Format 1
 * keeps the compiled-in key; on a build without one (a public build) it
 * takes the ring's first 12-letter key. The file is read once, now, under
 * the credential file's rules (the caller's or root's, writable by no one
 * else, the folders on the way too) and may be read by no one else (POSIX:
 * no read bit for others, a group's only on a file of root's whose group
 * the caller is in, an ACL's named users the caller alone; on Windows: by
 * anyone but its owner, SYSTEM and Administrators, as its DACL says); on
 * Windows it may be protected with DPAPI. Null goes back to the
 * compiled-in key, or on a public build to the installation's. 1, or 0
 * with the status (CREDSTORE_STATUS_NO_FILE, a trust status, or
 * CREDSTORE_STATUS_KEY_FILE_REFUSED), the keys in use unchanged. The keys
 * replaced are wiped, and those in use at unload. */
CREDSTORE_API int CREDSTORE_CALL SetCredentialKeyFile(const char* path) CREDSTORE_NOEXCEPT;

/* Ordinal 13 (since 1.3). Moves the file at the stored path to the save
 * format (SetCredentialSaveFormat's, raised by SetMinimumCredentialFormat)
 * without the password: a format-1 file gets format 2's verifier made of
 * its stored digest, under a fresh salt and the key in use, and keeps its
 * user ID and extra text. Under the file's lock, the new image replaces
 * exactly the bytes read, all or nothing as a save: a save made since the
 * read is never undone (CREDSTORE_STATUS_HELD, nothing written; try
 * again). 1 when the file is in the save format afterwards: moved, or
 * already there (format 1 for format 1; format 2 whose passes and memory
 * are each at least those of the save format's profile). 0 with the
 * status otherwise: every refusal of a read (no file, not trusted,
 * damaged, another key, CREDSTORE_STATUS_FORMAT_REFUSED for a format-1
 * file under a minimum of 2: a planted older file is not made current),
 * CREDSTORE_STATUS_PASSWORD_NEEDED for a format-2 file bound for format
 * 1 or for stronger parameters, CREDSTORE_STATUS_USER_ID_TOO_LONG or
 * _EXTRA_TOO_LONG for a crafted 40-byte text format 2 cannot hold, and
 * every failure of a save. GetCredentialFileFormat is left alone. Takes
 * what a format-2 save takes when it moves a file. */
CREDSTORE_API int CREDSTORE_CALL MigrateCredentialFile(void) CREDSTORE_NOEXCEPT;

/* Ordinal 14 (since 1.4). Sets the whole policy for every thread (see
 * CredentialPolicy). 1, or 0 with CREDSTORE_STATUS_INVALID_ARGUMENT, the
 * policy unchanged: a null policy, a size smaller than this version's
 * first one or with unknown members set, a format or minimum that is not
 * one, only one of savePasses and saveMemoryKiB, save parameters or a
 * read range outside the library's limits, a floor above the ceiling, or
 * save parameters outside the policy's own read range (its files would
 * not read). SetCredentialSaveFormat, SetMinimumCredentialFormat keep
 * working and change their parts; SetCredentialSaveFormat also goes back
 * to its format's profile. */
CREDSTORE_API int CREDSTORE_CALL SetCredentialPolicy(const CredentialPolicy* policy)
    CREDSTORE_NOEXCEPT;

/* Ordinal 15 (since 1.4). The policy in force, into *policy: as many bytes
 * as policy->size says (set it first), every member given its value (the
 * profile's parameters and the library's limits written out in place of
 * zeros). 1, or 0 with CREDSTORE_STATUS_INVALID_ARGUMENT for a null
 * policy or a size below this version's first. */
CREDSTORE_API int CREDSTORE_CALL GetCredentialPolicy(CredentialPolicy* policy) CREDSTORE_NOEXCEPT;

/* Ordinal 16 (since 1.4). The Argon2id passes and KiB of the format-2 file
 * the calling thread's last read took, or that its last verify wrote
 * when it upgraded the file; 0 and 0 for a format-1 file or none. Either
 * pointer may be null. Never fails; leaves the status alone. */
CREDSTORE_API void CREDSTORE_CALL GetCredentialFileKdf(unsigned int* passes,
                                                       unsigned int* memoryKiB) CREDSTORE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* CREDSTORE_CREDSTORE_H_ */

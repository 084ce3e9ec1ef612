/*
 * credstore: one login credential (user ID, password, extra text) kept in one
 * encrypted file for a host application.
 *
 * Conventions
 * - Texts are zero-terminated byte strings in the host's ANSI code page;
 *   lengths count bytes. A user ID or extra text holds at most 39 bytes.
 * - Capacities are int byte counts that include the terminator. A buffer
 *   whose capacity is 0 or less is never written.
 * - Results are 1 for success or match and 0 for failure or mismatch; no
 *   failure is explained. The library sets no error indication of its own.
 * - The library never allocates memory for the caller, keeps no address
 *   passed in beyond the call, and holds no file open when a call returns.
 * - Every call is synchronous. The path set by SetCredentialFilePath is
 *   shared by all threads without locking: set it before other threads call.
 * - On Windows the DLL exports the six functions by ordinal only, at the
 *   ordinals given below; elsewhere they are exported by these names.
 * - The calling convention is the platform's default C convention (cdecl on
 *   32-bit Windows).
 */
#ifndef CREDSTORE_CREDSTORE_H_
#define CREDSTORE_CREDSTORE_H_

/* The library's version. Semantic versioning: the soname, the DLL's
 * ordinals and the file format change only with the major version. */
#define CREDSTORE_VERSION_MAJOR 1
#define CREDSTORE_VERSION_MINOR 0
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

/* Ordinal 1. Deletes the file at the stored path; nonzero if it was deleted,
 * 0 if not (no path, no such file, file in use, no permission). */
CREDSTORE_API int CREDSTORE_CALL DeleteCredentialFile(void) CREDSTORE_NOEXCEPT;

/* Ordinal 2. Stores userId, the MD5 digest of password and extra (null for
 * none); null texts count as empty. All or nothing: 1 once the new
 * credential is on the disk; 0 if a text is over 39 bytes (nothing is
 * written), if the file is held, not to be trusted or not a credential file,
 * or if a write or sync failed, and then the old credential stays. */
CREDSTORE_API int CREDSTORE_CALL SaveCredential(const char* userId, const char* password,
                                                const char* extra) CREDSTORE_NOEXCEPT;

/* Ordinal 3. 1 if the file holds userId (byte for byte on POSIX, lstrcmpA on
 * Windows) and the digest of password (null counts as empty). extraOut, if
 * not null, receives the empty text. */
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
 * and touches nothing. */
CREDSTORE_API int CREDSTORE_CALL LoadCredential(char* userIdOut, int userIdCapacity, char* extraOut,
                                                int extraCapacity) CREDSTORE_NOEXCEPT;

/* Ordinal 6. 1 if the file holds exactly the bytes of userId and an extra
 * text equal to extra (byte for byte on POSIX, lstrcmpA on Windows); 0 for
 * null texts. */
CREDSTORE_API int CREDSTORE_CALL MatchUserIdAndExtra(const char* userId,
                                                     const char* extra) CREDSTORE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* CREDSTORE_CREDSTORE_H_ */

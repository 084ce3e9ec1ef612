// What the tool shows: texts and paths escaped for a terminal or as JSON,
// and the words for a status, a refused file or a folder at fault.
#ifndef CREDSTORE_TOOLS_CREDSTORE_OUTPUT_H_
#define CREDSTORE_TOOLS_CREDSTORE_OUTPUT_H_

#include <cstddef>
#include <string>

#include "store/credential_image.h"
#include "store/credential_store.h"

namespace credstore::tool {

// A path or text as it can be shown to a person: control bytes, DEL, the
// bytes 0x80-0x9F that are no part of a UTF-8 character and the code
// points that steer a terminal or hide (C1 controls; the invisible format
// characters U+200B-U+200F, U+2028-U+202E, U+2060-U+2069 and U+FEFF) as
// \xNN of each byte. Other bytes stay as they are.
std::string Printable(const char* text);

// A text as it can be shown on one line: quoted, other bytes as \xNN.
std::string Shown(const char* text);

// A text as a JSON string (the code points Printable escapes as \uXXXX),
// and a boolean as JSON.
std::string Json(const char* text);
std::string Json(bool value);

// A text as a JSON member; one that is not valid UTF-8 also as NAME_hex,
// its bytes in hex.
std::string JsonMember(const char* name, const char* text);

// `n` bytes as lowercase hex digits.
std::string Hex(const void* bytes, std::size_t n);

// Says "credstore: PATH: MESSAGE" on standard error; returns kError.
int PathError(const char* path, const char* message);

// The system's word for why the last call failed.
const char* SystemReason();

// The key's fingerprint, 8 hex digits.
std::string Fingerprint(const BodyKey& key);

// Why the library will not believe or write a file, or null when it may.
const char* TrustRule(FileTrust trust);

// Which folder or link on the way to `path` is refused, and what to do.
std::string UnsafeWay(const char* path);

// Says why a key file was refused ("credstore: KEYFILE: ..."); kError.
int SayKeyFileStatus(const char* keyFile, int status);

// The tool's words for a status of the file at `path`, the same for every
// command: lowercase, no final stop, "refused: " first for a file reads do
// not believe.
std::string Words(const char* path, int status);

// Says "credstore: PATH: WORDS" for a status (nothing for no match) and
// gives the exit status: kNoFile for no credential file; for a save or
// delete (`update`) kError for anything else; for a read kNo for a
// refused file or no match, kError for the system's errors.
int SayStatus(const char* path, int status, bool update);

// The exit status, in a word, for a person at a terminal: "match" or
// "no match" (scripts have the status).
void SayMatchOnTerminal(int status);

// SayStatus for the status of the save or delete that just returned 0.
int ExplainWriteFailure(const char* path);

// Warns that whoever may read the file has the password's digest.
void WarnOthersMayRead(const char* path);

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_OUTPUT_H_

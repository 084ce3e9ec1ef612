// Package credstore keeps one login credential (a user ID, the MD5 digest of
// a password, an extra text) in one encrypted file, through the credstore
// library: cgo against the installed shared library on Linux, the DLL
// loaded at run time (by ordinal, no cgo) on Windows.
//
// Any number of Files may be used from any number of goroutines: the
// library has one path slot for the whole process, and the package holds
// one mutex from setting the path to reading the call's status.
package credstore

import (
	"bytes"
	"errors"
	"fmt"
	"io/fs"
	"sync"
)

// Version is the library version this package follows.
const Version = "1.2.0"

// The library's status numbers, as Error.Status gives them (credstore.h
// names them CREDSTORE_STATUS_*). A number never changes meaning; later
// versions may add numbers.
const (
	StatusOK                = 0
	StatusTextTruncated     = 1
	StatusNoPath            = 2
	StatusPathTooLong       = 3
	StatusNoFile            = 4
	StatusNoFolder          = 5
	StatusPermissionDenied  = 6
	StatusHeld              = 7
	StatusNotRegular        = 8
	StatusForeignOwner      = 9
	StatusWritableByOthers  = 10
	StatusNotCredentialFile = 11
	StatusTooShort          = 12
	StatusDamaged           = 13
	StatusOtherKey          = 14
	StatusUserIDTooLong     = 15
	StatusExtraTooLong      = 16
	StatusNoMatch           = 17
	StatusWriteFailed       = 18
	StatusReadFailed        = 19
	StatusJournalInTheWay   = 20
	StatusInvalidArgument   = 21
	StatusUnsafeFolder      = 22
	StatusSecondName        = 23
	fieldCapacity           = 41 // 39 bytes, a crafted 40, the terminator
)

// Targets for errors.Is, one per kind of failure. An *Error is also
// fs.ErrNotExist for no credential file (or no folder for it) and
// fs.ErrPermission when the system denied access.
var (
	ErrNoFile        = errors.New("credstore: no credential file")
	ErrHeld          = errors.New("credstore: held by another save or another program")
	ErrUntrusted     = errors.New("credstore: refused: the file or its folder is not trusted")
	ErrDamaged       = errors.New("credstore: refused: not a credential file, damaged, or under another key")
	ErrTooLong       = errors.New("credstore: a text is longer than 39 bytes")
	ErrEmptyPassword = errors.New("credstore: the password is empty (set File.AllowEmptyPassword to store one)")
)

// Error is every failure of a call but a mismatch.
type Error struct {
	Op     string // the call: "save", "verify", "load", "match" or "delete"
	Path   string // the credential file
	Status int    // the library's status number
}

// words are the package's lowercase words for a status, as Go's own
// errors read.
var words = map[int]string{
	StatusTextTruncated:     "a text did not fit its buffer",
	StatusNoPath:            "no path was set",
	StatusPathTooLong:       "the path is too long",
	StatusNoFile:            "no credential file",
	StatusNoFolder:          "no credential file: its folder does not exist",
	StatusPermissionDenied:  "permission denied",
	StatusHeld:              "held by another save or another program; try again",
	StatusNotRegular:        "refused: not a regular file",
	StatusForeignOwner:      "refused: owned by another user",
	StatusWritableByOthers:  "refused: users other than its owner may write it",
	StatusNotCredentialFile: "refused: not a credential file",
	StatusTooShort:          "refused: damaged: too short",
	StatusDamaged:           "refused: damaged: the body does not match the header's digest",
	StatusOtherKey:          "refused: the fields do not decode: probably written under another key",
	StatusUserIDTooLong:     "the user ID is longer than 39 bytes",
	StatusExtraTooLong:      "the extra text is longer than 39 bytes",
	StatusWriteFailed:       "writing failed: the disk is full, or a write or sync failed",
	StatusReadFailed:        "reading failed",
	StatusJournalInTheWay:   "a file at PATH-journal is in the way: not an interrupted save of ours, or it cannot be removed",
	StatusInvalidArgument:   "an argument holds a NUL byte",
	StatusUnsafeFolder:      "refused: a folder on the path may be changed by another user",
	StatusSecondName:        "refused: the file has a second name (a hard link)",
}

// Error reads as Go's own: "credstore: load /var/lib/app/cred.bin: no
// credential file".
func (e *Error) Error() string {
	w, ok := words[e.Status]
	if !ok {
		w = fmt.Sprintf("failed with status %d", e.Status)
	}
	return "credstore: " + e.Op + " " + e.Path + ": " + w
}

// Is makes errors.Is(err, target) true for the kind's sentinel (ErrNoFile,
// ErrHeld, ErrUntrusted, ErrDamaged, ErrTooLong) and for fs.ErrNotExist
// and fs.ErrPermission where the status is one of theirs.
func (e *Error) Is(target error) bool {
	switch e.Status {
	case StatusNoFile, StatusNoFolder:
		return target == ErrNoFile || target == fs.ErrNotExist
	case StatusPermissionDenied:
		return target == fs.ErrPermission
	case StatusHeld:
		return target == ErrHeld
	case StatusNotRegular, StatusForeignOwner, StatusWritableByOthers, StatusUnsafeFolder,
		StatusSecondName:
		return target == ErrUntrusted
	case StatusNotCredentialFile, StatusTooShort, StatusDamaged, StatusOtherKey:
		return target == ErrDamaged
	case StatusUserIDTooLong, StatusExtraTooLong:
		return target == ErrTooLong
	}
	return false
}

// Credential is what Load returns: never the password.
type Credential struct {
	UserID string
	Extra  string
}

// File is one credential file. It holds nothing open between calls.
type File struct {
	// AllowEmptyPassword lets Save store an empty password, which whoever
	// knows the user ID could then log in with; Save refuses one without
	// it (ErrEmptyPassword), as the tool does without --allow-empty-password.
	AllowEmptyPassword bool

	path []byte // with its terminator
}

// The one path slot of the library, for every goroutine.
var slot sync.Mutex

// Open returns the credential file at path; nothing is read until a call.
func Open(path string) *File {
	return &File{path: append([]byte(path), 0)}
}

// text is s with a terminator, or an error for a NUL byte inside.
func text(s []byte, what string) ([]byte, error) {
	if bytes.IndexByte(s, 0) >= 0 {
		return nil, fmt.Errorf("credstore: the %s holds a NUL byte", what)
	}
	return append(append(make([]byte, 0, len(s)+1), s...), 0), nil
}

// wipe zeroes the package's copy of a secret.
func wipe(b []byte) {
	for i := range b {
		b[i] = 0
	}
}

// call runs f with this file's path in the slot and returns f's result and
// the call's status.
func (f *File) call(run func() int) (int, int) {
	if bytes.IndexByte(f.path[:len(f.path)-1], 0) >= 0 {
		return 0, StatusInvalidArgument
	}
	slot.Lock()
	defer slot.Unlock()
	if !setPath(f.path) {
		return 0, getStatus()
	}
	result := run()
	return result, getStatus()
}

func (f *File) failure(op string, status int) error {
	return &Error{Op: op, Path: string(f.path[:len(f.path)-1]), Status: status}
}

// answer is a yes-or-no call's result: true for 1, false for a mismatch,
// and any other status as its error.
func (f *File) answer(op string, result, status int) (bool, error) {
	if result == 1 {
		return true, nil
	}
	if status == StatusNoMatch {
		return false, nil
	}
	return false, f.failure(op, status)
}

// Describe is the library's own sentence for a status (English, never
// empty), as credstore.h's DescribeCredentialStatus gives it.
func Describe(status int) string { return describe(status) }

// SaveBytes stores the user ID, the password's digest and the extra text,
// all or nothing; texts as bytes, which need not be UTF-8. An empty
// password is ErrEmptyPassword unless AllowEmptyPassword is set.
func (f *File) SaveBytes(userID, password, extra []byte) error {
	u, err := text(userID, "user ID")
	if err != nil {
		return err
	}
	e, err := text(extra, "extra text")
	if err != nil {
		return err
	}
	if len(password) == 0 && !f.AllowEmptyPassword {
		return ErrEmptyPassword
	}
	p, err := text(password, "password")
	if err != nil {
		return err
	}
	defer wipe(p)
	result, status := f.call(func() int { return save(u, p, e) })
	if result != 1 {
		return f.failure("save", status)
	}
	return nil
}

// Save is SaveBytes for strings.
func (f *File) Save(userID, password, extra string) error {
	p := []byte(password)
	defer wipe(p)
	return f.SaveBytes([]byte(userID), p, []byte(extra))
}

// VerifyBytes reports whether the file holds this user ID and password;
// false with a nil error is a mismatch.
func (f *File) VerifyBytes(userID, password []byte) (bool, error) {
	u, err := text(userID, "user ID")
	if err != nil {
		return false, err
	}
	p, err := text(password, "password")
	if err != nil {
		return false, err
	}
	defer wipe(p)
	result, status := f.call(func() int { return verify(u, p) })
	return f.answer("verify", result, status)
}

// Verify is VerifyBytes for strings.
func (f *File) Verify(userID, password string) (bool, error) {
	p := []byte(password)
	defer wipe(p)
	return f.VerifyBytes([]byte(userID), p)
}

// LoadBytes returns the stored user ID and extra text as bytes.
func (f *File) LoadBytes() (userID, extra []byte, err error) {
	u := make([]byte, fieldCapacity)
	e := make([]byte, fieldCapacity)
	result, status := f.call(func() int { return load(u, e) })
	if result != 1 || status != StatusOK {
		if result == 1 {
			status = StatusTextTruncated
		}
		return nil, nil, f.failure("load", status)
	}
	return u[:bytes.IndexByte(u, 0)], e[:bytes.IndexByte(e, 0)], nil
}

// Load returns the stored user ID and extra text.
func (f *File) Load() (Credential, error) {
	u, e, err := f.LoadBytes()
	if err != nil {
		return Credential{}, err
	}
	return Credential{UserID: string(u), Extra: string(e)}, nil
}

// MatchBytes reports whether the file holds exactly this user ID and extra
// text; false with a nil error is a mismatch.
func (f *File) MatchBytes(userID, extra []byte) (bool, error) {
	u, err := text(userID, "user ID")
	if err != nil {
		return false, err
	}
	e, err := text(extra, "extra text")
	if err != nil {
		return false, err
	}
	result, status := f.call(func() int { return match(u, e) })
	return f.answer("match", result, status)
}

// Match is MatchBytes for strings.
func (f *File) Match(userID, extra string) (bool, error) {
	return f.MatchBytes([]byte(userID), []byte(extra))
}

// Delete deletes the credential; an error that is ErrNoFile (and
// fs.ErrNotExist) when there was none.
func (f *File) Delete() error {
	result, status := f.call(deleteFile)
	if result != 1 {
		return f.failure("delete", status)
	}
	return nil
}

// IsNoFile reports whether err says there is no credential file.
func IsNoFile(err error) bool { return errors.Is(err, ErrNoFile) }

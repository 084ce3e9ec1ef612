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
	"sync"
)

// Version is the library version this package follows.
const Version = "1.1.0"

// The library's status numbers. A number never changes meaning; later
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

// Error is every failure but a mismatch: the library's status and its
// sentence.
type Error struct {
	Status  int
	Message string
}

func (e *Error) Error() string { return e.Message }

// Is lets errors.Is(err, ErrNoFile) and the like pick out one case.
func (e *Error) Is(target error) bool {
	t, ok := target.(*Error)
	return ok && t.Message == "" && t.Status == e.Status
}

// Targets for errors.Is.
var (
	ErrNoFile = &Error{Status: StatusNoFile}
	ErrHeld   = &Error{Status: StatusHeld}
)

// Credential is what Load returns: never the password.
type Credential struct {
	UserID string
	Extra  string
}

// File is one credential file.
type File struct {
	path []byte // with its terminator
}

// The one path slot of the library, for every goroutine.
var slot sync.Mutex

// Open returns the credential file at path; nothing is read until a call.
func Open(path string) *File {
	return &File{path: append([]byte(path), 0)}
}

func text(s []byte, what string) ([]byte, error) {
	if bytes.IndexByte(s, 0) >= 0 {
		return nil, fmt.Errorf("credstore: the %s holds a NUL byte", what)
	}
	return append(append(make([]byte, 0, len(s)+1), s...), 0), nil
}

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

func failure(status int) error {
	return &Error{Status: status, Message: describe(status)}
}

// answer is a yes-or-no call's result: true for 1, false for a mismatch,
// and any other status as its error.
func answer(result, status int) (bool, error) {
	if result == 1 {
		return true, nil
	}
	if status == StatusNoMatch {
		return false, nil
	}
	return false, failure(status)
}

// SaveBytes stores the user ID, the password's digest and the extra text,
// all or nothing; texts as bytes, which need not be UTF-8.
func (f *File) SaveBytes(userID, password, extra []byte) error {
	u, err := text(userID, "user ID")
	if err != nil {
		return err
	}
	e, err := text(extra, "extra text")
	if err != nil {
		return err
	}
	p, err := text(password, "password")
	if err != nil {
		return err
	}
	defer wipe(p)
	result, status := f.call(func() int { return save(u, p, e) })
	if result != 1 {
		return failure(status)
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
	return answer(result, status)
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
		return nil, nil, failure(status)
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
	return answer(result, status)
}

// Match is MatchBytes for strings.
func (f *File) Match(userID, extra string) (bool, error) {
	return f.MatchBytes([]byte(userID), []byte(extra))
}

// Delete deletes the credential; an error wrapping ErrNoFile when there was
// none.
func (f *File) Delete() error {
	result, status := f.call(deleteFile)
	if result != 1 {
		return failure(status)
	}
	return nil
}

// IsNoFile reports whether err says there is no credential file.
func IsNoFile(err error) bool { return errors.Is(err, ErrNoFile) }

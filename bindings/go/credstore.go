// Package credstore keeps one login credential (a user ID, the MD5 digest of
// a password, an extra text) in one encrypted file, through the credstore
// library: cgo against the installed shared library on Linux, the DLL
// loaded at run time (by ordinal, no cgo) on Windows.
//
// Format 2 (an Argon2id verifier sealed with XChaCha20-Poly1305) is chosen
// per File (File.Format, File.KeyFile, File.MinimumFormat); reads take
// either format. File.Policy holds the rest of the library's policy (1.4):
// format 2's parameters, the range reads take, and Upgrade, which moves a
// file below the policy to it at a verify that matches (LastUpgrade says
// what happened).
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
	"runtime"
	"sync"
	"unsafe"
)

// Version is the library version this package follows.
const Version = "1.4.0"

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
	StatusKdfRefused        = 24 // format 2's key derivation past this build's limits
	StatusUnsupportedFormat = 25
	StatusFormatRefused     = 26 // format 1 after MinimumFormat 2
	StatusKeyFileRefused    = 27
	StatusPasswordNeeded    = 28 // Migrate: only a save with the password reaches the format
	StatusNoKey             = 29 // a public build with no key installed, or none for the format
	StatusUpgraded          = 30 // Verify matched and wrote the file again under the policy
	StatusUpgradeFailed     = 31 // Verify matched; the file below the policy was left as it was
	fieldCapacity           = 41 // 39 bytes, a crafted 40, the terminator
)

// The formats a save writes (credstore.h's CREDSTORE_FORMAT_*).
const (
	Format1       = 1 // 1.1's file: MD5 of the password under the compiled-in key
	Format2       = 2 // Argon2id (2 passes, 19 MiB) sealed with XChaCha20-Poly1305
	Format2Strong = 3 // format 2 with 3 passes over 64 MiB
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
	// Format 2's: each is also ErrDamaged (the first two) or ErrUntrusted.
	ErrKdfRefused        = errors.New("credstore: refused: the key derivation asks for more than this build allows")
	ErrUnsupportedFormat = errors.New("credstore: refused: a format this version does not know")
	ErrFormatRefused     = errors.New("credstore: refused: format 1 after the move to format 2")
	ErrKeyFileRefused    = errors.New("credstore: the key file holds no key or others may read it")
	// Migrate's: a format-2 file under weaker parameters than asked.
	ErrPasswordNeeded = errors.New("credstore: only a save with the password can move the file to that format")
	// A public build found no key in the installation (or none for the format).
	ErrNoKey = errors.New("credstore: no key: install it or name a key file")
)

// Error is every failure of a call but a mismatch.
type Error struct {
	// The call: "save", "verify", "load", "match", "delete", "migrate", or
	// the setting "save format", "minimum format", "policy" or "key file".
	Op     string
	Path   string // the credential file (the key file for "key file")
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
	StatusOtherKey:          "refused: written under another key (format 2: its key identifier names another key; format 1: its fields do not decode, most likely another key)",
	StatusUserIDTooLong:     "the user ID is longer than 39 bytes",
	StatusExtraTooLong:      "the extra text is longer than 39 bytes",
	StatusWriteFailed:       "writing failed: the disk is full, or a write or sync failed",
	StatusReadFailed:        "reading failed",
	StatusJournalInTheWay:   "a file at PATH-journal is in the way: not an interrupted save of ours, or it cannot be removed",
	StatusInvalidArgument:   "invalid argument",
	StatusUnsafeFolder:      "refused: a folder on the path may be changed by another user",
	StatusSecondName:        "refused: the file has a second name (a hard link)",
	StatusKdfRefused:        "refused: the key derivation asks for more than this build allows, or its memory could not be had",
	StatusUnsupportedFormat: "refused: a format version or key derivation this version does not know",
	StatusFormatRefused:     "refused: format 1, and format 2 is the minimum",
	StatusKeyFileRefused:    "refused: not a key ring (32 bytes, or lines of 12 lowercase letters or 64 hex digits), or others may read it",
	StatusPasswordNeeded:    "format 2 under weaker parameters than asked: only a save with the password can strengthen it",
	StatusNoKey:             "no key: this build carries none and the installation has none for this file; install it or name a key file",
	StatusUpgraded:          "verified, and written again under the policy",
	StatusUpgradeFailed:     "verified; the file is below the policy and was left as it was",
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
	case StatusKdfRefused:
		return target == ErrKdfRefused || target == ErrDamaged
	case StatusUnsupportedFormat:
		return target == ErrUnsupportedFormat || target == ErrDamaged
	case StatusFormatRefused:
		return target == ErrFormatRefused || target == ErrUntrusted
	case StatusKeyFileRefused:
		return target == ErrKeyFileRefused
	case StatusPasswordNeeded:
		return target == ErrPasswordNeeded
	case StatusNoKey:
		return target == ErrNoKey
	}
	return false
}

// Credential is what Load returns: never the password.
type Credential struct {
	UserID string
	Extra  string
}

// Policy is the library's CredentialPolicy (credstore.h), set for each
// call of the File it belongs to; its zero value is the library's default.
type Policy struct {
	// Format and MinimumFormat, where not 0, take the place of File.Format
	// and File.MinimumFormat.
	Format int
	// Passes and MemoryKiB (both or neither) are format 2's Argon2id for
	// saves, migrations and upgrades in place of the format's profile.
	Passes, MemoryKiB uint32
	// The format-2 files reads take (0: the library's own bound), refused
	// from the header before any memory is taken.
	ReadMinPasses, ReadMinMemoryKiB, ReadMaxPasses, ReadMaxMemoryKiB uint32
	MinimumFormat                                                    int
	// Upgrade: a Verify that matches a file below the policy writes it
	// again under the policy in the same call (all or nothing, never over
	// a save made since the read). Verify's answer is the same either way.
	Upgrade bool
}

// File is one credential file. It holds nothing open between calls.
type File struct {
	// AllowEmptyPassword lets Save store an empty password, which whoever
	// knows the user ID could then log in with; Save refuses one without
	// it (ErrEmptyPassword), as the tool does without --allow-empty-password.
	AllowEmptyPassword bool

	// Format is what Save writes: Format1 (or 0), Format2 or Format2Strong.
	Format int
	// KeyFile names a key ring (a line a key, newest first: 12 lowercase
	// letters or 64 hex digits; or 1.2.0's 32 raw bytes), read when a call
	// first needs it under the credential file's trust rules, and again
	// whenever another File names another; empty is the library's
	// compiled-in key, or on a public build the installation's.
	KeyFile string
	// MinimumFormat 2 makes reads refuse a format-1 file (ErrFormatRefused)
	// and saves write format 2 at least.
	MinimumFormat int
	// Policy is the rest of the library's policy; a policy the library
	// refuses is an *Error with Op "policy" and StatusInvalidArgument at
	// the call, which then does nothing.
	Policy Policy

	path        []byte // with its terminator
	lastFormat  int
	lastUpgrade int
	lastKdf     [2]uint32
}

// The one path slot of the library, for every goroutine; with the format
// settings and the key file, which are the process's too.
var (
	slot       sync.Mutex
	keyFileSet string
)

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

// wipe zeroes the package's copy of a secret (a variable, so the tests
// can see each copy wiped).
var wipe = func(b []byte) {
	for i := range b {
		b[i] = 0
	}
}

// call runs f with this file's path and formats in the library's settings
// and returns f's result and the call's status; a key file the library
// refuses is an error of its own.
func (f *File) call(run func() int, read bool) (int, int, error) {
	if bytes.IndexByte(f.path[:len(f.path)-1], 0) >= 0 {
		return 0, StatusInvalidArgument, nil
	}
	slot.Lock()
	defer slot.Unlock()
	// The status and the format read are the calling thread's: one OS
	// thread from the path to the status.
	runtime.LockOSThread()
	defer runtime.UnlockOSThread()
	if !setPath(f.path) {
		return 0, getStatus(), nil
	}
	if err := f.applyFormats(); err != nil {
		return 0, 0, err
	}
	result := run()
	status := getStatus()
	if read && hasFormats() {
		f.lastFormat = fileFormat()
	}
	if read && hasPolicy() {
		f.lastKdf[0], f.lastKdf[1] = fileKdf()
	}
	return result, status, nil
}

// policy is f's whole policy as the library takes it, for saves of format.
func (f *File) policy(format int) cPolicy {
	p := f.Policy
	minimum := p.MinimumFormat
	if minimum == 0 {
		minimum = f.MinimumFormat
	}
	if minimum == 0 {
		minimum = 1
	}
	upgrade := int32(0)
	if p.Upgrade {
		upgrade = 1
	}
	return cPolicy{
		size:       uint32(unsafe.Sizeof(cPolicy{})),
		saveFormat: int32(format), savePasses: p.Passes, saveMemoryKiB: p.MemoryKiB,
		readMinPasses: p.ReadMinPasses, readMinMemoryKiB: p.ReadMinMemoryKiB,
		readMaxPasses: p.ReadMaxPasses, readMaxMemoryKiB: p.ReadMaxMemoryKiB,
		minimumFormat: int32(minimum), upgradeOnVerify: upgrade,
	}
}

// saveFormat is the format f's saves write: Policy.Format, else Format.
func (f *File) saveFormat() int {
	if f.Policy.Format != 0 {
		return f.Policy.Format
	}
	if f.Format != 0 {
		return f.Format
	}
	return Format1
}

// applyFormats sets f's formats and key file in the library; an error
// names the setting that failed, with the library's status for it.
func (f *File) applyFormats() error {
	if !hasFormats() {
		// A 1.1 library: the first setting asked for is the one it lacks.
		for _, s := range []struct {
			asked bool
			op    string
		}{{f.Format > Format1, "save format"}, {f.MinimumFormat > 1, "minimum format"}, {f.KeyFile != "", "key file"}} {
			if s.asked {
				return &Error{Op: s.op, Path: f.name(), Status: StatusUnsupportedFormat}
			}
		}
		return nil
	}
	if hasPolicy() {
		// The 1.2 fields' errors name their setting, as before.
		format, minimum := f.saveFormat(), f.policy(0).minimumFormat
		if format < Format1 || format > Format2Strong {
			return &Error{Op: "save format", Path: f.name(), Status: StatusInvalidArgument}
		}
		if minimum < 1 || minimum > 2 {
			return &Error{Op: "minimum format", Path: f.name(), Status: StatusInvalidArgument}
		}
		p := f.policy(format)
		if setPolicy(&p) != 1 {
			return &Error{Op: "policy", Path: f.name(), Status: getStatus()}
		}
		return f.applyKeyFile()
	}
	if f.Policy != (Policy{}) {
		return &Error{Op: "policy", Path: f.name(), Status: StatusUnsupportedFormat}
	}
	format, minimum := f.Format, f.MinimumFormat
	if format == 0 {
		format = Format1
	}
	if minimum == 0 {
		minimum = 1
	}
	if setSaveFormat(format) != 1 {
		return &Error{Op: "save format", Path: f.name(), Status: getStatus()}
	}
	if setMinimumFormat(minimum) != 1 {
		return &Error{Op: "minimum format", Path: f.name(), Status: getStatus()}
	}
	return f.applyKeyFile()
}

// applyKeyFile names f's key file to the library when another is in use.
func (f *File) applyKeyFile() error {
	if f.KeyFile != keyFileSet {
		var key []byte
		if f.KeyFile != "" {
			var err error
			if key, err = text([]byte(f.KeyFile), "key file's path"); err != nil {
				return err
			}
		}
		if setKeyFile(key) != 1 {
			return &Error{Op: "key file", Path: f.KeyFile, Status: getStatus()}
		}
		keyFileSet = f.KeyFile
	}
	return nil
}

// LastFormat is the format (1 or 2) the last read through f found, 0
// before any.
func (f *File) LastFormat() int {
	slot.Lock()
	defer slot.Unlock()
	return f.lastFormat
}

// LastUpgrade says what f's last Verify wrote: StatusUpgraded when it
// moved the file to the policy, StatusUpgradeFailed when the file is below
// the policy and was left as it was (changed since it was read, texts too
// long for format 2, or the write failed; it reads as before), 0 when
// there was nothing to write (no match, already at the policy, or no
// Policy.Upgrade).
func (f *File) LastUpgrade() int {
	slot.Lock()
	defer slot.Unlock()
	return f.lastUpgrade
}

// LastKdf is the Argon2id passes and KiB of the format-2 file the last read
// through f found, or that its Verify wrote; 0 and 0 for format 1 or none.
func (f *File) LastKdf() (passes, memoryKiB uint32) {
	slot.Lock()
	defer slot.Unlock()
	return f.lastKdf[0], f.lastKdf[1]
}

// EffectivePolicy is the policy f's calls run under as the library reads
// it back (GetCredentialPolicy): the profile's parameters and the library's
// limits in place of zeros, Upgrade as set.
func (f *File) EffectivePolicy() (Policy, error) {
	if !hasPolicy() {
		return Policy{}, f.failure("policy", StatusUnsupportedFormat)
	}
	var p cPolicy
	p.size = uint32(unsafe.Sizeof(p))
	result, status, err := f.call(func() int { return getPolicy(&p) }, false)
	if err != nil {
		return Policy{}, err
	}
	if result != 1 {
		return Policy{}, f.failure("policy", status)
	}
	return Policy{
		Format: int(p.saveFormat), Passes: p.savePasses, MemoryKiB: p.saveMemoryKiB,
		ReadMinPasses: p.readMinPasses, ReadMinMemoryKiB: p.readMinMemoryKiB,
		ReadMaxPasses: p.readMaxPasses, ReadMaxMemoryKiB: p.readMaxMemoryKiB,
		MinimumFormat: int(p.minimumFormat), Upgrade: p.upgradeOnVerify != 0,
	}, nil
}

// cPolicy is credstore.h's CredentialPolicy, member for member.
type cPolicy struct {
	size             uint32
	saveFormat       int32
	savePasses       uint32
	saveMemoryKiB    uint32
	readMinPasses    uint32
	readMinMemoryKiB uint32
	readMaxPasses    uint32
	readMaxMemoryKiB uint32
	minimumFormat    int32
	upgradeOnVerify  int32
}

func (f *File) name() string { return string(f.path[:len(f.path)-1]) }

func (f *File) failure(op string, status int) error {
	return &Error{Op: op, Path: f.name(), Status: status}
}

// answer is a yes-or-no call's result: true for 1, false for a mismatch,
// and any other status as its error.
func (f *File) answer(op string, result, status int, err error) (bool, error) {
	if err != nil {
		return false, err
	}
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
	result, status, err := f.call(func() int { return save(u, p, e) }, false)
	if err != nil {
		return err
	}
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
	result, status, err := f.call(func() int {
		r := verify(u, p)
		f.lastUpgrade = 0
		if r == 1 && (getStatus() == StatusUpgraded || getStatus() == StatusUpgradeFailed) {
			f.lastUpgrade = getStatus()
		}
		return r
	}, true)
	return f.answer("verify", result, status, err)
}

// Verify is VerifyBytes for strings.
func (f *File) Verify(userID, password string) (bool, error) {
	p := []byte(password)
	defer wipe(p)
	return f.VerifyBytes([]byte(userID), p)
}

// Migrate moves the file to format 2 without the password (Format2Strong
// when f.Format asks for it), in one step under the file's lock: true once
// the file is format 2, moved now or already. A format-1 file keeps its
// user ID, extra text and password (the verifier is made of the stored
// digest). The write replaces exactly what was read, so a save by another
// process meanwhile is never undone: that is ErrHeld, nothing written (try
// again). A format-2 file under weaker parameters than asked is
// ErrPasswordNeeded, the file as it was: only a save with the password can
// strengthen it. With MinimumFormat 2 a format-1 file is refused
// (ErrFormatRefused), as reads refuse it. "credstore migrate" runs the
// same step.
//
// Deprecated form: Migrate(userID, password), as before 1.3, is a verify
// first, false with a nil error on a mismatch, then the same move; the
// password is not needed.
func (f *File) Migrate(userIDAndPassword ...string) (bool, error) {
	if len(userIDAndPassword) != 0 && len(userIDAndPassword) != 2 {
		return false, f.failure("migrate", StatusInvalidArgument)
	}
	var u, p []byte
	if len(userIDAndPassword) == 2 {
		var err error
		if u, err = text([]byte(userIDAndPassword[0]), "user ID"); err != nil {
			return false, err
		}
		if p, err = text([]byte(userIDAndPassword[1]), "password"); err != nil {
			return false, err
		}
		defer wipe(p)
	}
	if !hasMigrate() {
		return false, f.failure("migrate", StatusUnsupportedFormat)
	}
	target := Format2
	if f.saveFormat() == Format2Strong {
		target = Format2Strong
	}
	result, status, err := f.call(func() int {
		if p != nil && verify(u, p) != 1 {
			return 0
		}
		if hasPolicy() {
			// Format 2 for a File that saves format 1, with its own
			// parameters.
			c := f.policy(target)
			if setPolicy(&c) != 1 {
				return 0
			}
		} else if setSaveFormat(target) != 1 {
			return 0
		}
		return migrate()
	}, p != nil)
	return f.answer("migrate", result, status, err)
}

// LoadBytes returns the stored user ID and extra text as bytes.
func (f *File) LoadBytes() (userID, extra []byte, err error) {
	u := make([]byte, fieldCapacity)
	e := make([]byte, fieldCapacity)
	result, status, err := f.call(func() int { return load(u, e) }, true)
	if err != nil {
		return nil, nil, err
	}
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
	result, status, err := f.call(func() int { return match(u, e) }, true)
	return f.answer("match", result, status, err)
}

// Match is MatchBytes for strings.
func (f *File) Match(userID, extra string) (bool, error) {
	return f.MatchBytes([]byte(userID), []byte(extra))
}

// Delete deletes the credential; an error that is ErrNoFile (and
// fs.ErrNotExist) when there was none.
func (f *File) Delete() error {
	result, status, err := f.call(deleteFile, false)
	if err != nil {
		return err
	}
	if result != 1 {
		return f.failure("delete", status)
	}
	return nil
}

// IsNoFile reports whether err says there is no credential file.
func IsNoFile(err error) bool { return errors.Is(err, ErrNoFile) }

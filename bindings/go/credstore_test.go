package credstore

import (
	"bytes"
	"encoding/hex"
	"errors"
	"io/fs"
	"os"
	"path/filepath"
	"reflect"
	"regexp"
	"runtime"
	"strconv"
	"sync"
	"testing"
)

func TestSaveVerifyLoadMatchDelete(t *testing.T) {
	f := Open(filepath.Join(t.TempDir(), "cred.bin"))
	if err := f.Save("alice", "correct horse", "team blue"); err != nil {
		t.Fatal(err)
	}
	for _, c := range []struct {
		user, password string
		want           bool
	}{{"alice", "correct horse", true}, {"alice", "battery staple", false}, {"bob", "correct horse", false}} {
		got, err := f.Verify(c.user, c.password)
		if err != nil || got != c.want {
			t.Errorf("Verify(%q, %q) = %v, %v; want %v", c.user, c.password, got, err, c.want)
		}
	}
	if c, err := f.Load(); err != nil || c != (Credential{"alice", "team blue"}) {
		t.Errorf("Load() = %+v, %v", c, err)
	}
	if ok, err := f.Match("alice", "team blue"); !ok || err != nil {
		t.Errorf("Match = %v, %v", ok, err)
	}
	if ok, err := f.Match("alice", "team red"); ok || err != nil {
		t.Errorf("Match of another extra = %v, %v", ok, err)
	}
	if err := f.Delete(); err != nil {
		t.Fatal(err)
	}
	if err := f.Delete(); !IsNoFile(err) {
		t.Errorf("a second Delete = %v, want ErrNoFile", err)
	}
}

func TestFailuresCarryTheirStatus(t *testing.T) {
	dir := t.TempDir()
	missing := Open(filepath.Join(dir, "missing.bin"))
	if _, err := missing.Load(); !errors.Is(err, ErrNoFile) || !errors.Is(err, fs.ErrNotExist) ||
		err.Error() != "credstore: load "+filepath.Join(dir, "missing.bin")+": no credential file" {
		t.Errorf("Load of a missing file = %v", err)
	}
	if _, err := Open(filepath.Join(dir, "none", "cred.bin")).Verify("a", "b"); !errors.Is(err, fs.ErrNotExist) {
		t.Errorf("Verify with no folder = %v", err)
	}
	foreign := filepath.Join(dir, "thesis.txt")
	if err := os.WriteFile(foreign, make([]byte, 100), 0o600); err != nil {
		t.Fatal(err)
	}
	notOurs := Open(foreign)
	err := notOurs.Save("alice", "pw", "")
	var e *Error
	if !errors.As(err, &e) || e.Status != StatusNotCredentialFile || !errors.Is(err, ErrDamaged) ||
		err.Error() != "credstore: save "+foreign+": refused: not a credential file" {
		t.Errorf("Save over another file = %v", err)
	}
	f := Open(filepath.Join(dir, "cred.bin"))
	if err := f.Save("uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu", "pw", ""); !errors.As(err, &e) || e.Status != StatusUserIDTooLong {
		t.Errorf("a 40-byte user ID = %v", err)
	}
	if err := f.Save("al\x00ice", "pw", ""); err == nil {
		t.Error("a NUL byte was taken")
	}
	// A NUL in the path would make the library see a shorter one: another file.
	if err := Open(filepath.Join(dir, "cred.bin")+"\x00.other").Save("alice", "pw", ""); !errors.As(err, &e) || e.Status != StatusInvalidArgument {
		t.Errorf("a path with a NUL byte = %v", err)
	}
	if runtime.GOOS != "windows" {
		// A folder others may write: another user could swap the file.
		shared := filepath.Join(dir, "shared")
		if err := os.Mkdir(shared, 0o700); err != nil || os.Chmod(shared, 0o777) != nil {
			t.Fatal(err)
		}
		if _, err := Open(filepath.Join(shared, "cred.bin")).Load(); !errors.As(err, &e) || e.Status != StatusUnsafeFolder {
			t.Errorf("Load in a folder others may write = %v", err)
		}
	}
}

// otherKeyFile is tests/vectors/other_key_file.txt: a file written under
// another body key.
const otherKeyFile = "54414c56454e2046696c6550312e3000962dd59804b9dd07c88d815b20262a2fd23fdf7b47cbb40fb4571e6b8a2d8929b3afc2ef11246315b03cd6bfd005ad63283065b4cff489ed092308e17bc4daa49a83c235399c9874d09a1ad4088970bde6b378defdc903b2" +
	"389cc25e1388c084e9de0b86babe7921faaaa474dd31ff0e27acdbe87ba5b55a6120399b15719b7933b69fb343e2d4bbef7a61a93699176c5ac1b8d3fb8b563107951d949bb31646de906445bce28cbba72e4ceed0a0965f4b8a492a84ae27f2c499f63bd6d91954"

func TestAFileUnderAnotherKeyIsRefused(t *testing.T) {
	path := filepath.Join(t.TempDir(), "cred.bin")
	bytes, err := hex.DecodeString(otherKeyFile)
	if err != nil {
		t.Fatal(err)
	}
	if err := os.WriteFile(path, bytes, 0o600); err != nil {
		t.Fatal(err)
	}
	f := Open(path)
	var e *Error
	if _, err := f.Load(); !errors.As(err, &e) || e.Status != StatusOtherKey {
		t.Errorf("Load under another key = %v", err)
	}
	if _, err := f.Verify("alice", "correct horse"); !errors.As(err, &e) || e.Status != StatusOtherKey {
		t.Errorf("Verify under another key = %v", err)
	}
}

func TestBytesThatAreNotUTF8(t *testing.T) {
	f := Open(filepath.Join(t.TempDir(), "cred.bin"))
	if err := f.SaveBytes([]byte("Jos\xe9"), []byte("pw\xff"), []byte{0xfe}); err != nil {
		t.Fatal(err)
	}
	u, e, err := f.LoadBytes()
	if err != nil || string(u) != "Jos\xe9" || string(e) != "\xfe" {
		t.Errorf("LoadBytes = %q, %q, %v", u, e, err)
	}
	if ok, err := f.VerifyBytes([]byte("Jos\xe9"), []byte("pw\xff")); !ok || err != nil {
		t.Errorf("VerifyBytes = %v, %v", ok, err)
	}
}

func TestTwoGoroutinesOnTwoFilesNeverCross(t *testing.T) {
	dir := t.TempDir()
	var wg sync.WaitGroup
	errs := make(chan error, 2)
	for i := 0; i < 2; i++ {
		wg.Add(1)
		go func(i int) {
			defer wg.Done()
			f := Open(filepath.Join(dir, []string{"one.bin", "two.bin"}[i]))
			user := []string{"one", "two"}[i]
			for round := 0; round < 200; round++ {
				if err := f.Save(user, "pw", user); err != nil {
					errs <- err
					return
				}
				if c, err := f.Load(); err != nil || c.UserID != user || c.Extra != user {
					errs <- errors.New("crossed: " + c.UserID)
					return
				}
			}
		}(i)
	}
	wg.Wait()
	close(errs)
	for err := range errs {
		t.Error(err)
	}
}

// Every status of credstore.h, by its name there, with the targets
// errors.Is is true for (and no other). A status the header gains fails
// TestStatusesAreTheHeaders until it has its row.
var kinds = []struct {
	name    string
	status  int
	targets []error
}{
	{"OK", StatusOK, nil},
	{"TEXT_TRUNCATED", StatusTextTruncated, nil},
	{"NO_PATH", StatusNoPath, nil},
	{"PATH_TOO_LONG", StatusPathTooLong, nil},
	{"NO_FILE", StatusNoFile, []error{ErrNoFile, fs.ErrNotExist}},
	{"NO_FOLDER", StatusNoFolder, []error{ErrNoFile, fs.ErrNotExist}},
	{"PERMISSION_DENIED", StatusPermissionDenied, []error{fs.ErrPermission}},
	{"HELD", StatusHeld, []error{ErrHeld}},
	{"NOT_REGULAR", StatusNotRegular, []error{ErrUntrusted}},
	{"FOREIGN_OWNER", StatusForeignOwner, []error{ErrUntrusted}},
	{"WRITABLE_BY_OTHERS", StatusWritableByOthers, []error{ErrUntrusted}},
	{"NOT_CREDENTIAL_FILE", StatusNotCredentialFile, []error{ErrDamaged}},
	{"TOO_SHORT", StatusTooShort, []error{ErrDamaged}},
	{"DAMAGED", StatusDamaged, []error{ErrDamaged}},
	{"OTHER_KEY", StatusOtherKey, []error{ErrDamaged}},
	{"USER_ID_TOO_LONG", StatusUserIDTooLong, []error{ErrTooLong}},
	{"EXTRA_TOO_LONG", StatusExtraTooLong, []error{ErrTooLong}},
	{"NO_MATCH", StatusNoMatch, nil},
	{"WRITE_FAILED", StatusWriteFailed, nil},
	{"READ_FAILED", StatusReadFailed, nil},
	{"JOURNAL_IN_THE_WAY", StatusJournalInTheWay, nil},
	{"INVALID_ARGUMENT", StatusInvalidArgument, nil},
	{"UNSAFE_FOLDER", StatusUnsafeFolder, []error{ErrUntrusted}},
	{"SECOND_NAME", StatusSecondName, []error{ErrUntrusted}},
	{"KDF_PARAMETERS_REFUSED", StatusKdfRefused, []error{ErrKdfRefused, ErrDamaged}},
	{"UNSUPPORTED_FORMAT", StatusUnsupportedFormat, []error{ErrUnsupportedFormat, ErrDamaged}},
	{"FORMAT_REFUSED", StatusFormatRefused, []error{ErrFormatRefused, ErrUntrusted}},
	{"KEY_FILE_REFUSED", StatusKeyFileRefused, []error{ErrKeyFileRefused}},
	{"PASSWORD_NEEDED", StatusPasswordNeeded, []error{ErrPasswordNeeded}},
	{"NO_KEY", StatusNoKey, []error{ErrNoKey}},
	// Verify's answers with a match: never errors.
	{"UPGRADED", StatusUpgraded, nil},
	{"UPGRADE_FAILED", StatusUpgradeFailed, nil},
}

func TestErrorsIsByKind(t *testing.T) {
	all := []error{ErrNoFile, ErrHeld, ErrUntrusted, ErrDamaged, ErrTooLong, ErrKdfRefused,
		ErrUnsupportedFormat, ErrFormatRefused, ErrKeyFileRefused, ErrPasswordNeeded, ErrNoKey, fs.ErrNotExist,
		fs.ErrPermission}
	for _, k := range kinds {
		err := error(&Error{Op: "load", Path: "/x", Status: k.status})
		for _, target := range all {
			want := false
			for _, is := range k.targets {
				want = want || is == target
			}
			if errors.Is(err, target) != want {
				t.Errorf("errors.Is(%s, %v) = %v", k.name, target, !want)
			}
		}
		// A failure reads in the package's words, never as a bare number.
		if k.status != StatusOK && k.status != StatusNoMatch && words[k.status] == "" {
			t.Errorf("%s has no words", k.name)
		}
	}
	for _, sentinel := range all[:10] {
		if sentinel.Error() == "" {
			t.Error("a sentinel without words")
		}
	}
}

// The package's status numbers are the header's, every one of them.
func TestStatusesAreTheHeaders(t *testing.T) {
	header, err := os.ReadFile(filepath.Join("..", "..", "include", "credstore", "credstore.h"))
	if err != nil && runtime.GOOS == "windows" {
		t.Skip("the source tree's header is not beside the test program (cross-built, run under Wine)")
	}
	if err != nil {
		t.Fatal(err)
	}
	want := map[string]int{}
	for _, m := range regexp.MustCompile(`CREDSTORE_STATUS_(\w+) = (\d+)`).FindAllSubmatch(header, -1) {
		n, _ := strconv.Atoi(string(m[2]))
		want[string(m[1])] = n
	}
	got := map[string]int{}
	for _, k := range kinds {
		got[k.name] = k.status
	}
	if !reflect.DeepEqual(got, want) {
		t.Errorf("the package's statuses %v, the header's %v", got, want)
	}
}

// Each copy of the password the package hands the library is wiped after
// the call; the caller's own bytes are the caller's.
func TestPasswordCopiesAreWiped(t *testing.T) {
	var seen [][]byte
	real := wipe
	wipe = func(b []byte) {
		real(b)
		seen = append(seen, b)
	}
	defer func() { wipe = real }()
	f := Open(filepath.Join(t.TempDir(), "cred.bin"))
	password := []byte("correct horse")
	if err := f.SaveBytes([]byte("alice"), password, nil); err != nil {
		t.Fatal(err)
	}
	if ok, err := f.VerifyBytes([]byte("alice"), password); !ok || err != nil {
		t.Fatalf("VerifyBytes = %v, %v", ok, err)
	}
	if len(seen) != 2 {
		t.Fatalf("%d copies wiped, want one for the save and one for the verify", len(seen))
	}
	for _, b := range seen {
		if len(b) != len(password)+1 || !bytes.Equal(b, make([]byte, len(b))) {
			t.Errorf("a copy of %d bytes left as %q", len(b), b)
		}
	}
	if string(password) != "correct horse" {
		t.Errorf("the caller's password was changed to %q", password)
	}
}

func TestAnEmptyPasswordOnlyWhenAllowed(t *testing.T) {
	f := Open(filepath.Join(t.TempDir(), "cred.bin"))
	if err := f.Save("alice", "", ""); !errors.Is(err, ErrEmptyPassword) {
		t.Errorf("Save with an empty password = %v", err)
	}
	if _, err := f.Load(); !errors.Is(err, ErrNoFile) {
		t.Errorf("the refused save wrote a file: %v", err)
	}
	f.AllowEmptyPassword = true
	if err := f.Save("alice", "", ""); err != nil {
		t.Fatal(err)
	}
	if ok, err := f.Verify("alice", ""); !ok || err != nil {
		t.Errorf("Verify of the empty password = %v, %v", ok, err)
	}
}

func TestFormat2AndMigrate(t *testing.T) {
	dir := t.TempDir()
	path := filepath.Join(dir, "cred.bin")
	size := func() int64 {
		info, err := os.Stat(path)
		if err != nil {
			t.Fatal(err)
		}
		return info.Size()
	}
	one := Open(path)
	if err := one.Save("alice", "correct horse", "team blue"); err != nil {
		t.Fatal(err)
	}
	if ok, err := one.Migrate(); !ok || err != nil || size() != 224 {
		t.Errorf("Migrate = %v, %v; %d bytes", ok, err, size())
	}
	if ok, err := one.Verify("alice", "correct horse"); !ok || err != nil || one.LastFormat() != Format2 {
		t.Errorf("Verify after Migrate = %v, %v, format %d", ok, err, one.LastFormat())
	}
	if c, err := one.Load(); err != nil || c != (Credential{"alice", "team blue"}) {
		t.Errorf("Load after Migrate = %+v, %v", c, err)
	}
	moved, _ := os.ReadFile(path)
	same := func() bool { now, _ := os.ReadFile(path); return bytes.Equal(now, moved) }
	if ok, err := one.Migrate(); !ok || err != nil || !same() {
		t.Errorf("Migrate of a format-2 file = %v, %v", ok, err)
	}
	// Stronger parameters need the password.
	strong := &File{Format: Format2Strong, path: one.path}
	if ok, err := strong.Migrate(); ok || !errors.Is(err, ErrPasswordNeeded) || !same() {
		t.Errorf("Migrate to Format2Strong of a default format-2 file = %v, %v", ok, err)
	}
	// The deprecated form verifies first.
	if err := one.Save("alice", "correct horse", "team blue"); err != nil || size() != 208 {
		t.Fatal(err)
	}
	if ok, err := strong.Migrate("alice", "battery staple"); ok || err != nil || size() != 208 {
		t.Errorf("Migrate with a wrong password = %v, %v; %d bytes", ok, err, size())
	}
	if ok, err := strong.Migrate("alice", "correct horse"); !ok || err != nil || size() != 224 {
		t.Errorf("Migrate with the password = %v, %v; %d bytes", ok, err, size())
	}
	if ok, err := strong.Migrate("alice"); ok || err.(*Error).Status != StatusInvalidArgument {
		t.Errorf("Migrate with a user ID alone = %v, %v", ok, err)
	}
	if ok, err := strong.Verify("alice", "correct horse"); !ok || err != nil {
		t.Errorf("Verify after Migrate to Format2Strong = %v, %v", ok, err)
	}
	// A planted format-1 file, once format 2 is the minimum.
	if err := one.Save("alice", "correct horse", ""); err != nil || size() != 208 {
		t.Fatal(err)
	}
	strict := &File{MinimumFormat: 2, path: one.path}
	if _, err := strict.Verify("alice", "correct horse"); !errors.Is(err, ErrFormatRefused) ||
		!errors.Is(err, ErrUntrusted) {
		t.Errorf("Verify of format 1 with MinimumFormat 2 = %v", err)
	}
	if err := strict.Save("alice", "correct horse", ""); err != nil || size() != 224 {
		t.Errorf("Save with MinimumFormat 2 = %v, %d bytes", err, size())
	}
}

func TestAKeyFile(t *testing.T) {
	dir := t.TempDir()
	key := filepath.Join(dir, "key")
	short := filepath.Join(dir, "short")
	if os.WriteFile(key, make([]byte, 32), 0o600) != nil || os.WriteFile(short, []byte("x"), 0o600) != nil {
		t.Fatal("cannot write the key files")
	}
	if err := makeOwnerOnly(key); err != nil {
		t.Fatal(err)
	}
	sealed := Open(filepath.Join(dir, "cred.bin"))
	sealed.Format, sealed.KeyFile = Format2, key
	if err := sealed.Save("alice", "correct horse", ""); err != nil {
		t.Fatal(err)
	}
	if ok, err := sealed.Verify("alice", "correct horse"); !ok || err != nil {
		t.Errorf("Verify under the key file = %v, %v", ok, err)
	}
	if _, err := Open(sealed.name()).Load(); !errors.Is(err, ErrDamaged) ||
		err.(*Error).Status != StatusOtherKey {
		t.Errorf("Load under the compiled-in key = %v", err)
	}
	refused := Open(sealed.name())
	refused.KeyFile = short
	var e *Error
	if _, err := refused.Load(); !errors.Is(err, ErrKeyFileRefused) || !errors.As(err, &e) ||
		e.Path != short || e.Op != "key file" {
		t.Errorf("Load with a short key file = %v", err)
	}
}

package credstore

import (
	"bufio"
	"errors"
	"fmt"
	"io/fs"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"testing"
	"time"
)

// TestSaverProcess is the saver of TestAPasswordChangedWhileMigrating, in a
// process of its own: each line on its input is a delay in milliseconds,
// after which it saves the new password (again while the file is held) and
// says so.
func TestSaverProcess(t *testing.T) {
	path := os.Getenv("CREDSTORE_TEST_SAVER")
	if path == "" {
		t.Skip("the saver runs only as TestAPasswordChangedWhileMigrating's child")
	}
	f := Open(path)
	lines := bufio.NewScanner(os.Stdin)
	for lines.Scan() {
		ms, _ := strconv.Atoi(lines.Text())
		time.Sleep(time.Duration(ms) * time.Millisecond)
		for {
			err := f.Save("alice", "new", "")
			if err == nil {
				break
			}
			if !errors.Is(err, ErrHeld) {
				t.Fatal(err)
			}
			time.Sleep(time.Millisecond)
		}
		fmt.Println("saved")
	}
}

// A save by another process at any moment of a migration (before its read,
// during its key derivation, after its write): the new password wins every
// round.
func TestAPasswordChangedWhileMigrating(t *testing.T) {
	for _, form := range []struct {
		name    string
		migrate func(f *File) error
	}{
		{"without the password", func(f *File) error {
			_, err := f.Migrate()
			return err
		}},
		{"with the password (deprecated)", func(f *File) error {
			_, err := f.Migrate("alice", "old")
			return err
		}},
	} {
		t.Run(form.name, func(t *testing.T) {
			path := filepath.Join(t.TempDir(), "cred.bin")
			saver := exec.Command(os.Args[0], "-test.run=^TestSaverProcess$")
			saver.Env = append(os.Environ(), "CREDSTORE_TEST_SAVER="+path)
			in, err := saver.StdinPipe()
			if err != nil {
				t.Fatal(err)
			}
			out, err := saver.StdoutPipe()
			if err != nil {
				t.Fatal(err)
			}
			if err := saver.Start(); err != nil {
				t.Fatal(err)
			}
			said := bufio.NewScanner(out)
			plain, moving := Open(path), Open(path)
			moving.Format = Format2
			var undone []int
			for round := 0; round < 30; round++ {
				if err := plain.Save("alice", "old", ""); err != nil {
					t.Fatal(err)
				}
				// Spread over a format-2 migration's 20 ms or so.
				fmt.Fprintf(in, "%d\n", round%10*3)
				// A save between the read and the write: nothing written.
				if err := form.migrate(moving); err != nil && !errors.Is(err, ErrHeld) {
					t.Fatal(err)
				}
				if !said.Scan() || said.Text() != "saved" {
					t.Fatalf("the saver said %q", said.Text())
				}
				if ok, err := plain.Verify("alice", "new"); !ok || err != nil {
					undone = append(undone, round)
				}
			}
			in.Close()
			if err := saver.Wait(); err != nil {
				t.Errorf("the saver: %v", err)
			}
			if len(undone) > 0 {
				t.Errorf("the old password came back in rounds %v", undone)
			}
		})
	}
}

// A setting the library refuses is an error of that setting, in the
// status's words.
func TestASettingsErrorNamesTheSetting(t *testing.T) {
	path := filepath.Join(t.TempDir(), "cred.bin")
	for _, c := range []struct {
		f  *File
		op string
	}{
		{&File{Format: 7}, "save format"},
		{&File{MinimumFormat: 3}, "minimum format"},
	} {
		c.f.path = append([]byte(path), 0)
		err := c.f.Save("alice", "pw", "")
		var e *Error
		if !errors.As(err, &e) || e.Op != c.op || e.Status != StatusInvalidArgument {
			t.Errorf("%s: %v", c.op, err)
			continue
		}
		if want := "credstore: " + c.op + " " + path + ": invalid argument"; !strings.HasPrefix(err.Error(), want) {
			t.Errorf("%q does not start %q", err.Error(), want)
		}
		if strings.Contains(err.Error(), "NUL") {
			t.Errorf("%q blames a NUL byte", err.Error())
		}
	}
	if _, err := os.Stat(path); !errors.Is(err, fs.ErrNotExist) {
		t.Error("a refused setting still saved")
	}
}

package credstore_test

import (
	"errors"
	"fmt"
	"io/fs"
	"log"
	"os"
	"path/filepath"

	"credstore.example/credstore"
)

func Example() {
	dir, err := os.MkdirTemp("", "credstore-example")
	if err != nil {
		log.Fatal(err)
	}
	defer os.RemoveAll(dir)

	f := credstore.Open(filepath.Join(dir, "credential.bin"))
	if err := f.Save("alice", "correct horse", "team blue"); err != nil {
		log.Fatal(err)
	}
	ok, err := f.Verify("alice", "correct horse")
	fmt.Println("right password:", ok, err)
	ok, err = f.Verify("alice", "battery staple")
	fmt.Println("wrong password:", ok, err)
	c, err := f.Load()
	fmt.Println(c.UserID, c.Extra, err)
	// Output:
	// right password: true <nil>
	// wrong password: false <nil>
	// alice team blue <nil>
}

// A missing file is fs.ErrNotExist, as os's own errors are.
func ExampleError() {
	_, err := credstore.Open("/nonexistent/credential.bin").Load()
	fmt.Println(err)
	fmt.Println(errors.Is(err, fs.ErrNotExist), errors.Is(err, credstore.ErrNoFile))
	var e *credstore.Error
	if errors.As(err, &e) {
		fmt.Println(e.Op, e.Status == credstore.StatusNoFile)
	}
	// Output:
	// credstore: load /nonexistent/credential.bin: no credential file
	// true true
	// load true
}

// A host moving its file to format 2 at its start: Migrate needs no
// password, and a save by another process meanwhile is never undone.
func ExampleFile_Migrate() {
	dir, err := os.MkdirTemp("", "credstore-example")
	if err != nil {
		log.Fatal(err)
	}
	defer os.RemoveAll(dir)

	f := credstore.Open(filepath.Join(dir, "credential.bin"))
	if err := f.Save("alice", "correct horse", "team blue"); err != nil {
		log.Fatal(err)
	}
	ok, err := f.Migrate()
	fmt.Println("moved:", ok, err)
	ok, err = f.Verify("alice", "correct horse")
	fmt.Println("format", f.LastFormat(), ok, err)
	// Output:
	// moved: true <nil>
	// format 2 true <nil>
}

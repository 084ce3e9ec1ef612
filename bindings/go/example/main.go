// Saves a credential, checks a login against it, and says why a call failed.
package main

import (
	"fmt"
	"os"

	"credstore.example/credstore"
)

func main() {
	path := "credential.bin"
	if len(os.Args) > 1 {
		path = os.Args[1]
	}
	f := credstore.Open(path)
	if err := f.Save("alice", "correct horse", "team blue"); err != nil {
		fmt.Println("not saved:", err)
		os.Exit(1)
	}
	ok, err := f.Verify("alice", "correct horse")
	fmt.Println("right password:", ok, err)
	ok, err = f.Verify("alice", "battery staple")
	fmt.Println("wrong password:", ok, err)
	c, err := f.Load()
	fmt.Println("loaded:", c.UserID, "/", c.Extra, err)
	if err := f.Delete(); err != nil {
		fmt.Println("not deleted:", err)
	}
}

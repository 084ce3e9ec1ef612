//go:build !windows

package credstore

// makeOwnerOnly: the mode os.WriteFile gave (0600) already says so.
func makeOwnerOnly(string) error { return nil }

package credstore

import (
	"bytes"
	"errors"
	"io/fs"
	"os"
	"path/filepath"
	"testing"
)

// Each call sets its File's whole policy: another File's set just before
// leaves nothing behind.
func TestThePolicyReachesTheLibrary(t *testing.T) {
	dir := t.TempDir()
	other := &File{Policy: Policy{Format: Format2, Passes: 5, MemoryKiB: 20480, Upgrade: true,
		ReadMaxPasses: 6, ReadMaxMemoryKiB: 65536}, path: append([]byte(filepath.Join(dir, "o.bin")), 0)}
	for _, c := range []struct {
		name string
		f    File
		want Policy
	}{
		{"the default", File{}, Policy{Format: Format1, Passes: 2, MemoryKiB: 19456, ReadMinPasses: 2,
			ReadMinMemoryKiB: 19456, ReadMaxPasses: 40, ReadMaxMemoryKiB: 262144, MinimumFormat: 1}},
		{"the 1.2 fields", File{Format: Format2Strong, MinimumFormat: 2}, Policy{Format: Format2Strong,
			Passes: 3, MemoryKiB: 65536, ReadMinPasses: 2, ReadMinMemoryKiB: 19456, ReadMaxPasses: 40,
			ReadMaxMemoryKiB: 262144, MinimumFormat: 2}},
		{"every member", File{Format: Format1, Policy: Policy{Format: Format2, Passes: 4, MemoryKiB: 32768,
			ReadMinPasses: 3, ReadMinMemoryKiB: 20000, ReadMaxPasses: 8, ReadMaxMemoryKiB: 131072,
			MinimumFormat: 2, Upgrade: true}},
			Policy{Format: Format2, Passes: 4, MemoryKiB: 32768, ReadMinPasses: 3, ReadMinMemoryKiB: 20000,
				ReadMaxPasses: 8, ReadMaxMemoryKiB: 131072, MinimumFormat: 2, Upgrade: true}},
	} {
		if p, err := other.EffectivePolicy(); err != nil || !p.Upgrade {
			t.Fatalf("the other file's policy: %+v, %v", p, err)
		}
		f := c.f
		f.path = append([]byte(filepath.Join(dir, "cred.bin")), 0)
		got, err := f.EffectivePolicy()
		if err != nil {
			t.Fatal(err)
		}
		// The ceiling's passes depend on the build's memory cap; the rest do not.
		if c.want.ReadMaxPasses == 40 && c.want.ReadMaxMemoryKiB == 262144 && got.ReadMaxMemoryKiB != 262144 {
			c.want.ReadMaxPasses, c.want.ReadMaxMemoryKiB = got.ReadMaxPasses, got.ReadMaxMemoryKiB
		}
		if got != c.want {
			t.Errorf("%s: the library has %+v, want %+v", c.name, got, c.want)
		}
	}
}

func TestVerifyUpgradesAFileBelowThePolicy(t *testing.T) {
	path := filepath.Join(t.TempDir(), "cred.bin")
	if err := Open(path).Save("alice", "correct horse", "team blue"); err != nil {
		t.Fatal(err)
	}
	before, _ := os.ReadFile(path)
	plain, upgrading := Open(path), Open(path)
	plain.Format = Format2
	upgrading.Policy = Policy{Format: Format2, Upgrade: true}
	// Without Upgrade, and on a mismatch, nothing is written.
	if ok, err := plain.Verify("alice", "correct horse"); !ok || err != nil || plain.LastUpgrade() != 0 {
		t.Errorf("Verify without Upgrade = %v, %v, %d", ok, err, plain.LastUpgrade())
	}
	for _, wrong := range [][2]string{{"alice", "battery staple"}, {"bob", "correct horse"}} {
		if ok, err := upgrading.Verify(wrong[0], wrong[1]); ok || err != nil || upgrading.LastUpgrade() != 0 {
			t.Errorf("Verify(%q, %q) = %v, %v, %d", wrong[0], wrong[1], ok, err, upgrading.LastUpgrade())
		}
	}
	if now, _ := os.ReadFile(path); !bytes.Equal(now, before) {
		t.Fatal("a verify that did not upgrade wrote the file")
	}
	// The match moves it, and says so.
	if ok, err := upgrading.Verify("alice", "correct horse"); !ok || err != nil {
		t.Fatalf("Verify = %v, %v", ok, err)
	}
	if p, m := upgrading.LastKdf(); upgrading.LastUpgrade() != StatusUpgraded ||
		upgrading.LastFormat() != 2 || p != 2 || m != 19456 {
		t.Errorf("after the upgrade: %d, format %d, kdf %d/%d", upgrading.LastUpgrade(),
			upgrading.LastFormat(), p, m)
	}
	if info, _ := os.Stat(path); info.Size() != 224 {
		t.Errorf("the file is %d bytes", info.Size())
	}
	if c, err := plain.Load(); err != nil || c != (Credential{"alice", "team blue"}) {
		t.Errorf("Load = %+v, %v", c, err)
	}
	// At the policy: nothing more to write; a stronger one moves it again.
	if ok, _ := upgrading.Verify("alice", "correct horse"); !ok || upgrading.LastUpgrade() != 0 {
		t.Errorf("a second Verify: %v, %d", ok, upgrading.LastUpgrade())
	}
	upgrading.Policy.Passes, upgrading.Policy.MemoryKiB = 3, 32768
	if ok, _ := upgrading.Verify("alice", "correct horse"); !ok || upgrading.LastUpgrade() != StatusUpgraded {
		t.Errorf("a stronger policy: %v, %d", ok, upgrading.LastUpgrade())
	}
	if ok, _ := plain.Verify("alice", "correct horse"); !ok {
		t.Error("the upgraded file does not verify")
	}
	if p, m := plain.LastKdf(); p != 3 || m != 32768 {
		t.Errorf("the file holds %d/%d", p, m)
	}
}

func TestAnInvalidPolicyIsAnError(t *testing.T) {
	dir := t.TempDir()
	for _, p := range []Policy{
		{Format: Format2, Passes: 3},
		{Format: Format2, MemoryKiB: 65536},
		{Format: Format2, Passes: 1, MemoryKiB: 19456},        // below the library's floor
		{Format: Format2, ReadMinPasses: 4, ReadMaxPasses: 3}, // a floor above the ceiling
		{Format: Format2Strong, ReadMaxMemoryKiB: 32768},      // its saves would not read
	} {
		f := Open(filepath.Join(dir, "cred.bin"))
		f.Policy = p
		err := f.Save("alice", "pw", "")
		var e *Error
		if !errors.As(err, &e) || e.Op != "policy" || e.Status != StatusInvalidArgument {
			t.Errorf("%+v: Save = %v", p, err)
		}
		if _, err := f.Verify("alice", "pw"); !errors.As(err, &e) || e.Op != "policy" {
			t.Errorf("%+v: Verify = %v", p, err)
		}
	}
	if _, err := os.Stat(filepath.Join(dir, "cred.bin")); !errors.Is(err, fs.ErrNotExist) {
		t.Error("a refused policy still saved")
	}
}

// Migrate takes the policy's parameters.
func TestMigrateTakesThePolicy(t *testing.T) {
	path := filepath.Join(t.TempDir(), "cred.bin")
	f := Open(path)
	if err := f.Save("alice", "correct horse", ""); err != nil {
		t.Fatal(err)
	}
	f.Policy = Policy{Passes: 3, MemoryKiB: 24576}
	if ok, err := f.Migrate(); !ok || err != nil {
		t.Fatalf("Migrate = %v, %v", ok, err)
	}
	if ok, _ := f.Verify("alice", "correct horse"); !ok {
		t.Fatal("the migrated file does not verify")
	}
	if p, m := f.LastKdf(); p != 3 || m != 24576 || f.LastFormat() != 2 {
		t.Errorf("migrated to format %d, %d/%d", f.LastFormat(), p, m)
	}
}

//go:build windows

package credstore

import (
	"errors"
	"os"
	"path/filepath"
	"syscall"
	"unsafe"
)

// The DLL exports by ordinal only; GetProcAddress takes an ordinal in the
// place of the name. The 32-bit DLL is cdecl: the runtime's call restores
// the stack pointer itself, so SyscallN serves cdecl and stdcall alike.
var (
	kernel32       = syscall.NewLazyDLL("kernel32.dll") // a known DLL: always System32's
	loadLibraryEx  = kernel32.NewProc("LoadLibraryExW")
	getProcAddress = kernel32.NewProc("GetProcAddress")
	library        uintptr
	procs          [ordGetCredentialFileKdf + 1]uintptr
	loadError      error
)

// The ordinals of src/api/credstore.def (scripts/check-tables holds them to it).
const (
	ordDeleteCredentialFile       = 1
	ordSaveCredential             = 2
	ordVerifyCredential           = 3
	ordSetCredentialFilePath      = 4
	ordLoadCredential             = 5
	ordMatchUserIdAndExtra        = 6
	ordGetCredentialStatus        = 7
	ordDescribeCredentialStatus   = 8
	ordSetCredentialSaveFormat    = 9
	ordGetCredentialFileFormat    = 10
	ordSetMinimumCredentialFormat = 11
	ordSetCredentialKeyFile       = 12
	ordMigrateCredentialFile      = 13
	ordSetCredentialPolicy        = 14
	ordGetCredentialPolicy        = 15
	ordGetCredentialFileKdf       = 16
)

// The DLL's own folder for what it loads in turn, then System32: never the
// current folder or PATH, where a planted DLL would win.
const loadLibrarySearch = 0x00000100 | 0x00000800 // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | _SYSTEM32

// libraryPath is $CREDSTORE_LIBRARY when it is an absolute path, else
// credstore.dll beside the executable; never a bare name for the system's
// search order.
func libraryPath() (string, error) {
	if path := os.Getenv("CREDSTORE_LIBRARY"); path != "" {
		if !filepath.IsAbs(path) {
			return "", errors.New("CREDSTORE_LIBRARY must be an absolute path: " + path)
		}
		return path, nil
	}
	exe, err := os.Executable()
	if err != nil {
		return "", err
	}
	return filepath.Join(filepath.Dir(exe), "credstore.dll"), nil
}

func init() {
	path, err := libraryPath()
	if err != nil {
		loadError = err
		return
	}
	wide, err := syscall.UTF16PtrFromString(path)
	if err != nil {
		loadError = err
		return
	}
	library, _, err = loadLibraryEx.Call(uintptr(unsafe.Pointer(wide)), 0, loadLibrarySearch)
	if library == 0 {
		loadError = errors.New(path + ": " + err.Error())
		return
	}
	for ordinal := 1; ordinal <= ordGetCredentialFileKdf; ordinal++ {
		address, _, err := getProcAddress.Call(library, uintptr(ordinal))
		// 9-12 are 1.2's (a 1.1 DLL writes format 1 only), 13 is 1.3's,
		// 14-16 1.4's.
		if address == 0 && ordinal <= ordDescribeCredentialStatus {
			loadError = err
			return
		}
		procs[ordinal] = address
	}
}

func call(ordinal int, args ...uintptr) uintptr {
	if loadError != nil {
		panic("credstore: " + loadError.Error())
	}
	r, _, _ := syscall.SyscallN(procs[ordinal], args...)
	return r
}

func ptr(b []byte) uintptr { return uintptr(unsafe.Pointer(&b[0])) }

func setPath(path []byte) bool { return call(ordSetCredentialFilePath, ptr(path)) != 0 }
func getStatus() int           { return int(int32(call(ordGetCredentialStatus))) }
func describe(status int) string {
	p := call(ordDescribeCredentialStatus, uintptr(status))
	var out []byte
	for b := (*byte)(unsafe.Pointer(p)); *b != 0; b = (*byte)(unsafe.Add(unsafe.Pointer(b), 1)) {
		out = append(out, *b)
	}
	return string(out)
}
func save(u, p, e []byte) int { return int(int32(call(ordSaveCredential, ptr(u), ptr(p), ptr(e)))) }
func verify(u, p []byte) int  { return int(int32(call(ordVerifyCredential, ptr(u), ptr(p), 0))) }
func match(u, e []byte) int   { return int(int32(call(ordMatchUserIdAndExtra, ptr(u), ptr(e)))) }
func deleteFile() int         { return int(int32(call(ordDeleteCredentialFile))) }
func load(u, e []byte) int {
	return int(int32(call(ordLoadCredential, ptr(u), uintptr(len(u)), ptr(e), uintptr(len(e)))))
}

func hasFormats() bool { return procs[ordSetCredentialKeyFile] != 0 }
func hasMigrate() bool { return procs[ordMigrateCredentialFile] != 0 }
func migrate() int     { return int(int32(call(ordMigrateCredentialFile))) }
func setSaveFormat(format int) int {
	return int(int32(call(ordSetCredentialSaveFormat, uintptr(format))))
}
func fileFormat() int            { return int(int32(call(ordGetCredentialFileFormat))) }
func setMinimumFormat(f int) int { return int(int32(call(ordSetMinimumCredentialFormat, uintptr(f)))) }
func setKeyFile(path []byte) int {
	if path == nil {
		return int(int32(call(ordSetCredentialKeyFile, 0)))
	}
	return int(int32(call(ordSetCredentialKeyFile, ptr(path))))
}

func hasPolicy() bool { return procs[ordGetCredentialFileKdf] != 0 }
func setPolicy(p *cPolicy) int {
	return int(int32(call(ordSetCredentialPolicy, uintptr(unsafe.Pointer(p)))))
}
func getPolicy(p *cPolicy) int {
	return int(int32(call(ordGetCredentialPolicy, uintptr(unsafe.Pointer(p)))))
}
func fileKdf() (uint32, uint32) {
	var passes, memory uint32
	call(ordGetCredentialFileKdf, uintptr(unsafe.Pointer(&passes)), uintptr(unsafe.Pointer(&memory)))
	return passes, memory
}

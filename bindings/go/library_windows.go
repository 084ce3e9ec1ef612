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
	procs          [14]uintptr
	loadError      error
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
	for ordinal := 1; ordinal <= 13; ordinal++ {
		address, _, err := getProcAddress.Call(library, uintptr(ordinal))
		// 9-12 are 1.2's (a 1.1 DLL writes format 1 only), 13 is 1.3's.
		if address == 0 && ordinal <= 8 {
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

func setPath(path []byte) bool { return call(4, ptr(path)) != 0 }
func getStatus() int           { return int(int32(call(7))) }
func describe(status int) string {
	p := call(8, uintptr(status))
	var out []byte
	for b := (*byte)(unsafe.Pointer(p)); *b != 0; b = (*byte)(unsafe.Add(unsafe.Pointer(b), 1)) {
		out = append(out, *b)
	}
	return string(out)
}
func save(u, p, e []byte) int { return int(int32(call(2, ptr(u), ptr(p), ptr(e)))) }
func verify(u, p []byte) int  { return int(int32(call(3, ptr(u), ptr(p), 0))) }
func match(u, e []byte) int   { return int(int32(call(6, ptr(u), ptr(e)))) }
func deleteFile() int         { return int(int32(call(1))) }
func load(u, e []byte) int {
	return int(int32(call(5, ptr(u), uintptr(len(u)), ptr(e), uintptr(len(e)))))
}

func hasFormats() bool             { return procs[12] != 0 }
func hasMigrate() bool             { return procs[13] != 0 }
func migrate() int                 { return int(int32(call(13))) }
func setSaveFormat(format int) int { return int(int32(call(9, uintptr(format)))) }
func fileFormat() int              { return int(int32(call(10))) }
func setMinimumFormat(f int) int   { return int(int32(call(11, uintptr(f)))) }
func setKeyFile(path []byte) int {
	if path == nil {
		return int(int32(call(12, 0)))
	}
	return int(int32(call(12, ptr(path))))
}

//go:build windows

package credstore

import (
	"syscall"
	"unsafe"
)

// The DLL exports by ordinal only; GetProcAddress takes an ordinal in the
// place of the name. The 32-bit DLL is cdecl: the runtime's call restores
// the stack pointer itself, so SyscallN serves cdecl and stdcall alike.
var (
	kernel32       = syscall.NewLazyDLL("kernel32.dll")
	getProcAddress = kernel32.NewProc("GetProcAddress")
	library        *syscall.DLL
	procs          [9]uintptr
	loadError      error
)

func init() {
	library, loadError = syscall.LoadDLL("credstore.dll")
	if loadError != nil {
		return
	}
	for ordinal := 1; ordinal <= 8; ordinal++ {
		address, _, err := getProcAddress.Call(uintptr(library.Handle), uintptr(ordinal))
		if address == 0 {
			loadError = err
			return
		}
		procs[ordinal] = address
	}
}

func call(ordinal int, args ...uintptr) uintptr {
	if loadError != nil {
		panic("credstore: credstore.dll: " + loadError.Error())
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

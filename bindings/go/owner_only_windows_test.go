package credstore

import (
	"syscall"
	"unsafe"
)

var (
	advapi32             = syscall.NewLazyDLL("advapi32.dll")
	procStringToSD       = advapi32.NewProc("ConvertStringSecurityDescriptorToSecurityDescriptorW")
	procSetFileSecurityW = advapi32.NewProc("SetFileSecurityW")
)

// makeOwnerOnly gives the file a protected DACL that lets its creator alone
// in, as a key file must be: a new file otherwise takes its folder's
// entries (under Wine, one that lets everyone read).
func makeOwnerOnly(path string) error {
	token, err := syscall.OpenCurrentProcessToken()
	if err != nil {
		return err
	}
	defer token.Close()
	user, err := token.GetTokenUser()
	if err != nil {
		return err
	}
	sid, err := user.User.Sid.String()
	if err != nil {
		return err
	}
	sddl, err := syscall.UTF16PtrFromString("D:P(A;;FA;;;" + sid + ")")
	if err != nil {
		return err
	}
	var descriptor uintptr
	if r, _, e := procStringToSD.Call(uintptr(unsafe.Pointer(sddl)), 1, uintptr(unsafe.Pointer(&descriptor)), 0); r == 0 {
		return e
	}
	defer syscall.LocalFree(syscall.Handle(descriptor))
	name, err := syscall.UTF16PtrFromString(path)
	if err != nil {
		return err
	}
	const daclSecurityInformation = 4
	if r, _, e := procSetFileSecurityW.Call(uintptr(unsafe.Pointer(name)), daclSecurityInformation, descriptor); r == 0 {
		return e
	}
	return nil
}

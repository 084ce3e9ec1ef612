//go:build !windows

package credstore

// #cgo pkg-config: credstore
// #include <stdlib.h>
// #include <credstore/credstore.h>
import "C"

import "unsafe"

func ptr(b []byte) *C.char { return (*C.char)(unsafe.Pointer(&b[0])) }

func setPath(path []byte) bool { return C.SetCredentialFilePath(ptr(path)) != nil }
func getStatus() int           { return int(C.GetCredentialStatus()) }
func describe(status int) string {
	return C.GoString(C.DescribeCredentialStatus(C.int(status)))
}
func save(u, p, e []byte) int { return int(C.SaveCredential(ptr(u), ptr(p), ptr(e))) }
func verify(u, p []byte) int  { return int(C.VerifyCredential(ptr(u), ptr(p), nil)) }
func match(u, e []byte) int   { return int(C.MatchUserIdAndExtra(ptr(u), ptr(e))) }
func deleteFile() int         { return int(C.DeleteCredentialFile()) }
func load(u, e []byte) int {
	return int(C.LoadCredential(ptr(u), C.int(len(u)), ptr(e), C.int(len(e))))
}

func hasFormats() bool             { return true }
func hasMigrate() bool             { return true }
func migrate() int                 { return int(C.MigrateCredentialFile()) }
func setSaveFormat(format int) int { return int(C.SetCredentialSaveFormat(C.int(format))) }
func fileFormat() int              { return int(C.GetCredentialFileFormat()) }
func setMinimumFormat(f int) int   { return int(C.SetMinimumCredentialFormat(C.int(f))) }
func setKeyFile(path []byte) int {
	if path == nil {
		return int(C.SetCredentialKeyFile(nil))
	}
	return int(C.SetCredentialKeyFile(ptr(path)))
}

func hasPolicy() bool { return true }
func setPolicy(p *cPolicy) int {
	return int(C.SetCredentialPolicy((*C.CredentialPolicy)(unsafe.Pointer(p))))
}
func getPolicy(p *cPolicy) int {
	return int(C.GetCredentialPolicy((*C.CredentialPolicy)(unsafe.Pointer(p))))
}
func fileKdf() (uint32, uint32) {
	var passes, memory C.uint
	C.GetCredentialFileKdf(&passes, &memory)
	return uint32(passes), uint32(memory)
}

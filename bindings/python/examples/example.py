"""Saves a credential, checks a login against it, and says why when it fails."""
import sys

import credstore

store = credstore.CredentialFile(sys.argv[1] if len(sys.argv) > 1 else "credential.bin")
store.save("alice", "correct horse", extra="team blue")
print("right password:", store.verify("alice", "correct horse"))
print("wrong password:", store.verify("alice", "battery staple"))
print("loaded:", store.load())
try:
    credstore.CredentialFile("/nonexistent/credential.bin").load()
except credstore.NoCredentialFile as error:
    print("no file:", error, "status", error.status)
store.delete()

"""The types a user of the binding relies on: checked by mypy --strict in
scripts/check-bindings, never run."""

import credstore

store = credstore.CredentialFile("credential.bin")
user_id: str = store.load().user_id
raw_extra: bytes = store.load(raw=True).extra
status: credstore.Status = credstore.Status.NO_FILE
matched: bool = store.verify("alice", "correct horse")
try:
    store.save("alice", None, allow_empty_password=True)
except credstore.NoCredentialFile as error:
    missing: FileNotFoundError = error
    number: int = error.status
sealed = credstore.CredentialFile("credential.bin", format=credstore.Format.V2,
                                  key_file="key", minimum_format=2)
moved: bool = sealed.migrate(strong=True)
found: "int | None" = sealed.last_format
upgrading = credstore.CredentialFile("credential.bin", format=credstore.Format.V2, passes=3,
                                     memory_kib=65536, read_range=(2, 19456, 0, 0), upgrade=True)
upgraded: "str | None" = upgrading.last_upgrade
kdf: "credstore.Kdf | None" = upgrading.last_kdf
policy: credstore.CredentialPolicy = upgrading.effective_policy()

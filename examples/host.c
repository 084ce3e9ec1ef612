/* A small host: sets the path, saves a credential, verifies it and loads it
 * back. Build it against an installed credstore with find_package or
 * pkg-config (see the README). */
#include <credstore/credstore.h>
#include <stdio.h>

int main(int argc, char** argv) {
  char userId[40];
  char extra[40];
  const char* path = argc > 1 ? argv[1] : "credential.bin";

  if (SetCredentialFilePath(path) == NULL) return 2;
  if (!SaveCredential("alice", "correct horse", "team blue")) {
    fprintf(stderr, "host: cannot save %s\n", path);
    return 1;
  }
  printf("verify right password: %d\n", VerifyCredential("alice", "correct horse", NULL));
  printf("verify wrong password: %d\n", VerifyCredential("alice", "battery staple", NULL));
  if (!LoadCredential(userId, (int)sizeof userId, extra, (int)sizeof extra)) return 1;
  printf("loaded: %s / %s\n", userId, extra);
  return DeleteCredentialFile() ? 0 : 1;
}

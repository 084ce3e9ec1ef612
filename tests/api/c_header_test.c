/* The public header compiles as C, and a C host can use the library. */
#include <stdio.h>
#include <string.h>

#include "credstore/credstore.h"

int main(int argc, char** argv) {
  char userId[40];
  char extra[40];
  if (argc < 2 || SetCredentialFilePath(argv[1]) == NULL) return 2;
  if (!SaveCredential("alice", "secret", "from C")) return 3;
  if (!VerifyCredential("alice", "secret", NULL)) return 4;
  if (VerifyCredential("alice", "wrong", NULL)) return 5;
  if (!LoadCredential(userId, (int)sizeof userId, extra, (int)sizeof extra)) return 6;
  if (strcmp(userId, "alice") != 0 || strcmp(extra, "from C") != 0) return 7;
  if (!MatchUserIdAndExtra("alice", "from C")) return 8;
  if (!DeleteCredentialFile()) return 9;
  puts("ok");
  return 0;
}

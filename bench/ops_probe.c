/* ops_probe PATH N: N calls of each operation through the shared library,
 * for valgrind's heap summary, strace's syscall counts and callgrind. */
#include <stdio.h>
#include <stdlib.h>

#include "credstore/credstore.h"

int main(int argc, char** argv) {
  char userId[40];
  char extra[40];
  int ok = 0;
  int i;
  int n;
  if (argc != 3 || SetCredentialFilePath(argv[1]) == NULL) return 2;
  n = atoi(argv[2]);
  for (i = 0; i < n; ++i) {
    ok += SaveCredential("alice", "correct horse", "team blue");
    ok += VerifyCredential("alice", "correct horse", NULL);
    ok += LoadCredential(userId, (int)sizeof userId, extra, (int)sizeof extra);
    ok += MatchUserIdAndExtra("alice", "team blue");
  }
  printf("%d of %d calls succeeded\n", ok, 4 * n);
  return ok == 4 * n ? 0 : 1;
}

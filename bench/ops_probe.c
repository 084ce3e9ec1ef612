/* ops_probe PATH N [OP]: N calls of each operation through the shared
 * library, for valgrind's heap summary, strace's syscall counts and
 * callgrind. With OP, N rounds of one: "save", "verify", "delete" (each
 * followed by the save that makes the file again) or "unlink" (the same
 * with a plain unlink() in place of the delete, to count the save apart). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "credstore/credstore.h"

int main(int argc, char** argv) {
  char userId[40];
  char extra[40];
  const char* op = argc == 4 ? argv[3] : "all";
  int ok = 0;
  int calls = 0;
  int i;
  int n;
  if (argc < 3 || argc > 4 || SetCredentialFilePath(argv[1]) == NULL) return 2;
  n = atoi(argv[2]);
  /* The file, and the path's verdict, in place before the counted calls. */
  if (strcmp(op, "all") != 0 && (SaveCredential("alice", "correct horse", "team blue") != 1 ||
                                 VerifyCredential("alice", "correct horse", NULL) != 1)) {
    return 1;
  }
  for (i = 0; i < n; ++i) {
    if (strcmp(op, "all") == 0) {
      ok += SaveCredential("alice", "correct horse", "team blue");
      ok += VerifyCredential("alice", "correct horse", NULL);
      ok += LoadCredential(userId, (int)sizeof userId, extra, (int)sizeof extra);
      ok += MatchUserIdAndExtra("alice", "team blue");
      calls += 4;
    } else if (strcmp(op, "save") == 0) {
      ok += SaveCredential("alice", "correct horse", "team blue");
      ++calls;
    } else if (strcmp(op, "verify") == 0) {
      ok += VerifyCredential("alice", "correct horse", NULL);
      ++calls;
    } else if (strcmp(op, "delete") == 0 || strcmp(op, "unlink") == 0) {
      ok += strcmp(op, "delete") == 0 ? DeleteCredentialFile() : unlink(argv[1]) == 0;
      ok += SaveCredential("alice", "correct horse", "team blue");
      calls += 2;
    } else {
      return 2;
    }
  }
  printf("%d of %d calls succeeded\n", ok, calls);
  return ok == calls ? 0 : 1;
}

/* pam_credstore: checks a PAM login against a credential file, through the
 * library's exports only. The library's path, key and policy are
 * process-wide, so every call sets all three under one lock and reads the
 * file before letting go: two logins in one threaded application never
 * read each other's files. The module writes a file only with `upgrade`:
 * a login whose password matches a file below the policy has the library
 * write it again under it. */
#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT

#include <credstore/credstore.h>
#include <pthread.h>
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

/* The library refuses a path of 260 bytes or more. */
enum { kPathCapacity = 260, kUserIdCapacity = 40, kShownNameCapacity = 4 * 64 + 1 };

struct Options {
  const char* file;    /* the path, "%u" standing for the user */
  const char* user;    /* the user ID the file must hold; NULL: the PAM user */
  const char* keyFile; /* NULL: the build's or the installation's keys */
  int minimumFormat;
  int upgrade;     /* write a matched file below the policy again */
  int strong;      /* upgrade to format 2's stronger profile */
  unsigned passes; /* upgrade to these Argon2id parameters (0: a profile's) */
  unsigned memoryKiB;
  int targetNamed; /* format=2, strong, passes= or memory= was given */
  int debug;
};

/* A whole number from 1 to 4294967295, digits only, into *out. */
static int ParseCount(const char* text, unsigned* out) {
  unsigned long long n = 0;
  const char* p = text;
  while (*p >= '0' && *p <= '9' && n <= 0xffffffffull) n = n * 10 + (unsigned)(*p++ - '0');
  if (p == text || *p != '\0' || n == 0 || n > 0xffffffffull) return 0;
  *out = (unsigned)n;
  return 1;
}

static pthread_mutex_t libraryLock = PTHREAD_MUTEX_INITIALIZER;

/* 1 when every option is known and well formed; otherwise logs why. */
static int ParseOptions(pam_handle_t* pamh, int argc, const char** argv, struct Options* options) {
  memset(options, 0, sizeof *options);
  options->minimumFormat = 1;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (strncmp(arg, "file=", 5) == 0) {
      options->file = arg + 5;
    } else if (strncmp(arg, "user=", 5) == 0) {
      options->user = strcmp(arg + 5, "%u") == 0 ? NULL : arg + 5;
      if (arg[5] == '\0') {
        pam_syslog(pamh, LOG_ERR, "user= names no user");
        return 0;
      }
    } else if (strncmp(arg, "keyfile=", 8) == 0) {
      options->keyFile = arg + 8;
      if (arg[8] == '\0') {
        pam_syslog(pamh, LOG_ERR, "keyfile= names no file");
        return 0;
      }
    } else if (strcmp(arg, "minimum_format=1") == 0) {
      options->minimumFormat = 1;
    } else if (strcmp(arg, "minimum_format=2") == 0) {
      options->minimumFormat = 2;
    } else if (strcmp(arg, "upgrade") == 0) {
      options->upgrade = 1;
    } else if (strcmp(arg, "format=2") == 0) {
      options->targetNamed = 1;
    } else if (strcmp(arg, "strong") == 0) {
      options->strong = options->targetNamed = 1;
    } else if (strncmp(arg, "passes=", 7) == 0 || strncmp(arg, "memory=", 7) == 0) {
      if (!ParseCount(arg + 7, arg[0] == 'p' ? &options->passes : &options->memoryKiB)) {
        pam_syslog(pamh, LOG_ERR, "%.6s= takes a whole number from 1 to 4294967295", arg);
        return 0;
      }
      options->targetNamed = 1;
    } else if (strcmp(arg, "debug") == 0) {
      options->debug = 1;
    } else if (strcmp(arg, "use_first_pass") != 0 && strcmp(arg, "try_first_pass") != 0) {
      /* pam_get_authtok reads those two itself. A misspelt option would
       * otherwise weaken the check it was meant to set without a word. */
      pam_syslog(pamh, LOG_ERR, "unknown option: %s", arg);
      return 0;
    }
  }
  if (options->file == NULL || options->file[0] != '/') {
    pam_syslog(pamh, LOG_ERR, "file= must name an absolute path");
    return 0;
  }
  /* A target without upgrade would be a policy that is never used. */
  if (options->targetNamed && !options->upgrade) {
    pam_syslog(pamh, LOG_ERR,
               "format=2, strong, passes= and memory= name what upgrade writes: "
               "give upgrade");
    return 0;
  }
  if ((options->passes == 0) != (options->memoryKiB == 0) ||
      (options->strong && options->passes != 0)) {
    pam_syslog(pamh, LOG_ERR, "passes= and memory= go together, and not with strong");
    return 0;
  }
  return 1;
}

/* A name that may go into a path: not empty, not ".", no '/', no "..", no
 * control byte (a C string has no NUL inside). */
static int NameFitsPath(const char* name) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strstr(name, "..") != NULL) return 0;
  for (const unsigned char* p = (const unsigned char*)name; *p != '\0'; ++p) {
    if (*p == '/' || *p < 0x20 || *p == 0x7f) return 0;
  }
  return 1;
}

/* The name as the log may show it: control bytes as \xNN, cut short. */
static const char* Shown(const char* name, char (*out)[kShownNameCapacity]) {
  size_t n = 0;
  for (const unsigned char* p = (const unsigned char*)name; *p != '\0' && n + 5 < sizeof *out;
       ++p) {
    if (*p < 0x20 || *p >= 0x7f || *p == '\\') {
      n += (size_t)snprintf(*out + n, sizeof *out - n, "\\x%02x", *p);
    } else {
      (*out)[n++] = (char)*p;
    }
  }
  (*out)[n] = '\0';
  return *out;
}

/* The file's path with "%u" made the user and "%%" a '%'; 0 when another
 * '%' follows or the path does not fit the library's 259 bytes. */
static int ExpandPath(const char* pattern, const char* user, char (*path)[kPathCapacity]) {
  size_t n = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    const char* piece = p;
    size_t length = 1;
    if (*p == '%') {
      ++p;
      if (*p == 'u') {
        piece = user;
        length = strlen(user);
      } else if (*p != '%') {
        return 0;
      }
    }
    if (length >= sizeof *path - n) return 0;
    memcpy(*path + n, piece, length);
    n += length;
  }
  (*path)[n] = '\0';
  return 1;
}

/* What a failed read means to PAM: a wrong password, no file, or a file
 * that cannot be trusted or read (every other status). */
static int PamCodeOf(int status) {
  switch (status) {
    case CREDSTORE_STATUS_NO_MATCH:
      return PAM_AUTH_ERR;
    case CREDSTORE_STATUS_NO_FILE:
      return PAM_USER_UNKNOWN;
    default:
      return PAM_AUTHINFO_UNAVAIL;
  }
}

/* Sets the library's path, policy and keys for this call; the caller holds
 * the lock. 0 with *status when one is refused. Without upgrade the policy
 * never writes: saves stay format 1's, verifies do not upgrade. */
static int PrepareLibrary(const struct Options* options, const char* path, int* status) {
  CredentialPolicy policy;
  memset(&policy, 0, sizeof policy);
  policy.size = sizeof policy;
  policy.saveFormat = !options->upgrade ? CREDSTORE_FORMAT_1
                      : options->strong ? CREDSTORE_FORMAT_2_STRONG
                                        : CREDSTORE_FORMAT_2;
  policy.savePasses = options->passes;
  policy.saveMemoryKiB = options->memoryKiB;
  policy.minimumFormat = options->minimumFormat;
  policy.upgradeOnVerify = options->upgrade;
  if (SetCredentialFilePath(path) == NULL || !SetCredentialPolicy(&policy) ||
      !SetCredentialKeyFile(options->keyFile)) {
    *status = GetCredentialStatus();
    return 0;
  }
  return 1;
}

/* The user and the path of the call, or the PAM code to return. */
static int Resolve(pam_handle_t* pamh, const struct Options* options, const char** user,
                   char (*path)[kPathCapacity]) {
  const int got = pam_get_user(pamh, user, NULL);
  if (got != PAM_SUCCESS || *user == NULL) {
    if (got == PAM_CONV_AGAIN) return PAM_INCOMPLETE;
    pam_syslog(pamh, LOG_NOTICE, "no user name: %s", pam_strerror(pamh, got));
    return got == PAM_SUCCESS ? PAM_USER_UNKNOWN : got;
  }
  char shown[kShownNameCapacity];
  if (!NameFitsPath(*user)) {
    pam_syslog(pamh, LOG_NOTICE,
               "user %s refused: empty, '.', or holds '/', '..' or a control byte",
               Shown(*user, &shown));
    return PAM_USER_UNKNOWN;
  }
  if (!ExpandPath(options->file, *user, path)) {
    pam_syslog(
        pamh, LOG_ERR,
        "user %s: the path of file=%s is over 259 bytes or has a '%%' other than %%u or %%%%",
        *user, options->file);
    return PAM_AUTHINFO_UNAVAIL;
  }
  return PAM_SUCCESS;
}

/* The options, the user and the path of a call, or the PAM code to return. */
static int Begin(pam_handle_t* pamh, int argc, const char** argv, struct Options* options,
                 const char** user, char (*path)[kPathCapacity]) {
  if (!ParseOptions(pamh, argc, argv, options)) return PAM_SERVICE_ERR;
  return Resolve(pamh, options, user, path);
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)flags;
  struct Options options;
  const char* user = NULL;
  char path[kPathCapacity];
  const int resolved = Begin(pamh, argc, argv, &options, &user, &path);
  if (resolved != PAM_SUCCESS) return resolved;

  const char* password = NULL;
  const int got = pam_get_authtok(pamh, PAM_AUTHTOK, &password, NULL);
  if (got != PAM_SUCCESS || password == NULL) {
    if (got == PAM_CONV_AGAIN) return PAM_INCOMPLETE;
    pam_syslog(pamh, LOG_NOTICE, "user %s: no password: %s", user, pam_strerror(pamh, got));
    return PAM_AUTH_ERR;
  }
  if (password[0] == '\0') {
    pam_syslog(pamh, LOG_NOTICE, "user %s: an empty password is refused", user);
    return PAM_AUTH_ERR;
  }

  const char* userId = options.user != NULL ? options.user : user;
  int status = CREDSTORE_STATUS_OK;
  int matched = 0;
  int format = 0;
  unsigned passes = 0, memoryKiB = 0;
  pthread_mutex_lock(&libraryLock);
  if (PrepareLibrary(&options, path, &status)) {
    matched = VerifyCredential(userId, password, NULL);
    status = GetCredentialStatus();
    format = GetCredentialFileFormat();
    GetCredentialFileKdf(&passes, &memoryKiB);
  }
  pthread_mutex_unlock(&libraryLock);

  if (matched == 1) {
    /* The login stands whatever the write did. */
    if (status == CREDSTORE_STATUS_UPGRADED) {
      pam_syslog(pamh, LOG_NOTICE, "user %s: %s: upgraded to format 2 (t=%u, m=%u KiB)", user, path,
                 passes, memoryKiB);
    } else if (status == CREDSTORE_STATUS_UPGRADE_FAILED) {
      pam_syslog(pamh, LOG_WARNING, "user %s: %s: not upgraded: %s", user, path,
                 DescribeCredentialStatus(status));
    }
    if (options.debug) {
      pam_syslog(pamh, LOG_DEBUG, "user %s: %s: accepted (format %d)", user, path, format);
    }
    return PAM_SUCCESS;
  }
  const int code = PamCodeOf(status);
  pam_syslog(pamh, code == PAM_AUTHINFO_UNAVAIL ? LOG_ERR : LOG_NOTICE, "user %s: %s: %s", user,
             path, DescribeCredentialStatus(status));
  if (options.debug) {
    pam_syslog(pamh, LOG_DEBUG, "user %s: status %d, file format %d, user ID checked: %s", user,
               status, format, userId);
  }
  return code;
}

/* Whether the user has a file: one that reads, and holds the user ID the
 * login would be checked against. */
PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)flags;
  struct Options options;
  const char* user = NULL;
  char path[kPathCapacity];
  const int resolved = Begin(pamh, argc, argv, &options, &user, &path);
  if (resolved != PAM_SUCCESS) return resolved;

  const char* userId = options.user != NULL ? options.user : user;
  char stored[kUserIdCapacity] = "";
  int status = CREDSTORE_STATUS_OK;
  int loaded = 0;
  pthread_mutex_lock(&libraryLock);
  if (PrepareLibrary(&options, path, &status)) {
    loaded = LoadCredential(stored, (int)sizeof stored, NULL, 0);
    status = GetCredentialStatus();
  }
  pthread_mutex_unlock(&libraryLock);

  if (loaded == 1 && strcmp(stored, userId) == 0) {
    if (options.debug) pam_syslog(pamh, LOG_DEBUG, "user %s: %s: account has a file", user, path);
    return PAM_SUCCESS;
  }
  if (loaded == 1) {
    pam_syslog(pamh, LOG_NOTICE, "user %s: %s: the file holds another user ID", user, path);
    return PAM_USER_UNKNOWN;
  }
  const int code = status == CREDSTORE_STATUS_NO_FILE ? PAM_USER_UNKNOWN : PAM_AUTHINFO_UNAVAIL;
  pam_syslog(pamh, code == PAM_AUTHINFO_UNAVAIL ? LOG_ERR : LOG_NOTICE, "user %s: %s: %s", user,
             path, DescribeCredentialStatus(status));
  return code;
}

/* No credentials to establish: the module only checks a password. */
PAM_EXTERN int pam_sm_setcred(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)flags;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "debug") == 0) {
      pam_syslog(pamh, LOG_DEBUG, "setcred: nothing to do, no credentials are kept");
    }
  }
  return PAM_SUCCESS;
}

// The credentials that the stress and crash tests save, and that their
// readers must find one of, whole.
#ifndef CREDSTORE_TESTS_SUPPORT_CREDENTIALS_H_
#define CREDSTORE_TESTS_SUPPORT_CREDENTIALS_H_

namespace credstore::test {

struct Credential {
  const char* userId;
  const char* password;
  const char* extra;
};

inline const Credential kCredentials[] = {
    {"alice", "alice-password", "team blue"},
    {"bob", "pw", ""},
    {"carol-with-a-much-longer-user-id-39-byt", "x", "a longer extra text for carol, 39 bytes"},
    {"d", "", "dave"},
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_CREDENTIALS_H_

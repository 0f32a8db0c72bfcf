// Stored passwords: Argon2id through libsodium, checked against the
// reference implementation's published vector, and the older salted
// SHA-256 still recognised so that its accounts can be upgraded.
#include "crypto/password_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/sha256.h"

namespace {

using RozeveCrypto::PasswordCheck;

// phc-winner-argon2's test vector: Argon2id, version 19, 64 MiB, 2 passes,
// one lane, password "password", salt "somesalt".
constexpr char kReferenceHash[] =
    "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";

TEST(PasswordHashTest, ArgonTwoIdAtTheInteractiveLimits) {
  const std::optional<std::string> hash = RozeveCrypto::hash_password(" segreta ");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << *hash;
  EXPECT_EQ(hash->find_first_of("|\r\n"), std::string::npos);
  EXPECT_EQ(RozeveCrypto::check_password(" segreta ", *hash, ""), PasswordCheck::kRight);
  EXPECT_EQ(RozeveCrypto::check_password("segreta", *hash, ""), PasswordCheck::kWrong);
  // A fresh salt every time.
  EXPECT_NE(RozeveCrypto::hash_password(" segreta "), hash);
}

TEST(PasswordHashTest, ChecksTheReferenceVectorAndEveryStoredForm) {
  const std::string legacy = RozeveCrypto::SHA256::hash_string("vecchia_6d7286973a2910af");
  struct Case {
    std::string password;
    std::string stored;
    std::string salt;
    PasswordCheck check;
  };
  const Case cases[] = {
      {"password", kReferenceHash, "", PasswordCheck::kRight},
      {"passwore", kReferenceHash, "", PasswordCheck::kWrong},
      {"password", std::string(kReferenceHash).substr(0, 60), "", PasswordCheck::kWrong},
      {"password", std::string(kReferenceHash) + std::string(100, 'A'), "", PasswordCheck::kWrong},
      // The older accounts: right means upgrade.
      {"vecchia", legacy, "6d7286973a2910af", PasswordCheck::kRightButOld},
      {"vecchia", legacy, "6d7286973a2910ae", PasswordCheck::kWrong},
      {"vecchi", legacy, "6d7286973a2910af", PasswordCheck::kWrong},
      {"vecchia", RozeveCrypto::SHA256::hash_string("vecchia_"), "", PasswordCheck::kRightButOld},
      // A Google account stores nothing; nothing else is a hash.
      {"", "", "", PasswordCheck::kWrong},
      {"x", "", "", PasswordCheck::kWrong},
      {"vecchia", legacy.substr(1), "6d7286973a2910af", PasswordCheck::kWrong},
      {"password", "$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc", "",
       PasswordCheck::kWrong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RozeveCrypto::check_password(c.password, c.stored, c.salt), c.check) << c.password << " " << c.stored;
  }
}

}  // namespace

// base64url as RFC 4648 has it (its section 10 vectors, the URL alphabet,
// no padding, canonical only). The RS256 check is driven with keys and
// tokens made by node's crypto in tests/server/google_sign_in_test.cpp.
#include "crypto/jws.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64UrlTest, DecodesTheRfcVectorsAndRefusesEveryOtherForm) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},           {"Zg", "f"},          {"Zm8", "fo"},          {"Zm9v", "foo"},
      {"Zm9vYg", "foob"}, {"Zm9vYmE", "fooba"}, {"Zm9vYmFy", "foobar"}, {"-_8", "\xfb\xff"},
  };
  for (const auto& [text, bytes] : vectors) {
    EXPECT_EQ(RozeveCrypto::base64url_decode(text), bytes) << text;
  }
  // Padding, the other alphabet, a length no encoding gives, bits left
  // over, blanks.
  for (const std::string bad : {"Zg==", "Zm8=", "+/8", "Z", "Zm9vY", "Zh", "Zm9", "Zm 9v", "Zm9v\n", "Zm.9"}) {
    EXPECT_EQ(RozeveCrypto::base64url_decode(bad), std::nullopt) << bad;
  }
}

TEST(Rs256Test, RefusesKeysAndSignaturesOutOfShape) {
  // No key, an even exponent, a modulus far below 2048 bits.
  const RozeveCrypto::RsaPublicKey keys[] = {
      {"", ""},
      {std::string(256, '\xff'), std::string("\x01\x00\x00", 3)},
      {std::string(64, '\xff'), std::string("\x01\x00\x01", 3)},
      {std::string(600, '\xff'), std::string("\x01\x00\x01", 3)},
  };
  for (const auto& key : keys) {
    EXPECT_FALSE(RozeveCrypto::verify_rs256(key, "a.b", std::string(key.modulus.size(), '\x01')));
  }
}

}  // namespace

// Wallet addresses in EIP-55 case and the signer of a personal_sign
// message, against the EIP's own examples and a signature published with
// web3.js (checked again with ethers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/eth_address.h"
#include "crypto/text.h"

namespace {

using RozeveCrypto::checksummed_eth_address;
using RozeveCrypto::personal_sign_signer;

// EIP-55's test cases.
const std::vector<std::string> kChecksummed = {
    "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
    "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
    "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
    "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
};

TEST(EthAddress, ChecksumCaseOfTheEipExamples) {
  for (const std::string& address : kChecksummed) {
    EXPECT_EQ(checksummed_eth_address(address), address);
    EXPECT_EQ(checksummed_eth_address(RozeveCrypto::ascii_lower(address)), address);
    EXPECT_EQ(checksummed_eth_address("0X" + address.substr(2)), address);
  }
}

TEST(EthAddress, RefusesWhatIsNoAddressAndAMixedCaseTypo) {
  const std::vector<std::string> refused = {
      "",
      "0x",
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe",    // 39 digits
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAedd",  // 41
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeg",   // not hex
      "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed00",   // no 0x
      "0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",   // one letter in the wrong case
  };
  for (const std::string& text : refused) EXPECT_EQ(checksummed_eth_address(text), std::nullopt) << text;
}

// web3.js's accounts.sign('Some data', 0x4c08...2318) example.
constexpr char kSomeDataSignature[] =
    "0xb91467e570a6466aa9e9876cbcd013baba02900b8979d43fe208a4a4f339f5fd6007e74cd82e037b800186422fc2da167c747ef045e5d18"
    "a5f5d4300f8e1a0291c";
constexpr char kSomeDataSigner[] = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

TEST(PersonalSign, RecoversThePublishedSigner) {
  std::string error;
  EXPECT_EQ(personal_sign_signer("Some data", kSomeDataSignature, error), kSomeDataSigner) << error;
  // Without 0x, and with v written as 1 instead of 28.
  const std::string bare = std::string(kSomeDataSignature).substr(2);
  EXPECT_EQ(personal_sign_signer("Some data", bare, error), kSomeDataSigner) << error;
  EXPECT_EQ(personal_sign_signer("Some data", bare.substr(0, 128) + "01", error), kSomeDataSigner) << error;
  // Another message recovers another key, never the signer.
  const auto other = personal_sign_signer("Some datA", kSomeDataSignature, error);
  EXPECT_NE(other, std::optional<std::string>(kSomeDataSigner));
}

TEST(PersonalSign, MalformedSignaturesAreRefusedWithAReason) {
  const std::string good = std::string(kSomeDataSignature).substr(2);
  const std::vector<std::string> malformed = {
      "",
      good.substr(1),                // odd length
      good.substr(0, 128),           // no v
      good + "00",                   // 66 bytes
      good.substr(0, 128) + "1d",    // v = 29
      good.substr(0, 128) + "02",    // v = 2
      "zz" + good.substr(2),         // not hex
      std::string(130, '0'),         // r = s = 0
  };
  for (const std::string& signature : malformed) {
    std::string error;
    EXPECT_EQ(personal_sign_signer("Some data", signature, error), std::nullopt) << signature;
    EXPECT_TRUE(error.starts_with("Firma non valida")) << error;
  }
}

}  // namespace

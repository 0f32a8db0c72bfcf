/*
 * Decodes base64url with libsodium and checks RS256 signatures with OpenSSL. rsa_key turns a JSON
 * Web Key's big-endian modulus and exponent into BIGNUMs and checks their sizes. It then builds a
 * public EVP_PKEY from them through a parameter builder. verify_rs256 uses that key in a SHA-256
 * digest verification with PKCS#1 v1.5 padding. Each OpenSSL object sits in a unique_ptr whose
 * deleter calls the matching free function, so each early return releases whatever was already
 * made.
 */
#include "crypto/jws.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <sodium.h>

#include <memory>

namespace RozeveCrypto {

namespace {

// Wraps a C free function as a unique_ptr deleter.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

Bignum bignum_of(std::string_view bytes) {
  // BN_bin2bn reads the bytes as a big-endian number and returns null on failure.
  return Bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                          nullptr));
}

// The key as OpenSSL holds it, or null.
Key rsa_key(const RsaPublicKey& key) {
  const Bignum n = bignum_of(key.modulus);
  const Bignum e = bignum_of(key.exponent);
  if (!n || !e) return nullptr;
  // A 2048-bit modulus passes; a 1024-bit one makes the key null.
  const size_t bits = static_cast<size_t>(BN_num_bits(n.get()));
  if (bits < kMinRsaModulusBits || bits > kMaxRsaModulusBits) return nullptr;
  // A public exponent is odd and above 1; a long one only costs time.
  if (!BN_is_odd(e.get()) || BN_is_one(e.get()) || BN_num_bits(e.get()) > 64) return nullptr;
  const ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
  EVP_PKEY* made = nullptr;
  // made is owned by the returned Key only when EVP_PKEY_fromdata succeeds.
  if (EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return Key(made);
}

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) {
  // Three bytes for every four characters, rounded up.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  // length is the real decoded size: 43 characters get a 33-byte buffer and give 32 bytes.
  bytes.resize(length);
  return bytes;
}

bool verify_rs256(const RsaPublicKey& key, std::string_view message, std::string_view signature) {
  const Key pkey = rsa_key(key);
  // An RSA signature is as long as the modulus in bytes: 256 for a 2048-bit key.
  if (!pkey || signature.size() != static_cast<size_t>(EVP_PKEY_get_size(pkey.get()))) return false;
  const DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) return false;
  // PKCS#1 v1.5 is the RSA default; it is named anyway, so no default of
  // the library's configuration can change what RS256 means here.
  EVP_PKEY_CTX* padding = EVP_MD_CTX_get_pkey_ctx(context.get());
  // This pkey context belongs to the digest context and is freed with it.
  if (padding == nullptr || EVP_PKEY_CTX_set_rsa_padding(padding, RSA_PKCS1_PADDING) != 1) return false;
  // Only a return of 1 means a valid signature; 0 and negative errors both give false.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace RozeveCrypto

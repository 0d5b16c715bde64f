#include "PushService/ProviderToken.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "Foundation/NSDictionary.h"
#include "Foundation/NSJSONSerialization.h"
#include "Foundation/NSNumber.h"
#include "Foundation/NSString.h"
#include "OpenSSLSupport.h"

namespace objc {

struct ProviderKey::Pkey {
  explicit Pkey(EVP_PKEY* k) : key(k) {}
  ~Pkey() { EVP_PKEY_free(key); }
  Pkey(const Pkey&) = delete;
  Pkey& operator=(const Pkey&) = delete;
  EVP_PKEY* key;
};

namespace {

bool isIdentifier(std::string_view id) {
  if (id.size() != kProviderIdentifierLength) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void requireIdentifier(std::string_view what, std::string_view id) {
  if (!isIdentifier(id)) {
    throw PushServiceError(std::string(what) + " \"" + std::string(id) +
                           "\" is not 10 letters or digits (the identifiers shown with the key in the developer "
                           "account look like ABC123DEFG)");
  }
}

std::string randomIdentifier() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kProviderIdentifierLength];
  openssl::check(RAND_bytes(bytes, sizeof bytes) == 1, "random identifier");
  std::string id;
  for (unsigned char b : bytes) id += kAlphabet[b % kAlphabet.size()];
  return id;
}

// The key is EC on P-256, the only curve ES256 uses.
bool isP256(EVP_PKEY* key) {
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  return std::string_view(group, length) == "prime256v1";
}

std::string pemOf(EVP_PKEY* key, bool privateHalf) {
  openssl::Bio out(BIO_new(BIO_s_mem()));
  const int written = privateHalf ? PEM_write_bio_PKCS8PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                                  : PEM_write_bio_PUBKEY(out.get(), key);
  openssl::check(written == 1, "writing a key as PEM");
  return openssl::bioText(out.get());
}

// JWS carries an ES256 signature as r and s, 32 bytes each; OpenSSL reads
// and writes the DER form.
std::string derFromJoseSignature(std::string_view raw) {
  if (raw.size() != 64) return {};
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  std::string der;
  if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // owned by sig now
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &out);
    if (length > 0) der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return der;
}

std::string joseFromDerSignature(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  openssl::check(sig != nullptr, "reading an ECDSA signature");
  std::string raw(64, '\0');
  const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32) == 32 &&
                  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  openssl::check(ok, "writing an ECDSA signature");
  return raw;
}

ProviderTokenCheck invalid(std::string detail) {
  ProviderTokenCheck check;
  check.reason = "InvalidProviderToken";
  check.detail = std::move(detail);
  return check;
}

// A JSON object from a base64url part of a token; nil when it is not one.
Ref<NSDictionary> decodeObject(std::string_view part) {
  std::string text;
  if (!base64UrlDecode(part, text)) return nullptr;
  return cast<NSDictionary>(JSONParse(text));
}

std::string stringEntry(NSDictionary* object, const char* key) {
  auto* s = asString(object->objectForKey(key));
  return s ? s->utf8() : std::string();
}

}  // namespace

ProviderKey::ProviderKey(std::shared_ptr<Pkey> key, bool hasPrivate, std::string keyId, std::string teamId)
    : key_(std::move(key)), hasPrivate_(hasPrivate), keyId_(std::move(keyId)), teamId_(std::move(teamId)) {}

ProviderKey ProviderKey::fromPEM(std::string_view pem, std::string keyId, std::string teamId) {
  requireIdentifier("key id", keyId);
  requireIdentifier("team id", teamId);
  const bool isPrivate = pem.find("PRIVATE KEY-----") != std::string_view::npos;
  const bool isPublic = pem.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos;
  if (!isPrivate && !isPublic) {
    throw PushServiceError(
        "not a PEM key: expected a private key (-----BEGIN PRIVATE KEY-----, as in a .p8 file) or a public key "
        "(-----BEGIN PUBLIC KEY-----)");
  }
  openssl::Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr)
                            : PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr);
  if (!key) {
    throw PushServiceError(std::string("cannot read the ") + (isPrivate ? "private" : "public") +
                           " key: " + openssl::lastError());
  }
  auto shared = std::make_shared<Pkey>(key);
  if (!isP256(key)) {
    throw PushServiceError("the key is not an EC key on the P-256 curve, which ES256 provider tokens need");
  }
  return ProviderKey(std::move(shared), isPrivate, std::move(keyId), std::move(teamId));
}

ProviderKey ProviderKey::fromPEMFile(const std::string& path, std::string keyId, std::string teamId) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PushServiceError(path + ": cannot read the key file");
  std::stringstream text;
  text << in.rdbuf();
  try {
    return fromPEM(text.str(), std::move(keyId), std::move(teamId));
  } catch (const PushServiceError& e) {
    throw PushServiceError(path + ": " + e.what());
  }
}

ProviderKey ProviderKey::generate(std::string keyId, std::string teamId) {
  if (keyId.empty()) keyId = randomIdentifier();
  if (teamId.empty()) teamId = randomIdentifier();
  requireIdentifier("key id", keyId);
  requireIdentifier("team id", teamId);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  openssl::check(key != nullptr, "generating a P-256 key");
  return ProviderKey(std::make_shared<Pkey>(key), true, std::move(keyId), std::move(teamId));
}

std::string ProviderKey::privateKeyPEM() const {
  if (!hasPrivate_) throw PushServiceError("key " + keyId_ + " is a public key: there is no private key to write");
  return pemOf(key_->key, true);
}

std::string ProviderKey::publicKeyPEM() const { return pemOf(key_->key, false); }

void ProviderKey::writePrivateKey(const std::string& path) const {
  writeServiceFile(path, privateKeyPEM(), /*secret=*/true);
}

bool ProviderKey::verify(std::string_view data, std::string_view derSignature) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok =
      context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key_->key) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(derSignature.data()), derSignature.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(context);
  ERR_clear_error();  // a bad signature leaves its reason queued
  return ok;
}

std::string ProviderKey::sign(std::string_view data) const {
  if (!hasPrivate_) throw PushServiceError("key " + keyId_ + " is a public key: it cannot sign");
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  bool ok =
      context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->key) == 1 &&
      EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  std::string signature(length, '\0');
  ok = ok && EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(context);
  openssl::check(ok, "signing");
  signature.resize(length);
  return signature;
}

std::string mintProviderToken(const ProviderKey& key, int64_t issuedAt) {
  const std::string header = base64UrlEncode(R"({"alg":"ES256","kid":")" + key.keyId() + R"("})");
  const std::string claims =
      base64UrlEncode(R"({"iss":")" + key.teamId() + R"(","iat":)" + std::to_string(issuedAt) + "}");
  const std::string signingInput = header + "." + claims;
  return signingInput + "." + base64UrlEncode(joseFromDerSignature(key.sign(signingInput)));
}

ProviderTokenCheck checkProviderToken(std::string_view token, std::span<const ProviderKey> keys, double now) {
  const size_t firstDot = token.find('.');
  const size_t secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos) {
    return invalid("not a JSON Web Token: expected three base64url parts separated by dots");
  }
  const std::string_view signingInput = token.substr(0, secondDot);
  Ref<NSDictionary> header = decodeObject(token.substr(0, firstDot));
  Ref<NSDictionary> claims = decodeObject(token.substr(firstDot + 1, secondDot - firstDot - 1));
  if (!header) return invalid("the token's header is not a base64url-encoded JSON object");
  if (!claims) return invalid("the token's claims are not a base64url-encoded JSON object");

  const std::string alg = stringEntry(header, "alg");
  if (alg != "ES256") return invalid("the token's \"alg\" is \"" + alg + "\"; provider tokens are signed with ES256");
  ProviderTokenCheck check;
  check.keyId = stringEntry(header, "kid");
  const ProviderKey* key = nullptr;
  for (const ProviderKey& k : keys) {
    if (k.keyId() == check.keyId) key = &k;
  }
  if (!key) {
    ProviderTokenCheck unknown = invalid("the token's key id \"" + check.keyId + "\" is not one this service knows");
    unknown.keyId = check.keyId;
    return unknown;
  }
  const std::string team = stringEntry(claims, "iss");
  if (team != key->teamId()) {
    return invalid("the token's issuer \"" + team + "\" is not key " + key->keyId() + "'s team " + key->teamId());
  }
  auto* iat = asNumber(claims->objectForKey("iat"));
  if (!iat || iat->kind() == NSNumber::Kind::Bool || iat->kind() == NSNumber::Kind::Double) {
    return invalid("the token's \"iat\" is not a whole number of seconds since the epoch");
  }
  check.issuedAt = iat->integerValue();

  std::string signature;
  if (!base64UrlDecode(token.substr(secondDot + 1), signature) || signature.size() != 64) {
    return invalid("the token's signature is not a 64-byte ES256 signature in base64url");
  }
  if (!key->verify(signingInput, derFromJoseSignature(signature))) {
    return invalid("the token's signature does not verify with key " + key->keyId());
  }

  ProviderTokenCheck age = checkProviderTokenAge(check.issuedAt, now);
  age.keyId = check.keyId;
  return age;
}

ProviderTokenCheck checkProviderTokenAge(int64_t issuedAt, double now) {
  ProviderTokenCheck check;
  check.issuedAt = issuedAt;
  const auto seconds = static_cast<int64_t>(std::floor(now));
  if (issuedAt > seconds + kProviderTokenClockSkew) {
    check.reason = "InvalidProviderToken";
    check.detail =
        "the token was issued " + std::to_string(issuedAt - seconds) + " s in the future; check the provider's clock";
  } else if (issuedAt < seconds - kProviderTokenLifetime) {
    check.reason = "ExpiredProviderToken";
    check.detail = "the token was issued at " + std::to_string(issuedAt) + ", more than an hour before now (" +
                   std::to_string(seconds) + "); tokens last an hour, make a new one";
  }
  return check;
}

std::string base64UrlEncode(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

bool base64UrlDecode(std::string_view text, std::string& bytes) {
  if (text.size() % 4 == 1) return false;
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (!std::isalnum(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  const size_t padding = (4 - standard.size() % 4) % 4;
  standard.append(padding, '=');
  bytes.assign(3 * standard.size() / 4, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
  if (length < 0) return false;
  bytes.resize(static_cast<size_t>(length) - padding);
  return true;
}

}  // namespace objc

/*
 * Runs the crypto functions against known answers and then against wrong input, checking result
 * codes, output buffers and log records together. Each test of the fixture has a recording log
 * sink in place, so it can demand either exactly one error record or none. The results fall into
 * groups: 0 for success, -1 for a failed step, -2 for Base64 input with no usable content, -3 for
 * a missing argument and -4 for a decryption that does not verify. Lengths and buffers are preset
 * to odd values so that a test can tell written from untouched output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogMessage.h"
#include "crypto/CryptoUtils.h"
#include "crypto_vectors.h"
#include "hv_utility/logging/log_sink.h"

namespace {

using Bytes = std::vector<uint8_t>;
using BaseObject::scoped_refptr;
namespace vectors = crypto_vectors;

// Reads two digits at a time, so "0aff" becomes the bytes 10 and 255. An empty string gives an
// empty vector, and a single digit left at the end is ignored.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Repeatable input that the known answers were computed over: 3, 10, 17 and so on in steps of 7.
// It wraps at 256, so index 36 gives 255 and index 37 gives 6. Changing the formula invalidates
// the expected values.
Bytes Data(int length) {
  Bytes bytes(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + 3) & 0xff);
  return bytes;
}

// Keeps every log record of the test.
class CryptoRecordingSink : public hv_utility::LogSink {
 public:
  // The two vectors grow together, so the same index in both belongs to one record.
  void OnLogMessage(const char* text, hv_utility::LoggingSeverity severity) override {
    records.emplace_back(text);
    severities.push_back(severity);
  }
  std::vector<std::string> records;
  std::vector<hv_utility::LoggingSeverity> severities;
};

class CryptoUtilsTest : public testing::Test {
 protected:
  // The previous sink is saved before the new one is installed, and the destructor puts it back
  // before `sink_` is destroyed. The logger therefore does not keep a pointer to a dead sink.
  CryptoUtilsTest() : oldSink_(Logger::LogMessage::GetLogSink()) {
    Logger::LogMessage::SetLogSink(&sink_);
  }
  ~CryptoUtilsTest() override { Logger::LogMessage::SetLogSink(oldSink_); }

  // The one record that a failure wrote: it names the operation and ends in the call text.
  void ExpectOneRecord(const std::string& function, const std::string& text) {
    // Only the function tag and the end of the record are compared; whatever else the logger puts
    // in front is left open. The record is removed afterwards, so the next check in the same test
    // starts from zero.
    ASSERT_EQ(sink_.records.size(), 1u);
    EXPECT_EQ(sink_.severities[0], hv_utility::LS_ERROR);
    const std::string& record = sink_.records[0];
    EXPECT_NE(record.find("[ERROR][" + function + "]"), std::string::npos) << record;
    const std::string tail = "]" + text + "\n";
    ASSERT_GE(record.size(), tail.size());
    EXPECT_EQ(record.substr(record.size() - tail.size()), tail) << record;
    sink_.records.clear();
    sink_.severities.clear();
  }

  const Bytes key_ = FromHex(vectors::kKey);
  const Bytes gcmIv_ = FromHex(vectors::kGcmIv);
  const Bytes aad_ = FromHex(vectors::kAad);
  const Bytes cbcIv_ = FromHex(vectors::kCbcIv);
  CryptoRecordingSink sink_;

 private:
  // The sink that was active before the test; restored by the destructor, not owned.
  hv_utility::LogSink* oldSink_;
};

TEST_F(CryptoUtilsTest, GcmKnownAnswersAndRoundTrip) {
  for (const auto& v : vectors::kGcm) {
    SCOPED_TRACE(v.length);
    const Bytes plain = Data(v.length);
    const uint8_t* aad = v.withAad ? aad_.data() : nullptr;
    const int aadLen = v.withAad ? 16 : 0;
    // One spare byte, preset to 0xEE, shows whether the encryption writes past the message. It is
    // checked and then dropped before the comparison with the known answer.
    Bytes cipher(plain.size() + 1, 0xEE);
    Bytes tag(16);
    // Preset to -1, which no successful call reports, so that an output length left unwritten is
    // noticed.
    int cipherLen = -1;
    ASSERT_EQ(
        CryptoUtils::AES256GCMEncrypt(plain.data(), v.length, aad, aadLen, key_.data(),
                                      gcmIv_.data(), 12, cipher.data(), &cipherLen, tag.data(), 16),
        0);
    ASSERT_EQ(cipherLen, v.length);
    EXPECT_EQ(cipher.back(), 0xEE);
    cipher.pop_back();
    EXPECT_EQ(cipher, FromHex(v.ciphertext));
    EXPECT_EQ(tag, FromHex(v.tag));

    Bytes back(plain.size() + 1, 0xEE);
    int backLen = -1;
    ASSERT_EQ(CryptoUtils::AES256GCMDecrypt(cipher.data(), v.length, aad, aadLen, tag.data(), 16,
                                            key_.data(), gcmIv_.data(), 12, back.data(), &backLen),
              0);
    ASSERT_EQ(backLen, v.length);
    back.pop_back();
    EXPECT_EQ(back, plain);

    // A shorter tag is the prefix of the full one.
    Bytes shortTag(12);
    // Passing null for the output length is allowed. The ciphertext is written again to the same
    // buffer, which now has exactly the message's size.
    ASSERT_EQ(CryptoUtils::AES256GCMEncrypt(plain.data(), v.length, aad, aadLen, key_.data(),
                                            gcmIv_.data(), 12, cipher.data(), nullptr,
                                            shortTag.data(), 12),
              0);
    EXPECT_EQ(shortTag, Bytes(tag.begin(), tag.begin() + 12));
  }
  EXPECT_TRUE(sink_.records.empty());
}

TEST_F(CryptoUtilsTest, GcmTamperingFailsWithoutRecordAndWipes) {
  const Bytes plain = Data(48);
  Bytes cipher(48);
  Bytes tag(16);
  ASSERT_EQ(
      CryptoUtils::AES256GCMEncrypt(plain.data(), 48, aad_.data(), 16, key_.data(), gcmIv_.data(),
                                    12, cipher.data(), nullptr, tag.data(), 16),
      0);
  struct Case {
    const char* what;
    Bytes* bytes;
    size_t index;
  };
  // A copy, because the fixture's own additional data is const and the loop has to change a byte
  // in it.
  Bytes aad = aad_;
  const Case cases[] = {{"ciphertext", &cipher, 17}, {"tag", &tag, 15}, {"aad", &aad, 0}};
  for (const Case& c : cases) {
    // Each round flips the lowest bit of one byte and flips it back at the end, so that exactly
    // one of the three inputs is wrong at a time.
    SCOPED_TRACE(c.what);
    (*c.bytes)[c.index] ^= 0x01;
    // Filled with 0xEE so that the zeros expected afterwards can only come from the wipe.
    Bytes back(48, 0xEE);
    int backLen = -7;
    EXPECT_EQ(CryptoUtils::AES256GCMDecrypt(cipher.data(), 48, aad.data(), 16, tag.data(), 16,
                                            key_.data(), gcmIv_.data(), 12, back.data(), &backLen),
              -4);
    // The length is reported on success alone; after a failed check the caller's value must be as
    // it was.
    EXPECT_EQ(backLen, -7);
    EXPECT_EQ(back, Bytes(48, 0));
    (*c.bytes)[c.index] ^= 0x01;
  }
  EXPECT_TRUE(sink_.records.empty());

  // A bad IV length is a failed library step with its record.
  EXPECT_EQ(CryptoUtils::AES256GCMEncrypt(plain.data(), 48, nullptr, 0, key_.data(), gcmIv_.data(),
                                          0, cipher.data(), nullptr, tag.data(), 16),
            -1);
  // The tail is the text of the failing call followed by a colon and its result, here 0. Renaming
  // a variable inside that call changes the record and breaks this check.
  ExpectOneRecord("AES256GCMEncrypt",
                  "EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ivLen, nullptr):0");
  // A GCM tag has at most 16 bytes, so 17 is refused. That happens only when the tag is fetched,
  // after the data has been encrypted.
  EXPECT_EQ(CryptoUtils::AES256GCMEncrypt(plain.data(), 48, nullptr, 0, key_.data(), gcmIv_.data(),
                                          12, cipher.data(), nullptr, tag.data(), 17),
            -1);
  ExpectOneRecord("AES256GCMEncrypt",
                  "EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagLen, tag):0");
  Bytes back(48);
  // A tag length of 0 is turned down by the library when the tag is set, which makes it a logged
  // -1 and not the silent -4 of a tag that does not match.
  EXPECT_EQ(CryptoUtils::AES256GCMDecrypt(cipher.data(), 48, aad_.data(), 16, tag.data(), 0,
                                          key_.data(), gcmIv_.data(), 12, back.data(), nullptr),
            -1);
  ExpectOneRecord("AES256GCMDecrypt",
                  "EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagLen, (void *)tag):0");
  EXPECT_EQ(back, Bytes(48, 0));
  // A missing key is reported as -3, apart from the failures of library steps.
  EXPECT_EQ(CryptoUtils::AES256GCMEncrypt(plain.data(), 48, nullptr, 0, nullptr, gcmIv_.data(), 12,
                                          cipher.data(), nullptr, tag.data(), 16),
            -3);
}

TEST_F(CryptoUtilsTest, BlockModeKnownAnswersAndRoundTrip) {
  for (const auto& v : vectors::kBlock) {
    SCOPED_TRACE(std::string(v.cbc ? "CBC " : "ECB ") + std::to_string(v.length) +
                 (v.padding ? " padded" : ""));
    const Bytes plain = Data(v.length);
    const Bytes expected = FromHex(v.ciphertext);
    // Padding adds 1 to 16 bytes and fills up to a whole block, so a 32-byte message becomes 48
    // bytes. Sixteen spare bytes are therefore enough for each length.
    Bytes cipher(plain.size() + 16);
    int cipherLen = -1;
    // Both modes share one signature, so one loop body covers them. The ECB functions are handed
    // an IV too, although the mode has no use for one.
    const auto encrypt = v.cbc ? CryptoUtils::AES256CBCEncrypt : CryptoUtils::AES256ECBEncrypt;
    const auto decrypt = v.cbc ? CryptoUtils::AES256CBCDecrypt : CryptoUtils::AES256ECBDecrypt;
    ASSERT_EQ(encrypt(plain.data(), v.length, key_.data(), cbcIv_.data(), v.padding, cipher.data(),
                      &cipherLen),
              0);
    ASSERT_EQ(cipherLen, static_cast<int>(expected.size()));
    // Cut to the reported length first, because the buffer was made large enough for padding that
    // may not have been added.
    cipher.resize(static_cast<size_t>(cipherLen));
    EXPECT_EQ(cipher, expected);
    Bytes back(cipher.size());
    int backLen = -1;
    ASSERT_EQ(decrypt(cipher.data(), cipherLen, key_.data(), cbcIv_.data(), v.padding, back.data(),
                      &backLen),
              0);
    // With padding, the plaintext is shorter than the ciphertext, so the buffer is cut to what was
    // reported.
    back.resize(static_cast<size_t>(backLen));
    EXPECT_EQ(back, plain);
  }
  EXPECT_TRUE(sink_.records.empty());
}

TEST_F(CryptoUtilsTest, BlockModeFailures) {
  // 65 bytes are four whole blocks and one byte over. Without padding the update step accepts
  // them, and only the final step finds the incomplete block.
  const Bytes plain = Data(65);
  Bytes out(96, 0xEE);
  int outLen = -7;
  EXPECT_EQ(CryptoUtils::AES256CBCEncrypt(plain.data(), 65, key_.data(), cbcIv_.data(), false,
                                          out.data(), &outLen),
            -1);
  EXPECT_EQ(outLen, -7);
  ExpectOneRecord("AES256CBCEncrypt", "EVP_EncryptFinal_ex(ctx.get(), ciphertext + len, &len):0");
  // The null IV is not what fails here: ECB accepts it, and the record names the same final step
  // as for CBC.
  EXPECT_EQ(CryptoUtils::AES256ECBEncrypt(plain.data(), 65, key_.data(), nullptr, false, out.data(),
                                          &outLen),
            -1);
  ExpectOneRecord("AES256ECBEncrypt", "EVP_EncryptFinal_ex(ctx.get(), ciphertext + len, &len):0");

  // Decrypting a wrong length or wrong padding fails without a record and wipes the output.
  EXPECT_EQ(CryptoUtils::AES256CBCDecrypt(plain.data(), 65, key_.data(), cbcIv_.data(), false,
                                          out.data(), &outLen),
            -4);
  EXPECT_EQ(outLen, -7);
  Bytes cipher(32);
  // Encrypted without padding and decrypted below as if padded. The last plaintext byte, 31 * 7 +
  // 3 = 220, is then read as a padding length; it exceeds the block size of 16, so the final step
  // fails.
  ASSERT_EQ(CryptoUtils::AES256CBCEncrypt(plain.data(), 32, key_.data(), cbcIv_.data(), false,
                                          cipher.data(), nullptr),
            0);
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(CryptoUtils::AES256CBCDecrypt(cipher.data(), 32, key_.data(), cbcIv_.data(), true,
                                          out.data(), &outLen),
            -4);
  // With padding on, the library holds the last block back until the final step, so the first 16
  // bytes were already written when the failure showed. They must be wiped, not left to the
  // caller.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(16, 0));
  EXPECT_EQ(CryptoUtils::AES256ECBDecrypt(cipher.data(), 32, key_.data(), nullptr, true, out.data(),
                                          &outLen),
            -4);
  EXPECT_EQ(outLen, -7);
  EXPECT_TRUE(sink_.records.empty());
  // CBC cannot start without an IV, so here null is a missing argument, unlike in the ECB calls
  // above.
  EXPECT_EQ(CryptoUtils::AES256CBCEncrypt(plain.data(), 16, key_.data(), nullptr, false, out.data(),
                                          &outLen),
            -3);
}

TEST_F(CryptoUtilsTest, GcmStreamingMatchesOneShot) {
  const auto& v = vectors::kGcm[4];  // 100 bytes with additional data
  const Bytes plain = Data(v.length);
  scoped_refptr<BaseObject::ICryptoCipherCtx> ctx;
  ASSERT_EQ(CryptoUtils::CreateCipherCtx(ctx.put()), 0);
  ASSERT_EQ(CryptoUtils::AES256GCMEncryptStartStreaming(ctx.get(), aad_.data(), 16, key_.data(),
                                                        gcmIv_.data(), 12),
            0);
  Bytes cipher(plain.size());
  int total = 0;
  // Feeds bytes 0 to 89 in three pieces of 30, and the end call takes the last 10. The pieces need
  // not be multiples of 16, since GCM encrypts like a stream cipher and gives out as many bytes as
  // it takes in.
  for (int at = 0; at < 90; at += 30) {
    int written = -1;
    ASSERT_EQ(CryptoUtils::AES256GCMEncryptStreaming(ctx.get(), plain.data() + at, 30,
                                                     cipher.data() + total, &written),
              0);
    total += written;
  }
  Bytes tag(16);
  int written = -1;
  // The end call encrypts the last piece and also produces the tag, which covers the whole stream
  // and the additional data.
  ASSERT_EQ(CryptoUtils::AES256GCMEncryptEndStreaming(
                ctx.get(), plain.data() + 90, 10, cipher.data() + total, &written, tag.data(), 16),
            0);
  total += written;
  EXPECT_EQ(total, v.length);
  EXPECT_EQ(cipher, FromHex(v.ciphertext));
  EXPECT_EQ(tag, FromHex(v.tag));

  // The intact tag must give back the message and the altered one must be refused. Each round
  // makes its own context, so nothing carries over from the other.
  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered);
    scoped_refptr<BaseObject::ICryptoCipherCtx> dctx;
    ASSERT_EQ(CryptoUtils::CreateCipherCtx(dctx.put()), 0);
    ASSERT_EQ(CryptoUtils::AES256GCMDecryptStartStreaming(dctx.get(), aad_.data(), 16, key_.data(),
                                                          gcmIv_.data(), 12),
              0);
    Bytes back(plain.size(), 0xEE);
    // These 64 bytes come out before the tag has been checked. Only the result of the end call
    // tells whether they are authentic, so a caller must not act on them earlier.
    ASSERT_EQ(CryptoUtils::AES256GCMDecryptStreaming(dctx.get(), cipher.data(), 64, back.data(),
                                                     &written),
              0);
    EXPECT_EQ(written, 64);
    Bytes badTag = tag;
    // Flips the lowest bit of the first tag byte in the tampered round and changes nothing in the
    // other.
    badTag[0] ^= tampered ? 1 : 0;
    int last = -7;
    const int rc = CryptoUtils::AES256GCMDecryptEndStreaming(
        dctx.get(), cipher.data() + 64, 36, badTag.data(), 16, back.data() + 64, &last);
    if (tampered) {
      EXPECT_EQ(rc, -4);
      EXPECT_EQ(last, -7);
      // The end call wipes the 36 bytes it wrote itself, positions 64 to 99. The 64 bytes from the
      // earlier call are outside its reach and remain the caller's to discard.
      EXPECT_EQ(Bytes(back.begin() + 64, back.end()), Bytes(36, 0));
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(last, 36);
      EXPECT_EQ(back, plain);
    }
  }

  // Streaming records name the context "ctx".
  scoped_refptr<BaseObject::ICryptoCipherCtx> bad;
  ASSERT_EQ(CryptoUtils::CreateCipherCtx(bad.put()), 0);
  // A negative IV length is refused by the library, so starting the stream fails with one record.
  EXPECT_EQ(CryptoUtils::AES256GCMEncryptStartStreaming(bad.get(), nullptr, 0, key_.data(),
                                                        gcmIv_.data(), -1),
            -1);
  ExpectOneRecord("AES256GCMEncryptStartStreaming",
                  "EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, ivLen, nullptr):0");
  // A missing context is a missing argument, as is a missing place to put a new one.
  EXPECT_EQ(
      CryptoUtils::AES256GCMEncryptStreaming(nullptr, plain.data(), 1, cipher.data(), nullptr), -3);
  EXPECT_EQ(CryptoUtils::CreateCipherCtx(nullptr), -3);
}

TEST_F(CryptoUtilsTest, DigestsAndHkdf) {
  for (const auto& v : vectors::kDigest) {
    const Bytes data = Data(v.length);
    // The digest functions take no output size, so the caller must provide the full 16 bytes for
    // MD5 and 32 for SHA-256.
    Bytes md5(16);
    Bytes sha(32);
    EXPECT_EQ(CryptoUtils::MD5(data.data(), v.length, md5.data()), 0);
    EXPECT_EQ(CryptoUtils::SHA256(data.data(), v.length, sha.data()), 0);
    EXPECT_EQ(md5, FromHex(v.md5)) << v.length;
    EXPECT_EQ(sha, FromHex(v.sha256)) << v.length;
  }
  for (const auto& v : vectors::kHkdf) {
    const Bytes key = FromHex(v.key);
    const Bytes salt = FromHex(v.salt);
    const Bytes info = FromHex(v.info);
    Bytes okm(static_cast<size_t>(v.length));
    EXPECT_EQ(CryptoUtils::HKDF(key.data(), static_cast<int>(key.size()), salt.data(),
                                static_cast<int>(salt.size()), info.data(),
                                static_cast<int>(info.size()), okm.data(), v.length),
              0);
    EXPECT_EQ(okm, FromHex(v.okm)) << v.length;
  }
  EXPECT_TRUE(sink_.records.empty());

  const Bytes key = FromHex(vectors::kHkdfKey);
  // HKDF gives at most 255 blocks of the hash size. With the 32 bytes of SHA-256 that is 255 * 32
  // = 8160, so 8161 is the first length to fail and 8160 the last to succeed.
  Bytes big(8161);
  EXPECT_EQ(CryptoUtils::HKDF(key.data(), 32, nullptr, 0, nullptr, 0, big.data(), 8161), -1);
  ASSERT_EQ(sink_.records.size(), 1u);
  // Only the call text is looked for, not the result behind the colon, so the shared helper with
  // its exact tail is not used here.
  EXPECT_NE(sink_.records[0].find("EVP_PKEY_derive(pctx.get(), outKey, &len):"), std::string::npos);
  sink_.records.clear();
  // Salt and info may both be null with length 0; the output buffer may not, as the next call
  // shows.
  EXPECT_EQ(CryptoUtils::HKDF(key.data(), 32, nullptr, 0, nullptr, 0, big.data(), 8160), 0);
  EXPECT_EQ(CryptoUtils::HKDF(key.data(), 32, nullptr, 0, nullptr, 0, nullptr, 32), -3);
}

TEST_F(CryptoUtilsTest, Base64BothWays) {
  for (const auto& v : vectors::kBase64) {
    const Bytes data = Data(v.length);
    scoped_refptr<BaseObject::ICharString> text;
    ASSERT_EQ(CryptoUtils::Base64Encode(data.data(), v.length, text.put()), 0);
    EXPECT_STREQ(text->GetString(), v.text);
    scoped_refptr<BaseObject::IBlob> blob;
    ASSERT_EQ(CryptoUtils::Base64Decode(v.text, blob.put()), 0);
    EXPECT_EQ(Bytes(blob->GetPtr(), blob->GetPtr() + blob->GetSize()), data);
  }

  const Bytes kib = Data(1024);
  scoped_refptr<BaseObject::ICharString> text;
  ASSERT_EQ(CryptoUtils::Base64Encode(kib.data(), 1024, text.put()), 0);
  // 1024 bytes make 342 groups of up to three bytes, and 342 * 4 = 1368 characters. The text must
  // be one unbroken line, however long.
  EXPECT_EQ(std::strlen(text->GetString()), 1368u);
  EXPECT_EQ(std::strchr(text->GetString(), '\n'), nullptr);

  EXPECT_EQ(CryptoUtils::Base64Encode(kib.data(), 0, text.put()), -2);
  EXPECT_EQ(CryptoUtils::Base64Encode(kib.data(), 3, nullptr), -3);

  struct DecodeCase {
    const char* text;
    int rc;
    uint32_t size;
  };
  // "QUI=" holds two bytes and "xx==" one, even though the unused low bits of its second character
  // are not zero. "AAAA=" and "A" are not multiples of four long, "==" holds no data, and a line
  // break inside the text is refused like other foreign characters.
  const DecodeCase cases[] = {
      {"AAEC", 0, 3},      {"xx==", 0, 1},
      {"", -2, 0},         {"==", -2, 0},
      {"AAAA=", -2, 0},    {"QUI=", 0, 2},
      {"!!!!", -2, 0},     {"A", -2, 0},
      {"AAAA!!!!", -2, 0}, {"AAAAAAAAAAAA\nAAAA", -2, 0},
  };
  for (const DecodeCase& c : cases) {
    scoped_refptr<BaseObject::IBlob> blob;
    EXPECT_EQ(CryptoUtils::Base64Decode(c.text, blob.put()), c.rc) << c.text;
    if (c.rc == 0) {
      ASSERT_TRUE(blob) << c.text;
      EXPECT_EQ(blob->GetSize(), c.size) << c.text;
    } else {
      // A failed decoding must leave the caller's pointer empty, with no partly filled blob.
      EXPECT_FALSE(blob) << c.text;
    }
  }
  scoped_refptr<BaseObject::IBlob> blob;
  // Null text is a missing argument, -3, while the empty text in the table above is -2.
  EXPECT_EQ(CryptoUtils::Base64Decode(nullptr, blob.put()), -3);
  EXPECT_EQ(CryptoUtils::Base64Decode("AAEC", nullptr), -3);
}

TEST_F(CryptoUtilsTest, NoncesAndKeyAgreement) {
  Bytes first(16);
  Bytes second(16);
  EXPECT_EQ(CryptoUtils::NonceGen(first.data(), 16), 0);
  EXPECT_EQ(CryptoUtils::NonceGen(second.data(), 16), 0);
  // Two random 16-byte values are equal with a chance of 1 in 2^128, so a match means the
  // generator repeats itself.
  EXPECT_NE(first, second);

  scoped_refptr<BaseObject::ICryptoKey> alicePrivate, alicePublic, bobPrivate, bobPublic;
  ASSERT_EQ(CryptoUtils::X25519KeyGen(alicePrivate.put(), alicePublic.put()), 0);
  ASSERT_EQ(CryptoUtils::X25519KeyGen(bobPrivate.put(), bobPublic.put()), 0);
  // Type 2 is the private key in DER and type 3 the public key in DER.
  EXPECT_EQ(alicePrivate->GetType(), 2);
  EXPECT_EQ(alicePublic->GetType(), 3);
  // Twelve bytes of DER structure precede the 32 key bytes, which makes 44.
  EXPECT_EQ(alicePublic->GetSize(), 44u);  // SubjectPublicKeyInfo of a 32-byte key

  scoped_refptr<BaseObject::ICryptoKey> aliceSecret, bobSecret;
  // Takes the keys as DER bytes, just as X25519KeyGen hands them out. The second call swaps the
  // roles, and both must arrive at the same secret, of type 6.
  ASSERT_EQ(CryptoUtils::ECDH(alicePrivate->GetPtr(), static_cast<int>(alicePrivate->GetSize()),
                              bobPublic->GetPtr(), static_cast<int>(bobPublic->GetSize()),
                              aliceSecret.put()),
            0);
  ASSERT_EQ(CryptoUtils::ECDH(bobPrivate->GetPtr(), static_cast<int>(bobPrivate->GetSize()),
                              alicePublic->GetPtr(), static_cast<int>(alicePublic->GetSize()),
                              bobSecret.put()),
            0);
  EXPECT_EQ(aliceSecret->GetType(), 6);
  ASSERT_EQ(aliceSecret->GetSize(), 32u);
  EXPECT_EQ(Bytes(aliceSecret->GetPtr(), aliceSecret->GetPtr() + 32),
            Bytes(bobSecret->GetPtr(), bobSecret->GetPtr() + 32));

  scoped_refptr<BaseObject::ICryptoKey> onlyPublic;
  // Either output may be left out, but not both.
  ASSERT_EQ(CryptoUtils::X25519KeyGen(nullptr, onlyPublic.put()), 0);
  EXPECT_EQ(onlyPublic->GetType(), 3);
  EXPECT_EQ(CryptoUtils::X25519KeyGen(nullptr, nullptr), -3);

  // A public key is no private key, and garbage is neither.
  scoped_refptr<BaseObject::ICryptoKey> none;
  EXPECT_EQ(
      CryptoUtils::ECDH(alicePublic->GetPtr(), static_cast<int>(alicePublic->GetSize()),
                        bobPublic->GetPtr(), static_cast<int>(bobPublic->GetSize()), none.put()),
      -1);
  EXPECT_EQ(CryptoUtils::ECDH(first.data(), 16, bobPublic->GetPtr(),
                              static_cast<int>(bobPublic->GetSize()), none.put()),
            -1);
  // Neither failed agreement may leave an object behind.
  EXPECT_FALSE(none);
  // Both keys are garbage here too, yet the result is -3 and not -1: the missing output is noticed
  // before the keys are parsed.
  EXPECT_EQ(CryptoUtils::ECDH(first.data(), 16, first.data(), 16, nullptr), -3);
  // Keys that cannot be parsed give -1 without a log record, unlike the failed cipher steps in the
  // tests above.
  EXPECT_TRUE(sink_.records.empty());
}

}  // namespace

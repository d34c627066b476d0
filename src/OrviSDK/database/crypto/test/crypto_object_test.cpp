/*
 * Checks the scoped libcrypto holders first and then the reference-counted objects built on the
 * same memory blocks. The holder tests follow ownership through allocation, release and failure,
 * and run a key agreement from both sides. The object tests watch blocks through weak pointers to
 * see that a block lives exactly as long as its last user, and that a blob view keeps its source
 * alive. A table at the end fixes which interface ids each object answers to.
 */
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/CryptoObject.h"
#include "crypto/OpenSSLUtils.h"

namespace {

using BaseObject::scoped_refptr;
using CryptoObject::SharedBlock;

bool AllZero(const void* bytes, size_t size) {
  const auto* begin = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (begin[i] != 0) return false;
  }
  return true;
}

// Takes one holder through its life: empty, 64 bytes, 16 bytes, emptied by a zero-size Alloc, 8
// bytes, then freed. With `zeroFilled` false the contents are not looked at, because they are
// undefined for those kinds.
template <class Holder>
void ExpectMemoryHolder(bool zeroFilled) {
  Holder empty;
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_EQ(empty.Size(), 0u);
  Holder holder(64);
  ASSERT_NE(holder.get(), nullptr);
  EXPECT_EQ(holder(), holder.get());
  EXPECT_EQ(holder.Size(), 64u);
  if (zeroFilled) {
    EXPECT_TRUE(AllZero(holder.get(), 64));
  }
  std::memset(holder.get(), 0xAB, 64);
  ASSERT_NE(holder.Alloc(16), nullptr);
  EXPECT_EQ(holder.Size(), 16u);
  // Alloc frees the old block before it looks at the size, so asking for 0 bytes empties the
  // holder. The reference-counted CryptoMutableMem differs: there a size of 0 keeps the block.
  EXPECT_EQ(holder.Alloc(0), nullptr);
  EXPECT_EQ(holder.Size(), 0u);
  holder.Alloc(8);
  holder.Free();
  EXPECT_EQ(holder.get(), nullptr);
  EXPECT_EQ(holder.Size(), 0u);
}

TEST(OpenSSLUtilsTest, MemoryHolders) {
  ExpectMemoryHolder<OpenSSLUtils::OSSLBufferMem>(false);
  ExpectMemoryHolder<OpenSSLUtils::OSSLZeroMem>(true);
  ExpectMemoryHolder<OpenSSLUtils::OSSLSecureBufferMem>(false);
  ExpectMemoryHolder<OpenSSLUtils::OSSLSecureZeroMem>(true);
}

TEST(OpenSSLUtilsTest, BioChains) {
  OpenSSLUtils::OSSLMemBIO sink;
  EXPECT_EQ(sink.GetPtr(), nullptr);
  EXPECT_EQ(sink.GetSize(), 0);
  ASSERT_EQ(BIO_write(sink.get(), "abc", 3), 3);
  EXPECT_EQ(sink.GetSize(), 3);
  EXPECT_EQ(std::memcmp(sink.GetPtr(), "abc", 3), 0);

  // The memory sink pushed behind a Base64 filter answers through the filter.
  OpenSSLUtils::OSSLBase64BIO chain;
  OpenSSLUtils::OSSLMemBIO behind;
  // Without this flag the encoder ends its output with a newline, and the size below would be 5
  // instead of 4.
  BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  // Ownership moves from `behind` to the chain; if both kept the sink, it would be freed twice.
  chain.Push(behind.release());
  EXPECT_EQ(behind.get(), nullptr);
  ASSERT_EQ(BIO_write(chain.get(), "abc", 3), 3);
  ASSERT_EQ(BIO_flush(chain.get()), 1);
  ASSERT_EQ(chain.GetSize(), 4);
  EXPECT_EQ(std::memcmp(chain.GetPtr(), "YWJj", 4), 0);

  const char text[] = "read me";
  // Length -1 stops at the terminating zero, so 7 characters are read and the zero itself is not.
  // The zero-filled buffer then ends the string for the comparison.
  OpenSSLUtils::OSSLMemBIO source(text, -1);
  char buffer[16] = {0};
  EXPECT_EQ(BIO_read(source.get(), buffer, sizeof(buffer)), 7);
  EXPECT_STREQ(buffer, "read me");

  OpenSSLUtils::OSSLMemBIO adopted(BIO_new(BIO_s_mem()));
  BIO* released = adopted.release();
  EXPECT_EQ(adopted.get(), nullptr);
  adopted.Push(released);  // without a head the pushed chain is freed, not leaked
}

TEST(OpenSSLUtilsTest, KeysAndAgreement) {
  OpenSSLUtils::OSSLPKEY empty;
  EXPECT_FALSE(empty.ToDERPublicKey());
  EXPECT_FALSE(empty.ToDERPrivateKey());

  // One context serves both KeyGen calls, since each call initialises key generation again and
  // writes its result to a different holder.
  OpenSSLUtils::OSSLPKEYCtx generation(EVP_PKEY_X25519);
  OpenSSLUtils::OSSLPKEY mine;
  OpenSSLUtils::OSSLPKEY theirs;
  ASSERT_TRUE(mine.KeyGen(generation));
  ASSERT_TRUE(theirs.KeyGen(generation));
  SharedBlock der = mine.ToDERPrivateKey();
  ASSERT_TRUE(der);
  OpenSSLUtils::OSSLPKEY parsed;
  ASSERT_TRUE(parsed.FromDERPrivateKey(static_cast<const uint8_t*>(der->get()),
                                       static_cast<int>(der->Size())));
  // Comparing public halves shows that the parsed private key is the same key, since X25519
  // computes the public key from the private one.
  SharedBlock mine_public = mine.ToDERPublicKey();
  SharedBlock parsed_public = parsed.ToDERPublicKey();
  ASSERT_TRUE(mine_public && parsed_public);
  ASSERT_EQ(mine_public->Size(), parsed_public->Size());
  EXPECT_EQ(std::memcmp(mine_public->get(), parsed_public->get(), mine_public->Size()), 0);
  // Three bytes cut the DER off near its start, so parsing fails. The key parsed earlier is gone
  // as well, because the holder frees it before it parses.
  EXPECT_FALSE(parsed.FromDERPublicKey(static_cast<const uint8_t*>(der->get()), 3));
  EXPECT_EQ(parsed.get(), nullptr);

  OpenSSLUtils::OSSLPKEYCtx mineCtx(mine.get());
  OpenSSLUtils::OSSLPKEYCtx theirCtx(theirs.get());
  // Each side combines its own private key with the other's public key, and both must reach the
  // same 32-byte X25519 secret.
  SharedBlock one = mineCtx.Derive(theirs.get());
  SharedBlock two = theirCtx.Derive(mine.get());
  ASSERT_TRUE(one && two);
  ASSERT_EQ(one->Size(), 32u);
  EXPECT_EQ(std::memcmp(one->get(), two->get(), 32), 0);
  EXPECT_FALSE(mineCtx.Derive(nullptr));

  OpenSSLUtils::OSSLPKEYCtx ecCtx(EVP_PKEY_EC);
  OpenSSLUtils::OSSLPKEY params;
  EXPECT_TRUE(params.ParamGen(ecCtx, NID_X9_62_prime256v1));
  // The cast selects the constructor that adopts a context; a bare nullptr would be ambiguous
  // between the two pointer overloads. ParamGen must turn down a holder without a context.
  EXPECT_FALSE(params.ParamGen(OpenSSLUtils::OSSLPKEYCtx(static_cast<EVP_PKEY_CTX*>(nullptr)),
                               NID_X9_62_prime256v1));
}

TEST(CryptoObjectTest, MutableMemoryAndKeys) {
  scoped_refptr<BaseObject::ICryptoMutableMem> mem;
  EXPECT_FALSE(CryptoObject::CryptoMutableMem::CreateInstance(0, mem.put()));
  EXPECT_FALSE(CryptoObject::CryptoMutableMem::CreateInstance(32, nullptr));
  ASSERT_TRUE(CryptoObject::CryptoMutableMem::CreateInstance(32, mem.put()));
  ASSERT_EQ(mem->GetSize(), 32u);
  // Remembered to show that the refused Alloc(0) leaves the very same block in place, not just one
  // of equal size.
  const uint8_t* before = mem->GetPtr();
  EXPECT_FALSE(mem->Alloc(0));
  EXPECT_EQ(mem->GetSize(), 32u);
  EXPECT_EQ(mem->GetPtr(), before);
  EXPECT_EQ(mem->GetAccess(), before);
  ASSERT_TRUE(mem->Alloc(8));
  EXPECT_EQ(mem->GetSize(), 8u);
  mem->Free();
  EXPECT_EQ(mem->GetPtr(), nullptr);
  EXPECT_EQ(mem->GetSize(), 0u);

  // Created without a size, the object is valid but holds no block until Alloc is called.
  scoped_refptr<BaseObject::ICryptoMutableMem> emptyMem;
  ASSERT_TRUE(CryptoObject::CryptoMutableMem::CreateInstance(emptyMem.put()));
  EXPECT_EQ(emptyMem->GetPtr(), nullptr);

  scoped_refptr<BaseObject::ICryptoMutableKey> key;
  EXPECT_FALSE(CryptoObject::CryptoMutableKey::CreateInstance(6, 0, key.put()));
  // Type 6 is kCryptoKeySharedSecret. Unlike the memory that Alloc makes, the 48 bytes of a new
  // key are expected to be zero.
  ASSERT_TRUE(CryptoObject::CryptoMutableKey::CreateInstance(6, 48, key.put()));
  EXPECT_EQ(key->GetType(), 6);
  ASSERT_EQ(key->GetSize(), 48u);
  EXPECT_TRUE(AllZero(key->GetPtr(), 48));
  std::memset(key->GetAccess(), 0x5A, 48);

  scoped_refptr<BaseObject::ICryptoMutableKey> typed;
  ASSERT_TRUE(CryptoObject::CryptoMutableKey::CreateInstance(3, typed.put()));
  EXPECT_EQ(typed->GetType(), 3);
  EXPECT_EQ(typed->GetSize(), 0u);
}

TEST(CryptoObjectTest, SharedBlocksAndBlobViews) {
  SharedBlock block = std::make_shared<OpenSSLUtils::OSSLSecureZeroMem>(24);
  // The weak pointer sees the block's lifetime without prolonging it.
  std::weak_ptr<OpenSSLUtils::OSSLMem> watch = block;
  scoped_refptr<BaseObject::ICryptoMem> first, second;
  ASSERT_TRUE(CryptoObject::CryptoMem::CreateInstance(block, first.put()));
  ASSERT_TRUE(CryptoObject::CryptoMem::CreateInstance(block, second.put()));
  BaseObject::ICryptoMem* untouchedMem = nullptr;
  EXPECT_FALSE(CryptoObject::CryptoMem::CreateInstance(nullptr, &untouchedMem));
  EXPECT_EQ(untouchedMem, nullptr);
  EXPECT_FALSE(CryptoObject::CryptoMem::CreateInstance(block, nullptr));
  // Drops the test's own reference, so that from here on the two objects alone keep the block
  // alive.
  block.reset();
  EXPECT_EQ(first->GetPtr(), second->GetPtr());
  // With one owner gone the block must still be there for the other; it ends only when `second`
  // lets go.
  first = nullptr;
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(second->GetSize(), 24u);
  second = nullptr;
  EXPECT_TRUE(watch.expired());

  // A blob view keeps its key alive; releasing the view then ends the key.
  SharedBlock keyBlock = std::make_shared<OpenSSLUtils::OSSLSecureZeroMem>(32);
  std::memset(keyBlock->get(), 7, 32);
  std::weak_ptr<OpenSSLUtils::OSSLMem> keyWatch = keyBlock;
  BaseObject::ICryptoKey* key = nullptr;
  // The block is moved in, which leaves the key object as its only owner.
  ASSERT_TRUE(CryptoObject::CryptoKey::CreateInstance(2, std::move(keyBlock), &key));
  BaseObject::IBlob* view = nullptr;
  ASSERT_TRUE(CryptoObject::CryptoKeyBlob::CreateInstance(key, &view));
  // Release returns the count that remains: 1 is the reference held by the view. The view's own
  // Release below returns 0 and takes key and block with it.
  EXPECT_EQ(key->Release(), 1u);
  ASSERT_FALSE(keyWatch.expired());
  ASSERT_EQ(view->GetSize(), 32u);
  EXPECT_EQ(view->GetPtr()[31], 7);
  EXPECT_EQ(view->Release(), 0u);
  EXPECT_TRUE(keyWatch.expired());

  scoped_refptr<BaseObject::ICryptoMutableMem> mem;
  ASSERT_TRUE(CryptoObject::CryptoMutableMem::CreateInstance(5, mem.put()));
  scoped_refptr<BaseObject::IBlob> memView;
  ASSERT_TRUE(CryptoObject::CryptoMemBlob::CreateInstance(mem.get(), memView.put()));
  EXPECT_EQ(memView->GetPtr(), mem->GetPtr());
  // The view asks the memory object on each call instead of remembering pointer and size, so it
  // turns empty together with its source.
  mem->Free();
  EXPECT_EQ(memView->GetPtr(), nullptr);
  EXPECT_EQ(memView->GetSize(), 0u);
  BaseObject::IBlob* untouched = nullptr;
  EXPECT_FALSE(CryptoObject::CryptoMemBlob::CreateInstance(nullptr, &untouched));
  EXPECT_EQ(untouched, nullptr);
}

TEST(CryptoObjectTest, InterfaceIds) {
  SharedBlock block = std::make_shared<OpenSSLUtils::OSSLSecureZeroMem>(4);
  scoped_refptr<BaseObject::ICryptoKey> key;
  scoped_refptr<BaseObject::ICryptoMutableKey> mutableKey;
  scoped_refptr<BaseObject::ICryptoMem> mem;
  scoped_refptr<BaseObject::ICryptoMutableMem> mutableMem;
  scoped_refptr<BaseObject::ICryptoCipherCtx> ctx;
  scoped_refptr<BaseObject::IBlob> blob;
  ASSERT_TRUE(CryptoObject::CryptoKey::CreateInstance(2, block, key.put()));
  ASSERT_TRUE(CryptoObject::CryptoMutableKey::CreateInstance(2, 4, mutableKey.put()));
  ASSERT_TRUE(CryptoObject::CryptoMem::CreateInstance(block, mem.put()));
  ASSERT_TRUE(CryptoObject::CryptoMutableMem::CreateInstance(4, mutableMem.put()));
  ASSERT_TRUE(CryptoObject::CryptoCipherCtx::CreateInstance(ctx.put()));
  ASSERT_TRUE(CryptoObject::CryptoKeyBlob::CreateInstance(key.get(), blob.put()));
  EXPECT_NE(ctx->GetCtx(), nullptr);

  // Expected answers for ids 0 to 3. Each object accepts 0, the cipher context accepts nothing
  // else, 2 belongs to the two mutable kinds, and 3 is refused throughout.
  struct Case {
    const char* what;
    BaseObject::IRefCountedObject* object;
    bool accepts[4];  // ids 0 to 3
  };
  const Case cases[] = {
      {"CryptoKey", key.get(), {true, true, false, false}},
      {"CryptoMutableKey", mutableKey.get(), {true, true, true, false}},
      {"CryptoMem", mem.get(), {true, true, false, false}},
      {"CryptoMutableMem", mutableMem.get(), {true, true, true, false}},
      {"CryptoCipherCtx", ctx.get(), {true, false, false, false}},
      {"CryptoKeyBlob", blob.get(), {true, true, false, false}},
  };
  for (const Case& c : cases) {
    for (uint32_t id = 0; id < 4; ++id) {
      void* view = nullptr;
      const bool accepted = c.object->QueryInterface(id, &view);
      EXPECT_EQ(accepted, c.accepts[id]) << c.what << " id " << id;
      // An accepted query hands out a counted reference, which has to be given back or the object
      // would outlive the test.
      if (accepted) static_cast<BaseObject::IRefCountedObject*>(view)->Release();
    }
    EXPECT_FALSE(c.object->QueryInterface(0, nullptr)) << c.what;
  }
  // Id 2 of a mutable key is its ICryptoKey view.
  void* view = nullptr;
  ASSERT_TRUE(mutableKey->QueryInterface(2, &view));
  auto* asKey = static_cast<BaseObject::ICryptoKey*>(view);
  EXPECT_EQ(asKey->GetType(), 2);
  asKey->Release();

  BaseObject::ICryptoCipherCtx* noCtx = nullptr;
  // A null context is refused and the caller's pointer stays null; the one-argument form below
  // refuses a null output pointer.
  EXPECT_FALSE(CryptoObject::CryptoCipherCtx::CreateInstance(nullptr, &noCtx));
  EXPECT_EQ(noCtx, nullptr);
  EXPECT_FALSE(CryptoObject::CryptoCipherCtx::CreateInstance(nullptr));
}

}  // namespace

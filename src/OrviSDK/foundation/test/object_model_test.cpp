/*
 * Exercises the reference counts, views and contents of the blob and string objects through their
 * interfaces. The CreateInstance factories hand back an object that already holds one reference
 * for the creator, whereas a CountedObject made with new starts at zero and needs an AddRef first.
 * The tests read the counts that AddRef and Release return, so an unexpected number shows a leaked
 * or missing reference. A destruction counter local to the test shows whether the last Release
 * ended a CountedObject exactly once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Blob.h"
#include "CharString.h"
#include "MutableBlob.h"
#include "MutableCharString.h"
#include "RefCountedObject.h"

namespace {

using BaseObject::IBlob;
using BaseObject::ICharString;
using BaseObject::IMutableBlob;
using BaseObject::IMutableCharString;
using BaseObject::IRefCountedObject;

// Counts destructions, and has four views so that AddRef through a later view is exercised.
class IViewA : public IRefCountedObject {};
class IViewB : public IRefCountedObject {};
class IViewC : public IRefCountedObject {};
class IViewD : public IRefCountedObject {};

class CountedObject : public BaseObject::RefCountedObject<IViewA, IViewB, IViewC, IViewD> {
 public:
  // The counter is borrowed: it must outlive the object, since the destructor still writes to it.
  explicit CountedObject(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~CountedObject() override { ++*destroyed_; }

 private:
  std::atomic<int>* destroyed_;
};

TEST(ObjectModelTest, BlobCopiesBytesAndEmptyBlobHasNoPointer) {
  const uint8_t bytes[] = {1, 2, 3};
  IBlob* blob = nullptr;
  ASSERT_TRUE(BaseObject::Blob::CreateInstance(bytes, 3, &blob));
  ASSERT_EQ(blob->GetSize(), 3u);
  EXPECT_EQ(std::memcmp(blob->GetPtr(), bytes, 3), 0);
  EXPECT_NE(blob->GetPtr(), bytes);
  EXPECT_EQ(blob->Release(), 0u);

  IBlob* empty = nullptr;
  ASSERT_TRUE(BaseObject::Blob::CreateInstance(nullptr, 0, &empty));
  EXPECT_EQ(empty->GetPtr(), nullptr);
  EXPECT_EQ(empty->GetSize(), 0u);
  EXPECT_EQ(empty->Release(), 0u);

  EXPECT_FALSE(BaseObject::Blob::CreateInstance(bytes, 3, nullptr));
}

TEST(ObjectModelTest, MutableBlobKeepsOldBytesAndZeroesRegrownOnes) {
  IMutableBlob* blob = nullptr;
  ASSERT_TRUE(BaseObject::MutableBlob::CreateInstance(&blob));
  EXPECT_EQ(blob->GetAccess(), nullptr);
  EXPECT_EQ(blob->GetPtr(), nullptr);
  ASSERT_TRUE(blob->Alloc(8));
  for (uint8_t i = 0; i < 8; ++i) blob->GetAccess()[i] = static_cast<uint8_t>(i + 1);
  // Shrinking to 4 and growing back to 8 keeps 1 to 4 but must clear the places that held 5 to 8,
  // so stale bytes do not reappear.
  ASSERT_TRUE(blob->Alloc(4));
  ASSERT_TRUE(blob->Alloc(8));
  const std::vector<uint8_t> expected = {1, 2, 3, 4, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(blob->GetPtr(), blob->GetPtr() + blob->GetSize()), expected);
  // Taken before Free so the later comparison can show that the storage survives: size and GetPtr
  // report empty while GetAccess gives the same address.
  uint8_t* storage = blob->GetAccess();
  blob->Free();
  EXPECT_EQ(blob->GetSize(), 0u);
  EXPECT_EQ(blob->GetPtr(), nullptr);
  EXPECT_EQ(blob->GetAccess(), storage);
  blob->Release();

  IMutableBlob* zeroes = nullptr;
  ASSERT_TRUE(BaseObject::MutableBlob::CreateInstance(5, &zeroes));
  EXPECT_EQ(std::vector<uint8_t>(zeroes->GetPtr(), zeroes->GetPtr() + 5),
            std::vector<uint8_t>(5, 0));
  zeroes->Release();
}

TEST(ObjectModelTest, CharStrings) {
  ICharString* text = nullptr;
  ASSERT_TRUE(BaseObject::CharString::CreateInstance("hello", &text));
  EXPECT_STREQ(text->GetString(), "hello");
  EXPECT_EQ(text->GetLength(), 5u);
  text->Release();
  ASSERT_TRUE(BaseObject::CharString::CreateInstance(nullptr, &text));
  EXPECT_STREQ(text->GetString(), "");
  EXPECT_EQ(text->GetLength(), 0u);
  text->Release();

  IMutableCharString* buffer = nullptr;
  ASSERT_TRUE(BaseObject::MutableCharString::CreateInstance(0, &buffer));
  EXPECT_STREQ(buffer->GetString(), "");
  // GetLength need not match strlen: created with size 0, the buffer reads as empty text yet
  // reports 1.
  EXPECT_EQ(buffer->GetLength(), 1u);
  buffer->Release();

  ASSERT_TRUE(BaseObject::MutableCharString::CreateInstance(10, &buffer));
  EXPECT_EQ(buffer->GetSize(), 10u);
  // Fills all 10 bytes without a terminator, so the string comparison below depends on a zero byte
  // kept just past the requested size.
  std::memcpy(buffer->GetAccess(), "0123456789", 10);
  EXPECT_STREQ(buffer->GetString(), "0123456789");
  buffer->SetString("abcde");
  EXPECT_EQ(buffer->GetLength(), 5u);
  EXPECT_EQ(buffer->GetSize(), 5u);
  EXPECT_STREQ(buffer->GetAccess(), "abcde");
  buffer->SetString(nullptr);
  EXPECT_STREQ(buffer->GetString(), "");
  buffer->Release();
}

// Which QueryInterface ids each object answers, and that every answer adds one reference.
TEST(ObjectModelTest, QueryInterfaceIds) {
  IBlob* blob = nullptr;
  IMutableBlob* mutable_blob = nullptr;
  ICharString* text = nullptr;
  IMutableCharString* mutable_text = nullptr;
  ASSERT_TRUE(BaseObject::Blob::CreateInstance(nullptr, 0, &blob));
  ASSERT_TRUE(BaseObject::MutableBlob::CreateInstance(&mutable_blob));
  ASSERT_TRUE(BaseObject::CharString::CreateInstance("x", &text));
  ASSERT_TRUE(BaseObject::MutableCharString::CreateInstance(1, &mutable_text));
  // The expected view is a void pointer, so the check compares exact addresses; the casts in the
  // table pick the interface before its type is lost.
  struct Case {
    IRefCountedObject* object;
    uint32_t id;
    bool answers;
    void* expected_view;
  };
  // Id 1 is the object's own interface and id 2 the read-only one beneath it, which only the
  // mutable objects have.
  const Case cases[] = {
      {blob, 0, true, static_cast<IRefCountedObject*>(blob)},
      {blob, 1, true, blob},
      {blob, 2, false, nullptr},
      {mutable_blob, 0, true, static_cast<IRefCountedObject*>(mutable_blob)},
      {mutable_blob, 1, true, mutable_blob},
      {mutable_blob, 2, true, static_cast<IBlob*>(mutable_blob)},
      {mutable_blob, 3, false, nullptr},
      {text, 1, true, text},
      {text, 2, false, nullptr},
      {mutable_text, 1, true, mutable_text},
      {mutable_text, 2, true, static_cast<ICharString*>(mutable_text)},
      {mutable_text, 7, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id);
    // A marker that no real view can equal; a refused query must leave it as it is.
    void* view = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(c.object->QueryInterface(c.id, &view), c.answers);
    if (c.answers) {
      EXPECT_EQ(view, c.expected_view);
      EXPECT_EQ(c.object->AddRef(), 3u);  // creator, the answer, this call
      c.object->Release();
      static_cast<IRefCountedObject*>(view)->Release();
    } else {
      EXPECT_EQ(view, reinterpret_cast<void*>(0x1));
    }
    EXPECT_FALSE(c.object->QueryInterface(c.id, nullptr));
    // Back at the creator's one reference plus this call, so neither a refused query nor the null
    // out parameter left a reference behind.
    EXPECT_EQ(c.object->AddRef(), 2u);
    c.object->Release();
  }
  EXPECT_EQ(blob->Release(), 0u);
  EXPECT_EQ(mutable_blob->Release(), 0u);
  EXPECT_EQ(text->Release(), 0u);
  EXPECT_EQ(mutable_text->Release(), 0u);
}

TEST(ObjectModelTest, LastReleaseThroughAnyViewDestroysOnce) {
  std::atomic<int> destroyed{0};
  auto* object = new CountedObject(&destroyed);
  // The four views are separate bases, each with its own IRefCountedObject, so a direct cast from
  // the object to IRefCountedObject would be ambiguous and has to go through one view.
  IViewD* last_view = object;
  EXPECT_EQ(last_view->AddRef(), 1u);
  EXPECT_EQ(static_cast<IViewA*>(object)->AddRef(), 2u);
  void* first = nullptr;
  // The count goes from 2 to 3 here; the three releases that follow, through three different
  // views, bring it to 2, 1 and 0.
  ASSERT_TRUE(last_view->QueryInterface(0, &first));
  EXPECT_EQ(first, static_cast<IRefCountedObject*>(static_cast<IViewA*>(object)));
  EXPECT_EQ(static_cast<IRefCountedObject*>(first)->Release(), 2u);
  EXPECT_EQ(static_cast<IViewB*>(object)->Release(), 1u);
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(last_view->Release(), 0u);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(ObjectModelTest, ConcurrentAddRefAndReleaseEndInOneDestruction) {
  std::atomic<int> destroyed{0};
  auto* object = new CountedObject(&destroyed);
  // This reference keeps the count at 1 or more while the threads run, so none of their releases
  // can destroy the object.
  static_cast<IViewA*>(object)->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([object, t] {
      IRefCountedObject* view = t % 2 == 0
                                    ? static_cast<IRefCountedObject*>(static_cast<IViewB*>(object))
                                    : static_cast<IViewC*>(object);
      for (int i = 0; i < 10000; ++i) {
        view->AddRef();
        view->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(destroyed.load(), 0);
  // After 80000 balanced pairs only the first reference is left; a lost update would give another
  // result or destroy the object early.
  EXPECT_EQ(static_cast<IViewA*>(object)->Release(), 0u);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(ObjectModelTest, ScopedRefptrHoldsOneReference) {
  std::atomic<int> destroyed{0};
  auto* object = new CountedObject(&destroyed);
  IViewA* view = object;
  {
    // The object starts at zero, so the holder's reference is the first and the probing AddRef
    // returns 2.
    BaseObject::scoped_refptr<IViewA> holder(view);
    EXPECT_EQ(view->AddRef(), 2u);
    view->Release();
    holder = holder.get();  // self-assignment
    holder = holder;        // NOLINT: the same through the copy operator
    EXPECT_EQ(view->AddRef(), 2u);
    view->Release();
    // Holder, copy and the probing AddRef make 3; clearing the copy below leaves the holder alone,
    // and its destructor ends the object.
    BaseObject::scoped_refptr<IViewA> other = holder;
    EXPECT_EQ(view->AddRef(), 3u);
    view->Release();
    other = nullptr;
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace

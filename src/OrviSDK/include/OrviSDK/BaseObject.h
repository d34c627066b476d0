// The reference-counted object model of libOrviSDK: every public object is reached through
// interfaces that begin with these four operations, and ends through its last Release.
#pragma once

#include <cstdint>

namespace BaseObject {

class IRefCountedObject {
 public:
  virtual ~IRefCountedObject() = default;
  // Both return the new count; 0 from Release means the object is gone.
  virtual uint32_t AddRef() const = 0;
  virtual uint32_t Release() const = 0;
  // On success stores the requested view in *out with one reference for the caller. Id 0 always
  // gives the object's first view; a null out gives false.
  virtual bool QueryInterface(const uint32_t& id, void** out) = 0;
};

class IBlob : public IRefCountedObject {
 public:
  // Null when the size is 0.
  virtual const uint8_t* GetPtr() const = 0;
  virtual uint32_t GetSize() const = 0;
};

class IMutableBlob : public IBlob {
 public:
  // New bytes are zero, bytes below the old size stay; false (contents unchanged) when memory
  // runs out.
  virtual bool Alloc(uint32_t size) = 0;
  // Size 0; the storage is kept.
  virtual void Free() = 0;
  // Null while nothing was ever allocated.
  virtual uint8_t* GetAccess() = 0;
};

class ICharString : public IRefCountedObject {
 public:
  virtual const char* GetString() const = 0;
  virtual uint32_t GetLength() const = 0;
};

class IMutableCharString : public ICharString {
 public:
  // Null gives the empty text; the size becomes the text's length.
  virtual void SetString(const char* text) = 0;
  virtual char* GetAccess() = 0;
  virtual uint32_t GetSize() const = 0;
};

// Holds one reference to an interface pointer, which may be null.
template <class T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(T* pointer) : pointer_(pointer) {  // NOLINT(runtime/explicit)
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  scoped_refptr(const scoped_refptr& other) : scoped_refptr(other.pointer_) {}
  scoped_refptr(scoped_refptr&& other) noexcept : pointer_(other.pointer_) {
    other.pointer_ = nullptr;
  }
  ~scoped_refptr() {
    if (pointer_ != nullptr) pointer_->Release();
  }

  // The new pointer gains its reference before the old one loses its own, so assigning the held
  // pointer again never ends it.
  scoped_refptr& operator=(T* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    T* old = pointer_;
    pointer_ = pointer;
    if (old != nullptr) old->Release();
    return *this;
  }
  scoped_refptr& operator=(const scoped_refptr& other) { return *this = other.pointer_; }
  scoped_refptr& operator=(scoped_refptr&& other) noexcept {
    if (this != &other) {
      T* old = pointer_;
      pointer_ = other.pointer_;
      other.pointer_ = nullptr;
      if (old != nullptr) old->Release();
    }
    return *this;
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T& operator*() const { return *pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // The address of the held pointer, for out parameters; releases what it held first.
  T** put() {
    *this = nullptr;
    return &pointer_;
  }
  // Gives the held reference up to the caller.
  T* release() {
    T* pointer = pointer_;
    pointer_ = nullptr;
    return pointer;
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace BaseObject

/*
 * Wraps an ordered map on the heap that each Dict owns alone: construction allocates it, copying
 * duplicates the entries and destruction frees it. Get leaves the map unchanged for an absent key,
 * whereas operator[] inserts a default value there.
 */
#include "tovra/dict.h"

namespace halvex {

Dict::Dict() : entries_(new std::map<String, Any>()) {}

Dict::Dict(const Dict& other) : entries_(new std::map<String, Any>(*other.entries_)) {}

Dict& Dict::operator=(const Dict& other) {
  if (this != &other) *entries_ = *other.entries_;
  return *this;
}

Dict::~Dict() { delete entries_; }

void Dict::Clear() { entries_->clear(); }

Any Dict::Get(const String& key) const {
  const auto found = entries_->find(key);
  return found != entries_->end() ? found->second : Any();
}

bool Dict::HasKey(const String& key) const { return entries_->count(key) != 0; }

bool Dict::IsEmpty() const { return entries_->empty(); }

Vector<String> Dict::Keys() const {
  Vector<String> keys;
  keys.Reserve(entries_->size());
  for (const auto& entry : *entries_) keys.PushBack(entry.first);
  return keys;
}

void Dict::Remove(const String& key) { entries_->erase(key); }

void Dict::Set(const String& key, Any value) { (*entries_)[key] = value; }

uint64_t Dict::Size() const { return entries_->size(); }

void Dict::Update(const Dict& other) {
  // The keys are a snapshot, so the loop never iterates the map that Set is writing to, even when
  // `other` is this same object.
  const Vector<String> keys = other.Keys();
  for (uint64_t i = 0; i < keys.Size(); ++i) Set(keys[i], other.Get(keys[i]));
}

Any& Dict::operator[](const String& key) { return (*entries_)[key]; }

}  // namespace halvex

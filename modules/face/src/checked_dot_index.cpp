#include "checked_dot_index.h"

#include <sys/stat.h>

#include <cmath>
#include <vector>

#include "file_utils.h"

namespace qoral::kovis {
namespace {

bool AllFinite(const float* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

}  // namespace

bool CheckedDotIndex::LoadChecked(const std::string& path) {
  unload();
  // Annoy maps the file and reads its end at once: it is opened here first,
  // without waiting on a FIFO, and measured, and Annoy is handed this very
  // file.
  const FileDescriptor file = OpenRegularFileForReading(path);
  struct stat status {};
  if (!file.IsOpen() || fstat(file.Get(), &status) != 0) return false;
  const auto nodeSize = static_cast<int64_t>(_s);
  if (status.st_size <= 0 || status.st_size % nodeSize != 0 ||
      status.st_size / nodeSize > kMaxNodes) {
    return false;
  }
  if (!load(DescriptorPath(file.Get()).c_str(), false) || _n_nodes != status.st_size / nodeSize ||
      !HasSoundItems() || !HasSoundTrees()) {
    unload();
    return false;
  }
  return true;
}

bool CheckedDotIndex::HasSoundItems() const {
  if (_n_items < 0 || _n_items > _n_nodes) return false;
  for (int32_t i = 0; i < _n_items; ++i) {
    const Node* item = _get(i);
    if (item->n_descendants != 1 || !std::isfinite(item->dot_factor) || !AllFinite(item->v, _f)) {
      return false;
    }
  }
  return true;
}

bool CheckedDotIndex::HasSoundTrees() const {
  // Annoy writes a split after both its halves, so its children lie below it
  // and every walk down ends; a node reached twice could make the walk's
  // queue grow exponentially.
  std::vector<bool> reached(static_cast<size_t>(_n_nodes), false);
  std::vector<int32_t> pending(_roots.begin(), _roots.end());
  while (!pending.empty()) {
    const int32_t i = pending.back();
    pending.pop_back();
    if (i < _n_items) continue;  // an item: nothing below it
    if (i >= _n_nodes || reached[static_cast<size_t>(i)]) return false;
    reached[static_cast<size_t>(i)] = true;
    const Node* node = _get(i);
    const int32_t count = node->n_descendants;
    if (count < 0) return false;
    if (count <= _K) {
      // A leaf: the ids of its items, in place of its vector.
      const int32_t* items = node->children;
      for (int32_t c = 0; c < count; ++c) {
        if (items[c] < 0 || items[c] >= _n_items) return false;
      }
      continue;
    }
    if (!AllFinite(node->v, _f)) return false;
    for (const int32_t child : {node->children[0], node->children[1]}) {
      if (child < 0 || child >= i) return false;
      pending.push_back(child);
    }
  }
  return true;
}

}  // namespace qoral::kovis

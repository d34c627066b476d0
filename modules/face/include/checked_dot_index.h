// The enrollment index: Annoy's dot-product index over 32-bit item ids and
// float vectors, whose files are checked node by node before use.
#pragma once

#include <annoy/annoylib.h>
#include <annoy/kissrandom.h>

#include <cstdint>
#include <string>

namespace qoral::kovis {

using AnnoyDotIndex = Annoy::AnnoyIndex<int32_t, float, Annoy::DotProduct, Annoy::Kiss64Random,
                                        Annoy::AnnoyIndexSingleThreadedBuildPolicy>;

class CheckedDotIndex : public AnnoyDotIndex {
 public:
  // Far more nodes than any enrollment holds (about one per enrolled face):
  // a larger file is refused unread.
  static constexpr int64_t kMaxNodes = int64_t{1} << 20;

  explicit CheckedDotIndex(int dimension) : AnnoyDotIndex(dimension) {}

  // Loads an index file (without prefaulting) and keeps it only when a
  // search over it stays within the file: every item is a single finite
  // vector, every list of a leaf names items, every split leads to nodes
  // written before it, and no inner node is reached twice from the roots.
  // Otherwise the index is left unloaded and false returned.
  bool LoadChecked(const std::string& path);

 private:
  bool HasSoundItems() const;
  bool HasSoundTrees() const;
};

}  // namespace qoral::kovis

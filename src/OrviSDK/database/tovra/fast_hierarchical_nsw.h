// hnswlib's graph with an object table (id -> (id, label)) and a file form of its own: the
// magic "HIDX", the object records, then exactly the bytes of hnswlib's saveIndex.
//
// The loader trusts nothing it reads: every count, size, offset, level and neighbour is
// checked against the others, the space and the file size before it is used, so a damaged
// file can only fail to load.
#pragma once

#include <sys/sysinfo.h>

#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace hnswlib {

// The record kept per element: `id` doubles as the element's hnswlib label, while `label` is a
// separate value that is only stored and returned. Ordering looks at `id` alone.
struct Object {
  uint64_t id;
  int64_t label;
  bool operator<(const Object& other) const { return id < other.id; }
};

template <typename dist_t>
class FastHierarchicalNSW : public HierarchicalNSW<dist_t> {
  using Base = HierarchicalNSW<dist_t>;

 public:
  static constexpr uint32_t kMagic = 0x58444948;  // "HIDX" in file order
  using ObjectResult = std::vector<std::pair<dist_t, Object>>;

  // As hnswlib's own constructor makes it; memory that runs out on the way frees what was taken.
  FastHierarchicalNSW(SpaceInterface<dist_t>* space, size_t max_elements, size_t M,
                      size_t ef_construction, size_t random_seed = 100)
      : Base(space) {
    // Base(space) leaves its pointers unset, and its destructor runs if MakeGraph throws, so the
    // fields must describe an empty graph before anything can fail.
    SetEmptyGraph();
    MakeGraph(space, max_elements, M, ef_construction, random_seed);
  }

  // An index read from `path`; `ok` tells whether the file loaded. After a failed load the
  // index is empty and safe to destroy.
  FastHierarchicalNSW(SpaceInterface<dist_t>* space, const std::string& path, bool /*unused*/,
                      size_t max_elements, bool* ok)
      : Base(space) {
    // Needed before loadIndex, whose first step frees whatever the graph pointers hold.
    SetEmptyGraph();
    const bool loaded = loadIndex(path, space, max_elements);
    if (ok != nullptr) *ok = loaded;
  }

  // The same from a stream, for a file its reader opened and checked itself.
  FastHierarchicalNSW(SpaceInterface<dist_t>* space, std::istream& input, size_t max_elements,
                      bool* ok)
      : Base(space) {
    SetEmptyGraph();
    const bool loaded = loadIndex(input, space, max_elements);
    if (ok != nullptr) *ok = loaded;
  }

  ~FastHierarchicalNSW() override {
    // The base destructor walks cur_element_count entries of the level and link tables. A count
    // without those tables is zeroed here so that the walk does nothing.
    if (this->cur_element_count != 0 && this->linkLists_ == nullptr &&
        this->element_levels_.empty()) {
      this->cur_element_count = 0;
    }
    std::lock_guard<std::mutex> lock(objects_mutex_);
    objects_.clear();
  }

  uint32_t magic() const { return magic_; }

  size_t objectCount() {
    std::lock_guard<std::mutex> lock(objects_mutex_);
    return objects_.size();
  }

  // `object` may be null when the caller only wants to know whether the id has a record.
  bool findObject(uint64_t id, Object* object) {
    std::lock_guard<std::mutex> lock(objects_mutex_);
    const auto found = objects_.find(id);
    if (found == objects_.end()) return false;
    if (object != nullptr) *object = found->second;
    return true;
  }

  // Calls `visit` for each object record in table order (the file's order).
  template <class Visit>
  void forEachObject(Visit visit) {
    // The lock is held while `visit` runs, so the visitor must not call methods that take
    // objects_mutex_, such as setObject or findObject; the mutex is not recursive. A visitor ends
    // the walk early by returning false.
    std::lock_guard<std::mutex> lock(objects_mutex_);
    for (const auto& entry : objects_) {
      if (!visit(entry.second)) break;
    }
  }

  void setObject(const Object& object) {
    std::lock_guard<std::mutex> lock(objects_mutex_);
    objects_[object.id] = object;
  }

  void addObjectPoint(const void* data, const Object& object) {
    // The graph element goes in first: if addPoint throws, no object record is left without an
    // element, a state LoadChecked would reject in a saved file. In between, searchObjectKnn skips
    // the element because it has no record yet.
    this->addPoint(data, static_cast<labeltype>(object.id));
    setObject(object);
  }

  // Marks the element of `id` deleted and drops its object record. False when the id has no
  // record (nothing to remove); hnswlib's exceptions pass through.
  bool removeObject(uint64_t id) {
    std::lock_guard<std::mutex> lock(objects_mutex_);
    const auto found = objects_.find(id);
    if (found == objects_.end()) return false;
    const auto element = this->label_lookup_.find(static_cast<labeltype>(id));
    if (element == this->label_lookup_.end()) throw std::runtime_error("Label not found");
    // Marking comes before the erase, so an exception from hnswlib leaves the object record in
    // place. The element itself stays in the graph and still counts in cur_element_count.
    this->markDeletedInternal(element->second);
    objects_.erase(found);
    return true;
  }

  // The k nearest live elements that have object records, nearest last in the heap array.
  ObjectResult searchObjectKnn(const void* query, size_t k) const {
    ObjectResult heap;
    if (this->cur_element_count == 0) return heap;
    // Elements without a record take up places in hnswlib's answer, so the search may have to ask
    // for more than k and start over.
    size_t ask = k;
    for (;;) {
      heap.clear();
      auto found = this->searchKnn(query, ask);
      const size_t returned = found.size();
      size_t widening = 0;
      {
        // Held only while results are matched to records, not during the graph search. Each pass
        // looks the records up afresh.
        std::lock_guard<std::mutex> lock(objects_mutex_);
        for (; !found.empty(); found.pop()) {
          const auto object = objects_.find(static_cast<uint64_t>(found.top().second));
          if (object == objects_.end()) {
            widening += 2;
            continue;
          }
          heap.emplace_back(found.top().first, object->second);
          // Keeps a max-heap under FartherFirst, so the front of the array is the farthest hit and
          // the first to be dropped.
          std::push_heap(heap.begin(), heap.end(), FartherFirst);
        }
      }
      // Each hit without a record widens the next request by two. With k = 10 and 3 such hits, 7
      // remain and the next pass asks for 16; if the same 3 turn up, 13 remain and are trimmed to
      // 10. The loop ends once k is reached or hnswlib returns fewer than asked, meaning that a
      // wider request is not worth making.
      if (heap.size() < k && returned >= ask && widening > 0) {
        ask += widening;
        continue;
      }
      // A widened request can bring in more than k hits; the farthest are popped until k are left.
      while (heap.size() > k) {
        std::pop_heap(heap.begin(), heap.end(), FartherFirst);
        heap.pop_back();
      }
      return heap;
    }
  }

  // hnswlib's resizeIndex, which leaves a freed pointer behind when memory runs out midway: here
  // what is new is taken first and the index changes only once nothing can fail any more (a
  // larger block of the element records may stay, unused, after a failure).
  void resizeIndex(size_t new_max_elements) {
    if (new_max_elements < this->cur_element_count) {
      throw std::runtime_error(
          "Cannot resize, max element is less than the current number of elements");
    }
    // The pool, levels and locks are built as locals, so an exception up to the first realloc
    // leaves the index as it was.
    std::unique_ptr<VisitedListPool> pool(
        NewVisitedListPool(static_cast<int>(new_max_elements)));
    std::vector<int> levels(this->element_levels_);
    levels.resize(new_max_elements);
    // Mutexes can't be moved, so a new set replaces the old one instead of growing it. No other
    // thread may be using the graph during a resize.
    std::vector<std::mutex> locks(new_max_elements);
    char* records = static_cast<char*>(
        realloc(this->data_level0_memory_, new_max_elements * this->size_data_per_element_));
    if (records == nullptr) {
      throw std::runtime_error("Not enough memory: resizeIndex failed to allocate base layer");
    }
    // A successful realloc has already given up the old block, so the member must take the new
    // address before the next step can throw.
    this->data_level0_memory_ = records;
    char** lists = static_cast<char**>(realloc(this->linkLists_, sizeof(void*) * new_max_elements));
    if (lists == nullptr) {
      throw std::runtime_error("Not enough memory: resizeIndex failed to allocate other layers");
    }
    this->linkLists_ = lists;
    // From here on there are only a delete, swaps and assignments; max_elements_ changes last,
    // when every table has the new size.
    delete this->visited_list_pool_;
    this->visited_list_pool_ = pool.release();
    this->element_levels_.swap(levels);
    this->link_list_locks_.swap(locks);
    this->max_elements_ = new_max_elements;
  }

  bool saveIndex(std::ostream& output) {
    // Clears error flags left from earlier use, so the result speaks for this save alone.
    output.clear();
    WritePod(output, magic_);
    if (!output) return false;
    {
      std::lock_guard<std::mutex> lock(objects_mutex_);
      // The table's size precedes its records of 16 bytes each; LoadChecked uses that size to
      // bound its allocation.
      WritePod(output, static_cast<uint64_t>(objects_.size()));
      for (const auto& entry : objects_) {
        WritePod(output, entry.second.id);
        WritePod(output, entry.second.label);
        if (!output) return false;
      }
    }
    // The order and types of these fields must match ReadHeader exactly, since the values are
    // written as raw bytes with no tags between them.
    WritePod(output, this->offsetLevel0_);
    WritePod(output, this->max_elements_);
    WritePod(output, this->cur_element_count);
    WritePod(output, this->size_data_per_element_);
    WritePod(output, this->label_offset_);
    WritePod(output, this->offsetData_);
    WritePod(output, this->maxlevel_);
    WritePod(output, this->enterpoint_node_);
    WritePod(output, this->maxM_);
    WritePod(output, this->maxM0_);
    WritePod(output, this->M_);
    WritePod(output, this->mult_);
    WritePod(output, this->ef_construction_);
    if (!output) return false;
    // Only the used records are written, not the spare capacity; LoadChecked tells this form from
    // the older one by where the link lists begin.
    output.write(
        this->data_level0_memory_,
        static_cast<std::streamsize>(this->cur_element_count * this->size_data_per_element_));
    for (size_t i = 0; i < this->cur_element_count; i++) {
      const int level = this->element_levels_[i];
      // The byte length encodes the element's level. With M = 16 one level takes 16 * 4 + 4 = 68
      // bytes, so level 2 writes 136 and level 0 writes a bare zero.
      const uint32_t length =
          level > 0 ? static_cast<uint32_t>(this->size_links_per_element_ * level) : 0;
      WritePod(output, length);
      if (length > 0) output.write(this->linkLists_[i], length);
      if (!output) return false;
    }
    return output.good();
  }

  void saveIndex(const std::string& path) override {
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    saveIndex(output);
  }

  bool loadIndex(const std::string& path, SpaceInterface<dist_t>* space, size_t max_elements) {
    std::ifstream input(path, std::ios::binary);
    // A file that can't be opened leaves the current graph untouched, whereas the stream overload
    // drops it before reading.
    if (!input.is_open()) return false;
    return loadIndex(input, space, max_elements);
  }

  bool loadIndex(std::istream& input, SpaceInterface<dist_t>* space, size_t max_elements) {
    // The old graph goes first, so even an exception during the load leaves an empty index.
    ReleaseGraph();
    if (!LoadChecked(input, space, max_elements)) {
      ReleaseGraph();
      return false;
    }
    return true;
  }

 private:
  // The fixed-size fields in the order saveIndex writes them. Nothing here may be used for sizes
  // or offsets until HeaderFits has accepted it.
  struct Header {
    size_t offset_level0, capacity, count, record_size, label_offset, data_offset;
    int top_level;
    tableint entry_point;
    size_t max_m, max_m0, m;
    double mult;
    size_t ef_construction;
  };

  // The graph's memory and link lists, owned until they are handed to the base class.
  struct Loaded {
    char* records = nullptr;
    char** link_lists = nullptr;
    size_t capacity = 0;
    // How many entries of link_lists the destructor frees. It must stay 0 until that table holds
    // valid or null pointers, as MakeGraph relies on with its uninitialised table.
    size_t count = 0;
    ~Loaded() {
      if (link_lists != nullptr) {
        for (size_t i = 0; i < count; i++) free(link_lists[i]);
      }
      free(link_lists);
      free(records);
    }
  };

  // A less-than comparison for the heap functions, which puts the greatest distance at the front.
  // On equal distances the larger id counts as farther, so of ids 3 and 8 the 8 is dropped first.
  static bool FartherFirst(const std::pair<dist_t, Object>& a, const std::pair<dist_t, Object>& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.id < b.second.id;
  }

  template <class T>
  static void WritePod(std::ostream& output, const T& value) {
    output.write(reinterpret_cast<const char*>(&value), sizeof(T));
  }

  template <class T>
  static bool ReadPod(std::istream& input, T* value) {
    // A short read sets the stream's fail state, so a truncated value comes back as false. Bytes
    // are taken in the host's own order and width.
    input.read(reinterpret_cast<char*>(value), sizeof(T));
    return static_cast<bool>(input);
  }

  // What the element block and its side tables may take, at most: the machine's memory.
  static size_t MaxGraphBytes() {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    return size_t{64} << 20;
#else
    struct sysinfo info {};
    // If the system call fails, the limit becomes the largest size_t, and only the allocations
    // themselves can then refuse.
    if (sysinfo(&info) != 0) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(info.totalram) * info.mem_unit;
#endif
  }

  // Members that HierarchicalNSW(SpaceInterface*) leaves unset, set to an empty graph so that
  // destruction is safe whatever happens next.
  void SetEmptyGraph() {
    // Overwrites pointers without freeing them, so a caller that holds a graph must release its
    // memory first. A top level of -1 with the largest entry point value marks a graph with no
    // elements.
    this->max_elements_ = 0;
    this->cur_element_count = 0;
    this->size_data_per_element_ = 0;
    this->size_links_per_element_ = 0;
    this->num_deleted_ = 0;
    this->M_ = this->maxM_ = this->maxM0_ = this->ef_construction_ = 0;
    this->mult_ = this->revSize_ = 0;
    this->maxlevel_ = -1;
    this->visited_list_pool_ = nullptr;
    this->enterpoint_node_ = static_cast<tableint>(-1);
    this->size_links_level0_ = 0;
    this->offsetData_ = this->offsetLevel0_ = 0;
    this->data_level0_memory_ = nullptr;
    this->linkLists_ = nullptr;
    this->element_levels_.clear();
    this->data_size_ = 0;
    this->label_offset_ = 0;
    this->fstdistfunc_ = nullptr;
    this->dist_func_param_ = nullptr;
    this->ef_ = 10;
    this->metric_distance_computations = 0;
    this->metric_hops = 0;
  }

  // A pool of the searches' visited lists that starts empty: one made with a list leaks that
  // list when memory runs out right after it, and the first search makes one all the same.
  static VisitedListPool* NewVisitedListPool(int elements) {
    return new VisitedListPool(0, elements);
  }

  // The graph hnswlib's allocating constructor makes, the same field for field, with what it
  // allocates owned here until the whole is made.
  void MakeGraph(SpaceInterface<dist_t>* space, size_t max_elements, size_t M,
                 size_t ef_construction, size_t random_seed) {
    // Everything that can throw is made in locals or in `graph` first, so a failure leaves the
    // fields as SetEmptyGraph set them.
    std::vector<std::mutex> locks(max_elements);
    std::vector<std::mutex> update_locks(Base::max_update_element_locks);
    std::vector<int> levels(max_elements);
    // The same upper limit as in HeaderFits, so a saved graph never exceeds what the loader
    // accepts.
    const size_t m = std::min<size_t>(M, 10000);
    // A record is the level-0 list, then the vector, then the label. With M = 16 the list takes 32
    // * 4 + 4 = 132 bytes; a 512-byte vector and an 8-byte label make it 652.
    const size_t size_links_level0 = m * 2 * sizeof(tableint) + sizeof(linklistsizeint);
    const size_t size_data_per_element =
        size_links_level0 + space->get_data_size() + sizeof(labeltype);
    Loaded graph;
    graph.records = static_cast<char*>(malloc(max_elements * size_data_per_element));
    if (graph.records == nullptr) throw std::runtime_error("Not enough memory");
    std::unique_ptr<VisitedListPool> pool(NewVisitedListPool(static_cast<int>(max_elements)));
    graph.link_lists = static_cast<char**>(malloc(sizeof(void*) * max_elements));
    if (graph.link_lists == nullptr) {
      throw std::runtime_error("Not enough memory: HierarchicalNSW failed to allocate linklists");
    }
    // Nothing below allocates.
    this->link_list_locks_.swap(locks);
    this->link_list_update_locks_.swap(update_locks);
    this->element_levels_.swap(levels);
    this->max_elements_ = max_elements;
    this->num_deleted_ = 0;
    this->data_size_ = space->get_data_size();
    this->fstdistfunc_ = space->get_dist_func();
    this->dist_func_param_ = space->get_dist_func_param();
    this->M_ = m;
    this->maxM_ = m;
    this->maxM0_ = m * 2;
    // Never below M; HeaderFits rejects a file where it is.
    this->ef_construction_ = std::max(ef_construction, m);
    this->ef_ = 10;
    this->level_generator_.seed(random_seed);
    this->update_probability_generator_.seed(random_seed + 1);
    this->size_links_level0_ = size_links_level0;
    this->size_data_per_element_ = size_data_per_element;
    this->offsetData_ = size_links_level0;
    this->label_offset_ = size_links_level0 + space->get_data_size();
    this->offsetLevel0_ = 0;
    this->data_level0_memory_ = graph.records;
    // Clearing the pointer passes ownership to the index; otherwise Loaded's destructor would free
    // the block in use.
    graph.records = nullptr;
    this->cur_element_count = 0;
    this->visited_list_pool_ = pool.release();
    this->enterpoint_node_ = static_cast<tableint>(-1);
    this->maxlevel_ = -1;
    this->linkLists_ = graph.link_lists;
    graph.link_lists = nullptr;
    this->size_links_per_element_ = m * sizeof(tableint) + sizeof(linklistsizeint);
    // For M = 16 this is 1 / ln 16, about 0.36. HeaderFits recomputes it and compares.
    this->mult_ = 1 / log(1.0 * m);
    this->revSize_ = 1.0 / this->mult_;
  }

  void ReleaseGraph() {
    free(this->data_level0_memory_);
    if (this->linkLists_ != nullptr) {
      // Only elements above level 0 have a list of their own. The slots of the others may be
      // uninitialised after MakeGraph and must not be freed.
      for (size_t i = 0; i < this->cur_element_count && i < this->element_levels_.size(); i++) {
        if (this->element_levels_[i] > 0) free(this->linkLists_[i]);
      }
    }
    free(this->linkLists_);
    delete this->visited_list_pool_;
    this->label_lookup_.clear();
    std::vector<std::mutex>().swap(this->link_list_locks_);
    // Resets the pointers just freed, so that neither a second release nor the base destructor
    // frees them again.
    SetEmptyGraph();
    std::lock_guard<std::mutex> lock(objects_mutex_);
    objects_.clear();
  }

  static bool ReadHeader(std::istream& input, Header* h) {
    return ReadPod(input, &h->offset_level0) && ReadPod(input, &h->capacity) &&
           ReadPod(input, &h->count) && ReadPod(input, &h->record_size) &&
           ReadPod(input, &h->label_offset) && ReadPod(input, &h->data_offset) &&
           ReadPod(input, &h->top_level) && ReadPod(input, &h->entry_point) &&
           ReadPod(input, &h->max_m) && ReadPod(input, &h->max_m0) && ReadPod(input, &h->m) &&
           ReadPod(input, &h->mult) && ReadPod(input, &h->ef_construction);
  }

  // The header against itself and the space; the counts against the file size.
  static bool HeaderFits(const Header& h, size_t data_size, uint64_t objects, size_t remaining) {
    if (h.m < 2 || h.m > 10000 || h.max_m != h.m || h.max_m0 != 2 * h.m) return false;
    // The multiplier is hnswlib's 1 / ln(M); levels drawn from another one may not fit an int.
    const double mult = 1 / std::log(1.0 * h.m);
    // Written as a negated comparison so that a NaN from the file fails too.
    if (!(std::fabs(h.mult - mult) <= 1e-12 * mult)) return false;
    if (h.ef_construction < h.m) return false;
    const size_t links0 = h.max_m0 * sizeof(tableint) + sizeof(linklistsizeint);
    // Pins the layout to the one derived from M and the space, so later code can index records
    // with these offsets without further checks.
    if (h.offset_level0 != 0 || h.data_offset != links0 || h.label_offset != links0 + data_size ||
        h.record_size != links0 + data_size + sizeof(labeltype)) {
      return false;
    }
    // Every object needs an element and every element a slot. This also keeps the later `capacity
    // - count` from wrapping below zero.
    if (objects > h.count || h.count > h.capacity) return false;
    if (h.count > std::numeric_limits<tableint>::max() ||
        h.capacity > std::numeric_limits<tableint>::max()) {
      return false;
    }
    // Dividing avoids the overflow that multiplying two values from the file could cause;
    // afterwards count * record_size is known to fit in the file.
    if (h.count > remaining / h.record_size) return false;
    if (h.count == 0) return h.top_level == -1 && h.entry_point == static_cast<tableint>(-1);
    return h.top_level >= 0 && h.entry_point < h.count;
  }

  // Walks the upper-level lengths from `from`: true when they end exactly at the file's end.
  static bool LengthsEndAtFileEnd(std::istream& input, std::streamoff from, const Header& h,
                                  std::streamoff total, std::vector<int>* levels) {
    // Bytes per upper level: a 4-byte count header plus M neighbours of 4 bytes, 68 for M = 16.
    const size_t upper = (h.max_m + 1) * sizeof(tableint);
    // An earlier walk may have left the stream in a failed state, and seekg would then do nothing.
    input.clear();
    input.seekg(from);
    std::streamoff position = from;
    for (size_t i = 0; i < h.count; i++) {
      if (position < 0 || position + 4 > total) return false;
      uint32_t length = 0;
      if (!ReadPod(input, &length)) return false;
      // Only whole levels are accepted, and the lists must fit between the 4-byte length and the
      // end of the file.
      if (length % upper != 0 || static_cast<std::streamoff>(length) > total - position - 4) {
        return false;
      }
      const size_t level = length / upper;
      if (level > static_cast<size_t>(h.top_level)) return false;
      (*levels)[i] = static_cast<int>(level);
      position += 4 + static_cast<std::streamoff>(length);
      // Skips the list contents; they are read and checked later, once the format is settled.
      input.seekg(position);
    }
    return position == total;
  }

  // Reads and checks everything into locals, and only Commit fills the graph. Each size is bounded
  // before it drives an allocation, and each false return lets the locals free what was read.
  bool LoadChecked(std::istream& input, SpaceInterface<dist_t>* space, size_t max_elements) {
    input.seekg(0, std::ios::end);
    const std::streamoff total = input.tellg();
    input.seekg(0, std::ios::beg);
    if (total < 0) return false;

    uint32_t magic = 0;
    if (!ReadPod(input, &magic) || magic != kMagic) return false;
    uint64_t objects = 0;
    // The 12 bytes are the magic and this count, and 16 is one record, so a 60-byte file allows at
    // most 3 objects. A file under 12 bytes has already failed a read, so the subtraction is not
    // negative.
    if (!ReadPod(input, &objects) || objects > static_cast<uint64_t>(total - 12) / 16) return false;
    std::vector<Object> records(objects);
    std::unordered_set<uint64_t> object_ids;
    for (auto& record : records) {
      if (!ReadPod(input, &record.id) || !ReadPod(input, &record.label)) return false;
      // Two records with one id would collapse into a single table entry.
      if (!object_ids.insert(record.id).second) return false;
    }

    Header h{};
    if (!ReadHeader(input, &h)) return false;
    const std::streamoff records_at = input.tellg();
    const size_t data_size = space->get_data_size();
    if (!HeaderFits(h, data_size, objects, static_cast<size_t>(total - records_at))) return false;
    // The request is honoured if the elements fit, otherwise the file's capacity is used. With 100
    // elements and a stored capacity of 200, asking for 150 gives 150 and asking for 50 gives 200.
    const size_t capacity = max_elements < h.count ? h.capacity : max_elements;
    // hnswlib sizes its visited lists with an int.
    if (capacity > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    const size_t per_slot =
        h.record_size + sizeof(std::mutex) + sizeof(char*) + sizeof(int) + sizeof(vl_type);
    // Refuses a capacity whose records, locks, pointers, levels and visited marks together would
    // exceed the memory limit, dividing to avoid overflow.
    if (capacity > MaxGraphBytes() / per_slot) return false;

    // Steps the generator once per stored element, so the levels drawn by later inserts depend on
    // how many were loaded.
    for (size_t step = 0; step < h.count; step++) this->level_generator_();

    // The structure check: the new form keeps only the C used element records.
    std::vector<int> levels(h.count, 0);
    const std::streamoff after_records =
        records_at + static_cast<std::streamoff>(h.count * h.record_size);
    bool old_format = false;
    // The older form stores records for the whole capacity, so its lengths start later. With 100
    // of 120 slots used and 652-byte records, they start 65,200 bytes after the header in the new
    // form and 78,240 in the old.
    if (!LengthsEndAtFileEnd(input, after_records, h, total, &levels)) {
      old_format = true;
      std::cerr << "Warning: loading of old indexes will be deprecated before 2019.\n";
      std::cerr << "Please resave the index in the new format.\n";
      const size_t spare = h.capacity - h.count;
      // Checked before `spare` is multiplied, so the offset computed next stays inside the file.
      if (spare > static_cast<size_t>(total - after_records) / h.record_size) return false;
      const std::streamoff old_after =
          after_records + static_cast<std::streamoff>(spare * h.record_size);
      // The failed first walk may have filled in some levels already.
      std::fill(levels.begin(), levels.end(), 0);
      if (!LengthsEndAtFileEnd(input, old_after, h, total, &levels)) return false;
    }
    // A search starts at the entry point on the top level, so that element must have lists all the
    // way up.
    if (h.count > 0 && levels[h.entry_point] != h.top_level) return false;
    input.clear();
    input.seekg(records_at);

    Loaded loaded;
    loaded.capacity = capacity;
    // malloc(0) may return null, which would look like a failure for an empty index with no
    // capacity.
    loaded.records = static_cast<char*>(malloc(std::max<size_t>(capacity * h.record_size, 1)));
    if (loaded.records == nullptr) return false;
    input.read(loaded.records, static_cast<std::streamsize>(h.count * h.record_size));
    if (!input) return false;
    // The older form has unused records here, which must be skipped to reach the lengths.
    if (old_format)
      input.seekg(static_cast<std::streamoff>((h.capacity - h.count) * h.record_size),
                  std::ios::cur);

    std::unordered_map<labeltype, tableint> lookup;
    for (size_t i = 0; i < h.count; i++) {
      const char* record = loaded.records + i * h.record_size;
      // The level-0 list sits at the start of the record. No levels are passed because every
      // element is on level 0.
      if (!ListFits(record, h.max_m0, h.count, nullptr, 0)) return false;
      labeltype id;
      std::memcpy(&id, record + h.label_offset, sizeof id);
      // Labels must be unique, since the lookup maps each one to a single element.
      if (!lookup.emplace(id, static_cast<tableint>(i)).second) return false;
    }
    // Checked in this direction only: an element may lack an object record, as removeObject leaves
    // it.
    for (const auto& record : records) {
      if (lookup.count(static_cast<labeltype>(record.id)) == 0) return false;
    }

    const size_t upper = (h.max_m + 1) * sizeof(tableint);
    // Zeroed memory makes unfilled slots null, so the destructor can free all `count` of them if a
    // later read fails.
    loaded.link_lists = static_cast<char**>(calloc(std::max<size_t>(capacity, 1), sizeof(char*)));
    if (loaded.link_lists == nullptr) return false;
    loaded.count = h.count;
    for (size_t i = 0; i < h.count; i++) {
      uint32_t length = 0;
      // The length must match the first walk, so nothing is allocated from a value that was not
      // bounded there.
      if (!ReadPod(input, &length) || length != levels[i] * upper) return false;
      if (length == 0) continue;
      loaded.link_lists[i] = static_cast<char*>(malloc(length));
      if (loaded.link_lists[i] == nullptr) return false;
      input.read(loaded.link_lists[i], length);
      if (!input) return false;
      for (int level = 1; level <= levels[i]; level++) {
        // Level 1 starts at offset 0 of the block, so level n starts at (n - 1) * upper.
        if (!ListFits(loaded.link_lists[i] + (level - 1) * upper, h.max_m, h.count, &levels,
                      level)) {
          return false;
        }
      }
    }

    Commit(h, space, capacity, &loaded, std::move(levels), std::move(lookup), records);
    return true;
  }

  // A link list's count within its limit, each neighbour an element of at least that level.
  static bool ListFits(const char* list, size_t limit, size_t count, const std::vector<int>* levels,
                       int level) {
    // hnswlib keeps the count in the first two bytes of the four-byte list header; on level 0 the
    // third byte carries the deletion mark, so the header can't be read as one number.
    unsigned short size;
    std::memcpy(&size, list, sizeof size);
    if (size > limit) return false;
    for (size_t j = 0; j < size; j++) {
      tableint neighbour;
      std::memcpy(&neighbour, list + sizeof(linklistsizeint) + j * sizeof(tableint),
                  sizeof neighbour);
      if (neighbour >= count) return false;
      // Following a link on a level the neighbour doesn't reach would read a list it doesn't have.
      if (levels != nullptr && (*levels)[neighbour] < level) return false;
    }
    return true;
  }

  void Commit(const Header& h, SpaceInterface<dist_t>* space, size_t capacity, Loaded* loaded,
              std::vector<int> levels, std::unordered_map<labeltype, tableint> lookup,
              const std::vector<Object>& records) {
    // Whatever is still to be allocated first: memory that runs out leaves the empty graph.
    std::vector<std::mutex> locks(capacity);
    std::vector<std::mutex> update_locks(Base::max_update_element_locks);
    std::unique_ptr<VisitedListPool> pool(NewVisitedListPool(static_cast<int>(capacity)));
    // Slots beyond the loaded elements get level 0, so inserts up to the full capacity find an
    // entry.
    levels.resize(capacity, 0);
    std::unordered_map<uint64_t, Object> objects;
    for (const auto& record : records) objects[record.id] = record;
    this->offsetLevel0_ = h.offset_level0;
    this->max_elements_ = capacity;
    this->cur_element_count = h.count;
    this->size_data_per_element_ = h.record_size;
    this->label_offset_ = h.label_offset;
    this->offsetData_ = h.data_offset;
    this->maxlevel_ = h.top_level;
    this->enterpoint_node_ = h.entry_point;
    this->maxM_ = h.max_m;
    this->maxM0_ = h.max_m0;
    this->M_ = h.m;
    this->mult_ = h.mult;
    this->ef_construction_ = h.ef_construction;
    this->data_size_ = space->get_data_size();
    this->fstdistfunc_ = space->get_dist_func();
    this->dist_func_param_ = space->get_dist_func_param();
    this->size_links_per_element_ = (h.max_m + 1) * sizeof(tableint);
    this->size_links_level0_ = (h.max_m0 + 1) * sizeof(tableint);
    this->link_list_locks_.swap(locks);
    this->link_list_update_locks_.swap(update_locks);
    this->visited_list_pool_ = pool.release();
    this->element_levels_ = std::move(levels);
    this->revSize_ = 1.0 / this->mult_;
    // The search width isn't stored in the file, so a caller that set another value must set it
    // again after loading.
    this->ef_ = 10;
    this->data_level0_memory_ = loaded->records;
    this->linkLists_ = loaded->link_lists;
    // The graph owns both blocks from here on; clearing the pointers keeps Loaded's destructor
    // away from them.
    loaded->records = nullptr;
    loaded->link_lists = nullptr;
    this->label_lookup_ = std::move(lookup);
    this->num_deleted_ = 0;
    // The number of deleted elements isn't in the header, so it is recounted from the marks. This
    // needs the records and offsets assigned above.
    for (size_t i = 0; i < h.count; i++) {
      if (this->isMarkedDeleted(static_cast<tableint>(i))) this->num_deleted_ += 1;
    }
    std::lock_guard<std::mutex> lock(objects_mutex_);
    objects_.swap(objects);
  }

  // Keyed by Object::id and guarded by objects_mutex_. Removing an object erases its entry here
  // while the graph keeps the marked element.
  std::unordered_map<uint64_t, Object> objects_;
  // Mutable so that the const searchObjectKnn can lock it.
  mutable std::mutex objects_mutex_;
  uint32_t magic_ = kMagic;
};

}  // namespace hnswlib

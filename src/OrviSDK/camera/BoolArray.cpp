/*
 * Allocates the flags and sets each to `fill`; size zero allocates nothing.
 */
#include "BoolArray.h"

#include <algorithm>

BoolArray::BoolArray(size_t size, bool fill) : m_size(size) {
  if (size == 0) return;
  m_data.reset(new bool[size]);
  std::fill_n(m_data.get(), size, fill);
}

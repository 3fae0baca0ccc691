// The items of a data list where they are, for kernels that search over pointers to their
// items: elements that are package objects of the item's class are borrowed (shared) and
// pointed to, not copied; any other element is converted in order, as the arm converts
// it, and owned here. The first element that fails raises with the arm's message, as a
// plain conversion would. Objects stay borrowed, and every pointer valid, until this is
// destroyed.
#pragma once

#include <Python.h>

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

#include "binding/classes.hpp"
#include "binding/convert.hpp"
#include "morva/core/item_refs.hpp"

namespace morva::py {

template <class Item>
class BorrowedItems {
 public:
  template <class Convert>
  BorrowedItems(PyObject* data, Convert&& convert) {
    size_t hint = 0;
    for_each_in_sequence(
        data,
        [&](PyObject* o) {
          if (refs_.empty()) refs_.reserve(hint);
          if (Class<Item>::is_instance(o)) {
            borrows_.emplace_back(o);
            refs_.push_back(&*borrows_.back());
          } else {
            converted_.push_back(convert(o));
            refs_.push_back(&converted_.back());
          }
        },
        &hint);
  }

  ItemRefs<Item> refs() const { return refs_; }

 private:
  std::vector<Shared<Item>> borrows_;
  std::deque<Item> converted_;  // never moves an item
  std::vector<const Item*> refs_;
};

}  // namespace morva::py

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "pickle_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace velmora::torch_plugin {
namespace {

using Kind = PickleValue::Kind;

// The classes accepted from module "torch". storage_type in checkpoint.cpp holds the ATen type and
// width for these names, so the two tables must change together.
constexpr std::array<std::string_view, 10> kStorageTypes = {
    "FloatStorage", "DoubleStorage", "HalfStorage", "BFloat16Storage", "LongStorage",
    "IntStorage",   "ShortStorage",  "CharStorage", "ByteStorage",     "BoolStorage"};

// Being noreturn, it can end a function such as apply that has no value left to return.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("cannot read the checkpoint's pickle: " + what);
}

// Counts what one pickle makes: every value, and every reference a container or the stack takes
// to one, so that a small file cannot make memory run out by repeating a reference to a big value.
class Budget {
 public:
  // Counting comes before the test, so exactly max_pickle_values are allowed and the next one
  // throws.
  void spend() {
    if (++used_ > max_pickle_values) {
      fail("it makes more than " + std::to_string(max_pickle_values) + " values");
    }
  }

 private:
  std::size_t used_ = 0;
};

// The budget of the pickle being read on this thread; a Reader sets it for the time it runs.
thread_local Budget* t_budget = nullptr;

// Outside a running Reader there is no budget and nothing is counted.
void spend() {
  if (t_budget) t_budget->spend();
}

// The budget is charged before the allocation, so a value over the limit takes no memory.
PickleValuePtr make(Kind kind) {
  spend();
  auto v = std::make_shared<PickleValue>();
  v->kind = kind;
  return v;
}

PickleValuePtr make_integer(std::int64_t value) {
  auto v = make(Kind::integer);
  v->integer = value;
  return v;
}

// Python's pickler writes every value whole before it puts it into a container, so a container
// never grows once it is inside another: only a crafted file (or a self-referencing object) does
// that, through the memo. Refusing it keeps every depth exact and every value acyclic.
void add_child(PickleValue& parent, PickleValuePtr child) {
  // The checks come before any change to parent or child. The child's depth is final, because
  // `contained` stops it from growing later; a child of depth 1 gives its parent a depth of at
  // least 2. The limit also bounds the recursion when nested shared pointers are freed.
  if (child.get() == &parent) fail("a value holds itself");
  if (parent.contained) fail("a value grows after it was put inside another");
  if (child->depth + 1 > max_pickle_depth) fail("values are nested too deeply");
  spend();
  parent.depth = std::max(parent.depth, child->depth + 1);
  child->contained = true;
  parent.items.push_back(std::move(child));
}

// Names are compared as text and nothing is imported or run. apply carries out the accepted calls
// itself, so a callable added here also needs a branch there.
bool allowed_global(std::string_view module, std::string_view name) {
  if (module == "collections" && name == "OrderedDict") return true;
  if (module == "torch._utils" && (name == "_rebuild_tensor_v2" || name == "_rebuild_parameter"))
    return true;
  if (module == "torch") {
    for (const auto type : kStorageTypes) {
      if (name == type) return true;
    }
  }
  return false;
}

// A boolean is refused too, although Python counts it as an integer. `what` names the field in the
// error.
std::int64_t as_integer(const PickleValuePtr& v, const char* what) {
  if (v->kind != Kind::integer) fail(std::string(what) + " is not an integer");
  return v->integer;
}

// An empty tuple gives an empty vector, which is the shape of a tensor without dimensions.
std::vector<std::int64_t> integer_tuple(const PickleValuePtr& v, const char* what) {
  if (v->kind != Kind::tuple) fail(std::string(what) + " is not a tuple");
  std::vector<std::int64_t> out;
  for (const auto& item : v->items) out.push_back(as_integer(item, what));
  return out;
}

// torch._utils._rebuild_tensor_v2(storage, storage_offset, size, stride, requires_grad,
// backward_hooks[, metadata]): a view over the storage. Its bounds are checked where the
// storage's bytes are known.
PickleValuePtr rebuild_tensor(const PickleValuePtr& args) {
  // apply has already checked that the arguments are a tuple. Those after the fourth, such as
  // requires_grad, are not read, as they do not affect the data.
  if (args->items.size() < 4) fail("_rebuild_tensor_v2 is given too few arguments");
  const PickleValuePtr& storage = args->items[0];
  if (storage->kind != Kind::storage) fail("_rebuild_tensor_v2 is not given a storage");
  auto t = make(Kind::tensor);
  // The storage becomes the tensor's first item, which is where tensors_of and view_of look for
  // it. It is shared, not copied, so several tensors can refer to the same one.
  add_child(*t, storage);
  t->offset = as_integer(args->items[1], "a tensor's storage offset");
  t->sizes = integer_tuple(args->items[2], "a tensor's size");
  t->strides = integer_tuple(args->items[3], "a tensor's stride");
  // view_of walks both lists with one index and relies on this.
  if (t->sizes.size() != t->strides.size()) fail("a tensor's size and stride differ in length");
  return t;
}

// Takes the place of the Python call that REDUCE asks for: the name selects one of three fixed
// results, and another name, such as a storage class, ends in an error.
PickleValuePtr apply(const PickleValuePtr& callable, const PickleValuePtr& args) {
  if (callable->kind != Kind::global) fail("REDUCE applies something that is not a known name");
  if (args->kind != Kind::tuple) fail("REDUCE is given arguments that are not a tuple");
  const std::string& name = callable->text;
  if (name == "collections.OrderedDict") {
    if (!args->items.empty()) fail("OrderedDict is given arguments");
    return make(Kind::dict);
  }
  if (name == "torch._utils._rebuild_tensor_v2") return rebuild_tensor(args);
  if (name == "torch._utils._rebuild_parameter") {
    if (args->items.empty() || args->items[0]->kind != Kind::tensor)
      fail("_rebuild_parameter is not given a tensor");
    // The parameter wrapper adds nothing to the data, so the tensor itself is handed back and the
    // other arguments are dropped.
    return args->items[0];
  }
  fail("'" + name + "' cannot be called");
}

// A stack machine for one pickle: run takes an opcode at a time and pushes a value or replaces the
// top ones with a result, while memo_ keeps values for later references. pos_ stays at or before
// the end of data_, which the length checks rely on.
class Reader {
 public:
  // Makes this Reader's budget the current one; the destructor puts the former back, also when an
  // error is thrown, so a pickle read from inside a PersistentLoad callback has a count of its
  // own. The address of budget_ is kept in t_budget, hence no copying. The data and the callback
  // must outlive the Reader.
  Reader(std::string_view data, std::size_t pos, const PersistentLoad& load)
      : data_(data), pos_(pos), load_(load), outer_budget_(t_budget) {
    t_budget = &budget_;
  }
  ~Reader() { t_budget = outer_budget_; }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  PickleValuePtr run();
  std::size_t pos() const { return pos_; }

 private:
  std::string_view take(std::size_t n) {
    // Compared by subtraction because pos_ + n could wrap for a huge n.
    if (n > data_.size() - pos_) fail("it ends in the middle of a value");
    const std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  // Works for up to 8 bytes, the width of the result. The bytes 01 02 give 0x0201, which is 513.
  std::uint64_t unsigned_le(std::size_t n) {
    const std::string_view b = take(n);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v |= std::uint64_t(static_cast<unsigned char>(b[i])) << (8 * i);
    return v;
  }
  // Returns the text without its newline and steps past it.
  std::string_view line() {
    const std::size_t end = data_.find('\n', pos_);
    if (end == std::string_view::npos) fail("it ends in the middle of a name");
    const std::string_view out = data_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return out;
  }
  // The claimed length is tested while still 64 bits wide, before it is narrowed or used for an
  // allocation.
  std::size_t length(std::size_t width) {
    const std::uint64_t n = unsigned_le(width);
    if (n > data_.size() - pos_) fail("a value claims more bytes than the file has");
    return static_cast<std::size_t>(n);
  }

  PickleValuePtr pop() {
    // A mark bounds an opcode's reach: the values below it belong to something begun earlier, so
    // meeting one counts as having too few.
    if (stack_.empty() || stack_.back() == nullptr) fail("an opcode finds too few values");
    PickleValuePtr v = std::move(stack_.back());
    stack_.pop_back();
    return v;
  }
  PickleValuePtr& top() {
    if (stack_.empty() || stack_.back() == nullptr) fail("an opcode finds no value");
    return stack_.back();
  }
  // The values above the topmost mark, which is removed.
  std::vector<PickleValuePtr> pop_mark() {
    // With the stack [dict, mark, key, value], i stops at 2. The key and value move out, and
    // resize(1) drops the mark with the emptied slots, leaving the dict on top.
    std::size_t i = stack_.size();
    while (i > 0 && stack_[i - 1] != nullptr) --i;
    if (i == 0) fail("an opcode finds no mark");
    std::vector<PickleValuePtr> out(std::make_move_iterator(stack_.begin() + i),
                                    std::make_move_iterator(stack_.end()));
    stack_.resize(i - 1);
    return out;
  }
  PickleValuePtr tuple_of(std::vector<PickleValuePtr> items) {
    auto t = make(Kind::tuple);
    for (auto& item : items) add_child(*t, std::move(item));
    return t;
  }
  // The name is checked before the value is made, so a global that reaches apply or a persistent
  // id has passed the list.
  void push_global(std::string module, std::string name) {
    if (!allowed_global(module, name)) {
      fail("it refers to '" + module + "." + name + "', which a file of weights has no use for");
    }
    auto g = make(Kind::global);
    g->text = module + "." + name;
    stack_.push_back(std::move(g));
  }
  PickleValuePtr text_value(std::string_view bytes, Kind kind) {
    auto v = make(kind);
    v->text = std::string(bytes);
    return v;
  }
  // Keys and values are stored alternating in one list, and an odd count would shift the pairs
  // after it. Keys are not compared: a repeated one stays as a further pair.
  void set_items(PickleValue& dict, std::vector<PickleValuePtr> pairs) {
    if (dict.kind != Kind::dict) fail("SETITEMS on something that is not a dict");
    if (pairs.size() % 2) fail("SETITEMS with a key and no value");
    for (auto& v : pairs) add_child(dict, std::move(v));
  }
  void append(PickleValue& list, std::vector<PickleValuePtr> values) {
    if (list.kind != Kind::list) fail("APPEND on something that is not a list");
    for (auto& v : values) add_child(list, std::move(v));
  }
  // The memo shares the value with the stack and does not copy it. A container stored while empty
  // and filled later is therefore seen filled through the memo. A key used again replaces its
  // former entry.
  void memo_put(std::uint64_t key) {
    spend();
    memo_[key] = top();
  }
  void memo_get(std::uint64_t key) {
    const auto it = memo_.find(key);
    if (it == memo_.end()) fail("it refers back to a value it never stored");
    spend();
    stack_.push_back(it->second);
  }

  std::string_view data_;
  std::size_t pos_;
  const PersistentLoad& load_;
  std::vector<PickleValuePtr> stack_;  // a null entry is a mark
  std::unordered_map<std::uint64_t, PickleValuePtr> memo_;
  Budget budget_;
  Budget* outer_budget_;
};

PickleValuePtr Reader::run() {
  for (;;) {
    // take fails at the end of the data, so a pickle without STOP ends in an error.
    const auto op = static_cast<unsigned char>(take(1)[0]);
    switch (op) {
      case 0x80:  // PROTO
        if (unsigned_le(1) > 5) fail("its protocol is newer than 5");
        break;
      case 0x95:  // FRAME: only a hint for buffered readers
        take(8);
        break;
      case '.': {  // STOP
        // The result has to be the one value left; a leftover value or mark means the opcodes did
        // not add up.
        PickleValuePtr result = pop();
        if (!stack_.empty()) fail("values are left over at its end");
        return result;
      }
      case '(':
        stack_.push_back(nullptr);
        break;  // MARK
      case '}':
        stack_.push_back(make(Kind::dict));
        break;
      case ']':
        stack_.push_back(make(Kind::list));
        break;
      case ')':
        stack_.push_back(make(Kind::tuple));
        break;
      case 'd': {  // DICT
        auto d = make(Kind::dict);
        set_items(*d, pop_mark());
        stack_.push_back(std::move(d));
        break;
      }
      case 'l': {  // LIST
        auto l = make(Kind::list);
        append(*l, pop_mark());
        stack_.push_back(std::move(l));
        break;
      }
      case 't':
        stack_.push_back(tuple_of(pop_mark()));
        break;
      case 0x85:
      case 0x86:
      case 0x87: {  // TUPLE1..3
        // Opcode 0x85 gives 1 and 0x87 gives 3. The last item lies on top of the stack, so the
        // vector is filled from the back.
        const std::size_t n = op - 0x84u;
        std::vector<PickleValuePtr> items(n);
        for (std::size_t i = n; i-- > 0;) items[i] = pop();
        stack_.push_back(tuple_of(std::move(items)));
        break;
      }
      case 'N':
        stack_.push_back(make(Kind::none));
        break;
      case 0x88:
      case 0x89: {  // NEWTRUE, NEWFALSE
        auto b = make(Kind::boolean);
        // Stored as 1 or 0 in `integer`, which is what the legacy reader tests for
        // "little_endian".
        b->integer = op == 0x88;
        stack_.push_back(std::move(b));
        break;
      }
      case 'J':
        // The operand of J is signed: through int32, the bytes ff ff ff ff become -1. Those of K
        // and M are unsigned, so ff under K is 255.
        stack_.push_back(make_integer(static_cast<std::int32_t>(unsigned_le(4))));
        break;
      case 'K':
        stack_.push_back(make_integer(static_cast<std::int64_t>(unsigned_le(1))));
        break;
      case 'M':
        stack_.push_back(make_integer(static_cast<std::int64_t>(unsigned_le(2))));
        break;
      case 0x8a: {  // LONG1: little-endian two's complement of n bytes
        const std::string_view b = take(length(1));
        // No bytes mean 0, the byte ff means -1, and ff 00 means 255. More than 8 bytes do not fit
        // int64 and are kept raw, which is how the legacy layout's magic number arrives.
        if (b.size() <= 8) {
          std::uint64_t v = 0;
          for (std::size_t i = 0; i < b.size(); ++i)
            v |= std::uint64_t(static_cast<unsigned char>(b[i])) << (8 * i);
          // Fills the upper bytes with ones when the sign bit is set. With 8 bytes the sign is
          // already in place, and a shift by 64 would be undefined.
          if (!b.empty() && b.size() < 8 && (static_cast<unsigned char>(b.back()) & 0x80))
            v |= ~std::uint64_t(0) << (8 * b.size());
          stack_.push_back(make_integer(static_cast<std::int64_t>(v)));
        } else {
          stack_.push_back(text_value(b, Kind::big_integer));
        }
        break;
      }
      case 'G': {  // BINFLOAT, big-endian
        // unsigned_le puts the first byte lowest, and the swap makes it the highest. The bits are
        // then copied, because a cast would convert the number instead.
        const std::uint64_t bits = __builtin_bswap64(unsigned_le(8));
        auto f = make(Kind::floating);
        std::memcpy(&f->floating, &bits, sizeof bits);
        stack_.push_back(std::move(f));
        break;
      }
      case 'X':
        stack_.push_back(text_value(take(length(4)), Kind::text));
        break;
      case 0x8c:
        stack_.push_back(text_value(take(length(1)), Kind::text));
        break;
      case 0x8d:
        stack_.push_back(text_value(take(length(8)), Kind::text));
        break;
      case 'T':
        stack_.push_back(text_value(take(length(4)), Kind::bytes));
        break;
      case 'U':
        stack_.push_back(text_value(take(length(1)), Kind::bytes));
        break;
      case 'B':
        stack_.push_back(text_value(take(length(4)), Kind::bytes));
        break;
      case 'C':
        stack_.push_back(text_value(take(length(1)), Kind::bytes));
        break;
      case 'c': {  // GLOBAL "module\nname\n"
        // Separate statements fix the order, module before name; the arguments of a single call
        // may be evaluated in either order.
        std::string module(line());
        std::string name(line());
        push_global(std::move(module), std::move(name));
        break;
      }
      case 0x93: {  // STACK_GLOBAL
        // The name was pushed last, so it comes off first.
        const PickleValuePtr name = pop();
        const PickleValuePtr module = pop();
        if (module->kind != Kind::text || name->kind != Kind::text)
          fail("STACK_GLOBAL is not given two names");
        push_global(module->text, name->text);
        break;
      }
      case 'R': {  // REDUCE
        const PickleValuePtr args = pop();
        const PickleValuePtr callable = pop();
        stack_.push_back(apply(callable, args));
        break;
      }
      case 'b': {  // BUILD: the state of an OrderedDict (its _metadata) is not needed
        // The state is dropped, and the dict below it stays on the stack as the result.
        pop();
        if (top()->kind != Kind::dict) fail("BUILD on something that is not a dict");
        break;
      }
      case 's': {  // SETITEM
        PickleValuePtr value = pop();
        PickleValuePtr key = pop();
        set_items(*top(), {std::move(key), std::move(value)});
        break;
      }
      case 'u': {
        // The pairs must come off before top() is called: until the mark is gone, the top is the
        // last value and not the dict. The same holds for the list under 'e'.
        auto pairs = pop_mark();
        set_items(*top(), std::move(pairs));
        break;
      }
      case 'a': {
        PickleValuePtr value = pop();
        append(*top(), {std::move(value)});
        break;
      }
      case 'e': {
        auto values = pop_mark();
        append(*top(), std::move(values));
        break;
      }
      case 'Q': {  // BINPERSID
        const PickleValuePtr pid = pop();
        // The callback decides what the id means. Its answer is checked because a null pushed here
        // would act as a mark.
        PickleValuePtr storage = load_(pid);
        if (!storage || storage->kind != Kind::storage) fail("a persistent id names no storage");
        stack_.push_back(std::move(storage));
        break;
      }
      case 'q':
        memo_put(unsigned_le(1));
        break;
      case 'r':
        memo_put(unsigned_le(4));
        break;
      case 0x94:
        // MEMOIZE has no operand: the key is the number of entries stored so far, so the first
        // value gets 0.
        memo_put(memo_.size());
        break;  // MEMOIZE
      case 'h':
        memo_get(unsigned_le(1));
        break;
      case 'j':
        memo_get(unsigned_le(4));
        break;
      case '0':
        pop();
        break;
      case '1':
        pop_mark();
        break;
      case '2':
        // The copy shares the value, but the extra reference still counts against the budget.
        spend();
        stack_.push_back(top());
        break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        // The two halves of the byte are its hex digits: 0x81 splits into 8 and 1.
        fail(std::string("it holds opcode 0x") + hex[op >> 4] + hex[op & 15] +
             ", which plain data does not need");
      }
    }
  }
}

}  // namespace

PickleValuePtr read_pickle(std::string_view data, std::size_t& pos,
                           const PersistentLoad& persistent_load) {
  // The Reader subtracts the position from the size, which would wrap for a start past the end. A
  // start exactly at the end passes here and fails at the first opcode.
  if (pos > data.size()) fail("it starts past the end of the file");
  Reader reader(data, pos, persistent_load);
  PickleValuePtr result = reader.run();
  // Set just past STOP and on success alone, so the next call can read the pickle that follows, as
  // the legacy layout needs. After an exception the caller's position is unchanged.
  pos = reader.pos();
  return result;
}

}  // namespace velmora::torch_plugin

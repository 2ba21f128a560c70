// SPDX-License-Identifier: AGPL-3.0-or-later
#include "checkpoint.h"

#include <caffe2/serialize/inline_container.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "pickle_reader.h"
#include "safetensors_header.h"

namespace velmora::torch_plugin {
namespace {

namespace fs = std::filesystem;
using Kind = PickleValue::Kind;

// Loads the file into one string, in binary mode so that its bytes stay as they are. An empty file
// gives an empty string and no error here; the first pickle read from it then fails for want of
// bytes.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + file.string() + "'");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read '" + file.string() + "'");
  return bytes.str();
}

// a * b, or false when it leaves the range of int64.
bool checked_mul(std::int64_t a, std::int64_t b, std::int64_t& out) {
  // The builtin reports whether the product fits without performing a signed overflow, which would
  // be undefined. On false, `out` holds a wrapped product that must not serve as a size.
  return !__builtin_mul_overflow(a, b, &out);
}

// ---- safetensors ----

at::ScalarType safetensors_type(const std::string& name, const std::string& where) {
  // The file's bytes are read straight into a tensor of the type found here, so an entry must
  // match the element width and format of the data. ATen calls the unsigned byte kByte and the
  // signed one kChar.
  static const std::map<std::string, at::ScalarType> types = {
      {"F64", at::kDouble}, {"F32", at::kFloat}, {"F16", at::kHalf},  {"BF16", at::kBFloat16},
      {"I64", at::kLong},   {"I32", at::kInt},   {"I16", at::kShort}, {"I8", at::kChar},
      {"U8", at::kByte},    {"BOOL", at::kBool}};
  const auto it = types.find(name);
  if (it == types.end()) throw std::runtime_error(where + " has the unknown type '" + name + "'");
  return it->second;
}

// `count` bytes of the file from `offset` into `out`.
void read_into(std::ifstream& in, std::uint64_t offset, std::uint64_t count, void* out,
               const std::string& where) {
  // One stream serves many reads. Flags left by an earlier one are cleared first, because a seek
  // on a failed stream does nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in.read(static_cast<char*>(out), static_cast<std::streamsize>(count))) {
    throw std::runtime_error("cannot read " + where + ": it ends early");
  }
}

std::string read_at(std::ifstream& in, std::uint64_t offset, std::uint64_t count,
                    const std::string& where) {
  // The string is allocated before anything is read, so the caller has to bound `count`
  // beforehand. A count of zero gives an empty string without touching the stream.
  std::string bytes(static_cast<std::size_t>(count), '\0');
  if (count) read_into(in, offset, count, bytes.data(), where);
  return bytes;
}

// ---- torch.save ----

struct StorageType {
  at::ScalarType type;
  // In bytes; it must agree with the ATen type beside it, since storage_tensor sizes its copy by
  // this width and its target by that type.
  std::int64_t element_size;
};

// Looks up the dotted name that the unpickler builds from module and class. A storage class must
// be in this table as well as in the unpickler's own list; one that is known there alone is
// refused here.
StorageType storage_type(const std::string& global) {
  static const std::map<std::string, StorageType> types = {
      {"torch.FloatStorage", {at::kFloat, 4}}, {"torch.DoubleStorage", {at::kDouble, 8}},
      {"torch.HalfStorage", {at::kHalf, 2}},   {"torch.BFloat16Storage", {at::kBFloat16, 2}},
      {"torch.LongStorage", {at::kLong, 8}},   {"torch.IntStorage", {at::kInt, 4}},
      {"torch.ShortStorage", {at::kShort, 2}}, {"torch.CharStorage", {at::kChar, 1}},
      {"torch.ByteStorage", {at::kByte, 1}},   {"torch.BoolStorage", {at::kBool, 1}}};
  const auto it = types.find(global);
  if (it == types.end()) throw std::runtime_error("a storage of unknown type '" + global + "'");
  return it->second;
}

// The persistent id of a storage: ("storage", type, key, location, element count[, view]).
PickleValuePtr storage_from_pid(const PickleValuePtr& pid) {
  const auto bad = [] {
    return std::runtime_error("the checkpoint refers to a storage in an unknown way");
  };
  // Five fields are required. The fourth, the location, is not looked at, so a tensor saved from a
  // GPU is loaded into ordinary memory like the rest.
  if (pid->kind != Kind::tuple || pid->items.size() < 5) throw bad();
  const auto& f = pid->items;
  if (f[0]->kind != Kind::text || f[0]->text != "storage" || f[1]->kind != Kind::global ||
      f[2]->kind != Kind::text || f[4]->kind != Kind::integer || f[4]->integer < 0) {
    throw bad();
  }
  if (pid->items.size() > 5 && f[5]->kind != Kind::none)
    throw std::runtime_error("the checkpoint holds a storage view, which is not supported");
  storage_type(f[1]->text);  // refuses unknown types here, before any data is read
  // The value carries no bytes, just the key, type and declared element count by which the data is
  // found and checked later.
  auto s = std::make_shared<PickleValue>();
  s->kind = Kind::storage;
  s->storage_type = f[1]->text;
  s->storage_key = f[2]->text;
  s->storage_numel = f[4]->integer;
  return s;
}

// One storage's bytes as a flat tensor of its type, checked to hold its declared element count.
at::Tensor storage_tensor(const PickleValue& s, const void* bytes, std::size_t size) {
  const StorageType t = storage_type(s.storage_type);
  std::int64_t need = 0;
  // Three floats need 3 * 4 = 12 bytes. A larger buffer is accepted, since the legacy reader
  // passes the whole rest of the file; a smaller one is refused before memcpy could run past its
  // end.
  if (!checked_mul(s.storage_numel, t.element_size, need) ||
      static_cast<std::uint64_t>(need) > size) {
    throw std::runtime_error("storage '" + s.storage_key + "' is cut short: it holds " +
                             std::to_string(size) + " bytes, " + std::to_string(need) +
                             " are needed");
  }
  // The bytes are copied so that the tensor does not depend on the caller's buffer, which the zip
  // reader frees as soon as its loader returns.
  at::Tensor out = at::empty({s.storage_numel}, at::TensorOptions().dtype(t.type));
  if (need) std::memcpy(out.data_ptr(), bytes, static_cast<std::size_t>(need));
  return out;
}

// A tensor view over its storage, after checking that the view lies inside it.
at::Tensor view_of(const std::string& name, const PickleValue& t, const at::Tensor& storage) {
  const std::string where = "weight '" + name + "'";
  if (t.offset < 0) throw std::runtime_error(where + " has a negative storage offset");
  // Becomes the index of the furthest element in the view: the offset plus (size - 1) * stride for
  // each dimension. Sizes [2, 3], strides [3, 1] and offset 4 give 4 + 3 + 2 = 9, so the storage
  // needs at least 10 elements. Without dimensions it stays at the offset, the place of the single
  // element.
  std::int64_t last = t.offset;
  bool empty = false;
  for (std::size_t i = 0; i < t.sizes.size(); ++i) {
    // With negative strides ruled out, no element lies before the offset, so one upper bound is
    // enough. The unpickler has made sure that sizes and strides are equally long.
    if (t.sizes[i] < 0 || t.strides[i] < 0)
      throw std::runtime_error(where + " has a negative size or stride");
    if (t.sizes[i] == 0) empty = true;
    std::int64_t step = 0;
    // A dimension of size 0 is passed over: its size - 1 would be -1 and pull `last` back.
    if (t.sizes[i] > 0 && (!checked_mul(t.sizes[i] - 1, t.strides[i], step) ||
                           __builtin_add_overflow(last, step, &last))) {
      throw std::runtime_error(where + " reaches beyond its storage");
    }
  }
  if (!empty && last >= storage.numel()) {
    throw std::runtime_error(where + " reaches beyond its storage ('" + t.items[0]->storage_key +
                             "', " + std::to_string(storage.numel()) + " elements)");
  }
  // A view without elements reads nothing, so its offset is not held against the storage's length.
  if (empty) return at::empty(t.sizes, storage.options());
  // The clone gives the weight its own memory in row-major order. Two names that share a storage,
  // as tied weights do, get separate copies, and the storage can be freed afterwards.
  return storage.as_strided(t.sizes, t.strides, t.offset).clone(at::MemoryFormat::Contiguous);
}

using StorageLoader = std::function<at::Tensor(const PickleValue& storage)>;

// Turns the dict's tensors into named weights in the dict's order, fetching storages through
// `load`. A name that occurs twice is returned twice; WeightTable is where duplicates are refused.
Weights tensors_of(const PickleValuePtr& root, const StorageLoader& load) {
  if (root->kind != Kind::dict)
    throw std::runtime_error("the checkpoint is not a state dict (a dict of weights)");
  std::map<std::string, at::Tensor> storages;
  Weights out;
  // A dict's items alternate key and value, hence the step of two.
  for (std::size_t i = 0; i + 1 < root->items.size(); i += 2) {
    const PickleValue& key = *root->items[i];
    const PickleValue& value = *root->items[i + 1];
    if (key.kind != Kind::text || value.kind != Kind::tensor) continue;
    const PickleValue& storage = *value.items[0];
    auto it = storages.find(storage.storage_key);
    // A storage is loaded at its first use and kept by key, so tensors that share it cost one
    // load.
    if (it == storages.end()) it = storages.emplace(storage.storage_key, load(storage)).first;
    // The kept tensor has the type of the first reference. Under another type, the offsets and
    // strides would count elements of the wrong width.
    if (it->second.scalar_type() != storage_type(storage.storage_type).type)
      throw std::runtime_error("storage '" + storage.storage_key + "' is read with two types");
    out.emplace_back(key.text, view_of(key.text, value, it->second));
  }
  return out;
}

// The pickle is read first and gives tensors that name their storages by key. The record
// "data/<key>" is then fetched on demand, so a storage that no weight uses is not read.
Weights read_zip_checkpoint(const fs::path& file) {
  // The reader finds the archive's top folder (the file's stem at save time) by itself.
  caffe2::serialize::PyTorchStreamReader reader(file.string());
  // An archive without this record is taken as little-endian. The raw bytes go into tensors
  // unswapped, so another byte order would give wrong numbers without an error.
  if (reader.hasRecord("byteorder")) {
    const auto [data, size] = reader.getRecord("byteorder");
    const std::string order(static_cast<const char*>(data.get()), size);
    if (order != "little")
      throw std::runtime_error("the checkpoint is stored " + order + "-endian");
  }
  const auto [pickle_data, pickle_size] = reader.getRecord("data.pkl");
  const std::string_view pickle(static_cast<const char*>(pickle_data.get()), pickle_size);
  std::size_t pos = 0;
  const PickleValuePtr root = read_pickle(pickle, pos, storage_from_pid);
  return tensors_of(root, [&](const PickleValue& s) {
    const std::string record = "data/" + s.storage_key;
    if (!reader.hasRecord(record))
      throw std::runtime_error("the checkpoint has no record for storage '" + s.storage_key + "'");
    const auto [data, size] = reader.getRecord(record);
    return storage_tensor(s, data.get(), size);
  });
}

// The legacy layout: pickles of the magic number, the format version and the system's sizes, then
// the state dict, then the list of storage keys, then each storage in that order as an 8-byte
// little-endian element count and its raw bytes.
Weights read_legacy_checkpoint(const fs::path& file) {
  // The file is held whole because a pickle does not announce its length: `pos` moves from one
  // read_pickle to the next, and the storage data begins where the last pickle stops.
  const std::string bytes = read_whole(file);
  const std::string_view data(bytes);
  const auto no_storage = [](const PickleValuePtr&) -> PickleValuePtr {
    throw std::runtime_error("the checkpoint's header refers to a storage");
  };
  std::size_t pos = 0;
  const PickleValuePtr magic = read_pickle(data, pos, no_storage);
  static constexpr std::string_view kMagic = "\x6c\xfc\x9c\x46\xf9\x20\x6a\xa8\x50\x19";
  // The number is ten bytes long, too wide for int64, so the unpickler hands it over as raw
  // little-endian bytes, which are compared as they stand in the file.
  if (magic->kind != Kind::big_integer || magic->text != kMagic)
    throw std::runtime_error("not a PyTorch checkpoint: it does not begin with the magic number");
  const PickleValuePtr version = read_pickle(data, pos, no_storage);
  if (version->kind != Kind::integer || version->integer != 1001)
    throw std::runtime_error("the checkpoint is of an unknown format version");
  const PickleValuePtr sys_info = read_pickle(data, pos, no_storage);
  // An explicit False is what refuses the file; a missing entry, or a header that is not a dict,
  // lets it through as little-endian.
  if (sys_info->kind == Kind::dict) {
    for (std::size_t i = 0; i + 1 < sys_info->items.size(); i += 2) {
      const auto& k = *sys_info->items[i];
      const auto& v = *sys_info->items[i + 1];
      if (k.kind == Kind::text && k.text == "little_endian" && v.kind == Kind::boolean &&
          !v.integer) {
        throw std::runtime_error("the checkpoint was saved on a big-endian machine");
      }
    }
  }
  // The data section repeats a storage's key and element count but not its type, so the references
  // are noted while the dict is read. The first one for a key is kept; tensors_of catches a weight
  // that uses the key with another type.
  std::map<std::string, PickleValuePtr> wanted;
  const PickleValuePtr root = read_pickle(data, pos, [&](const PickleValuePtr& pid) {
    PickleValuePtr s = storage_from_pid(pid);
    wanted.emplace(s->storage_key, s);
    return s;
  });
  const PickleValuePtr keys = read_pickle(data, pos, no_storage);
  if (keys->kind != Kind::list)
    throw std::runtime_error("the checkpoint's storage list is missing");
  std::map<std::string, at::Tensor> storages;
  for (const auto& key : keys->items) {
    if (key->kind != Kind::text) throw std::runtime_error("the checkpoint's storage list is bad");
    // `pos` does not pass the end of the data, so the subtraction cannot wrap.
    if (data.size() - pos < 8) throw std::runtime_error("the checkpoint is cut short");
    std::uint64_t count = 0;
    for (int i = 0; i < 8; ++i)
      count |= std::uint64_t(static_cast<unsigned char>(data[pos + i])) << (8 * i);
    pos += 8;
    const auto it = wanted.find(key->text);
    if (it == wanted.end()) throw std::runtime_error("the checkpoint holds an unknown storage");
    const PickleValue& s = *it->second;
    if (count != static_cast<std::uint64_t>(s.storage_numel))
      throw std::runtime_error("storage '" + s.storage_key + "' has another size than declared");
    at::Tensor t = storage_tensor(s, data.data() + pos, data.size() - pos);
    // Moves on by the bytes used. Three floats take 8 bytes of count and 12 of data, so the next
    // storage starts 20 bytes after this one.
    pos += static_cast<std::size_t>(t.nbytes());
    storages.emplace(key->text, std::move(t));
  }
  return tensors_of(root, [&](const PickleValue& s) {
    const auto it = storages.find(s.storage_key);
    if (it == storages.end())
      throw std::runtime_error("the checkpoint lacks the data of storage '" + s.storage_key + "'");
    return it->second;
  });
}

}  // namespace

Weights read_safetensors(const fs::path& file) {
  const std::string where = "'" + file.string() + "'";
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + where);
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(file, ec);
  if (ec) throw std::runtime_error("cannot read " + where + ": " + ec.message());
  // The header's length is checked against the file's size before anything else is read: a
  // crafted length must not make the reader take in the whole file first.
  const std::string first = read_at(in, 0, std::min<std::uint64_t>(8, file_size), where);
  // `first` is shorter than 8 bytes when the file is; the minimum taken above lets the length
  // check see such a file instead of failing in the read.
  const std::uint64_t header_size = safetensors_header_length(first, file_size, where);
  const std::string header = read_at(in, 8, header_size, where);
  // Entry ranges count from the end of the header. After a header of 100 bytes the data starts at
  // 108, so an entry that begins at 16 is read from byte 124.
  const std::uint64_t data_start = 8 + header_size;
  const auto entries = parse_safetensors_header(header, file_size - data_start, where);
  Weights out;
  for (const SafetensorsEntry& entry : entries) {
    const at::ScalarType type = safetensors_type(entry.dtype, where);
    at::Tensor t = at::empty(entry.shape, at::TensorOptions().dtype(type));
    // The read goes straight into the tensor's memory, so the entry's range must be as long as its
    // shape and type make the tensor. An empty tensor has nothing to read.
    if (entry.end > entry.begin) {
      read_into(in, data_start + entry.begin, entry.end - entry.begin, t.data_ptr(), where);
    }
    out.emplace_back(entry.name, std::move(t));
  }
  return out;
}

Weights read_pytorch_checkpoint(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + file.string() + "'");
  // The zeros matter for a file of fewer than four bytes: it does not match the zip signature and
  // goes to the legacy reader, which refuses it.
  char head[4] = {};
  in.read(head, sizeof head);
  in.close();
  if (std::string_view(head, 4) == std::string_view("PK\x03\x04", 4))
    return read_zip_checkpoint(file);
  return read_legacy_checkpoint(file);
}

}  // namespace velmora::torch_plugin

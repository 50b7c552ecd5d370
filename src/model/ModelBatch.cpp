#include "ardux/ModelBatch.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

namespace {

// Protocol buffer wire format: each field is a varint key (number << 3 |
// wire type) followed by a varint (0), 8 bytes (1), a varint length and that
// many bytes (2) or 4 bytes (5). Groups (3, 4) do not occur in ONNX models.
constexpr int kVarint = 0;
constexpr int kFixed64 = 1;
constexpr int kLengthDelimited = 2;
constexpr int kFixed32 = 5;

// Field numbers of onnx.proto along the path model -> graph -> input/output
// -> type -> tensor type -> shape -> dim.
constexpr uint32_t kModelGraph = 7;
constexpr uint32_t kGraphInitializer = 5;
constexpr uint32_t kTensorName = 8;
constexpr uint32_t kGraphInput = 11;
constexpr uint32_t kGraphOutput = 12;
constexpr uint32_t kValueInfoName = 1;
constexpr uint32_t kValueInfoType = 2;
constexpr uint32_t kTypeTensor = 1;
constexpr uint32_t kTensorShape = 2;
constexpr uint32_t kShapeDim = 1;
constexpr uint32_t kDimValue = 1;
constexpr uint32_t kDimParam = 2;

bool readVarint(std::string_view& in, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

void writeVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void writeBytesField(std::string& out, uint32_t number, std::string_view bytes) {
  writeVarint(out, (static_cast<uint64_t>(number) << 3) | kLengthDelimited);
  writeVarint(out, bytes.size());
  out.append(bytes.data(), bytes.size());
}

struct Field {
  uint32_t number = 0;
  int wire = 0;
  uint64_t varint = 0;     // the value of a varint field
  std::string_view body;   // the bytes of a length-delimited field
  std::string_view whole;  // the field as it is encoded, key included
};

// Splits a message into its fields; false when the bytes are not a message.
bool splitFields(std::string_view message, std::vector<Field>& fields) {
  fields.clear();
  while (!message.empty()) {
    const std::string_view start = message;
    uint64_t key = 0;
    if (!readVarint(message, key) || (key >> 3) == 0 || (key >> 3) > UINT32_MAX) return false;
    Field f;
    f.number = static_cast<uint32_t>(key >> 3);
    f.wire = static_cast<int>(key & 7);
    size_t skip = 0;
    if (f.wire == kVarint) {
      if (!readVarint(message, f.varint)) return false;
    } else if (f.wire == kFixed64) {
      skip = 8;
    } else if (f.wire == kFixed32) {
      skip = 4;
    } else if (f.wire == kLengthDelimited) {
      uint64_t length = 0;
      if (!readVarint(message, length) || length > message.size()) return false;
      f.body = message.substr(0, static_cast<size_t>(length));
      skip = static_cast<size_t>(length);
    } else {
      return false;
    }
    if (skip > message.size()) return false;
    message.remove_prefix(skip);
    f.whole = start.substr(0, start.size() - message.size());
    fields.push_back(f);
  }
  return true;
}

// Rewrites a message's length-delimited fields of the given numbers with
// edit (the others are copied as they are). edit returns false for bytes it
// does not understand; then the whole rewrite fails.
using Edit = std::function<bool(std::string_view body, std::string& out)>;

bool rewriteFields(std::string_view message, std::initializer_list<uint32_t> numbers,
                   const Edit& edit, std::string& out) {
  std::vector<Field> fields;
  if (!splitFields(message, fields)) return false;
  out.clear();
  for (const Field& f : fields) {
    bool wanted = false;
    for (uint32_t n : numbers) wanted = wanted || n == f.number;
    if (!wanted || f.wire != kLengthDelimited) {
      out.append(f.whole.data(), f.whole.size());
      continue;
    }
    std::string body;
    if (!edit(f.body, body)) return false;
    writeBytesField(out, f.number, body);
  }
  return true;
}

// A Dimension holding dim_value 1 becomes dim_param "batch"; any other stays.
bool freeDimension(std::string_view dim, std::string& out, bool& changed) {
  std::vector<Field> fields;
  if (!splitFields(dim, fields)) return false;
  out.assign(dim.data(), dim.size());
  for (const Field& f : fields) {
    if (f.number == kDimValue && f.wire == kVarint && f.varint == 1) {
      out.clear();
      writeBytesField(out, kDimParam, "batch");
      changed = true;
      return true;
    }
  }
  return true;
}

// The first dim of a TensorShapeProto through freeDimension.
bool freeLeadingDimension(std::string_view shape, std::string& out, bool& changed) {
  std::vector<Field> fields;
  if (!splitFields(shape, fields)) return false;
  out.clear();
  bool first = true;
  for (const Field& f : fields) {
    if (f.number == kShapeDim && f.wire == kLengthDelimited && first) {
      first = false;
      std::string dim;
      if (!freeDimension(f.body, dim, changed)) return false;
      writeBytesField(out, kShapeDim, dim);
    } else {
      out.append(f.whole.data(), f.whole.size());
    }
  }
  return true;
}

// The value of the first length-delimited field number in message, or "".
std::string_view bytesOf(std::string_view message, uint32_t number) {
  std::vector<Field> fields;
  if (!splitFields(message, fields)) return {};
  for (const Field& f : fields) {
    if (f.number == number && f.wire == kLengthDelimited) return f.body;
  }
  return {};
}

// Names of the graph's initializers: weights that older models also list as
// inputs, whose shapes are what they are.
bool initializerNames(std::string_view model, std::set<std::string_view>& names) {
  std::vector<Field> fields;
  if (!splitFields(model, fields)) return false;
  for (const Field& f : fields) {
    if (f.number != kModelGraph || f.wire != kLengthDelimited) continue;
    std::vector<Field> graph;
    if (!splitFields(f.body, graph)) return false;
    for (const Field& g : graph) {
      if (g.number == kGraphInitializer && g.wire == kLengthDelimited) {
        names.insert(bytesOf(g.body, kTensorName));
      }
    }
  }
  return true;
}

}  // namespace

std::string freeBatchDimension(const std::string& modelBytes) {
  std::set<std::string_view> weights;
  if (!initializerNames(modelBytes, weights)) return {};
  bool changed = false;
  const Edit shape = [&](std::string_view body, std::string& out) {
    return freeLeadingDimension(body, out, changed);
  };
  const Edit tensor = [&](std::string_view body, std::string& out) {
    return rewriteFields(body, {kTensorShape}, shape, out);
  };
  const Edit type = [&](std::string_view body, std::string& out) {
    return rewriteFields(body, {kTypeTensor}, tensor, out);
  };
  const Edit valueInfo = [&](std::string_view body, std::string& out) {
    if (weights.count(bytesOf(body, kValueInfoName)) > 0) {
      out.assign(body.data(), body.size());
      return true;
    }
    return rewriteFields(body, {kValueInfoType}, type, out);
  };
  const Edit graph = [&](std::string_view body, std::string& out) {
    return rewriteFields(body, {kGraphInput, kGraphOutput}, valueInfo, out);
  };
  std::string model;
  if (!rewriteFields(modelBytes, {kModelGraph}, graph, model) || !changed) return {};
  return model;
}

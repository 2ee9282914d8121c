// Readers of the four SOAP-encoded arrays, in place of the generated ones
// (the build renames those out of the way, see CMakeLists.txt). The generated
// readers lose data and bounds: after an item with a position they go on from
// the slot after it, so positions out of order stop the read and the items
// left are dropped; items beyond the declared size are skipped in silence; a
// declared size is read modulo 2^32. Here every item goes to its position, an
// item beyond the declared size is an XML syntax error, and a size or position
// that does not fit is refused.

#include <cstdint>
#include <optional>
#include <vector>

#include "soapH.h"

namespace {

template <typename Array, typename Item>
struct ArrayKind {
  int type_id;
  const char *item_type;
  Item *(*read_item)(struct soap *, const char *, Item *, const char *);
  void (*default_item)(struct soap *, Item *);
  Item *(*new_items)(struct soap *, int count);
  void (*default_array)(struct soap *, Array *);
};

// The dimensions of a declared size: "[3]" or "[2,3]" (SOAP 1.1), "3" or
// "2 3" (SOAP 1.2). Empty when the size is not given ("[]", "*"), which
// leaves the items to count; a dimension over `limit` is kept as limit + 1.
std::vector<size_t> dimensions(const char *text, size_t limit)
{
  std::vector<size_t> dims;
  const char *c = text;
  if (*c == '[')
    ++c;
  while (*c && *c != ']') {
    if (*c < '0' || *c > '9')
      return {};
    size_t value = 0;
    for (; *c >= '0' && *c <= '9'; ++c)
      value = value > limit ? value : value * 10 + static_cast<size_t>(*c - '0');
    dims.push_back(value > limit ? limit + 1 : value);
    while (*c == ',' || *c == ' ')
      ++c;
  }
  return dims;
}

// A flat index from "[i]" or "[i,j]" against the dimensions; nullopt when an
// index is not a number or lies outside its dimension.
std::optional<size_t> flat_index(const char *text, const std::vector<size_t> &dims)
{
  std::vector<size_t> index = dimensions(text, SIZE_MAX / 2);
  if (index.empty() || index.size() != dims.size())
    return std::nullopt;
  size_t flat = 0;
  for (size_t d = 0; d < dims.size(); ++d) {
    if (index[d] >= dims[d])
      return std::nullopt;
    flat = flat * dims[d] + index[d];
  }
  return flat;
}

// The text of an attribute of the element just peeked, or nullptr.
const char *attribute(struct soap *soap, const char *name)
{
  const char *value = soap_attr_value(soap, name, 0, 0);
  return value && *value ? value : nullptr;
}

template <typename Array, typename Item>
bool read_sized(struct soap *soap, Array *a, const ArrayKind<Array, Item> &kind, const std::vector<size_t> &dims,
                size_t size, size_t offset)
{
  const size_t count = size - offset;
  a->__ptr = count ? kind.new_items(soap, static_cast<int>(count)) : nullptr;
  if (count && !a->__ptr)
    return false;
  a->__size = static_cast<int>(count);
  for (size_t i = 0; i < count; ++i)
    kind.default_item(soap, a->__ptr + i);
  for (size_t next = 0;; ++next) {
    if (soap_peek_element(soap)) {
      if (soap->error != SOAP_NO_TAG)
        return false;
      soap->error = SOAP_OK;
      return true;
    }
    if (const char *position = attribute(soap, "SOAP-ENC:position")) {
      const std::optional<size_t> at = flat_index(position, dims);
      if (!at || *at < offset) {
        soap->error = SOAP_IOB;
        return false;
      }
      next = *at - offset;
    } else if (next >= count) {
      soap->error = SOAP_SYNTAX_ERROR;  // more items than declared
      return false;
    }
    if (!kind.read_item(soap, nullptr, a->__ptr + next, kind.item_type))
      return false;
  }
}

// Without a declared size the items are counted as they come.
template <typename Array, typename Item>
bool read_counted(struct soap *soap, Array *a, const ArrayKind<Array, Item> &kind)
{
  if (!soap_alloc_block(soap))
    return false;
  size_t count = 0;
  for (;;) {
    Item *item = soap_block<Item>::push(soap, nullptr);
    if (!item)
      break;
    kind.default_item(soap, item);
    if (!kind.read_item(soap, nullptr, item, kind.item_type)) {
      soap_block<Item>::pop(soap, nullptr);
      if (soap->error == SOAP_NO_TAG)
        soap->error = SOAP_OK;
      break;
    }
    if (++count > soap->maxoccurs) {
      soap->error = SOAP_OCCURS;
      break;
    }
  }
  a->__ptr = count && !soap->error ? kind.new_items(soap, static_cast<int>(count)) : nullptr;
  if (a->__ptr) {
    soap_block<Item>::save(soap, nullptr, a->__ptr);
    a->__size = static_cast<int>(count);
  } else {
    soap_block<Item>::end(soap, nullptr);
  }
  return !soap->error;
}

template <typename Array, typename Item>
Array *read_array(struct soap *soap, const char *tag, Array *a, const char *type, const ArrayKind<Array, Item> &kind)
{
  if (soap_element_begin_in(soap, tag, 1, nullptr))
    return nullptr;
  if (soap_match_array(soap, type)) {
    soap->error = SOAP_TYPE;
    return nullptr;
  }
  a = static_cast<Array *>(
      soap_id_enter(soap, soap->id, a, kind.type_id, sizeof(Array), nullptr, nullptr, nullptr, nullptr));
  if (!a)
    return nullptr;
  kind.default_array(soap, a);
  if (!soap->body || *soap->href == '#') {
    a = static_cast<Array *>(soap_id_forward(soap, soap->href, a, 0, kind.type_id, kind.type_id, sizeof(Array), 0,
                                             soap_finsert, soap_fbase));
    if (soap->body && soap_element_end_in(soap, tag))
      return nullptr;
    return a;
  }
  const std::vector<size_t> dims = dimensions(soap->arraySize, soap->maxoccurs);
  size_t size = dims.empty() ? 0 : 1;
  for (size_t dim : dims)
    size = size > soap->maxoccurs ? size : size * dim;
  if (size > soap->maxoccurs) {
    soap->error = SOAP_OCCURS;
    return nullptr;
  }
  const std::optional<size_t> offset = *soap->arrayOffset ? flat_index(soap->arrayOffset, dims) : size_t{0};
  const bool read = !dims.empty() && offset ? read_sized(soap, a, kind, dims, size, *offset)
                                            : read_counted(soap, a, kind);
  if (!read || soap_element_end_in(soap, tag))
    return nullptr;
  return a;
}

int *new_ints(struct soap *soap, int count) { return static_cast<int *>(soap_malloc(soap, sizeof(int) * count)); }

const ArrayKind<ArrayOfint, int> kInts{SOAP_TYPE_ArrayOfint, "xsd:int", soap_in_int, soap_default_int, new_ints,
                                       soap_default_ArrayOfint};
const ArrayKind<ArrayOfAlarm, ns1__Alarm> kAlarms{
    SOAP_TYPE_ArrayOfAlarm, "ns1:Alarm",         soap_in_ns1__Alarm,      soap_default_ns1__Alarm,
    [](struct soap *soap, int n) { return soap_new_ns1__Alarm(soap, n); }, soap_default_ArrayOfAlarm};
const ArrayKind<ArrayOfChannel, ns1__Channel> kChannels{
    SOAP_TYPE_ArrayOfChannel, "ns1:Channel",       soap_in_ns1__Channel,    soap_default_ns1__Channel,
    [](struct soap *soap, int n) { return soap_new_ns1__Channel(soap, n); }, soap_default_ArrayOfChannel};
const ArrayKind<ArrayOfBoard, ns1__Board> kBoards{
    SOAP_TYPE_ArrayOfBoard, "ns1:Board",         soap_in_ns1__Board,      soap_default_ns1__Board,
    [](struct soap *soap, int n) { return soap_new_ns1__Board(soap, n); }, soap_default_ArrayOfBoard};

}  // namespace

SOAP_FMAC3 struct ArrayOfint *SOAP_FMAC4 soap_in_ArrayOfint(struct soap *soap, const char *tag, struct ArrayOfint *a,
                                                            const char *type)
{
  return read_array(soap, tag, a, type, kInts);
}

SOAP_FMAC3 struct ArrayOfAlarm *SOAP_FMAC4 soap_in_ArrayOfAlarm(struct soap *soap, const char *tag,
                                                                struct ArrayOfAlarm *a, const char *type)
{
  return read_array(soap, tag, a, type, kAlarms);
}

SOAP_FMAC3 struct ArrayOfChannel *SOAP_FMAC4 soap_in_ArrayOfChannel(struct soap *soap, const char *tag,
                                                                    struct ArrayOfChannel *a, const char *type)
{
  return read_array(soap, tag, a, type, kChannels);
}

SOAP_FMAC3 struct ArrayOfBoard *SOAP_FMAC4 soap_in_ArrayOfBoard(struct soap *soap, const char *tag,
                                                                struct ArrayOfBoard *a, const char *type)
{
  return read_array(soap, tag, a, type, kBoards);
}

#pragma once
// The data that describes records, enumerations and variants to the record
// engine, and the codecs of the C++ types their members use. Included
// through record.hpp; tables are built with table.hpp.
//
// A codec is a pair of plain functions per C++ type, so a table line refers
// to one without instantiating anything per record: templates here are
// instantiated once per member type (std::vector<std::string>, a record
// type, ...), and the engine interprets the tables.
#include "korvelin-support/json/error.hpp"
#include "korvelin-support/json/reader.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace korvelin::json {

namespace detail {
class ReadCtx;
class Sink;
}  // namespace detail

struct Record;

// How one C++ type is read and written. A custom value codec (`with<C>` in
// a table) is a pair of functions over the engine's context: read with the
// source's checked readers (`ctx.src->read_string()`), refuse with
// `ctx.src->fail_data(messages::invalid_value(...))` so that the failure
// carries its position and path, and write through the sink; a writer that
// cannot write its value throws WriteFault, which try_to_text returns.
struct Codec {
  void (*read)(detail::ReadCtx&, void* out) = nullptr;
  void (*write)(detail::Sink&, const void* in) = nullptr;
  // Writes the members of an object without its braces: set for records and
  // maps keyed by text, which can be flattened into an enclosing record.
  void (*write_members)(detail::Sink&, const void* in) = nullptr;
  // The table of a record type.
  const Record& (*record)() = nullptr;
};

// What a record does with a member name it does not declare.
enum class Unknown : std::uint8_t { skip, refuse };

// One member of a record: built by table::field.
struct Field {
  std::string_view name;
  const Codec* codec = nullptr;
  void* (*access)(void* record) = nullptr;
  // Settles the member when its key is absent (none or the default); null
  // for a required member.
  void (*absent)(void* member) = nullptr;
  // Leaves the member out when writing; null: always written.
  bool (*omit)(const void* member) = nullptr;
  // The array form may end before this member (a defaulted member).
  bool array_default = false;
  // Members the record does not declare are read into this member, and its
  // own members are written inline. The record then has no array form.
  bool flatten = false;
};

struct Record {
  std::string_view name;  // the expecting name: "struct <name>"
  std::span<const Field> fields;
  Unknown unknown = Unknown::skip;
  // For a variant's member record: the enumeration's name, so that the
  // expectation reads "struct variant <variant_of>::<name>".
  std::string_view variant_of = {};
};

// A unit enumeration: the words in declaration order, values 0..N-1.
struct Words {
  std::string_view name;
  std::span<const std::string_view> words;
};

enum class AltKind : std::uint8_t { unit, record, newtype };

// One alternative of a variant: built by table::unit, table::record and
// table::newtype.
struct Alt {
  std::string_view word;
  AltKind kind = AltKind::unit;
  // Record alternatives: the member table. Unit alternatives: a table
  // without members that carries what happens to extra members.
  const Record* form = nullptr;
  const Codec* inner = nullptr;  // newtype alternatives: the payload's codec
  // Makes the alternative current and gives the address of its payload.
  void* (*emplace)(void* variant) = nullptr;
  // The payload's address when the alternative is current, else null.
  const void* (*active)(const void* variant) = nullptr;
};

enum class TagKind : std::uint8_t { external, internal, adjacent, untagged };

struct Tagging {
  TagKind kind = TagKind::external;
  std::string_view tag;      // internal and adjacent: the tag member
  std::string_view content;  // adjacent: the content member
};

struct Variant {
  std::string_view name;
  Tagging tagging;
  std::span<const Alt> alts;
  Unknown unknown = Unknown::skip;  // adjacent tagging: other members of the object
};

// ADL tag: `describe(of<T>)` is declared beside T and gives its Record,
// Variant or Words.
template <class T>
struct of {};

namespace detail {

// ------------------------------------------------------------------ sources

enum class Token : std::uint8_t { Null, Bool, Number, String, Array, Object, End, Other };

struct Content;

// Where failures inside content set aside from a text are reported: a byte
// offset, turned into a line and column only when a failure is reported
// (counting lines for every value set aside would cost a pass over the
// text). Content of a parsed value is reported nowhere.
class Spot {
 public:
  Spot() = default;
  Spot(const TextReader& reader, std::size_t offset) : reader_(&reader), offset_(offset) {}
  std::optional<Position> position() const {
    if (reader_ == nullptr) return std::nullopt;
    return reader_->position_of(offset_);
  }

 private:
  const TextReader* reader_ = nullptr;  // outlives every read of the content
  std::size_t offset_ = 0;
};

// A value read whole before its form is known.
struct Buffered {
  const Content* content = nullptr;
  Spot at;                 // where failures inside it are reported
  bool index_tags = true;  // a variant may be named by its index
};

// The head of an enumeration value: a bare word, the single key of an
// object (`payload`; the caller then reads the value and calls end_enum),
// or an index where the source allows one.
struct EnumHead {
  std::string name;
  std::optional<std::uint64_t> index;
  bool payload = false;
};

// One kind of input, walked by the engine. Each source decides what its
// kind of input differs in: positions, paths, surplus array elements,
// enumerations given as objects, indexes as tags. Failures are thrown as
// ReadFault and caught by the entry points.
class Source {
 public:
  virtual ~Source() = default;

  // What the next value is; never fails.
  virtual Token peek() = 0;
  // Primitive reads, each only after peek() announced its kind.
  virtual void take_null() = 0;
  virtual Number take_number() = 0;
  virtual bool take_bool() = 0;
  virtual std::string take_string() = 0;

  virtual void begin_array() = 0;
  virtual bool next_element(bool first) = 0;
  virtual void end_array() = 0;  // after next_element gave false
  // After a record or tuple took `taken` elements: refuses any more.
  virtual void end_fixed_array(std::size_t taken) = 0;

  virtual void begin_object() = 0;
  virtual bool next_key(bool first) = 0;
  // The key, valid until the next call of take_key.
  virtual std::string_view take_key() = 0;
  virtual void colon() = 0;  // between a key and its value
  virtual void end_object() = 0;

  virtual void skip_value() = 0;
  virtual Buffered buffer(Content& storage) = 0;
  virtual Value take_any() = 0;
  virtual void finish() {}

  virtual EnumHead begin_enum() = 0;
  virtual void end_enum() = 0;
  // The value of a unit variant given as an object member.
  virtual void read_unit_payload() = 0;

  // Checked scalars with the standard refusals.
  virtual std::string read_string();
  virtual bool read_bool();
  virtual std::uint64_t read_unsigned(std::uint64_t max, std::string_view type);
  virtual std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view type);
  virtual double read_double(std::string_view type);

  // Fails where the source stands.
  [[noreturn]] virtual void fail(Fault fault, std::string message) = 0;
  // Fails where the last key ended (an unknown or repeated member).
  [[noreturn]] virtual void fail_after_key(std::string message) = 0;
  // Fails with "invalid type: <the next value>, expected <expected>".
  [[noreturn]] virtual void invalid_type(std::string_view expected) = 0;
  [[noreturn]] void fail_data(std::string message) {
    fail(Fault::Data, std::move(message));
    std::unreachable();  // overriders of fail() never return
  }

  // The element count of the array just begun, where the source knows it.
  virtual std::size_t size_hint() const { return 0; }
  // Buffered content names no variant in its "struct variant" expectation.
  virtual bool buffered() const { return false; }
  // Where content set aside from here reports its failures.
  virtual Spot here() const = 0;
  // Whether a variant may be named by its index in content set aside here.
  virtual bool index_tags() const = 0;
};

// The state of one read: the current source and, for request bodies and
// queries, the member path. A path segment is popped only when its value
// was read, so at a failure the path is the innermost one.
class ReadCtx {
 public:
  ReadCtx(Source& source, bool track_path) : src(&source), track_(track_path) {}

  Source* src;
  std::vector<PathSeg> path;

  void push(std::string_view key) {
    if (track_) path.push_back(PathSeg{std::string(key), 0, false});
  }
  void push(std::size_t index) {
    if (track_) path.push_back(PathSeg{{}, index, true});
  }
  void pop() {
    if (track_) path.pop_back();
  }
  bool tracking() const { return track_; }

 private:
  bool track_;
};

// ------------------------------------------------------------------ sinks

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void u64(std::uint64_t value) = 0;
  virtual void i64(std::int64_t value) = 0;
  virtual void f64(double value) = 0;
  virtual void string(std::string_view utf8) = 0;
  virtual void value(const Value& value) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
};

// A writer that cannot write its value (a path that is not UTF-8) throws this.
struct WriteFault {
  std::string message;
};

// ------------------------------------------------------------------ engine

void read_record(ReadCtx& ctx, const Record& record, void* out);
void write_record(Sink& sink, const Record& record, const void* in);
void write_record_members(Sink& sink, const Record& record, const void* in);
std::size_t read_word(ReadCtx& ctx, const Words& words);
void read_variant(ReadCtx& ctx, const Variant& variant, void* out);
void write_variant(Sink& sink, const Variant& variant, const void* in);

// Opens a list ("a sequence"), a map ("a map") or a tuple (its expectation).
void begin_list(ReadCtx& ctx);
void begin_map(ReadCtx& ctx);
void begin_tuple(ReadCtx& ctx, std::string_view expecting);
// Moves to tuple element `index`; refuses an array that ends before it.
void tuple_element(ReadCtx& ctx, std::size_t index, std::string_view expecting);
// A map key holding an unsigned integer: digits only, no sign, no space, no
// leading zero, at most `max`.
std::uint64_t unsigned_key(ReadCtx& ctx, const std::string& key, std::uint64_t max, std::string_view type);
void write_unsigned_key(Sink& sink, std::uint64_t key);

extern const Codec string_codec;
extern const Codec bool_codec;
extern const Codec u8_codec;
extern const Codec u16_codec;
extern const Codec u32_codec;
extern const Codec u64_codec;
extern const Codec usize_codec;  // std::size_t and std::uint64_t are one type here
extern const Codec i32_codec;
extern const Codec i64_codec;
extern const Codec f64_codec;
extern const Codec value_codec;  // any JSON value, null included

// Tables with no members for unit alternatives.
inline constexpr Record unit_refusing{"", {}, Unknown::refuse};
inline constexpr Record unit_skipping{"", {}, Unknown::skip};

// ------------------------------------------------------------------ codecs per type

template <class T>
struct CodecFor;

template <class T>
constexpr const Codec& codec_of() {
  return CodecFor<T>::codec;
}

template <>
struct CodecFor<std::string> {
  static constexpr const Codec& codec = string_codec;
};
template <>
struct CodecFor<bool> {
  static constexpr const Codec& codec = bool_codec;
};
template <>
struct CodecFor<std::uint8_t> {
  static constexpr const Codec& codec = u8_codec;
};
template <>
struct CodecFor<std::uint16_t> {
  static constexpr const Codec& codec = u16_codec;
};
template <>
struct CodecFor<std::uint32_t> {
  static constexpr const Codec& codec = u32_codec;
};
template <>
struct CodecFor<std::uint64_t> {
  static constexpr const Codec& codec = u64_codec;
};
template <>
struct CodecFor<std::int32_t> {
  static constexpr const Codec& codec = i32_codec;
};
template <>
struct CodecFor<std::int64_t> {
  static constexpr const Codec& codec = i64_codec;
};
template <>
struct CodecFor<double> {
  static constexpr const Codec& codec = f64_codec;
};
template <>
struct CodecFor<Value> {
  static constexpr const Codec& codec = value_codec;
};

template <class T, const Codec* L>
struct OptionalCodec {
  static void read(ReadCtx& ctx, void* out) {
    auto& o = *static_cast<std::optional<T>*>(out);
    if (ctx.src->peek() == Token::Null) {
      ctx.src->take_null();
      o.reset();
      return;
    }
    L->read(ctx, &o.emplace());
  }
  static void write(Sink& sink, const void* in) {
    const auto& o = *static_cast<const std::optional<T>*>(in);
    if (o) {
      L->write(sink, &*o);
    } else {
      sink.null();
    }
  }
  static constexpr Codec codec{&read, &write};
};

template <class T, const Codec* L>
struct VectorCodec {
  static void read(ReadCtx& ctx, void* out) {
    auto& v = *static_cast<std::vector<T>*>(out);
    v.clear();
    begin_list(ctx);
    v.reserve(ctx.src->size_hint());
    for (std::size_t i = 0; ctx.src->next_element(i == 0); ++i) {
      ctx.push(i);
      L->read(ctx, &v.emplace_back());
      ctx.pop();
    }
    ctx.src->end_array();
  }
  static void write(Sink& sink, const void* in) {
    sink.begin_array();
    for (const T& e : *static_cast<const std::vector<T>*>(in)) L->write(sink, &e);
    sink.end_array();
  }
  static constexpr Codec codec{&read, &write};
};

// A repeated element counts once; written in ascending order (byte order
// for text).
template <class T, const Codec* L>
struct SetCodec {
  static void read(ReadCtx& ctx, void* out) {
    auto& s = *static_cast<std::set<T>*>(out);
    s.clear();
    begin_list(ctx);
    for (std::size_t i = 0; ctx.src->next_element(i == 0); ++i) {
      T e{};
      ctx.push(i);
      L->read(ctx, &e);
      ctx.pop();
      s.insert(std::move(e));
    }
    ctx.src->end_array();
  }
  static void write(Sink& sink, const void* in) {
    sink.begin_array();
    for (const T& e : *static_cast<const std::set<T>*>(in)) L->write(sink, &e);
    sink.end_array();
  }
  static constexpr Codec codec{&read, &write};
};

// An object keyed by text: a repeated key keeps the later value; written in
// ascending byte order of the keys.
template <class T, const Codec* L>
struct TextMapCodec {
  using Map = std::map<std::string, T>;
  static void read(ReadCtx& ctx, void* out) {
    auto& m = *static_cast<Map*>(out);
    m.clear();
    begin_map(ctx);
    for (bool first = true; ctx.src->next_key(first); first = false) {
      std::string key(ctx.src->take_key());
      ctx.src->colon();
      T value{};
      ctx.push(key);
      L->read(ctx, &value);
      ctx.pop();
      m.insert_or_assign(std::move(key), std::move(value));
    }
    ctx.src->end_object();
  }
  static void members(Sink& sink, const void* in) {
    for (const auto& [key, value] : *static_cast<const Map*>(in)) {
      sink.key(key);
      L->write(sink, &value);
    }
  }
  static void write(Sink& sink, const void* in) {
    sink.begin_object();
    members(sink, in);
    sink.end_object();
  }
  static constexpr Codec codec{&read, &write, &members};
};

// An object keyed by an unsigned integer in decimal; written in ascending
// numeric order.
template <class K, class T, const Codec* L>
struct NumberMapCodec {
  using Map = std::map<K, T>;
  static constexpr std::string_view type_name() {
    if constexpr (sizeof(K) == 1) return "u8";
    else if constexpr (sizeof(K) == 2) return "u16";
    else if constexpr (sizeof(K) == 4) return "u32";
    else return "u64";
  }
  static void read(ReadCtx& ctx, void* out) {
    auto& m = *static_cast<Map*>(out);
    m.clear();
    begin_map(ctx);
    for (bool first = true; ctx.src->next_key(first); first = false) {
      const std::string key(ctx.src->take_key());
      const auto number = static_cast<K>(unsigned_key(ctx, key, std::numeric_limits<K>::max(), type_name()));
      ctx.src->colon();
      T value{};
      ctx.push(key);
      L->read(ctx, &value);
      ctx.pop();
      m.insert_or_assign(number, std::move(value));
    }
    ctx.src->end_object();
  }
  static void write(Sink& sink, const void* in) {
    sink.begin_object();
    for (const auto& [key, value] : *static_cast<const Map*>(in)) {
      write_unsigned_key(sink, key);
      L->write(sink, &value);
    }
    sink.end_object();
  }
  static constexpr Codec codec{&read, &write};
};

// A pair is a JSON array of exactly two elements, "a tuple of size 2".
template <class A, class B>
struct PairCodec {
  static constexpr std::string_view kExpecting = "a tuple of size 2";
  static void read(ReadCtx& ctx, void* out) {
    auto& p = *static_cast<std::pair<A, B>*>(out);
    begin_tuple(ctx, kExpecting);
    tuple_element(ctx, 0, kExpecting);
    ctx.push(std::size_t{0});
    codec_of<A>().read(ctx, &p.first);
    ctx.pop();
    tuple_element(ctx, 1, kExpecting);
    ctx.push(std::size_t{1});
    codec_of<B>().read(ctx, &p.second);
    ctx.pop();
    ctx.src->end_fixed_array(2);
  }
  static void write(Sink& sink, const void* in) {
    const auto& p = *static_cast<const std::pair<A, B>*>(in);
    sink.begin_array();
    codec_of<A>().write(sink, &p.first);
    codec_of<B>().write(sink, &p.second);
    sink.end_array();
  }
  static constexpr Codec codec{&read, &write};
};

template <class T>
struct CodecFor<std::optional<T>> {
  static constexpr const Codec& codec = OptionalCodec<T, &codec_of<T>()>::codec;
};
template <class T>
struct CodecFor<std::vector<T>> {
  static constexpr const Codec& codec = VectorCodec<T, &codec_of<T>()>::codec;
};
template <class T>
struct CodecFor<std::set<T>> {
  static constexpr const Codec& codec = SetCodec<T, &codec_of<T>()>::codec;
};
template <class T>
struct CodecFor<std::map<std::string, T>> {
  static constexpr const Codec& codec = TextMapCodec<T, &codec_of<T>()>::codec;
};
template <class K, class T>
  requires std::is_unsigned_v<K>
struct CodecFor<std::map<K, T>> {
  static constexpr const Codec& codec = NumberMapCodec<K, T, &codec_of<T>()>::codec;
};
template <class A, class B>
struct CodecFor<std::pair<A, B>> {
  static constexpr const Codec& codec = PairCodec<A, B>::codec;
};

// Records, variants and unit enumerations: whatever describe() gives.
template <class T>
using described_t = std::remove_cvref_t<decltype(describe(of<T>{}))>;

template <class T>
struct RecordCodec {
  static const Record& table() { return describe(of<T>{}); }
  static void read(ReadCtx& ctx, void* out) { read_record(ctx, table(), out); }
  static void write(Sink& sink, const void* in) { write_record(sink, table(), in); }
  static void members(Sink& sink, const void* in) { write_record_members(sink, table(), in); }
  static constexpr Codec codec{&read, &write, &members, &table};
};

// Another table for the same C++ type (a closed form of an open record).
template <const Record& R>
struct FormCodec {
  static const Record& table() { return R; }
  static void read(ReadCtx& ctx, void* out) { read_record(ctx, R, out); }
  static void write(Sink& sink, const void* in) { write_record(sink, R, in); }
  static void members(Sink& sink, const void* in) { write_record_members(sink, R, in); }
  static constexpr Codec codec{&read, &write, &members, &table};
};

template <class T>
struct VariantCodec {
  static void read(ReadCtx& ctx, void* out) { read_variant(ctx, describe(of<T>{}), out); }
  static void write(Sink& sink, const void* in) { write_variant(sink, describe(of<T>{}), in); }
  static constexpr Codec codec{&read, &write};
};

template <class E>
struct WordsCodec {
  static void read(ReadCtx& ctx, void* out) {
    *static_cast<E*>(out) = static_cast<E>(read_word(ctx, describe(of<E>{})));
  }
  static void write(Sink& sink, const void* in);
  static constexpr Codec codec{&read, &write};
};

template <class E>
void WordsCodec<E>::write(Sink& sink, const void* in) {
  const auto index = static_cast<std::size_t>(std::to_underlying(*static_cast<const E*>(in)));
  sink.string(describe(of<E>{}).words[index]);
}

template <class T>
constexpr const Codec* described_codec() {
  using D = described_t<T>;
  if constexpr (std::is_same_v<D, Record>) {
    return &RecordCodec<T>::codec;
  } else if constexpr (std::is_same_v<D, Variant>) {
    return &VariantCodec<T>::codec;
  } else {
    static_assert(std::is_same_v<D, Words>, "describe() must give a Record, a Variant or Words");
    return &WordsCodec<T>::codec;
  }
}

template <class T>
struct CodecFor {
  static constexpr const Codec& codec = *described_codec<T>();
};

// The codec of member type M with `L` in place of its innermost value codec
// (through std::optional and std::vector).
template <class M, const Codec* L>
struct WithLeaf {
  static constexpr const Codec* codec = L;
};
template <class T, const Codec* L>
struct WithLeaf<std::optional<T>, L> {
  static constexpr const Codec* codec = &OptionalCodec<T, WithLeaf<T, L>::codec>::codec;
};
template <class T, const Codec* L>
struct WithLeaf<std::vector<T>, L> {
  static constexpr const Codec* codec = &VectorCodec<T, WithLeaf<T, L>::codec>::codec;
};

// Writers of whole values, used by the entry points.
std::string write_text(const Codec& codec, const void* in, Style style);
Value write_value(const Codec& codec, const void* in);
// Failures of codecs that can fail (paths) come back as the message.
std::optional<std::string> try_write_text(const Codec& codec, const void* in, Style style, std::string& out);

std::optional<DecodeError> read_text(std::string_view text, ReadLimits limits, const Codec& codec, void* out,
                                     bool track_path);
std::optional<DecodeError> read_value(const Value& value, const Codec& codec, void* out);
std::optional<DecodeError> read_query(std::string_view query, const Codec& codec, void* out);

// The array form of a record value (every member, none as null), for tests
// that check a table's positional form; none for other types and for
// records with a flattened member.
std::optional<std::string> write_array_form(const Codec& codec, const void* in);

}  // namespace detail
}  // namespace korvelin::json

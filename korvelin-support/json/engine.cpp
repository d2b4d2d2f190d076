// The record engine: interprets record, enumeration and variant tables over
// any source and into any sink. The sources carry what differs between
// kinds of input; everything here holds for all of them.
#include "korvelin-support/json/content.hpp"
#include "korvelin-support/json/messages.hpp"
#include "korvelin-support/json/query_source.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/sinks.hpp"
#include "korvelin-support/json/text_source.hpp"
#include "korvelin-support/json/value_source.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

namespace korvelin::json::detail {
namespace {

using messages::Found;
constexpr std::size_t kNone = SIZE_MAX;

// ------------------------------------------------------------------ records

// Which members an object gave, on the stack for all but huge records.
class Seen {
 public:
  explicit Seen(std::size_t count) {
    if (count > kInline) heap_.resize(count);
  }
  bool test(std::size_t i) const { return heap_.empty() ? ((bits_[i / 64] >> (i % 64)) & 1U) != 0 : heap_[i]; }
  void set(std::size_t i) {
    if (heap_.empty()) {
      bits_[i / 64] |= std::uint64_t{1} << (i % 64);
    } else {
      heap_[i] = true;
    }
  }

 private:
  static constexpr std::size_t kInline = 256;
  std::array<std::uint64_t, kInline / 64> bits_{};
  std::vector<bool> heap_;
};

// Members mostly come in declaration order, so the search starts at the
// one after the last match.
std::size_t find_field(const Record& record, std::string_view key, std::size_t start) {
  const std::size_t n = record.fields.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = start + k;
    if (i >= n) i -= n;
    const Field& f = record.fields[i];
    // The first byte settles most mismatches without a call to compare.
    if (f.name.size() == key.size() && !key.empty() && f.name[0] == key[0] && f.name == key && !f.flatten) return i;
  }
  return kNone;
}

std::vector<std::string_view> field_names(const Record& record) {
  std::vector<std::string_view> names;
  for (const Field& f : record.fields) {
    if (!f.flatten) names.push_back(f.name);
  }
  return names;
}

bool has_flatten(const Record& record) {
  for (const Field& f : record.fields) {
    if (f.flatten) return true;
  }
  return false;
}

std::string expecting(const Source& src, const Record& record) {
  // Buffered content does not name the variant whose value has the wrong type.
  if (!record.variant_of.empty() && src.buffered()) return "struct variant";
  return messages::struct_expecting(record.name, record.variant_of);
}

void read_member(ReadCtx& ctx, const Field& field, void* out) {
  ctx.push(field.name);
  field.codec->read(ctx, field.access(out));
  ctx.pop();
}

// Content set aside for flattened members keeps what an object gave that
// the record does not declare.
void set_aside(Source& src, std::string key, Content& leftovers) {
  leftovers.keys.push_back(std::move(key));
  Content& item = leftovers.items.emplace_back();
  const Buffered b = src.buffer(item);
  if (b.content != &item) item = *b.content;
}

void read_flattened(ReadCtx& ctx, const Record& record, void* out, const Content& leftovers) {
  Source& src = *ctx.src;
  for (const Field& f : record.fields) {
    if (!f.flatten) continue;
    ContentSource rest(leftovers, src.here(), src.index_tags());
    ctx.src = &rest;
    f.codec->read(ctx, f.access(out));
  }
  ctx.src = &src;
}

void read_object_form(ReadCtx& ctx, const Record& record, void* out, bool flattens) {
  Source& src = *ctx.src;
  const auto& fields = record.fields;
  Seen seen(fields.size());
  std::optional<Content> leftovers;  // only for records with a flattened member
  if (flattens) leftovers.emplace().kind = Content::Kind::Object;
  std::size_t hint = 0;

  src.begin_object();
  for (bool first = true; src.next_key(first); first = false) {
    const std::string_view key = src.take_key();
    const std::size_t i = find_field(record, key, hint);
    if (i == kNone) {
      if (flattens) {
        std::string kept(key);
        src.colon();
        set_aside(src, std::move(kept), *leftovers);
        continue;
      }
      if (record.unknown == Unknown::refuse) {
        ctx.push(key);
        src.fail_after_key(messages::unknown_field(key, field_names(record)));
      }
      src.colon();
      src.skip_value();
      continue;
    }
    if (seen.test(i)) src.fail_after_key(messages::duplicate_field(key));
    seen.set(i);
    hint = i + 1;
    src.colon();
    read_member(ctx, fields[i], out);
  }
  src.end_object();

  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (seen.test(i) || f.flatten) continue;
    if (f.absent == nullptr) src.fail_data(messages::missing_field(f.name));
    f.absent(f.access(out));
  }
  if (flattens) read_flattened(ctx, record, out, *leftovers);
}

void read_array_form(ReadCtx& ctx, const Record& record, void* out) {
  Source& src = *ctx.src;
  const auto& fields = record.fields;
  src.begin_array();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!src.next_element(i == 0)) {
      src.end_array();
      // Defaulted members may be left off the end; the first other one
      // reports its own position.
      for (std::size_t j = i; j < fields.size(); ++j) {
        const Field& f = fields[j];
        if (!f.array_default) {
          src.fail_data(messages::invalid_length(
              j, messages::struct_with_elements(record.name, record.variant_of, fields.size())));
        }
        f.absent(f.access(out));
      }
      return;
    }
    ctx.push(i);
    fields[i].codec->read(ctx, fields[i].access(out));
    ctx.pop();
  }
  src.end_fixed_array(fields.size());
}

// ------------------------------------------------------------------ enumerations

std::vector<std::string_view> alt_words(const Variant& variant) {
  std::vector<std::string_view> words;
  words.reserve(variant.alts.size());
  for (const Alt& alt : variant.alts) words.push_back(alt.word);
  return words;
}

std::size_t find_word(std::span<const std::string_view> words, std::string_view text) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k] == text) return k;
  }
  return kNone;
}

// The position of an enumeration's head among `words`: its text, or its
// index where the source gave one.
std::size_t resolve_head(Source& src, const EnumHead& head, std::span<const std::string_view> words) {
  if (head.index) {
    if (*head.index >= words.size()) {
      src.fail_data(messages::invalid_value(Found::of_unsigned(*head.index), messages::variant_index(words.size())));
    }
    return static_cast<std::size_t>(*head.index);
  }
  const std::size_t k = find_word(words, head.name);
  if (k == kNone) {
    std::string message = messages::unknown_variant(head.name, words);
    if (head.payload) src.fail_after_key(std::move(message));
    src.fail_data(std::move(message));
  }
  return k;
}

// A tag taken from buffered content: a text, or an index where allowed.
const Alt& alt_of_tag(Source& src, const Variant& variant, const Content& tag) {
  const auto words = alt_words(variant);
  if (tag.kind == Content::Kind::String) {
    return variant.alts[resolve_head(src, EnumHead{tag.text, std::nullopt, false}, words)];
  }
  if (tag.kind == Content::Kind::Unsigned && src.index_tags()) {
    return variant.alts[resolve_head(src, EnumHead{{}, tag.u, false}, words)];
  }
  src.fail_data(messages::invalid_type(found_of(tag), "variant identifier"));
}

// Reads the alternative's payload from `src`, which holds the variant's
// members (internal, untagged) or its value (adjacent).
void read_alt(ReadCtx& ctx, Source& src, const Alt& alt, void* out, bool unit_as_value) {
  Source* outer = ctx.src;
  ctx.src = &src;
  ctx.push(alt.word);
  void* payload = alt.emplace(out);
  switch (alt.kind) {
    case AltKind::unit:
      if (unit_as_value) {
        src.read_unit_payload();
      } else {
        read_record(ctx, *alt.form, payload);
      }
      break;
    case AltKind::record: read_record(ctx, *alt.form, payload); break;
    case AltKind::newtype: alt.inner->read(ctx, payload); break;
  }
  ctx.pop();
  ctx.src = outer;
}

void read_external(ReadCtx& ctx, const Variant& variant, void* out) {
  Source& src = *ctx.src;
  const EnumHead head = src.begin_enum();
  const Alt& alt = variant.alts[resolve_head(src, head, alt_words(variant))];
  if (!head.payload) {
    if (alt.kind != AltKind::unit) {
      src.fail_data(messages::invalid_type(Found::unit_variant(),
                                           alt.kind == AltKind::record ? "struct variant" : "newtype variant"));
    }
    alt.emplace(out);
    return;
  }
  src.colon();
  read_alt(ctx, src, alt, out, true);
  src.end_enum();
}

std::string tagged_expecting(std::string_view how, const Variant& variant) {
  std::string out(how);
  out += variant.name;
  return out;
}

void read_internal(ReadCtx& ctx, const Variant& variant, void* out) {
  Source& src = *ctx.src;
  const Token token = src.peek();
  if (token != Token::Object && token != Token::Array) {
    src.invalid_type(tagged_expecting("internally tagged enum ", variant));
  }
  Content storage;
  const Buffered b = src.buffer(storage);
  const Content& root = *b.content;
  ContentSource whole(root, b.at, b.index_tags);
  const std::string_view tag_name = variant.tagging.tag;

  ContentSource::View view;
  const Content* tag = nullptr;
  if (root.kind == Content::Kind::Object) {
    for (std::size_t k = 0; k < root.keys.size(); ++k) {
      if (root.keys[k] != tag_name) continue;
      if (tag != nullptr) whole.fail_data(messages::duplicate_field(tag_name));
      tag = &root.items[k];
      view.skip_member = k;
    }
  } else if (!root.items.empty()) {
    tag = &root.items[0];
    view.first_element = 1;
  }
  if (tag == nullptr) whole.fail_data(messages::missing_field(tag_name));

  const Alt& alt = alt_of_tag(whole, variant, *tag);
  ContentSource members(root, b.at, b.index_tags, view);
  read_alt(ctx, members, alt, out, false);
}

void read_adjacent(ReadCtx& ctx, const Variant& variant, void* out) {
  Source& src = *ctx.src;
  const std::string expect = tagged_expecting("adjacently tagged enum ", variant);
  const Token token = src.peek();
  if (token != Token::Object && token != Token::Array) src.invalid_type(expect);
  Content storage;
  const Buffered b = src.buffer(storage);
  const Content& root = *b.content;
  ContentSource whole(root, b.at, b.index_tags);
  const std::string_view tag_name = variant.tagging.tag;
  const std::string_view content_name = variant.tagging.content;

  const Content* tag = nullptr;
  const Content* content = nullptr;
  if (root.kind == Content::Kind::Object) {
    for (std::size_t k = 0; k < root.keys.size(); ++k) {
      const std::string& key = root.keys[k];
      const Content** slot = key == tag_name ? &tag : key == content_name ? &content : nullptr;
      if (slot == nullptr) {
        if (variant.unknown == Unknown::refuse) {
          const std::string_view names[] = {tag_name, content_name};
          ctx.push(key);
          whole.fail_data(messages::unknown_field(key, names));
        }
        continue;
      }
      if (*slot != nullptr) whole.fail_data(messages::duplicate_field(key));
      *slot = &root.items[k];
    }
    if (tag == nullptr) whole.fail_data(messages::missing_field(tag_name));
  } else {
    if (root.items.empty()) whole.fail_data(messages::invalid_length(0, expect));
    if (root.items.size() > 2) {
      whole.fail_data(messages::invalid_length(root.items.size(), messages::elements_in_sequence(2)));
    }
    tag = &root.items[0];
    if (root.items.size() == 2) content = &root.items[1];
  }

  const Alt& alt = alt_of_tag(whole, variant, *tag);
  if (content == nullptr) {
    if (alt.kind != AltKind::unit) {
      whole.fail_data(root.kind == Content::Kind::Object ? messages::missing_field(content_name)
                                                         : messages::invalid_length(1, expect));
    }
    alt.emplace(out);
    return;
  }
  ContentSource value(*content, b.at, b.index_tags);
  read_alt(ctx, value, alt, out, true);
}

// The first alternative that reads the buffered value wins.
void read_untagged(ReadCtx& ctx, const Variant& variant, void* out) {
  Source& src = *ctx.src;
  Content storage;
  const Buffered b = src.buffer(storage);
  const Content& root = *b.content;
  const std::size_t depth = ctx.path.size();
  for (const Alt& alt : variant.alts) {
    ContentSource attempt(root, b.at, b.index_tags);
    try {
      if (alt.kind == AltKind::unit && root.kind != Content::Kind::Null) continue;
      read_alt(ctx, attempt, alt, out, true);
      return;
    } catch (const ReadFault&) {
      ctx.path.resize(depth);
      ctx.src = &src;
    }
  }
  ContentSource whole(root, b.at, b.index_tags);
  whole.fail_data("data did not match any variant of untagged enum " + std::string(variant.name));
}

const Alt* active_alt(const Variant& variant, const void* in) {
  for (const Alt& alt : variant.alts) {
    if (alt.active(in) != nullptr) return &alt;
  }
  return nullptr;
}

void write_payload(Sink& sink, const Alt& alt, const void* payload) {
  if (alt.kind == AltKind::record) {
    write_record(sink, *alt.form, payload);
  } else {
    alt.inner->write(sink, payload);
  }
}

[[noreturn]] void table_fault(const char* what) {
  std::fprintf(stderr, "korvelin: JSON table fault: %s\n", what);
  std::abort();
}

// ------------------------------------------------------------------ scalar codecs

void read_string_member(ReadCtx& ctx, void* out) { *static_cast<std::string*>(out) = ctx.src->read_string(); }
void write_string_member(Sink& sink, const void* in) { sink.string(*static_cast<const std::string*>(in)); }
void read_bool_member(ReadCtx& ctx, void* out) { *static_cast<bool*>(out) = ctx.src->read_bool(); }
void write_bool_member(Sink& sink, const void* in) { sink.boolean(*static_cast<const bool*>(in)); }

template <class T, const char* Name>
void read_unsigned_member(ReadCtx& ctx, void* out) {
  *static_cast<T*>(out) = static_cast<T>(ctx.src->read_unsigned(std::numeric_limits<T>::max(), Name));
}
template <class T>
void write_unsigned_member(Sink& sink, const void* in) {
  sink.u64(*static_cast<const T*>(in));
}
template <class T, const char* Name>
void read_signed_member(ReadCtx& ctx, void* out) {
  *static_cast<T*>(out) =
      static_cast<T>(ctx.src->read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), Name));
}
template <class T>
void write_signed_member(Sink& sink, const void* in) {
  sink.i64(*static_cast<const T*>(in));
}

constexpr char kU8[] = "u8";
constexpr char kU16[] = "u16";
constexpr char kU32[] = "u32";
constexpr char kU64[] = "u64";
constexpr char kUsize[] = "usize";
constexpr char kI32[] = "i32";
constexpr char kI64[] = "i64";

void read_f64_member(ReadCtx& ctx, void* out) { *static_cast<double*>(out) = ctx.src->read_double("f64"); }
void write_f64_member(Sink& sink, const void* in) { sink.f64(*static_cast<const double*>(in)); }
void read_value_member(ReadCtx& ctx, void* out) { *static_cast<Value*>(out) = ctx.src->take_any(); }
void write_value_member(Sink& sink, const void* in) { sink.value(*static_cast<const Value*>(in)); }

// A caught ReadFault as the read's result, with the member path where one
// is kept.
DecodeError settle(ReadFault& fault, ReadCtx* ctx) {
  DecodeError error = std::move(fault.error);
  if (ctx != nullptr && ctx->tracking() && error.path.empty()) error.path = std::move(ctx->path);
  return error;
}

std::optional<DecodeError> run(Source& src, bool track_path, const Codec& codec, void* out) {
  ReadCtx ctx(src, track_path);
  try {
    codec.read(ctx, out);
    src.finish();
  } catch (ReadFault& fault) {
    return settle(fault, &ctx);
  }
  return std::nullopt;
}

}  // namespace

// ------------------------------------------------------------------ checked scalars

std::string Source::read_string() {
  if (peek() != Token::String) invalid_type("a string");
  return take_string();
}

bool Source::read_bool() {
  if (peek() != Token::Bool) invalid_type("a boolean");
  return take_bool();
}

std::uint64_t Source::read_unsigned(std::uint64_t max, std::string_view type) {
  if (peek() != Token::Number) invalid_type(type);
  const Number n = take_number();
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > max) fail_data(messages::invalid_value(Found::of_unsigned(n.u), type));
      return n.u;
    case Number::Kind::Signed:
      // "-0" names no negative value; it reads as 0, as it does once parsed.
      if (n.i == 0) return 0;
      fail_data(messages::invalid_value(Found::of_signed(n.i), type));
    case Number::Kind::Float: break;
  }
  fail_data(messages::invalid_type(Found::of_float(n.f), type));
}

std::int64_t Source::read_signed(std::int64_t min, std::int64_t max, std::string_view type) {
  if (peek() != Token::Number) invalid_type(type);
  const Number n = take_number();
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > static_cast<std::uint64_t>(max)) fail_data(messages::invalid_value(Found::of_unsigned(n.u), type));
      return static_cast<std::int64_t>(n.u);
    case Number::Kind::Signed:
      if (n.i < min || n.i > max) fail_data(messages::invalid_value(Found::of_signed(n.i), type));
      return n.i;
    case Number::Kind::Float: break;
  }
  fail_data(messages::invalid_type(Found::of_float(n.f), type));
}

double Source::read_double(std::string_view type) {
  if (peek() != Token::Number) invalid_type(type);
  const Number n = take_number();
  switch (n.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Signed: return static_cast<double>(n.i);
    case Number::Kind::Float: break;
  }
  return n.f;
}

// ------------------------------------------------------------------ engine entry points

void read_record(ReadCtx& ctx, const Record& record, void* out) {
  Source& src = *ctx.src;
  const bool flattens = has_flatten(record);
  switch (src.peek()) {
    case Token::Object: read_object_form(ctx, record, out, flattens); return;
    case Token::Array:
      if (flattens) break;  // only the object form carries undeclared members
      read_array_form(ctx, record, out);
      return;
    default: break;
  }
  src.invalid_type(expecting(src, record));
}

void write_record_members(Sink& sink, const Record& record, const void* in) {
  void* base = const_cast<void*>(in);  // the access thunks only form addresses
  for (const Field& f : record.fields) {
    const void* member = f.access(base);
    if (f.flatten) {
      f.codec->write_members(sink, member);
      continue;
    }
    if (f.omit != nullptr && f.omit(member)) continue;
    sink.key(f.name);
    f.codec->write(sink, member);
  }
}

void write_record(Sink& sink, const Record& record, const void* in) {
  sink.begin_object();
  write_record_members(sink, record, in);
  sink.end_object();
}

std::size_t read_word(ReadCtx& ctx, const Words& words) {
  Source& src = *ctx.src;
  const EnumHead head = src.begin_enum();
  const std::size_t index = resolve_head(src, head, words.words);
  if (head.payload) {
    src.colon();
    src.read_unit_payload();
    src.end_enum();
  }
  return index;
}

void read_variant(ReadCtx& ctx, const Variant& variant, void* out) {
  switch (variant.tagging.kind) {
    case TagKind::external: read_external(ctx, variant, out); return;
    case TagKind::internal: read_internal(ctx, variant, out); return;
    case TagKind::adjacent: read_adjacent(ctx, variant, out); return;
    case TagKind::untagged: read_untagged(ctx, variant, out); return;
  }
}

void write_variant(Sink& sink, const Variant& variant, const void* in) {
  const Alt* alt = active_alt(variant, in);
  if (alt == nullptr) {  // a variant left empty by a failed assignment
    sink.null();
    return;
  }
  const void* payload = alt->active(in);
  const Tagging& tagging = variant.tagging;
  switch (tagging.kind) {
    case TagKind::external:
      if (alt->kind == AltKind::unit) {
        sink.string(alt->word);
        return;
      }
      sink.begin_object();
      sink.key(alt->word);
      write_payload(sink, *alt, payload);
      sink.end_object();
      return;
    case TagKind::internal:
      sink.begin_object();
      sink.key(tagging.tag);
      sink.string(alt->word);
      if (alt->kind == AltKind::record) {
        write_record_members(sink, *alt->form, payload);
      } else if (alt->kind == AltKind::newtype) {
        if (alt->inner->write_members == nullptr) table_fault("an internally tagged newtype must hold a record");
        alt->inner->write_members(sink, payload);
      }
      sink.end_object();
      return;
    case TagKind::adjacent:
      sink.begin_object();
      sink.key(tagging.tag);
      sink.string(alt->word);
      if (alt->kind != AltKind::unit) {
        sink.key(tagging.content);
        write_payload(sink, *alt, payload);
      }
      sink.end_object();
      return;
    case TagKind::untagged:
      if (alt->kind == AltKind::unit) {
        sink.null();
      } else {
        write_payload(sink, *alt, payload);
      }
      return;
  }
}

void begin_list(ReadCtx& ctx) {
  if (ctx.src->peek() != Token::Array) ctx.src->invalid_type("a sequence");
  ctx.src->begin_array();
}

void begin_map(ReadCtx& ctx) {
  if (ctx.src->peek() != Token::Object) ctx.src->invalid_type("a map");
  ctx.src->begin_object();
}

void begin_tuple(ReadCtx& ctx, std::string_view expecting) {
  if (ctx.src->peek() != Token::Array) ctx.src->invalid_type(expecting);
  ctx.src->begin_array();
}

void tuple_element(ReadCtx& ctx, std::size_t index, std::string_view expecting) {
  if (ctx.src->next_element(index == 0)) return;
  ctx.src->end_array();
  ctx.src->fail_data(messages::invalid_length(index, expecting));
}

std::uint64_t unsigned_key(ReadCtx& ctx, const std::string& key, std::uint64_t max, std::string_view type) {
  bool canonical = !key.empty() && (key == "0" || key[0] != '0');
  std::uint64_t value = 0;
  for (char c : key) {
    if (!canonical) break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    canonical = c >= '0' && c <= '9' && value <= (max - digit) / 10;
    value = value * 10 + digit;
  }
  if (!canonical) {
    ctx.push(key);
    ctx.src->fail_after_key(messages::invalid_value(Found::of_string(key), type));
  }
  return value;
}

void write_unsigned_key(Sink& sink, std::uint64_t key) { sink.key(std::to_string(key)); }

const Codec string_codec{&read_string_member, &write_string_member};
const Codec bool_codec{&read_bool_member, &write_bool_member};
const Codec u8_codec{&read_unsigned_member<std::uint8_t, kU8>, &write_unsigned_member<std::uint8_t>};
const Codec u16_codec{&read_unsigned_member<std::uint16_t, kU16>, &write_unsigned_member<std::uint16_t>};
const Codec u32_codec{&read_unsigned_member<std::uint32_t, kU32>, &write_unsigned_member<std::uint32_t>};
const Codec u64_codec{&read_unsigned_member<std::uint64_t, kU64>, &write_unsigned_member<std::uint64_t>};
const Codec usize_codec{&read_unsigned_member<std::uint64_t, kUsize>, &write_unsigned_member<std::uint64_t>};
const Codec i32_codec{&read_signed_member<std::int32_t, kI32>, &write_signed_member<std::int32_t>};
const Codec i64_codec{&read_signed_member<std::int64_t, kI64>, &write_signed_member<std::int64_t>};
const Codec f64_codec{&read_f64_member, &write_f64_member};
const Codec value_codec{&read_value_member, &write_value_member};

std::optional<DecodeError> read_text(std::string_view text, ReadLimits limits, const Codec& codec, void* out,
                                     bool track_path) {
  try {
    TextSource src(text, limits);
    return run(src, track_path, codec, out);
  } catch (ReadFault& fault) {  // the text is over the byte limit
    return settle(fault, nullptr);
  }
}

std::optional<DecodeError> read_value(const Value& value, const Codec& codec, void* out) {
  ValueSource src(value);
  return run(src, false, codec, out);
}

std::optional<DecodeError> read_query(std::string_view query, const Codec& codec, void* out) {
  QuerySource src(query);
  return run(src, true, codec, out);
}

std::optional<std::string> try_write_text(const Codec& codec, const void* in, Style style, std::string& out) {
  TextSink sink(style);
  try {
    codec.write(sink, in);
  } catch (WriteFault& fault) {
    return std::move(fault.message);
  }
  out = sink.take();
  return std::nullopt;
}

std::optional<support::utf8::CheckedText> write_checked_text(const Codec& codec, const void* in,
                                                             std::size_t expected_bytes) {
  TextSink sink(Style::Compact);
  sink.reserve(expected_bytes);
  try {
    codec.write(sink, in);
  } catch (WriteFault&) {
    return std::nullopt;
  }
  if (!sink.all_utf8()) return std::nullopt;
  return support::utf8::CheckedText::already_checked(sink.take());
}

std::string write_text(const Codec& codec, const void* in, Style style) {
  std::string out;
  if (auto message = try_write_text(codec, in, style, out)) table_fault("to_text on a value that needs try_to_text");
  return out;
}

Value write_value(const Codec& codec, const void* in) {
  ValueSink sink;
  try {
    codec.write(sink, in);
  } catch (WriteFault&) {
    table_fault("to_value on a value that cannot be written");
  }
  return sink.take();
}

std::optional<std::string> write_array_form(const Codec& codec, const void* in) {
  if (codec.record == nullptr) return std::nullopt;
  const Record& record = codec.record();
  if (has_flatten(record)) return std::nullopt;
  TextSink sink(Style::Compact);
  void* base = const_cast<void*>(in);
  sink.begin_array();
  for (const Field& f : record.fields) f.codec->write(sink, f.access(base));
  sink.end_array();
  return sink.take();
}

}  // namespace korvelin::json::detail

#pragma once
// Builders for record, variant and enumeration tables. Included only by the
// .cpp files that hold tables; every builder is consteval, so a table is
// constant data with no start-up code.
//
//   constexpr Field approval_fields[] = {
//       field<&Approval::id>("id"),
//       field<&Approval::task_id>("task_id"),     // std::optional: absent or null is none
//       field<&Approval::payload>("payload"),     // json::Value: required, null is a value
//   };
//   constexpr Record approval{"Approval", approval_fields, Unknown::skip};
//
// Presence follows from the member type and the options: T is required,
// std::optional<T> optional (nullable; its array element must still be
// there); `defaulted`, `default_to<V>` or `default_by<F>` make the member
// defaulted (absent takes the default, and the array form may end before
// it), and null stays refused unless the type is optional.
#include "korvelin-support/json/codec.hpp"

#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace korvelin::json::table {

// ------------------------------------------------------------------ options

struct defaulted_t {};
inline constexpr defaulted_t defaulted{};  // absent → T{}

template <auto V>
struct default_to_t {};
template <auto V>
inline constexpr default_to_t<V> default_to{};  // absent → V (bool, integer, enumeration)

template <auto F>
struct default_by_t {};
template <auto F>
inline constexpr default_by_t<F> default_by{};  // absent → F()

struct omit_if_none_t {};
struct omit_if_empty_t {};
struct omit_if_false_t {};
struct omit_if_zero_t {};
inline constexpr omit_if_none_t omit_if_none{};
inline constexpr omit_if_empty_t omit_if_empty{};
inline constexpr omit_if_false_t omit_if_false{};
inline constexpr omit_if_zero_t omit_if_zero{};

struct usize_t {};
inline constexpr usize_t usize{};  // expectation "usize" for a std::size_t member

template <const Codec& C>
struct with_t {};
template <const Codec& C>
inline constexpr with_t<C> with{};  // a custom value codec (through optional and vector)

template <const Record& R>
struct form_t {};
template <const Record& R>
inline constexpr form_t<R> form{};  // another table for the member's record type

struct flatten_t {};
inline constexpr flatten_t flatten{};  // undeclared members go to this member

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
  using owner = C;
  using type = T;
};

template <auto Member>
void* access(void* record) {
  using Traits = member_traits<decltype(Member)>;
  return &(static_cast<typename Traits::owner*>(record)->*Member);
}

template <class M>
void reset(void* member) {
  *static_cast<M*>(member) = M{};
}
template <class M, auto V>
void assign(void* member) {
  *static_cast<M*>(member) = static_cast<M>(V);
}
template <class M, auto F>
void assign_by(void* member) {
  *static_cast<M*>(member) = F();
}

template <class M>
bool is_none(const void* member) {
  return !static_cast<const M*>(member)->has_value();
}
template <class M>
bool is_empty(const void* member) {
  return static_cast<const M*>(member)->empty();
}
template <class M>
bool is_false(const void* member) {
  return !*static_cast<const M*>(member);
}
template <class M>
bool is_zero(const void* member) {
  return *static_cast<const M*>(member) == 0;
}

// The option settings collected from a field's option list. (Flags say
// what is set: pointers are not compared during constant evaluation, which
// sanitizer builds do not allow for function addresses.)
template <class M>
struct Options {
  const Codec* leaf = nullptr;
  void (*absent)(void*) = nullptr;
  bool (*omit)(const void*) = nullptr;
  bool has_leaf = false;
  bool defaulted = false;
  bool flatten = false;
};

template <class M>
consteval void apply(Options<M>& o, defaulted_t) {
  o.absent = &reset<M>;
  o.defaulted = true;
}
template <class M, auto V>
consteval void apply(Options<M>& o, default_to_t<V>) {
  o.absent = &assign<M, V>;
  o.defaulted = true;
}
template <class M, auto F>
consteval void apply(Options<M>& o, default_by_t<F>) {
  o.absent = &assign_by<M, F>;
  o.defaulted = true;
}
template <class M>
consteval void apply(Options<M>& o, omit_if_none_t) {
  static_assert(is_optional<M>::value, "omit_if_none needs a std::optional member");
  o.omit = &is_none<M>;
}
template <class M>
consteval void apply(Options<M>& o, omit_if_empty_t) {
  o.omit = &is_empty<M>;
}
template <class M>
consteval void apply(Options<M>& o, omit_if_false_t) {
  o.omit = &is_false<M>;
}
template <class M>
consteval void apply(Options<M>& o, omit_if_zero_t) {
  o.omit = &is_zero<M>;
}
template <class M>
consteval void apply(Options<M>& o, usize_t) {
  o.leaf = json::detail::WithLeaf<M, &json::detail::usize_codec>::codec;
  o.has_leaf = true;
}
template <class M, const Codec& C>
consteval void apply(Options<M>& o, with_t<C>) {
  o.leaf = json::detail::WithLeaf<M, &C>::codec;
  o.has_leaf = true;
}
template <class M, const Record& R>
consteval void apply(Options<M>& o, form_t<R>) {
  o.leaf = json::detail::WithLeaf<M, &json::detail::FormCodec<R>::codec>::codec;
  o.has_leaf = true;
}
template <class M>
consteval void apply(Options<M>& o, flatten_t) {
  o.flatten = true;
}

// std::variant base of a type derived from it (or the type itself).
template <class... Ts>
std::variant<Ts...> variant_base(const std::variant<Ts...>&);
template <class V>
using variant_base_t = decltype(variant_base(std::declval<const V&>()));

template <class V, class A>
void* emplace_alt(void* variant) {
  return &static_cast<variant_base_t<V>&>(*static_cast<V*>(variant)).template emplace<A>();
}
template <class V, class A>
const void* active_alt(const void* variant) {
  return std::get_if<A>(&static_cast<const variant_base_t<V>&>(*static_cast<const V*>(variant)));
}
template <class V, class A, auto Inner>
void* emplace_inner(void* variant) {
  return &(static_cast<variant_base_t<V>&>(*static_cast<V*>(variant)).template emplace<A>().*Inner);
}
template <class V, class A, auto Inner>
const void* active_inner(const void* variant) {
  const A* a = std::get_if<A>(&static_cast<const variant_base_t<V>&>(*static_cast<const V*>(variant)));
  return a == nullptr ? nullptr : &(a->*Inner);
}

}  // namespace detail

// ------------------------------------------------------------------ builders

template <auto Member, class... Opt>
consteval Field field(std::string_view json_name, Opt... options) {
  using M = typename detail::member_traits<decltype(Member)>::type;
  detail::Options<M> o;
  (detail::apply(o, options), ...);
  if (!o.defaulted && detail::is_optional<M>::value) o.absent = &detail::reset<M>;
  Field f;
  f.name = json_name;
  f.codec = o.has_leaf ? o.leaf : &json::detail::codec_of<M>();
  f.access = &detail::access<Member>;
  f.absent = o.absent;
  f.omit = o.omit;
  f.array_default = o.defaulted;
  f.flatten = o.flatten;
  return f;
}

// A variant without data. As an internally tagged alternative it refuses
// other members by default (", there are no fields"); `Unknown::skip`
// ignores them.
template <class V, class A>
consteval Alt unit(std::string_view word, Unknown unknown = Unknown::refuse) {
  return Alt{word, AltKind::unit, unknown == Unknown::refuse ? &json::detail::unit_refusing : &json::detail::unit_skipping,
             nullptr, &detail::emplace_alt<V, A>, &detail::active_alt<V, A>};
}

// A variant holding the members of record A, described by `form` (whose
// `variant_of` names the enumeration).
template <class V, class A>
consteval Alt record(std::string_view word, const Record& form) {
  return Alt{word, AltKind::record, &form, nullptr, &detail::emplace_alt<V, A>, &detail::active_alt<V, A>};
}

// A variant holding one value: A itself, or A's member `Inner`.
template <class V, class A, auto Inner = nullptr>
consteval Alt newtype(std::string_view word) {
  if constexpr (std::is_null_pointer_v<decltype(Inner)>) {
    return Alt{word, AltKind::newtype, nullptr, &json::detail::codec_of<A>(), &detail::emplace_alt<V, A>,
               &detail::active_alt<V, A>};
  } else {
    using P = typename detail::member_traits<decltype(Inner)>::type;
    return Alt{word, AltKind::newtype, nullptr, &json::detail::codec_of<P>(), &detail::emplace_inner<V, A, Inner>,
               &detail::active_inner<V, A, Inner>};
  }
}

consteval Tagging external() { return Tagging{TagKind::external, {}, {}}; }
consteval Tagging internal(std::string_view tag) { return Tagging{TagKind::internal, tag, {}}; }
consteval Tagging adjacent(std::string_view tag, std::string_view content) {
  return Tagging{TagKind::adjacent, tag, content};
}
consteval Tagging untagged() { return Tagging{TagKind::untagged, {}, {}}; }

}  // namespace korvelin::json::table

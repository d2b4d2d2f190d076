#include "json_engine_fixture.hpp"

#include "korvelin-support/hex.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"

namespace fixture {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;

constexpr Field probe_fields[] = {
    field<&Probe::name>("name"),
    field<&Probe::note>("note"),
    field<&Probe::level>("level", defaulted, omit_if_zero),
    field<&Probe::limit>("limit", defaulted, omit_if_none),
    field<&Probe::archived>("archived", defaulted, omit_if_false),
    field<&Probe::enabled>("enabled", default_to<true>),
    field<&Probe::tags>("tags", defaulted, omit_if_empty),
    field<&Probe::colour>("colour"),
    field<&Probe::labels>("labels", defaulted, omit_if_empty),
    field<&Probe::counts>("counts", defaulted, omit_if_empty),
    field<&Probe::slots>("slots", defaulted, omit_if_empty),
    field<&Probe::size>("size", defaulted, usize),
    field<&Probe::delta>("delta", defaulted, omit_if_zero),
};
constexpr Record probe{"Probe", probe_fields, Unknown::refuse};

constexpr Field loose_fields[] = {field<&Loose::id>("id"), field<&Loose::flag>("flag")};
constexpr Record loose{"Loose", loose_fields, Unknown::skip};

constexpr Field gap_fields[] = {field<&Gap::a>("a"), field<&Gap::b>("b", defaulted), field<&Gap::c>("c")};
constexpr Record gap{"Gap", gap_fields, Unknown::refuse};

constexpr Record empty{"Empty", {}, Unknown::refuse};

constexpr Field assemble_fields[] = {field<&Assemble::command_id>("command_id")};
constexpr Record assemble{"Assemble", assemble_fields, Unknown::refuse};

constexpr Field small_fields[] = {field<&Small::value>("value")};
constexpr Record small{"Small", small_fields, Unknown::refuse};

constexpr Field member_fields[] = {field<&Member::enabled>("enabled")};
constexpr Record member{"Member", member_fields, Unknown::refuse};
constexpr Field preferences_fields[] = {field<&Preferences::members>("members")};
constexpr Record preferences{"Preferences", preferences_fields, Unknown::refuse};
constexpr Field settings_fields[] = {
    field<&Settings::preferences>("preferences"),
    field<&Settings::instance_ids>("instance_ids", defaulted),
    field<&Settings::retry>("retry", defaulted),
};
constexpr Record settings{"Settings", settings_fields, Unknown::refuse};

constexpr Field deep_fields[] = {field<&Deep::data>("data")};
constexpr Record deep{"Deep", deep_fields, Unknown::refuse};

constexpr Field move_fields[] = {field<&target::Move::from>("from"), field<&target::Move::to>("to")};
constexpr Record move_form{"Move", move_fields, Unknown::skip, "Target"};
constexpr Alt target_alts[] = {
    unit<Target, target::NewRun>("NewRun"),
    newtype<Target, target::ExistingRun, &target::ExistingRun::run>("ExistingRun"),
    record<Target, target::Move>("Move", move_form),
};
constexpr Variant target_table{"Target", external(), target_alts};

constexpr Field circle_fields[] = {field<&shape::Circle::radius>("radius"),
                                   field<&shape::Circle::colour>("colour", defaulted, omit_if_none)};
constexpr Record circle_form{"Circle", circle_fields, Unknown::refuse, "Shape"};
constexpr Field label_fields[] = {field<&shape::Label::text>("text")};
constexpr Record label{"Label", label_fields, Unknown::refuse};
constexpr Alt shape_alts[] = {
    unit<Shape, shape::Dot>("dot"),
    record<Shape, shape::Circle>("circle", circle_form),
    newtype<Shape, shape::Label>("label"),
};
constexpr Variant shape_table{"Shape", internal("kind"), shape_alts};

constexpr Field go_fields[] = {field<&action::Go::speed>("speed")};
constexpr Record go_form{"Go", go_fields, Unknown::refuse, "Action"};
constexpr Alt action_alts[] = {unit<Action, action::Stop>("stop"), record<Action, action::Go>("go", go_form)};
constexpr Variant action_table{"Action", adjacent("op", "arg"), action_alts, Unknown::refuse};

constexpr Field wrapped_fields[] = {field<&payload::Wrapped::entries>("entries")};
constexpr Record wrapped_form{"Wrapped", wrapped_fields, Unknown::refuse, "Payload"};
constexpr Alt payload_alts[] = {
    newtype<Payload, std::vector<std::string>>("Entries"),
    record<Payload, payload::Wrapped>("Wrapped", wrapped_form),
};
constexpr Variant payload_table{"Payload", untagged(), payload_alts};

constexpr Field shapes_fields[] = {
    field<&Shapes::target>("target"),
    field<&Shapes::shape>("shape"),
    field<&Shapes::action>("action", defaulted, omit_if_none),
    field<&Shapes::payload>("payload", defaulted, omit_if_none),
};
constexpr Record shapes{"Shapes", shapes_fields, Unknown::refuse};

constexpr Field extra_fields[] = {field<&Extra::colour>("colour"), field<&Extra::size>("size")};
constexpr Record extra{"Extra", extra_fields, Unknown::skip};
constexpr Field report_fields[] = {field<&Report::id>("id"), field<&Report::extra>({}, flatten)};
constexpr Record report{"Report", report_fields, Unknown::refuse};
constexpr Field bag_fields[] = {field<&Bag::id>("id"), field<&Bag::rest>({}, flatten)};
constexpr Record bag{"Bag", bag_fields, Unknown::refuse};

constexpr Field measure_fields[] = {field<&Measure::ratio>("ratio"), field<&Measure::text>("text")};
constexpr Record measure{"Measure", measure_fields, Unknown::refuse};

void read_lower_hex(json::detail::ReadCtx& ctx, void* out) {
  std::string text = ctx.src->read_string();
  if (!korvelin::support::hex::is_lower_hex(text, text.size())) {
    ctx.src->fail_data(json::messages::invalid_value(json::messages::Found::of_string(text), "lower-case hex"));
  }
  *static_cast<std::string*>(out) = std::move(text);
}
void write_text(json::detail::Sink& sink, const void* in) { sink.string(*static_cast<const std::string*>(in)); }
constexpr json::Codec lower_hex{&read_lower_hex, &write_text};

void read_path(json::detail::ReadCtx& ctx, void* out) { *static_cast<std::string*>(out) = ctx.src->read_string(); }
void write_path(json::detail::Sink& sink, const void* in) {
  const auto& path = *static_cast<const std::string*>(in);
  if (!korvelin::support::utf8::valid(path)) throw json::detail::WriteFault{"path contains invalid UTF-8 characters"};
  sink.string(path);
}
constexpr json::Codec utf8_path{&read_path, &write_path};

constexpr Record closed_loose{"Loose", loose_fields, Unknown::refuse};
std::string auto_mode() { return "auto"; }

constexpr Field custom_fields[] = {
    field<&Custom::digest>("digest", with<lower_hex>),
    field<&Custom::backup>("backup", defaulted, omit_if_none, with<lower_hex>),
    field<&Custom::closed>("closed", form<closed_loose>),
    field<&Custom::mode>("mode", default_by<&auto_mode>),
    field<&Custom::path>("path", with<utf8_path>),
};
constexpr Record custom{"Custom", custom_fields, Unknown::refuse};

constexpr Field page_fields[] = {
    field<&Page::limit>("limit"),
    field<&Page::cursor>("cursor"),
    field<&Page::all>("all", defaulted),
    field<&Page::offset>("offset"),
};
constexpr Record page{"Page", page_fields, Unknown::refuse};

}  // namespace

const Record& describe(json::of<Probe>) { return probe; }
const Record& describe(json::of<Loose>) { return loose; }
const Record& describe(json::of<Gap>) { return gap; }
const Record& describe(json::of<Empty>) { return empty; }
const Record& describe(json::of<Assemble>) { return assemble; }
const Record& describe(json::of<Small>) { return small; }
const Record& describe(json::of<Member>) { return member; }
const Record& describe(json::of<Preferences>) { return preferences; }
const Record& describe(json::of<Settings>) { return settings; }
const Record& describe(json::of<Deep>) { return deep; }
const Variant& describe(json::of<Target>) { return target_table; }
const Variant& describe(json::of<Shape>) { return shape_table; }
const Variant& describe(json::of<Action>) { return action_table; }
const Variant& describe(json::of<Payload>) { return payload_table; }
const Record& describe(json::of<Shapes>) { return shapes; }
const Record& describe(json::of<Extra>) { return extra; }
const Record& describe(json::of<Report>) { return report; }
const Record& describe(json::of<Bag>) { return bag; }
const Record& describe(json::of<Measure>) { return measure; }
const Record& describe(json::of<Custom>) { return custom; }
const Record& describe(json::of<Page>) { return page; }

namespace shape {
const Record& describe(json::of<Label>) { return label; }
}  // namespace shape

}  // namespace fixture

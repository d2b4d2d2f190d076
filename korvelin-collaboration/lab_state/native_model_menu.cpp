#include "korvelin-collaboration/lab_state/native_model_menu.hpp"

#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field choice_fields[] = {
    field<&NativeModelMenuChoice::id>("id"),
    field<&NativeModelMenuChoice::label>("label"),
};
constexpr Record choice{"NativeModelMenuChoice", choice_fields, Unknown::skip};

constexpr std::array<std::string_view, 2> source_words{"config_options", "session_models"};
constexpr json::Words source{"NativeModelMenuSource", source_words};

constexpr Field options_fields[] = {
    field<&NativeModelOptions::current>("current"),
    field<&NativeModelOptions::options>("options"),
    field<&NativeModelOptions::source>("source"),
    field<&NativeModelOptions::selectable>("selectable"),
};
constexpr Record options{"NativeModelOptions", options_fields, Unknown::skip};

constexpr Field menu_fields[] = {
    field<&ObservedNativeModelMenu::runtime>("runtime"),
    field<&ObservedNativeModelMenu::instance_version>("instance_version"),
    field<&ObservedNativeModelMenu::attempt_id>("attempt_id"),
    field<&ObservedNativeModelMenu::menu>("menu"),
};
constexpr Record menu{"ObservedNativeModelMenu", menu_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<NativeModelMenuChoice>) { return choice; }
const json::Words& describe(json::of<NativeModelMenuSource>) { return source; }
const json::Record& describe(json::of<NativeModelOptions>) { return options; }
const json::Record& describe(json::of<ObservedNativeModelMenu>) { return menu; }

}  // namespace korvelin::collab::lab_state

#include "korvelin-collaboration/lab_state/current_input.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field binding_fields[] = {
    field<&CurrentTurnBinding::session_id>("session_id"),
    field<&CurrentTurnBinding::attempt_id>("attempt_id"),
    field<&CurrentTurnBinding::turn_id>("turn_id"),
    field<&CurrentTurnBinding::instance_id>("instance_id"),
    field<&CurrentTurnBinding::native_session_id>("native_session_id"),
    field<&CurrentTurnBinding::native_turn_id>("native_turn_id"),
    field<&CurrentTurnBinding::task_id>("task_id"),
    field<&CurrentTurnBinding::run_id>("run_id"),
};
constexpr Record binding{"CurrentTurnBinding", binding_fields, Unknown::refuse};

constexpr Field mirror_fields[] = {
    field<&CurrentInputMirrorView::message_id>("message_id"),
    field<&CurrentInputMirrorView::delivery>("delivery"),
    field<&CurrentInputMirrorView::failure>("failure"),
    field<&CurrentInputMirrorView::observed_at_ms>("observed_at_ms"),
};
constexpr Record mirror{"CurrentInputMirrorView", mirror_fields, Unknown::skip};

constexpr Field view_fields[] = {
    field<&CurrentInputView::target>("target"),
    field<&CurrentInputView::state>("state"),
    field<&CurrentInputView::write_id>("write_id"),
    field<&CurrentInputView::write_receipt>("write_receipt"),
    field<&CurrentInputView::native_receipt>("native_receipt"),
    field<&CurrentInputView::rejection_code>("rejection_code"),
    field<&CurrentInputView::reason>("reason"),
    field<&CurrentInputView::created_at_ms>("created_at_ms"),
    field<&CurrentInputView::observed_at_ms>("observed_at_ms"),
    field<&CurrentInputView::can_send_next>("can_send_next"),
    field<&CurrentInputView::coordinator_mirror>("coordinator_mirror", defaulted, omit_if_none),
};
constexpr Record view{"CurrentInputView", view_fields, Unknown::skip};

// Positions after `view` may be missing from the array form.
constexpr Field input_fields[] = {
    field<&CurrentInput::message_id>("message_id"),
    field<&CurrentInput::view>("view"),
    field<&CurrentInput::moved_by>("moved_by", defaulted),
    field<&CurrentInput::mirrored>("mirrored", defaulted),
    field<&CurrentInput::attempted>("attempted", defaulted),
};
constexpr Record input{"CurrentInput", input_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<CurrentTurnBinding>) { return binding; }
const json::Record& describe(json::of<CurrentInputMirrorView>) { return mirror; }
const json::Record& describe(json::of<CurrentInputView>) { return view; }
const json::Record& describe(json::of<CurrentInput>) { return input; }

}  // namespace korvelin::collab::lab_state

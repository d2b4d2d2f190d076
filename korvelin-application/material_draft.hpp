#pragma once
// The stored forms of a material draft and of its content source. A draft's
// compact JSON is one element of the request of every material command, so
// it always writes all seven members in one order; reading refuses members
// it does not know. The source is tagged inside by `kind`.
#include "korvelin-application/materials.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::application {

const json::Variant& describe(json::of<MaterialSource>);
const json::Record& describe(json::of<MaterialDraft>);

}  // namespace korvelin::application

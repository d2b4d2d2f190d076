// Paths in records: a path is the string of its text, any other JSON value
// is refused against "path string", and a path that is not UTF-8 cannot be
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "korvelin-support/json/path.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/testing.hpp"

namespace paths {

struct Place {
  std::filesystem::path root;
  std::string cache;
  bool operator==(const Place&) const = default;
};
const korvelin::json::Record& describe(korvelin::json::of<Place>);

namespace {
using namespace korvelin::json::table;
constexpr korvelin::json::Field place_fields[] = {
    field<&Place::root>("root"),
    field<&Place::cache>("cache", with<korvelin::json::path_text_codec>),
};
constexpr korvelin::json::Record place{"Place", place_fields, korvelin::json::Unknown::refuse};
}  // namespace

const korvelin::json::Record& describe(korvelin::json::of<Place>) { return place; }

}  // namespace paths

namespace {
namespace jt = korvelin::json::testing;
using paths::Place;

TEST(JsonPath, HeldAsPathOrAsTextBothReadAndWriteTheirString) {
  jt::expect_round_trip(Place{"/home/用户/work", "/tmp/c"}, R"({"root":"/home/用户/work","cache":"/tmp/c"})");
}

TEST(JsonPath, AnythingButAStringIsRefusedAsAPathString) {
  jt::expect_refusals<Place>({
      {R"({"root":5,"cache":"/c"})", "invalid type: integer `5`, expected path string"},
      {R"({"root":"/r","cache":null})", "invalid type: null, expected path string"},
  });
}

TEST(JsonPath, APathThatIsNotUtf8CannotBeWritten) {
  for (const Place& bad : {Place{"/r\xff", "/c"}, Place{"/r", "/c\xfe"}}) {
    const auto text = korvelin::json::try_to_text(bad);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
